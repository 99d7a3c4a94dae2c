#include "platform/temp_folder.h"

#include <QFile>
#include <cstdlib>

QString SystemTempFolder() {
    const char* env = std::getenv("TMPDIR");
    QString folder = (env && *env) ? QFile::decodeName(env) : QStringLiteral("/tmp");
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

QByteArray SystemTempFolderA() { return QFile::encodeName(SystemTempFolder()); }
