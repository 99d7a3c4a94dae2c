// The cases of the conformance suite (conformance_suite.h), and its first target: the fake
// back-end over a tree held in memory.
#include "conformance_suite.h"

#include "foundation/date_time.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Names that a '\' separator and a folded ".." would turn into other paths.
const char* const kClimbingName = "x\\..\\..\\esc.txt";
// Read with '\' as a separator, this name spells "a/b.txt" and the one above ends in "esc.txt"
// after passing through "x". The backslash cases look for exactly those paths to prove that
// neither name was split.
const char* const kBackslashName = "a\\b.txt";

// The two functions share the static pointer, so neither needs a capture. The case owns the
// back-end; the pointer is good only from one Open until that case's TearDown destroys it, and
// ReadBack must run in between.
std::vector<TConformanceTarget> FakeTargets() {
    static TFakeBackend* current = nullptr;
    TConformanceTarget target;
    target.Name = "Fake";
    target.Open = [] {
        auto backend = std::make_unique<TFakeBackend>();
        // The resume, folder-rename and set-time cases skip on a back-end that lacks those
        // abilities, so the fake is given all three before it connects.
        backend->Resumes = backend->RenamesFolders = backend->SetsTimes = true;
        backend->AddFolder(QStringLiteral("/work"));
        backend->FTPConnect(20000, true, true);
        backend->FTPChangeDir("/work");
        // Taken before the move below, which leaves the local pointer null. The object itself
        // stays where it is, so the address remains right.
        current = backend.get();
        return std::unique_ptr<TdmSyncFTP_Base>(std::move(backend));
    };
    target.ReadBack = [](const QString& relative) -> std::optional<TStoredItem> {
        const auto found = current->Tree.find(QStringLiteral("/work/") + relative);
        if (found == current->Tree.end()) return std::nullopt;
        QDate date;
        QTime time;
        QDateTime modified;
        // A time of 0, or one that cannot be decoded, leaves the value invalid, which tells the
        // set-time case to pass over its exact comparison.
        if (found->second.Time != 0 && DecodeDateTime(found->second.Time, date, time))
            modified = QDateTime(date, time, QTimeZone::utc());
        return TStoredItem{found->second.Folder, found->second.Data, modified};
    };
    return {target};
}

TEST_P(BackendConformance, ListsWhatWasPutWithSizesAndKinds) {
    // A source that only reads can still take part if it has a Seed, because Put then writes
    // straight to the storage.
    if (SkipReadOnly() && !GetParam().Seed) GTEST_SKIP() << "the source only reads";
    Put("a.txt", "hello");
    Put("empty", "");
    // A source that only reads gets its folder with a file in it, straight on the server.
    if (GetParam().Seed)
        Put("sub/inner", "i");
    else
        backend->FTPMakeDir(Path("sub"));
    // The items of the folder itself (a recursive listing also names those of its subfolders).
    std::map<QString, TFTPListItem> items = List();
    // A recursive listing would add "sub/inner"; dropping names with '/' leaves "a.txt", "empty"
    // and "sub", the three counted next.
    std::erase_if(items, [](const auto& item) { return item.first.contains(u'/'); });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items.at("a.txt").Size, 5);
    EXPECT_EQ(items.at("a.txt").ItemType, ditFile);
    EXPECT_EQ(items.at("empty").Size, 0);
    EXPECT_EQ(items.at("sub").ItemType, ditDirectory);
    EXPECT_NE(items.at("a.txt").ModifiedDate, 0);
}

TEST_P(BackendConformance, GetReturnsWhatPutStoredAndResumes) {
    // 70004 bytes with a tail unlike the rest, so a download that loses its last piece cannot
    // compare equal.
    const QByteArray data = QByteArray(70000, 'x') + "tail";
    Put("big.bin", data);
    EXPECT_EQ(Get("big.bin"), data);
    const std::optional<TStoredItem> stored = GetParam().ReadBack(QStringLiteral("big.bin"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Data, data);
    // The first 1000 bytes stand for a download that broke off. The resuming get must add the
    // other 69004; appending the whole file again would give 71004.
    QByteArray partial = data.left(1000);
    QBuffer dest(&partial);
    dest.open(QIODevice::ReadWrite);
    backend->FTPGet(Path("big.bin"), dest, true);
    EXPECT_EQ(partial, data);
    EXPECT_FALSE(walker->Work.isEmpty());
    // The error has to belong to the EZQFTPError family; another exception type fails the case
    // even though the download did fail.
    EXPECT_THROW(Get("missing"), EZQFTPError);
}

TEST_P(BackendConformance, RenameMovesAndNeverReplaces) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    Put("one", "1");
    Put("two", "2");
    backend->FTPRename(Path("one"), Path("moved"), nullptr, nullptr);
    EXPECT_EQ(Get("moved"), QByteArray("1"));
    // The refusal must come before either file is touched: afterwards "two" still holds "2" and
    // "moved" still holds "1", so neither the target nor the source was lost.
    EXPECT_THROW(backend->FTPRename(Path("moved"), Path("two"), nullptr, nullptr), EZQFTPError);
    EXPECT_EQ(Get("two"), QByteArray("2"));
    EXPECT_EQ(Get("moved"), QByteArray("1"));
}

TEST_P(BackendConformance, DeletesFilesAndRemovesOnlyEmptyFolders) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    backend->FTPMakeDir(Path("box"));
    Put("box/in", "i");
    // The folder still holds "in", so removing it has to raise. The same call succeeds two lines
    // further on, once that file is deleted, which shows that the content was the obstacle.
    EXPECT_THROW(backend->FTPRemoveDir(Path("box")), EZQFTPError);
    backend->FTPDelete(Path("box/in"));
    backend->FTPRemoveDir(Path("box"));
    EXPECT_TRUE(List().empty());
    // With the folder gone, both deleting its former file and changing into it must raise rather
    // than pass silently.
    EXPECT_THROW(backend->FTPDelete(Path("box/in")), EZQFTPError);
    EXPECT_THROW(backend->FTPChangeDir(Path("box")), EZQFTPError);
}

TEST_P(BackendConformance, SizeTimeAndKindOfOneItem) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    if (!backend->FTPCanGetSizeAndTimestampAndDirAttr()) GTEST_SKIP() << "no single-item query";
    Put("f", "12345");
    backend->FTPMakeDir(Path("d"));
    TDateTime stamp = 0;
    // Starts as true so that the query for the file has to clear it; a back-end that never writes
    // the flag fails. The stamp starts at 0 for the same reason.
    bool isDirectory = true;
    EXPECT_EQ(backend->FTPGetSizeAndTimestampAndDirAttr(Path("f"), stamp, isDirectory), 5);
    EXPECT_FALSE(isDirectory);
    EXPECT_NE(stamp, 0);
    // The returned size is ignored, since only the kind is required for a folder.
    backend->FTPGetSizeAndTimestampAndDirAttr(Path("d"), stamp, isDirectory);
    EXPECT_TRUE(isDirectory);
    // An absent item is reported by the size -1, not by an exception, unlike a download or a
    // delete of a missing name.
    EXPECT_EQ(backend->FTPGetSizeAndTimestampAndDirAttr(Path("none"), stamp, isDirectory), -1);
}

TEST_P(BackendConformance, OddNamesComeBackAsTheyWent) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    // The hex escapes are UTF-8 bytes, matching the QString::fromUtf8 used for the lookup below.
    const char* names[] = {"with blank.txt", "-leading-dash", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "semi;colon", "trailing.",
                           "#hash%percent"};
    // Each file holds its own name as content, so if two names ended up as one item, the later Get
    // would return the wrong text.
    for (const char* name : names) Put(name, name);
    const auto items = List();
    for (const char* name : names) {
        EXPECT_TRUE(items.count(QString::fromUtf8(name))) << name;
        EXPECT_EQ(Get(name), QByteArray(name));
    }
}

TEST_P(BackendConformance, UploadFromAFileAndDownloadIntoOne) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src.bin"));
    {
        // The inner scope closes the file, and so flushes it, before the back-end opens it by
        // path.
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

// Uploads of the sizes where transfers go wrong: nothing, one byte, and one byte past a round
// mebibyte; from a stream and from a file, each read back from the server's storage.
TEST_P(BackendConformance, PutStoresEveryByteOfEachSize) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    QByteArray mebibyte(1024 * 1024 + 1, Qt::Uninitialized);
    // Plain i * 7 would repeat every 256 bytes; adding i / 251 breaks that. Byte 0 is 0, while
    // byte 256 is (1792 + 1) & 0xff = 1, so a block that is dropped, doubled or swapped shows up
    // in the comparison.
    for (qsizetype i = 0; i < mebibyte.size(); ++i) mebibyte[i] = char((i * 7 + i / 251) & 0xff);
    const struct {
        const char* Name;
        // The single byte is a line feed, which a transfer in text mode could turn into two bytes.
        QByteArray Data;
    } cases[] = {{"zero.bin", QByteArray()}, {"one.bin", QByteArray("\n")}, {"mib.bin", mebibyte}};
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray copy = c.Data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        backend->FTPPut(source, nullptr, nullptr, Path(c.Name), c.Data.size(), 0, nullptr);
        // Looking at the storage itself keeps an upload error from being hidden by a download that
        // makes the opposite one.
        const std::optional<TStoredItem> stored = GetParam().ReadBack(QString::fromUtf8(c.Name));
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->IsFolder);
        EXPECT_EQ(stored->Data.size(), c.Data.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing a mebibyte of content; the
        // size check above already reports the lengths.
        EXPECT_TRUE(stored->Data == c.Data);

        // The prefixes "f-" and "d-" keep the upload source and the download target apart in the
        // one temporary folder, so the download cannot be compared with its own source.
        const QString local = dir.filePath(QStringLiteral("f-") + QString::fromUtf8(c.Name));
        {
            QFile f(local);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Data);
        }
        const QByteArray fromFile = QByteArray("file-") + c.Name;
        backend->FTPPut(local, nullptr, nullptr, Path(fromFile.constData()), c.Data.size(), 0, nullptr);
        const std::optional<TStoredItem> storedFromFile = GetParam().ReadBack(QString::fromUtf8(fromFile));
        ASSERT_TRUE(storedFromFile);
        EXPECT_TRUE(storedFromFile->Data == c.Data);

        EXPECT_TRUE(Get(c.Name) == c.Data);
        const QString down = dir.filePath(QStringLiteral("d-") + QString::fromUtf8(c.Name));
        backend->FTPGet(Path(c.Name), down, true, false);
        QFile f(down);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == c.Data);
        // The map's at() throws if the name is not listed, which fails the case as well. For
        // "zero.bin" the listing must show a size of 0.
        EXPECT_EQ(List().at(QString::fromUtf8(c.Name)).Size, c.Data.size());
    }
}

// An upload that broke off after 1000 bytes goes on from there: from a stream and from a file.
TEST_P(BackendConformance, ResumedUploadCompletesTheFile) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    if (!backend->FTPCanResume()) GTEST_SKIP() << "the back-end cannot resume";
    QByteArray data(5000, Qt::Uninitialized);
    // The letters run in a cycle of 26, so byte 1000 is 'm' (1000 % 26 = 12). Going on from a
    // wrong offset shifts the letters or changes the length, unless the error is a multiple of 26
    // that leaves the length alone.
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "stream");
        const char* name = fromFile ? "resumed-file.bin" : "resumed.bin";
        // An ordinary upload of the first 1000 bytes plays the part of the broken one. The name
        // differs per round, so the second does not start from the first one's finished file.
        Put(name, data.left(1000));
        QTemporaryDir dir;
        if (fromFile) {
            const QString local = dir.filePath(QStringLiteral("src.bin"));
            QFile f(local);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(data);
            // The file object lives until after the upload, so it has to be closed by hand;
            // otherwise buffered bytes might not be on disk yet.
            f.close();
            backend->FTPPut(local, nullptr, nullptr, Path(name), data.size(), 1000, nullptr);
        } else {
            QByteArray copy = data;
            QBuffer source(&copy);
            source.open(QIODevice::ReadOnly);
            // The stream holds all 5000 bytes and stands at its start, and the size passed is the
            // full 5000, not the 4000 that remain. Skipping the first 1000 is the back-end's work.
            backend->FTPPut(source, nullptr, nullptr, Path(name), data.size(), 1000, nullptr);
        }
        const std::optional<TStoredItem> stored = GetParam().ReadBack(QString::fromUtf8(name));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->Data == data);
    }
}

// A download that broke off goes on into the same local file and ends equal to the source.
TEST_P(BackendConformance, ResumedDownloadIntoAFileCompletesIt) {
    // There is no skip for sources that only read: the case uploads nothing but its test file,
    // which Put can seed.
    if (!backend->FTPCanResume()) GTEST_SKIP() << "the back-end cannot resume";
    QByteArray data(70001, Qt::Uninitialized);
    // A cycle of 253 does not line up with blocks whose size is a power of two. The resumed part
    // starts at byte 12345, whose value is 12345 % 253 = 201.
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i % 253);
    Put("down.bin", data);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("down.bin"));
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data.left(12345));
    }
    // The last argument asks to go on from the 12345 bytes already in the local file; the other
    // downloads into a file pass false there.
    backend->FTPGet(Path("down.bin"), local, true, true);
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == data);
}

// A folder with its content moves under a new name where the back-end says it can.
TEST_P(BackendConformance, RenamesFoldersWhereItCan) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    if (!backend->FTPCanRenameFolders()) GTEST_SKIP() << "the back-end does not rename folders";
    backend->FTPMakeDir(Path("old"));
    Put("old/in.txt", "inside");
    backend->FTPRename(Path("old"), Path("new"), nullptr, nullptr);
    // The old name must be gone from the storage, so copying the folder without removing the
    // original does not count as a rename.
    EXPECT_FALSE(GetParam().ReadBack(QStringLiteral("old")));
    const std::optional<TStoredItem> folder = GetParam().ReadBack(QStringLiteral("new"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->IsFolder);
    const std::optional<TStoredItem> file = GetParam().ReadBack(QStringLiteral("new/in.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Data, QByteArray("inside"));
}

// Folders made through the back-end exist on the server, nest, and go again.
TEST_P(BackendConformance, MakesAndRemovesFolders) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    backend->FTPMakeDir(Path("outer"));
    backend->FTPMakeDir(Path("outer/inner"));
    const std::optional<TStoredItem> inner = GetParam().ReadBack(QStringLiteral("outer/inner"));
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->IsFolder);
    EXPECT_EQ(List().at(QStringLiteral("outer")).ItemType, ditDirectory);
    // The inner folder goes first, as a folder with content must not be removable.
    backend->FTPRemoveDir(Path("outer/inner"));
    EXPECT_FALSE(GetParam().ReadBack(QStringLiteral("outer/inner")));
    backend->FTPRemoveDir(Path("outer"));
    EXPECT_FALSE(GetParam().ReadBack(QStringLiteral("outer")));
    EXPECT_THROW(backend->FTPRemoveDir(Path("outer")), EZQFTPError);
    // Deleting a file that is not there raises and leaves the folder as it was.
    EXPECT_THROW(backend->FTPDelete(Path("never-there.txt")), EZQFTPError);
}

// A time set where the back-end says it might work is exact on the server and listed to the
// listing's precision (minutes without seconds; a date alone for an "ls" line of an old file).
TEST_P(BackendConformance, SetTimeIsExactOnTheServerAndInTheListing) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    Put("timed.txt", "time");
    if (backend->FTPCanSetTimestamp() < cstMight) GTEST_SKIP() << "the back-end cannot set times";
    TDateTime wanted = 0;
    // Month, day, hour, minute and second are 3, 4, 5, 6 and 7, all different, so two swapped
    // fields cannot go unnoticed.
    ASSERT_TRUE(TryEncodeDateTime(2012, 3, 4, 5, 6, 7, 0, wanted));
    ASSERT_TRUE(backend->FTPSetTimestamp(Path("timed.txt"), DateTimeToFileTimeSafe(wanted), 0));
    const QDateTime exact(QDate(2012, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    const std::optional<TStoredItem> stored = GetParam().ReadBack(QStringLiteral("timed.txt"));
    ASSERT_TRUE(stored);
    // Storage that keeps no time has nothing to compare; the listing below is still checked.
    if (stored->Modified.isValid()) {
        EXPECT_EQ(stored->Modified.toUTC(), exact);
    }

    const TFTPListItem item = List().at(QStringLiteral("timed.txt"));
    // The GMT field wins when it is filled; 0 means that the listing gave none, and the plain date
    // is compared instead.
    const TDateTime listed = item.ModifiedDateGMT != 0 ? item.ModifiedDateGMT : item.ModifiedDate;
    QDate date;
    QTime time;
    ASSERT_TRUE(DecodeDateTime(listed, date, time));
    EXPECT_EQ(date, QDate(2012, 3, 4));
    if (TimestampHasTime(listed)) {
        EXPECT_EQ(time.hour(), 5);
        EXPECT_EQ(time.minute(), 6);
        // Seconds are compared only when the back-end says its listing carries them; otherwise a
        // listed 05:06 is enough.
        if (backend->FTPReportsSeconds()) {
            EXPECT_EQ(time.second(), 7);
        }
    }
}

// Names with blanks, signs that mean something in URLs or shells, and letters beyond ASCII:
// uploaded, listed, read back and downloaded under the very same name.
TEST_P(BackendConformance, NamesWithSpecialCharactersSurviveTheRoundTrip) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    std::vector<QByteArray> names = {"with blank.txt", "#", "%", "&", "+", "'", ";", "$",
                                     "\xc3\xbc", "\xe6\x97\xa5\xe6\x9c\xac", "a#b%c&d+e'f;g$h"};
    if (backend->FTPCanHaveLeadingSpaces()) names.push_back(" leading blank.txt");
    // All names are stored before the first check, so an upload that lands on an earlier name is
    // seen when that earlier file is read.
    for (const QByteArray& name : names) Put(name.constData(), "data of " + name);
    const auto items = List();
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(items.count(QString::fromUtf8(name)));
        const std::optional<TStoredItem> stored = GetParam().ReadBack(QString::fromUtf8(name));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->Data, "data of " + name);
        EXPECT_EQ(Get(name.constData()), "data of " + name);
    }
}

// A '\' and ".." inside a name are characters of that one name: the items are listed under their
// very names inside the folder, and nothing appears under a path the name would spell with '\' as
// a separator.
TEST_P(BackendConformance, BackslashAndDotsStayInsideTheName) {
    if (SkipReadOnly() && !GetParam().Seed) GTEST_SKIP() << "the source only reads";
    // Where the store refuses such names, upload, download and delete must each raise, and
    // afterwards neither the split paths nor anything else may exist in the folder.
    if (GetParam().RefusesBackslashNames) {
        EXPECT_THROW(Put(kClimbingName, "climbing"), EZQFTPError);
        EXPECT_THROW(Put(kBackslashName, "backslash"), EZQFTPError);
        EXPECT_THROW(Get(kBackslashName), EZQFTPError);
        EXPECT_THROW(backend->FTPDelete(Path(kBackslashName)), EZQFTPError);
        for (const char* spelled : {"a/b.txt", "a", "esc.txt", "x"})
            EXPECT_FALSE(GetParam().ReadBack(QString::fromUtf8(spelled))) << spelled;
        EXPECT_TRUE(List().empty());
        return;
    }
    Put(kClimbingName, "climbing");
    Put(kBackslashName, "backslash");
    const auto items = List();
    EXPECT_TRUE(items.count(QString::fromUtf8(kClimbingName)));
    EXPECT_TRUE(items.count(QString::fromUtf8(kBackslashName)));
    // A '/' here would mean that the listing had turned the '\' into a separator, or had shown an
    // item from a subfolder.
    for (const auto& [name, item] : items) EXPECT_FALSE(name.contains(u'/')) << name.toStdString();
    const std::optional<TStoredItem> stored = GetParam().ReadBack(QString::fromUtf8(kClimbingName));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Data, QByteArray("climbing"));
    // "a/b.txt" and "a" would come from splitting the plain name, "esc.txt" and "x" from splitting
    // or folding the climbing one.
    for (const char* spelled : {"a/b.txt", "a", "esc.txt", "x"})
        EXPECT_FALSE(GetParam().ReadBack(QString::fromUtf8(spelled))) << spelled;
}

// Such an item is read, renamed and deleted as itself, and nothing beside it changes.
TEST_P(BackendConformance, ABackslashNameIsReadRenamedAndDeletedAsItself) {
    if (SkipReadOnly() && !GetParam().Seed) GTEST_SKIP() << "the source only reads";
    if (GetParam().RefusesBackslashNames) GTEST_SKIP() << "the store refuses such a name";
    Put(kClimbingName, "climbing");
    Put(kBackslashName, "backslash");
    EXPECT_EQ(Get(kClimbingName), QByteArray("climbing"));
    EXPECT_EQ(Get(kBackslashName), QByteArray("backslash"));
    // Everything below changes the server, so a seeded source that only reads ends after the
    // downloads.
    if (SkipReadOnly()) return;

    // With '\' as a separator and ".." folded this would become "n.txt", which is why that name
    // must stay absent after the rename.
    const char* renamed = "m\\..\\n.txt";
    backend->FTPRename(Path(kClimbingName), Path(renamed), nullptr, nullptr);
    EXPECT_FALSE(GetParam().ReadBack(QString::fromUtf8(kClimbingName)));
    const std::optional<TStoredItem> moved = GetParam().ReadBack(QString::fromUtf8(renamed));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Data, QByteArray("climbing"));
    EXPECT_FALSE(GetParam().ReadBack(QStringLiteral("n.txt")));

    backend->FTPDelete(Path(renamed));
    EXPECT_FALSE(GetParam().ReadBack(QString::fromUtf8(renamed)));
    // The neighbour must survive the delete with its content intact before it is deleted in turn.
    const std::optional<TStoredItem> kept = GetParam().ReadBack(QString::fromUtf8(kBackslashName));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Data, QByteArray("backslash"));
    backend->FTPDelete(Path(kBackslashName));
    EXPECT_FALSE(GetParam().ReadBack(QString::fromUtf8(kBackslashName)));
    EXPECT_TRUE(List().empty());
}

// A folder whose name holds '\' and "..": made and removed as that one folder inside the folder.
TEST_P(BackendConformance, AFolderNameWithABackslashIsOneFolder) {
    if (SkipReadOnly()) GTEST_SKIP() << "the source only reads";
    // Folded as a path this would be plain "e", so the storage is asked for both: the full name
    // must be a folder and "e" must not exist.
    const QByteArray folder = "d\\..\\e";
    backend->FTPMakeDir(Path(folder.constData()));
    const std::optional<TStoredItem> made = GetParam().ReadBack(QString::fromUtf8(folder));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->IsFolder);
    EXPECT_FALSE(GetParam().ReadBack(QStringLiteral("e")));
    EXPECT_EQ(List().at(QString::fromUtf8(folder)).ItemType, ditDirectory);
    backend->FTPRemoveDir(Path(folder.constData()));
    EXPECT_FALSE(GetParam().ReadBack(QString::fromUtf8(folder)));
}

// Only the target's functions are built here; a back-end comes into being when a case's SetUp
// calls Open. The target name ends the test name after a '/', as in "MakesAndRemovesFolders/Fake".
INSTANTIATE_TEST_SUITE_P(Memory, BackendConformance, ::testing::ValuesIn(FakeTargets()), ConformanceTargetName);

}  // namespace
