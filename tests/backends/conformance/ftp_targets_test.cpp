// The conformance suite against proftpd on 127.0.0.1: methods 0, 1 and 2, each over plain FTP and
// with "AUTH TLS", and method 0 over implicit TLS. One server of each kind per process; every Open
// makes a fresh folder in the served home, and the read-back looks at that folder on disk.
#include "conformance_suite.h"

#include "backends/ftp/ftp_backends.h"
#include "foundation/message_helpers.h"
#include "servers/proftpd_server.h"
#include "test_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <atomic>

namespace {

using testservers::TProftpdServer;

TProftpdServer& Server(bool Implicit) {
    if (Implicit) {
        static TProftpdServer implicitServer(testservers::TProftpdOptions{true, false});
        return implicitServer;
    }
    static TProftpdServer server;
    return server;
}

// The folder of the last Open, relative to the served home.
QString gFolder;
std::atomic<int> gFolders{0};
// The fingerprint the certificate question may accept while a target connects.
QString gTrusted;

bool AcceptTrusted(const QString& Text, bool, bool, int) {
    return !gTrusted.isEmpty() && Text.contains(gTrusted, Qt::CaseInsensitive);
}

std::unique_ptr<TdmSyncFTP_Base> MakeFtp(int Method) {
    switch (Method) {
    case 1: return std::make_unique<TdmSyncFTP_ICS>();
    case 2: return std::make_unique<TdmSyncFTP_Indy10>();
    default: return std::make_unique<TdmSyncFTP_CIS>();
    }
}

// A connected back-end of Method in a new, empty folder of the server.
std::unique_ptr<TdmSyncFTP_Base> OpenFtp(int Method, int SecurityMode) {
    TProftpdServer& server = Server(SecurityMode == 1);
    if (!server.Ready()) return nullptr;
    gFolder = QStringLiteral("case%1").arg(++gFolders);
    if (!server.WriteServedFile(gFolder + QStringLiteral("/.made"), QByteArray())) return nullptr;
    QFile::remove(QDir(server.Folder()).filePath(gFolder + QStringLiteral("/.made")));

    auto backend = MakeFtp(Method);
    TFTPSettings settings;
    settings.FTPMethod = Method;
    settings.FTPPort = server.Port();
    settings.PassiveMode = true;
    settings.SecurityMode = SecurityMode;
    settings.FTPCanRenameFolders = true;
    bool forceUtc = false;
    backend->FTPSetParameters("", "127.0.0.1", TProftpdServer::User, TProftpdServer::Pass, "", 20000, settings, false,
                              forceUtc);
    // The self-signed certificate is accepted once as the user would, through the question.
    static QTemporaryDir settingsDir;
    const TDecisionCallback saved = DecisionCallback;
    if (SecurityMode > 0) {
        UseTestSettings(settingsDir);
        gTrusted = server.Fingerprint();
        DecisionCallback = &AcceptTrusted;
    }
    try {
        backend->FTPConnect(20000, true, true);
    } catch (...) {
        DecisionCallback = saved;
        if (SecurityMode > 0) DropTestSettings();
        throw;
    }
    DecisionCallback = saved;
    if (SecurityMode > 0) DropTestSettings();
    const QByteArray home = backend->FTPRetrieveCurrentDir();
    backend->FTPChangeDir((home.endsWith('/') ? home : home + '/') + gFolder.toUtf8());
    return backend;
}

std::optional<TStoredItem> ReadServed(bool Implicit, const QString& Relative) {
    const QFileInfo info(QDir(Server(Implicit).Folder()).filePath(gFolder + u'/' + Relative));
    if (!info.exists()) return std::nullopt;
    TStoredItem item;
    item.IsFolder = info.isDir();
    item.Modified = info.lastModified().toUTC();
    if (!item.IsFolder) {
        QFile f(info.filePath());
        if (f.open(QIODevice::ReadOnly)) item.Data = f.readAll();
    }
    return item;
}

std::vector<TConformanceTarget> FtpTargets() {
    if (!TProftpdServer::Available()) return {};
    struct TKind {
        const char* Name;
        int Method;
        int SecurityMode;
    };
    const TKind kinds[] = {{"Method0_Plain", 0, 0},    {"Method0_AuthTLS", 0, 2}, {"Method0_ImplicitTLS", 0, 1},
                           {"Method1_Plain", 1, 0},    {"Method1_AuthTLS", 1, 2}, {"Method2_Plain", 2, 0},
                           {"Method2_AuthTLS", 2, 2}};
    std::vector<TConformanceTarget> targets;
    for (const TKind& kind : kinds) {
        TConformanceTarget target;
        target.Name = kind.Name;
        const int method = kind.Method, security = kind.SecurityMode;
        target.Open = [method, security] { return OpenFtp(method, security); };
        target.ReadBack = [security](const QString& Relative) { return ReadServed(security == 1, Relative); };
        target.RuledOut["RenameMovesAndNeverReplaces"] =
            "FTP's RNTO replaces an existing file wherever the server allows overwriting (AllowOverwrite on)";
        targets.push_back(target);
    }
    return targets;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ftp, BackendConformance, ::testing::ValuesIn(FtpTargets()), ConformanceTargetName);
