// Helpers of the ZIP tests: random data, the 7-Zip command-line tool (package 7zip) as the outside
// check of what the program writes, and an item read whole.
#pragma once

#include "filesystem/zip_component.h"
#include "platform/file_api.h"

#include <QByteArray>
#include <QFile>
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

// Rewrites the uncompressed size that the local header and the central directory of the item Name
// declare to Declared (archives without ZIP64 fields): an archive that holds more than it says.
inline bool UnderstateItemSize(const QString& Archive, const QByteArray& Name, uint32_t Declared) {
    QFile f(Archive);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray b = f.readAll();
    const auto le16 = [&](qsizetype At) { return int(uchar(b[At])) | int(uchar(b[At + 1])) << 8; };
    const auto put32 = [&](qsizetype At, uint32_t V) {
        for (int i = 0; i < 4; ++i) b[At + i] = char(V >> (8 * i));
    };
    int patched = 0;
    for (qsizetype at = 0; at + 46 <= b.size(); ++at) {
        if (b.mid(at, 4) == QByteArray("PK\x03\x04", 4) && b.mid(at + 30, le16(at + 26)) == Name) {
            put32(at + 22, Declared);
            ++patched;
        } else if (b.mid(at, 4) == QByteArray("PK\x01\x02", 4) && b.mid(at + 46, le16(at + 28)) == Name) {
            put32(at + 24, Declared);
            ++patched;
        }
    }
    return patched == 2 && f.seek(0) && f.write(b) == b.size();
}
