#include "remote/sync_ftp_traverser.h"

// Placeholders until the enumeration is built.
int32_t tSyncFTPTraverser::FindFirst(const QString&, uint32_t, PDirType&, bool, bool, bool, uint32_t, uint32_t) {
    throw EZQFTPError(QStringLiteral("not built"));
}
int32_t tSyncFTPTraverser::FindNext(PDirType&) { throw EZQFTPError(QStringLiteral("not built")); }
void tSyncFTPTraverser::FindClose(PDirType& F) {
    delete F;
    F = nullptr;
}
bool tSyncFTPTraverser::HandleFindClose(intptr_t) { return true; }
