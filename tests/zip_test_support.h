// Helpers of the ZIP tests: random data, the 7-Zip command-line tool (package 7zip) as the outside
// check of what the program writes, and an item read whole.
#pragma once

#include "filesystem/zip_component.h"
#include "platform/file_api.h"

#include <QByteArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

inline QByteArray RandomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = char(gen.bounded(256));
    return b;
}

inline bool Have7zz() { return !QStandardPaths::findExecutable(QStringLiteral("7zz")).isEmpty(); }

// 7zz's answer (standard output and error together) and whether it ended well.
struct TRun {
    bool Ok = false;
    QString Output;
};
inline TRun Run7zz(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("7zz"), args);
    TRun r;
    if (!p.waitForFinished(60000)) return r;
    r.Output = QString::fromUtf8(p.readAll());
    r.Ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

inline QByteArray ReadAll(TZipComponent& z, int index) {
    QByteArray out;
    if (!z.ReadItem(index, [&](const char* d, int64_t n) {
            out.append(d, qsizetype(n));
            return true;
        }))
        return QByteArray("<failed>");
    return out;
}

// The file time of 1970-01-01 00:00 UTC.
inline constexpr TFileTime kUnixEpoch = 116444736000000000LL;

// The last-write time of a file, 0 when it cannot be opened.
inline TFileTime FileTimeOf(const QString& path) {
    int64_t size = 0;
    TFileTime t = 0;
    const intptr_t h = fileapi::Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) return 0;
    fileapi::GetSizeAndTime(h, size, t);
    fileapi::Close(h);
    return t;
}
