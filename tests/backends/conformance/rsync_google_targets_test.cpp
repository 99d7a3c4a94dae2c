// Conformance targets of the rsync back-end (over sshd, method 13; to an rsync daemon, method 14)
// and of the Google Docs back-end (method 8) against the in-process fake service.
#include "conformance_suite.h"

#include "backends/google/google_backend.h"
#include "backends/rsync/rsync_backend.h"
#include "prep/prep_test_profile.h"
#include "profile/app_state.h"
#include "remote/client_certificates.h"
#include "prep/sync_results.h"
#include "servers/fake_google_server.h"
#include "servers/rsync_daemon_server.h"
#include "servers/rsync_path_wrapper.h"
#include "servers/sshd_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>

namespace {

// Through the back-end an rsync side only lists: files are copied by the external rsync tool, and
// deleting, renaming and folder changes are not offered. The cases that change the server go with
// ReadOnly; the listing case puts its files and folder straight into the served folder.
std::map<std::string, std::string> RsyncRuledOut() {
    // One text serves the three cases below, so the suite gives the same reason for each of them.
    const std::string reason =
        "an rsync side lists only: the copy engine copies its files with the external rsync tool, never through "
        "FTPGet";
    return {{"GetReturnsWhatPutStoredAndResumes", reason},
            {"ResumedDownloadIntoAFileCompletesIt", reason},
            {"ABackslashNameIsReadRenamedAndDeletedAsItself", reason}};
}

// The run profile of the rsync targets and what one Open made.
struct TRsyncTargetState {
    // The back-end is built with a raw pointer to this member, so the state has to stay in place
    // for as long as the back-end that Open returned is in use.
    TTestPrep Prep;
    QString Folder;  // on the server's disk
};

// A missing path gives no value, while a folder gives an item with empty Data. A file that exists
// but cannot be opened also comes back with empty Data, so an unexpected empty content may be a
// matter of access rights.
std::optional<TStoredItem> ReadFromDisk(const QString& Path) {
    const QFileInfo info(Path);
    if (!info.exists()) return std::nullopt;
    TStoredItem item;
    item.IsFolder = info.isDir();
    item.Modified = info.lastModified().toUTC();
    if (!item.IsFolder) {
        QFile f(Path);
        if (f.open(QIODevice::ReadOnly)) item.Data = f.readAll();
    }
    return item;
}

// Missing parent folders are made first, so a nested name such as "sub/a.txt" needs no preparation
// by the caller. An existing file is overwritten. If the file cannot be opened the function
// returns without a word, and the case notices it later by the missing entry.
void SeedOnDisk(const QString& Path, const QByteArray& Data, const QDateTime& ModifiedUtc) {
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(Data);
    f.setFileTime(ModifiedUtc, QFileDevice::FileModificationTime);
}

// Shared by the rsync and the Google targets. Each Open takes the next number, so no two of them
// in one process get the same folder name: conf1, conf2 and so on.
std::atomic<int> folderNumber{0};

// The three lambdas work on the one static state. Open replaces it, and ReadBack and Seed look at
// the folder of the latest Open, so neither may be called before an Open has succeeded.
TConformanceTarget RsyncDaemonTarget() {
    static std::unique_ptr<TRsyncTargetState> state;
    TConformanceTarget target;
    target.Name = "RsyncDaemon";
    target.RuledOut = RsyncRuledOut();
    target.ReadOnly = true;
    target.Open = []() -> std::unique_ptr<TdmSyncFTP_Base> {
        // One daemon and one stand-in for the whole process.
        static testservers::TRsyncDaemonServer daemon;
        // Built after the daemon because it needs the daemon's port. The ssh port and the known
        // hosts file stay unset here; the ssh target fills those two and leaves the daemon port at
        // 0.
        static testservers::TRsyncPathWrapper wrapper(daemon.Port(), 0, QString());
        if (!daemon.Ready()) return nullptr;
        // The path is one application-wide setting and both rsync targets write it. It is
        // therefore set again on each Open, or this target would run with the wrapper of whichever
        // target was opened last.
        AppState().SetRsyncExePath(wrapper.Path());
        // This frees the previous state and the Prep inside it, so a back-end from an earlier Open
        // must no longer be in use here.
        state = std::make_unique<TRsyncTargetState>();
        const QString name = QStringLiteral("conf%1").arg(++folderNumber);
        // The same folder has two names: ModuleFolder() plus the name on disk, and "/data/" plus
        // the name for the client, as with /data/conf3 below.
        state->Folder = daemon.ModuleFolder() + u'/' + name;
        QDir().mkpath(state->Folder);
        auto backend = std::make_unique<TdmSyncFTP_RSync>(false, &state->Prep);
        bool forceUtc = false;
        // The last parameter is a reference, which is why forceUtc is a variable and not a
        // literal. Its value is not looked at afterwards.
        backend->FTPSetParameters("", "127.0.0.1", testservers::TRsyncDaemonServer::User,
                                  testservers::TRsyncDaemonServer::Pass, "", 20000, TFTPSettings(), false, forceUtc);
        backend->FTPConnect(20000, true, true);
        backend->FTPChangeDir("/data/" + name.toUtf8());
        return backend;
    };
    target.ReadBack = [](const QString& Relative) { return ReadFromDisk(state->Folder + u'/' + Relative); };
    target.Seed = [](const QString& Relative, const QByteArray& Data, const QDateTime& ModifiedUtc) {
        SeedOnDisk(state->Folder + u'/' + Relative, Data, ModifiedUtc);
    };
    return target;
}

// Built like the daemon target, with its own static state, but the log-on uses a key and the
// remote path is the real path on disk.
TConformanceTarget RsyncSshTarget() {
    static std::unique_ptr<TRsyncTargetState> state;
    TConformanceTarget target;
    target.Name = "RsyncSsh";
    target.RuledOut = RsyncRuledOut();
    target.ReadOnly = true;
    target.Open = []() -> std::unique_ptr<TdmSyncFTP_Base> {
        static testservers::TSshdServer sshd;
        static testservers::TRsyncPathWrapper wrapper(0, sshd.Port(), sshd.KnownHostsFile());
        if (!sshd.Ready()) return nullptr;
        AppState().SetRsyncExePath(wrapper.Path());
        // The static initialiser runs once per process, so repeated Opens do not add the same key
        // again.
        static const bool keyStored = [] {
            // The certificate list is shared by the whole application, so its lock is held until
            // the three lists and Count agree again.
            std::lock_guard<std::mutex> lock(ClientCertificates.Lock);
            ClientCertificates.Names.append(QStringLiteral("conformance"));
            ClientCertificates.CertFiles.append(sshd.ClientKeyFile() + QStringLiteral(".pub"));
            ClientCertificates.KeyFiles.append(sshd.ClientKeyFile());
            ++ClientCertificates.Count;
            return true;
        }();
        (void)keyStored;
        state = std::make_unique<TRsyncTargetState>();
        state->Folder = sshd.Folder() + QStringLiteral("/conf%1").arg(++folderNumber);
        QDir().mkpath(state->Folder);
        auto backend = std::make_unique<TdmSyncFTP_RSync>(true, &state->Prep);
        TFTPSettings settings;
        // Has to match the name appended to ClientCertificates.Names above, as the password passed
        // below is empty and the key is what logs on.
        settings.CertificateName = "conformance";
        bool forceUtc = false;
        backend->FTPSetParameters("", "127.0.0.1", sshd.User().toUtf8(), "", "", 20000, settings, false, forceUtc);
        backend->FTPConnect(20000, true, true);
        // There is no module name over ssh, so the server is given the absolute disk path that
        // ReadBack and Seed use too.
        backend->FTPChangeDir(state->Folder.toUtf8());
        return backend;
    };
    target.ReadBack = [](const QString& Relative) { return ReadFromDisk(state->Folder + u'/' + Relative); };
    target.Seed = [](const QString& Relative, const QByteArray& Data, const QDateTime& ModifiedUtc) {
        SeedOnDisk(state->Folder + u'/' + Relative, Data, ModifiedUtc);
    };
    return target;
}

// Building this list starts no server: they are statics inside the Open lambdas and come up when
// the first case opens its target.
std::vector<TConformanceTarget> RsyncTargets() { return {RsyncDaemonTarget(), RsyncSshTarget()}; }

struct TGoogleTargetState {
    TTestPrep Prep;
    QString FolderId;
};

// Open and ReadBack both come here, so they see the same set of resources. The server is created
// at the first call.
testservers::TFakeGoogleServer& GoogleServer() {
    static testservers::TFakeGoogleServer server;
    return server;
}

TConformanceTarget GoogleTarget() {
    static std::unique_ptr<TGoogleTargetState> state;
    TConformanceTarget target;
    target.Name = "GoogleDocs";
    target.RuledOut = {
        {"RenameMovesAndNeverReplaces",
         "titles need not be unique on Google Docs: a retitle onto a taken name gives a second document of that "
         "name, which the listing's duplicate handling deals with"},
        {"DeletesFilesAndRemovesOnlyEmptyFolders",
         "a folder resource is deleted like a document, whatever it holds"},
        {"GetReturnsWhatPutStoredAndResumes", "downloads always start at the beginning (no resume on Google Docs)"},
        {"ResumedDownloadIntoAFileCompletesIt", "downloads always start at the beginning (no resume on Google Docs)"},
        {"ResumedUploadCompletesTheFile", "uploads always send the whole file (no resume on Google Docs)"},
    };
    target.Open = []() -> std::unique_ptr<TdmSyncFTP_Base> {
        testservers::TFakeGoogleServer& server = GoogleServer();
        if (!server.Ready()) return nullptr;
        // Hosts and certificate bundle are globals of the back-end, so they are pointed at the
        // fake service before the connection is made.
        GoogleDocsFeedHost = GoogleAccountsHost = server.Host();
        GoogleCertificateBundle = server.CertificateFile();
        state = std::make_unique<TGoogleTargetState>();
        state->Prep.SR = std::make_unique<tSyncResults>();
        state->Prep.RunningUnattended = true;
        const QString name = QStringLiteral("conf%1").arg(++folderNumber);
        // ReadBack starts from this id, while the back-end finds the same folder by its title in
        // FTPChangeDir.
        state->FolderId = server.AddFolder(name);
        auto backend = std::make_unique<TdmGoogle>(&state->Prep);
        // Replaces the pause between attempts with nothing, so a case that provokes retries does
        // not have to sit them out.
        backend->RetryWait = [](int) {};
        bool forceUtc = false;
        backend->FTPSetParameters("", "", "user@example.com", "pw", "", 20000, TFTPSettings(), false, forceUtc);
        backend->FTPConnect(20000, true, true);
        backend->FTPChangeDir("/" + name.toUtf8());
        return backend;
    };
    // Resources have no path, so the relative name is resolved part by part. For "a/b.txt" it
    // looks for the title "a" below FolderId, then for "b.txt" below the id of that "a". A part
    // that is not found ends the walk with no value.
    target.ReadBack = [](const QString& Relative) -> std::optional<TStoredItem> {
        QString parent = state->FolderId;
        std::optional<testservers::TFakeGoogleServer::TResource> found;
        for (const QString& part : Relative.split(u'/')) {
            found.reset();
            // The loop does not stop at a match. Titles may repeat within a folder, and then the
            // last match in the server's order is the one that counts.
            for (const auto& r : GoogleServer().Resources())
                if (r.Title == part && r.Parents.contains(parent)) found = r;
            if (!found) return std::nullopt;
            parent = found->ResId();
        }
        return TStoredItem{found->Kind == u"folder", found->Data, found->Updated};
    };
    return target;
}

std::vector<TConformanceTarget> GoogleTargets() { return {GoogleTarget()}; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Rsync, BackendConformance, ::testing::ValuesIn(RsyncTargets()), ConformanceTargetName);
INSTANTIATE_TEST_SUITE_P(Google, BackendConformance, ::testing::ValuesIn(GoogleTargets()), ConformanceTargetName);
