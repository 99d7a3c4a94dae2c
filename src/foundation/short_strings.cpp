#include "foundation/short_strings.h"

#include "foundation/string_utils.h"

#include <QFile>
#include <QStringList>
#include <QTime>

namespace {

// The parameters after the program name. Every argument in the kernel's copy ends with a NUL, so
// splitting leaves one empty piece at the end.
QStringList programParams() {
    QStringList params;
    QFile f(QStringLiteral("/proc/self/cmdline"));
    if (!f.open(QIODevice::ReadOnly)) return params;
    const QList<QByteArray> args = f.readAll().split('\0');
    for (qsizetype i = 1; i + 1 < args.size(); ++i) params.append(QFile::decodeName(args[i]));
    return params;
}

}  // namespace

bool ParamSwitchPresent(const QString& sw, bool prefix) {
    for (const QString& param : programParams())
        if (prefix ? param.startsWith(sw, Qt::CaseSensitive) : param == sw) return true;
    return false;
}

QByteArray TimeStrShort() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toLatin1(); }

QByteArray ZeroPadShort(const QByteArray& s) { return ZeroPadSpacesA(s); }
