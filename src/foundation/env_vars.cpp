#include "foundation/env_vars.h"

#include "foundation/checkpoint_log.h"
#include "foundation/wow64.h"

#include <QFile>
#include <QStringList>

namespace {

// The program's parameters (without the program name), read from the kernel's copy of the
// command line, so that they are known before main runs, with or without an application object.
const QStringList& commandLineParams() {
    static const QStringList params = [] {
        QStringList list;
        QFile f(QStringLiteral("/proc/self/cmdline"));
        if (!f.open(QIODevice::ReadOnly)) return list;
        const QList<QByteArray> args = f.readAll().split('\0');
        // Every argument ends with a NUL, so the split leaves an empty piece at the end.
        for (qsizetype i = 1; i + 1 < args.size(); ++i) list.append(QFile::decodeName(args[i]));
        return list;
    }();
    return params;
}

QString fromCommandLineOrEnvironment(const QString& name) {
    const QString prefix = name + u'=';
    for (const QString& param : commandLineParams())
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
