// This machine's processes as /proc shows them, for tests that check what a started program left
// behind.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <functional>
#include <sys/types.h>
#include <unistd.h>

// Calls Visit with each process's id and the fields of its stat line after the name: state,
// parent, process group, ...
inline void ForEachProcess(const std::function<void(pid_t, const QList<QByteArray>&)>& Visit) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        Visit(pid, text.mid(text.lastIndexOf(')') + 2).split(' '));
    }
}

// The processes of a group that have not ended (ended ones nobody collected do not count).
inline int LiveMembersOfGroup(pid_t Group) {
    int live = 0;
    ForEachProcess([&](pid_t, const QList<QByteArray>& fields) {
        if (fields.size() > 2 && fields[2].toInt() == Group && fields[0] != "Z") ++live;
    });
    return live;
}

// The live members of a group once killed ones have had up to 30 s to end: a killed process ends
// when the kernel next runs it, which on a busy machine can take seconds.
inline int LiveMembersOfGroupAfterKill(pid_t Group) {
    for (int i = 0; i < 3000 && LiveMembersOfGroup(Group) != 0; ++i) usleep(10000);
    return LiveMembersOfGroup(Group);
}

// A child of this test program whose command line is exactly Words (NUL-separated); 0 when none.
inline pid_t ChildRunning(const QByteArray& Words) {
    pid_t found = 0;
    ForEachProcess([&](pid_t pid, const QList<QByteArray>& fields) {
        if (found != 0 || fields.size() < 2 || fields[1].toInt() != getpid()) return;
        QFile cmdline(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll() == Words) found = pid;
    });
    return found;
}
