/*
 * Reads TMPDIR afresh on each call, decodes it and completes the final slash, so /var/tmp becomes
 * /var/tmp/.
 */
#include "platform/temp_folder.h"
#include "platform/file_names.h"

#include <QFile>
#include <cstdlib>

QString SystemTempFolder() {
    const char* env = std::getenv("TMPDIR");
    QString folder = (env && *env) ? fsname::Decode(env) : QStringLiteral("/tmp");
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

QByteArray SystemTempFolderA() { return fsname::Encode(SystemTempFolder()); }
