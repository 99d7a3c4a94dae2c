// The SSH back-ends as conformance targets: SFTP with key and with password log-on, and the SSH
// shell with scp and with base64 transfers, each against the test's own sshd, read back from the
// server's folder on disk.
#include "conformance_suite.h"

#include "backends/ssh_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using namespace sshtests;

std::optional<TStoredItem> ReadFromDisk(const QString& Folder, const QString& Relative) {
    const QFileInfo info(QDir(Folder).filePath(Relative));
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    TStoredItem item;
    item.IsFolder = info.isDir();
    if (!item.IsFolder) item.Data = ReadLocal(info.filePath());
    item.Modified = info.lastModified().toUTC();
    return item;
}

enum class TKind { SftpKey, SftpPassword, ShellScp, ShellBase64 };

TConformanceTarget Target(const std::string& Name, TKind Kind) {
    static QString folder;
    TConformanceTarget target;
    target.Name = Name;
    target.Open = [Kind]() -> std::unique_ptr<TdmSyncFTP_Base> {
        const bool password = Kind == TKind::SftpPassword;
        folder = NewFolder(password);
        TLogon logon;
        logon.Password = password;
        switch (Kind) {
            case TKind::SftpKey:
            case TKind::SftpPassword:
                return Connected<TdmSyncFTP_SecureBlackBox>(logon, folder);
            case TKind::ShellScp:
                return Connected<TdmSyncFTP_SSH>(logon, folder, true);
            case TKind::ShellBase64:
                return Connected<TdmSyncFTP_SSH>(logon, folder, false);
        }
        return nullptr;
    };
    target.ReadBack = [](const QString& Relative) { return ReadFromDisk(folder, Relative); };
    return target;
}

std::vector<TConformanceTarget> SshTargets() {
    std::vector<TConformanceTarget> targets{Target("SftpKey", TKind::SftpKey), Target("ShellScp", TKind::ShellScp),
                                            Target("ShellBase64", TKind::ShellBase64)};
    // Password log-on needs the password user, which only a test run as root can make.
    if (::geteuid() == 0) targets.push_back(Target("SftpPassword", TKind::SftpPassword));
    return targets;
}

INSTANTIATE_TEST_SUITE_P(Ssh, BackendConformance, ::testing::ValuesIn(SshTargets()), ConformanceTargetName);

}  // namespace
