#include "remote/sync_ftp_traverser.h"

// Placeholders until the character sets are built.
QString tSyncFTPTraverser::CompleteFTPPath(const QString& Path) { return Path; }
QByteArray tSyncFTPTraverser::WideToFTPCharSet(const QString& a) { return a.toUtf8(); }
