// The local file a download writes into (OpenLocalDownload): made, kept or emptied as asked, and
// never written through a symbolic link standing in its place — also not through a back-end's
// file-form FTPGet against proftpd.
#include "backends/fake_backend.h"
#include "backends/ftp/ftp_backends.h"
#include "backends/local_download.h"
#include "servers/proftpd_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using testservers::TProftpdServer;
using testservers::TProftpdSuite;

const QByteArray kOutside = "outside, not to be touched";

QByteArray ReadAll(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Write(const QString& Path, const QByteArray& Data) {
    QFile f(Path);
    return f.open(QIODevice::WriteOnly) && f.write(Data) == Data.size();
}

// What stands at the download's path before it is opened.
enum class TBefore { Nothing, File, LinkToOutsideFile, LinkToMissingFile };

TEST(LocalDownload, OpensAsAskedAndNeverThroughALink) {
    const struct {
        const char* Name;
        TBefore Before;
        bool Keep;
        bool Opens;
        QByteArray Holds;  // what the opened file holds
    } cases[] = {
        {"new file", TBefore::Nothing, false, true, ""},
        {"new file, kept", TBefore::Nothing, true, true, ""},
        {"existing file is emptied", TBefore::File, false, true, ""},
        {"existing file is kept", TBefore::File, true, true, "old data"},
        {"link to a file outside", TBefore::LinkToOutsideFile, false, false, ""},
        {"link to a file outside, kept", TBefore::LinkToOutsideFile, true, false, ""},
        {"link to a missing file", TBefore::LinkToMissingFile, false, false, ""},
        {"link to a missing file, kept", TBefore::LinkToMissingFile, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir side, elsewhere;
        const QString path = side.filePath(QStringLiteral("download.bin"));
        const QString outside = elsewhere.filePath(QStringLiteral("outside.txt"));
        switch (c.Before) {
        case TBefore::Nothing: break;
        case TBefore::File: ASSERT_TRUE(Write(path, "old data")); break;
        case TBefore::LinkToOutsideFile:
            ASSERT_TRUE(Write(outside, kOutside));
            ASSERT_TRUE(QFile::link(outside, path));
            break;
        case TBefore::LinkToMissingFile: ASSERT_TRUE(QFile::link(outside, path)); break;
        }
        QFile file;
        QString error;
        const bool opened = OpenLocalDownload(file, path, c.Keep, error);
        EXPECT_EQ(opened, c.Opens) << error.toStdString();
        if (opened) {
            EXPECT_TRUE(file.isOpen());
            EXPECT_EQ(file.readAll(), c.Holds);
            EXPECT_EQ(file.write("new"), 3);
            file.close();
            EXPECT_FALSE(QFileInfo(path).isSymLink());
        } else {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_FALSE(file.isOpen());
            // The link stays what it was, and what it names is neither made nor changed.
            EXPECT_TRUE(QFileInfo(path).isSymLink());
            if (c.Before == TBefore::LinkToOutsideFile) {
                EXPECT_EQ(ReadAll(outside), kOutside);
            } else {
                EXPECT_FALSE(QFile::exists(outside));
            }
        }
    }
}

// Each FTP back-end's file-form download, fresh and resumed, into a path that is a link to a file
// outside: the outside file keeps its data; the download fails or puts a file of its own in the
// link's place.
class LocalDownloadOverFtp : public TProftpdSuite<::testing::Test> {
protected:
};

std::unique_ptr<TFtpBackendCore> MakeFtp(int Method) {
    switch (Method) {
    case 1: return std::make_unique<TdmSyncFTP_ICS>();
    case 2: return std::make_unique<TdmSyncFTP_Indy10>();
    default: return std::make_unique<TdmSyncFTP_CIS>();
    }
}

TEST_F(LocalDownloadOverFtp, LinkInTheDownloadsPlaceIsNeverWrittenThrough) {
    const QByteArray served(70000, 's');
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("served.bin"), served));
    for (const int method : {0, 1, 2}) {
        for (const bool resume : {false, true}) {
            for (const bool overwrite : {false, true}) {
                SCOPED_TRACE(testing::Message() << "method " << method << (resume ? ", resumed" : "")
                                                << (overwrite ? ", may overwrite" : ""));
                QTemporaryDir side, elsewhere;
                const QString path = side.filePath(QStringLiteral("served.bin"));
                const QString outside = elsewhere.filePath(QStringLiteral("outside.bin"));
                ASSERT_TRUE(Write(outside, kOutside));
                ASSERT_TRUE(QFile::link(outside, path));

                auto backend = MakeFtp(method);
                TFTPSettings settings;
                settings.FTPPort = server_->Port();
                settings.PassiveMode = true;
                bool forceUtc = false;
                backend->FTPSetParameters("", "127.0.0.1", TProftpdServer::User, TProftpdServer::Pass, "", 20000,
                                          settings, false, forceUtc);
                backend->FTPConnect(20000, true, true);
                bool raised = false;
                QString message;
                try {
                    backend->FTPGet("served.bin", path, overwrite, resume);
                } catch (const Exception& e) {
                    raised = true;
                    message = e.Message();
                }
                EXPECT_EQ(ReadAll(outside), kOutside) << message.toStdString();
                if (!raised) {
                    EXPECT_FALSE(QFileInfo(path).isSymLink());
                    EXPECT_EQ(ReadAll(path), served);
                } else {
                    EXPECT_FALSE(message.isEmpty());
                }
                // The connection serves on after a download that could not open its file.
                EXPECT_NO_THROW(backend->FTPRetrieveCurrentDir());
            }
        }
    }
}

}  // namespace
