// The cases of the conformance suite (conformance_suite.h), and its first target: the fake
// back-end over a tree held in memory.
#include "conformance_suite.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

std::vector<TConformanceTarget> FakeTargets() {
    static TFakeBackend* current = nullptr;
    TConformanceTarget target;
    target.Name = "Fake";
    target.Open = [] {
        auto backend = std::make_unique<TFakeBackend>();
        backend->AddFolder(QStringLiteral("/work"));
        backend->FTPConnect(20000, true, true);
        backend->FTPChangeDir("/work");
        current = backend.get();
        return std::unique_ptr<TdmSyncFTP_Base>(std::move(backend));
    };
    target.ReadBack = [](const QString& relative) -> std::optional<TStoredItem> {
        const auto found = current->Tree.find(QStringLiteral("/work/") + relative);
        if (found == current->Tree.end()) return std::nullopt;
        return TStoredItem{found->second.Folder, found->second.Data, {}};
    };
    return {target};
}

TEST_P(BackendConformance, ListsWhatWasPutWithSizesAndKinds) {
    Put("a.txt", "hello");
    Put("empty", "");
    backend->FTPMakeDir(Path("sub"));
    const auto items = List();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items.at("a.txt").Size, 5);
    EXPECT_EQ(items.at("a.txt").ItemType, ditFile);
    EXPECT_EQ(items.at("empty").Size, 0);
    EXPECT_EQ(items.at("sub").ItemType, ditDirectory);
    EXPECT_NE(items.at("a.txt").ModifiedDate, 0);
}

TEST_P(BackendConformance, GetReturnsWhatPutStoredAndResumes) {
    const QByteArray data = QByteArray(70000, 'x') + "tail";
    Put("big.bin", data);
    EXPECT_EQ(Get("big.bin"), data);
    const std::optional<TStoredItem> stored = GetParam().ReadBack(QStringLiteral("big.bin"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Data, data);
    QByteArray partial = data.left(1000);
    QBuffer dest(&partial);
    dest.open(QIODevice::ReadWrite);
    backend->FTPGet(Path("big.bin"), dest, true);
    EXPECT_EQ(partial, data);
    EXPECT_FALSE(walker->Work.isEmpty());
    EXPECT_THROW(Get("missing"), EZQFTPError);
}

TEST_P(BackendConformance, RenameMovesAndNeverReplaces) {
    Put("one", "1");
    Put("two", "2");
    backend->FTPRename(Path("one"), Path("moved"), nullptr, nullptr);
    EXPECT_EQ(Get("moved"), QByteArray("1"));
    EXPECT_THROW(backend->FTPRename(Path("moved"), Path("two"), nullptr, nullptr), EZQFTPError);
    EXPECT_EQ(Get("two"), QByteArray("2"));
    EXPECT_EQ(Get("moved"), QByteArray("1"));
}

TEST_P(BackendConformance, DeletesFilesAndRemovesOnlyEmptyFolders) {
    backend->FTPMakeDir(Path("box"));
    Put("box/in", "i");
    EXPECT_THROW(backend->FTPRemoveDir(Path("box")), EZQFTPError);
    backend->FTPDelete(Path("box/in"));
    backend->FTPRemoveDir(Path("box"));
    EXPECT_TRUE(List().empty());
    EXPECT_THROW(backend->FTPDelete(Path("box/in")), EZQFTPError);
    EXPECT_THROW(backend->FTPChangeDir(Path("box")), EZQFTPError);
}

TEST_P(BackendConformance, SizeTimeAndKindOfOneItem) {
    Put("f", "12345");
    backend->FTPMakeDir(Path("d"));
    TDateTime stamp = 0;
    bool isDirectory = true;
    if (!backend->FTPCanGetSizeAndTimestampAndDirAttr()) GTEST_SKIP() << "no single-item query";
    EXPECT_EQ(backend->FTPGetSizeAndTimestampAndDirAttr(Path("f"), stamp, isDirectory), 5);
    EXPECT_FALSE(isDirectory);
    EXPECT_NE(stamp, 0);
    backend->FTPGetSizeAndTimestampAndDirAttr(Path("d"), stamp, isDirectory);
    EXPECT_TRUE(isDirectory);
    EXPECT_EQ(backend->FTPGetSizeAndTimestampAndDirAttr(Path("none"), stamp, isDirectory), -1);
}

TEST_P(BackendConformance, OddNamesComeBackAsTheyWent) {
    const char* names[] = {"with blank.txt", "-leading-dash", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "semi;colon", "trailing.",
                           "#hash%percent"};
    for (const char* name : names) Put(name, name);
    const auto items = List();
    for (const char* name : names) {
        EXPECT_TRUE(items.count(QString::fromUtf8(name))) << name;
        EXPECT_EQ(Get(name), QByteArray(name));
    }
}

TEST_P(BackendConformance, UploadFromAFileAndDownloadIntoOne) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src.bin"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'q'));
    }
    backend->FTPPut(source, nullptr, nullptr, Path("up.bin"), 3000, 0, nullptr);
    const QString target = dir.filePath(QStringLiteral("down.bin"));
    backend->FTPGet(Path("up.bin"), target, true, false);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(3000, 'q'));
}

INSTANTIATE_TEST_SUITE_P(Memory, BackendConformance, ::testing::ValuesIn(FakeTargets()), ConformanceTargetName);

}  // namespace
