// scp transfers over the SSH shell whose server-side program fails without the protocol's own error
// record (it ends silently, only writes to standard error, or takes the shell with it): the failure
// still says what failed and why, never with an empty message or the shell's prompt marker.
#include "backends/ssh_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using namespace sshtests;

struct TScpCase {
    const char* Name;
    // The body of the "scp" the server's shell finds first.
    const char* Script;
    // A word the message must hold.
    const char* Says;
};

class ScpFailureText : public ::testing::TestWithParam<TScpCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server().Ready());
        folder_ = NewFolder(false);
        backend_ = Connected<TdmSyncFTP_SSH>(TLogon{}, folder_, true);
        ASSERT_TRUE(backend_);
        // A program of the name scp, first in the shell's search path from now on.
        const QString bin = QDir(folder_).filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        QFile script(QDir(bin).filePath(QStringLiteral("scp")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n") + GetParam().Script + "\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        backend_->Command("PATH='" + bin.toUtf8() + "':\"$PATH\"; export PATH");
        WriteLocal(QDir(folder_).filePath(QStringLiteral("there.bin")), "content");
    }

    // The message of the failure Transfer raises, after checking that it raises one.
    QString FailureOf(const std::function<void()>& Transfer) {
        try {
            Transfer();
        } catch (const EZQFTPError& e) {
            return e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not an FTP error: " << e.what();
            return QString::fromUtf8(e.what());
        }
        ADD_FAILURE() << "the transfer passed";
        return QString();
    }

    void ExpectReadable(const QString& Message, const char* What) {
        SCOPED_TRACE(What);
        EXPECT_FALSE(Message.trimmed().isEmpty());
        EXPECT_TRUE(Message.contains(QLatin1String(What))) << Message.toStdString();
        EXPECT_TRUE(Message.contains(QLatin1String(GetParam().Says), Qt::CaseInsensitive)) << Message.toStdString();
        EXPECT_FALSE(Message.contains(QString::fromLatin1(backend_->ShellPrompt.isEmpty() ? QByteArray("\x01")
                                                                                           : backend_->ShellPrompt)))
            << Message.toStdString();
    }

    QString folder_;
    std::unique_ptr<TdmSyncFTP_SSH> backend_;
};

TEST_P(ScpFailureText, ADownloadThatGetsNoFileSaysWhatFailedAndWhy) {
    QByteArray data;
    QBuffer target(&data);
    target.open(QIODevice::WriteOnly);
    const QString message = FailureOf([&] {
        backend_->FTPGet(folder_.toUtf8() + "/there.bin", target, false);
    });
    ExpectReadable(message, "scp download");
    EXPECT_TRUE(message.contains(QLatin1String("there.bin"))) << message.toStdString();
    EXPECT_TRUE(data.isEmpty());
}

TEST_P(ScpFailureText, AnUploadThatGetsNoAcknowledgementSaysWhatFailedAndWhy) {
    QByteArray data("new content");
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    const QString message = FailureOf([&] {
        backend_->FTPPut(source, nullptr, nullptr, folder_.toUtf8() + "/up.bin", data.size(), 0, nullptr);
    });
    ExpectReadable(message, "scp upload");
    EXPECT_FALSE(QFile::exists(QDir(folder_).filePath(QStringLiteral("up.bin"))));
}

INSTANTIATE_TEST_SUITE_P(
    Scp, ScpFailureText,
    ::testing::Values(TScpCase{"EndsSilently", "exit 0", "without a reply"},
                      TScpCase{"OnlyStandardError", "echo 'remote disk on fire' >&2; exit 1", "remote disk on fire"},
                      TScpCase{"TakesTheShellAlong", "kill -KILL $PPID", "closed"}),
    [](const ::testing::TestParamInfo<TScpCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
