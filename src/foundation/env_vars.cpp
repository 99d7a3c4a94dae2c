#include "foundation/env_vars.h"

#include "foundation/checkpoint_log.h"
#include "foundation/wow64.h"
#include "platform/process_args.h"

#include <QFile>
#include <QStringList>

namespace {

QString fromCommandLineOrEnvironment(const QString& name) {
    const QString prefix = name + u'=';
    for (const QString& param : ProgramParams())
        if (param.startsWith(prefix, Qt::CaseInsensitive)) return param.mid(prefix.size(), 255);
    QString value;
    GetEnvironmentVarW(name, value);
    return value;
}

// TEMP as the program saw it at start: the command line and the environment decide.
const QString& tempDirCache() {
    static const QString cache = [] {
        CheckpointA("ZQAnsiStringUtils.ini");
        QString temp = fromCommandLineOrEnvironment(QStringLiteral("TEMP"));
        CheckpointA("ZQAnsiStringUtils.ini done");
        return temp;
    }();
    return cache;
}

// Fills the cache during static initialisation, before any thread or later change of the
// environment can be seen.
struct UnitStart {
    UnitStart() { tempDirCache(); }
} const gUnitStart;

}  // namespace

QString GetEnvVar(const QString& name) {
    if (name == u"TEMP" || name == u"TMP" || name == u"tmp" || name == u"temp") {
        const QString& temp = tempDirCache();
        if (!temp.isEmpty()) return temp;
    }
    return fromCommandLineOrEnvironment(name);
}
