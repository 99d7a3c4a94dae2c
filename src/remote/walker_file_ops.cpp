#include "remote/sync_ftp_traverser.h"

// Placeholders until the single-item operations are built.
int32_t tSyncFTPTraverser::ChDir(const QString&) { return 3; }
bool tSyncFTPTraverser::DirectoryExists(const QString&, bool) { return false; }
bool tSyncFTPTraverser::FileExists(const QString&, bool, int32_t) { return false; }
int64_t tSyncFTPTraverser::FileSize(const QString&, int32_t) { return -1; }
bool tSyncFTPTraverser::CanResume() { return false; }
bool tSyncFTPTraverser::CanRename() { return false; }
tRenameResult tSyncFTPTraverser::RenameFolder(const QString&, const QString&) { return rrOtherError; }
tRenameResult tSyncFTPTraverser::RenameFile(const QString&, const QString&) { return rrOtherError; }
bool tSyncFTPTraverser::DeleteFile(const QString&, bool& existed) {
    existed = false;
    return false;
}
bool tSyncFTPTraverser::FTPCanRename() { return false; }
bool tSyncFTPTraverser::FTPHasTrash() { return false; }
bool tSyncFTPTraverser::FTPConnected() { return dmSyncFTP && dmSyncFTP->FTPConnected(); }
bool tSyncFTPTraverser::FTPMakeSurePathExists(const QString&, int32_t&, bool, bool) { return false; }
bool tSyncFTPTraverser::RenameFileEx(const QString&, const QString&, const TFileTime*, const TFileTime*) {
    return false;
}
