// The system temporary folder: $TMPDIR when set and not empty, else /tmp. Always ends with '/',
// as callers append file names directly.
#pragma once

#include <QByteArray>
#include <QString>

QString SystemTempFolder();
QByteArray SystemTempFolderA();
