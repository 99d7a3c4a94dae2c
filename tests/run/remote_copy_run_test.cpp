// Whole one-way runs with a remote side: files go up to the server and come down from it through
// the remote walker, over a server double that keeps its files for every walker the run makes.
#include "copy_phase_test_support.h"

#include <QBuffer>
#include <map>
#include <memory>

namespace {

// The server's files, shared by every back-end the run makes for it (each walker has its own).
using TServerTree = std::map<QString, TFakeBackend::TNode>;

class TSharedServerBackend : public TBackendDouble {
public:
    explicit TSharedServerBackend(std::shared_ptr<TServerTree> Shared) : FShared(std::move(Shared)) {
        Tree = *FShared;
    }
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override {
        TBackendDouble::FTPPut(ASource, timestamp, creationtimestamp, ADestFile, SouceSize, AAppend, UploadedTimestamp);
        *FShared = Tree;
    }
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override {
        TFakeBackend::FTPPut(ASourceFile, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend,
                               UploadedTimestamp);
        *FShared = Tree;
    }
    void FTPMakeDir(const QByteArray& AFolderName) override {
        TBackendDouble::FTPMakeDir(AFolderName);
        *FShared = Tree;
    }
    // An upload takes its final name by a rename, and working files go by deletion: the server's
    // one tree changes with them too.
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override {
        Tree = *FShared;
        TBackendDouble::FTPRename(AFromFileName, AToFileName, settimestamp, creationtimestamp);
        *FShared = Tree;
    }
    void FTPDelete(const QByteArray& AFileName) override {
        Tree = *FShared;
        TBackendDouble::FTPDelete(AFileName);
        *FShared = Tree;
    }

private:
    std::shared_ptr<TServerTree> FShared;
};

class TRemoteRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TRemoteRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("R")) {}
    tSyncProfileRun* CreateNewProfile() override { return new TRemoteRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

class RemoteCopyRuns : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        Server = std::make_shared<TServerTree>();
        (*Server)[QStringLiteral("/")] = TFakeBackend::TNode{true, {}, 40973.25};
        (*Server)[QStringLiteral("/base")] = TFakeBackend::TNode{true, {}, 40973.25};
        std::shared_ptr<TServerTree> shared = Server;
        RegisterBackend(0, [shared](int32_t Method, tSyncProfileBase*) {
            auto d = std::make_unique<TSharedServerBackend>(shared);
            d->Method = Method;
            return std::unique_ptr<TdmSyncFTP_Base>(std::move(d));
        });
        Profile = std::make_unique<TRemoteRun>();
        configureOneWayProfile(*Profile);
    }
    void TearDown() override {
        Profile.reset();
        RegisterBackend(0, nullptr);
        CopyPhaseFixture::TearDown();
    }
    QString runProfile() {
        for (const QString& f : logFiles()) QFile::remove(logs() + u'/' + f);
        EXPECT_TRUE(Profile->Run(true, false, false, true, 1)) << Profile->LastRunReport.toStdString();
        QString text;
        for (const QString& f : logFiles()) text += f + u'\n' + QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
        return text;
    }
    QByteArray onServer(const QString& Path) const {
        const auto it = Server->find(Path);
        return it == Server->end() || it->second.Folder ? QByteArray("<missing>") : it->second.Data;
    }

    std::shared_ptr<TServerTree> Server;
    std::unique_ptr<TRemoteRun> Profile;
};

TEST_F(RemoteCopyRuns, AOneWayRunCopiesFilesUpToAndDownFromTheServer) {
    struct Case {
        const char* way;
        bool upload;
    };
    for (const Case c : {Case{"local to remote", true}, Case{"remote to local", false}}) {
        SCOPED_TRACE(c.way);
        const QString remote = QStringLiteral("ftp://user:secret@host/base");
        if (c.upload) {
            file("left/a.txt", "first file", 1600000000);
            file("left/sub/b.txt", "second file", 1600000000);
            Profile->StoredRightPath = remote;
        } else {
            (*Server)[QStringLiteral("/base/a.txt")] = TFakeBackend::TNode{false, "first file", 44000.5};
            (*Server)[QStringLiteral("/base/sub")] = TFakeBackend::TNode{true, {}, 44000.5};
            (*Server)[QStringLiteral("/base/sub/b.txt")] = TFakeBackend::TNode{false, "second file", 44000.5};
            Profile->StoredLeftPath = remote;
            Profile->StoredRightPath = right;
        }
        const QString text = runProfile();
        if (c.upload) {
            EXPECT_EQ(onServer(QStringLiteral("/base/a.txt")), "first file") << text.toStdString();
            EXPECT_EQ(onServer(QStringLiteral("/base/sub/b.txt")), "second file") << text.toStdString();
        } else {
            EXPECT_EQ(ReadTestFile(right + "/a.txt"), "first file") << text.toStdString();
            EXPECT_EQ(ReadTestFile(right + "/sub/b.txt"), "second file") << text.toStdString();
            // Nothing of the downloads' working files stays.
            EXPECT_EQ(QDir(right).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.txt")});
        }
        EXPECT_FALSE(text.contains(QStringLiteral("secret")));
        Profile = std::make_unique<TRemoteRun>();
        configureOneWayProfile(*Profile);
    }
}

}  // namespace
