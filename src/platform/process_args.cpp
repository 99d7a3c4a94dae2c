#include "platform/process_args.h"
#include "platform/file_names.h"

#include <QFile>

const QStringList& ProgramParams() {
    static const QStringList params = [] {
        QStringList list;
        QFile f(QStringLiteral("/proc/self/cmdline"));
        if (!f.open(QIODevice::ReadOnly)) return list;
        const QList<QByteArray> args = f.readAll().split('\0');
        // Every argument ends with a NUL, so the split leaves an empty piece at the end.
        for (qsizetype i = 1; i + 1 < args.size(); ++i) list.append(fsname::Decode(args[i]));
        return list;
    }();
    return params;
}
