/*
 * Looks for a switch among the start parameters, and leaves the clock text to Qt and the zero
 * padding to string_utils, keeping no state of its own.
 */
#include "foundation/short_strings.h"

#include "foundation/string_utils.h"
#include "platform/process_args.h"

#include <QFile>
#include <QStringList>
#include <QTime>

bool ParamSwitchPresent(const QString& sw, bool prefix) {
    for (const QString& param : ProgramParams())
        if (prefix ? param.startsWith(sw, Qt::CaseSensitive) : param == sw) return true;
    return false;
}

QByteArray TimeStrShort() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toLatin1(); }

QByteArray ZeroPadShort(const QByteArray& s) { return ZeroPadSpacesA(s); }
