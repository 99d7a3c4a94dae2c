// The credential removal every run-log and protocol-log write goes through: a log line (UTF-8, or
// 8-bit when it is not UTF-8) comes back with every URL in it without its credentials. The
// file-system layer installs the removal; until then a line comes back as given. Nothing raises.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

using TLogTextCleaner = QString (*)(const QString& Line);
void SetLogTextCleaner(TLogTextCleaner Cleaner);
QByteArray LogBytesWithoutCredentials(QByteArrayView Line);
