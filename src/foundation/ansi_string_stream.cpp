/*
 * Gives a byte string the interface of a Qt device, and writes whole files through a temporary
 * buffer. Reads and writes pass through QIODevice into readData and writeData, which move
 * FPosition over FDataString. FPosition must stay within 0 .. size and in step with the device's
 * own position, so repositioning goes through seek. SaveStreamToFile is separate: it collects its
 * caller's output in memory before any of it goes to the file writer.
 */
#include "foundation/ansi_string_stream.h"

#include "platform/os_error.h"
#include "platform/safe_file_write.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>

TAnsiStringStream::TAnsiStringStream(const QByteArray& AString) : FDataString(AString) {
    // Unbuffered: QIODevice must not read ahead, or its position and ours would part.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

qint64 TAnsiStringStream::Read(char* Buffer, qint64 Count) {
    if (Count <= 0) return 0;
    // QIODevice reports failure as -1; callers of Read see 0 instead, which ReadString can use as
    // a length.
    return std::max<qint64>(read(Buffer, Count), 0);
}

qint64 TAnsiStringStream::Write(const char* Buffer, qint64 Count) {
    if (Count < 0) return 0;
    if (Count == 0) {
        // Writing nothing still ends the string at the position.
        FDataString.truncate(FPosition);
        return 0;
    }
    return std::max<qint64>(write(Buffer, Count), 0);
}

qint64 TAnsiStringStream::Seek(qint64 Offset, int Origin) {
    qint64 target = FPosition;
    switch (Origin) {
    case soFromBeginning: target = Offset; break;
    case soFromCurrent: target = FPosition + Offset; break;
    // The offset counts backwards from the end: with 10 bytes, an offset of 3 gives position 7.
    case soFromEnd: target = FDataString.size() - Offset; break;
    default: break;
    }
    seek(target);
    return FPosition;
}

QByteArray TAnsiStringStream::ReadString(qint64 Count) {
    const qint64 n = std::clamp<qint64>(Count, 0, FDataString.size() - FPosition);
    QByteArray result(n, Qt::Uninitialized);
    if (n > 0) result.resize(Read(result.data(), n));
    return result;
}

void TAnsiStringStream::WriteString(const QByteArray& AString) { Write(AString.constData(), AString.size()); }

void TAnsiStringStream::SetSize(qint64 NewSize) {
    const qint64 oldSize = FDataString.size();
    NewSize = std::max<qint64>(NewSize, 0);
    FDataString.resize(NewSize);
    // QByteArray::resize leaves added bytes uninitialised, so they are zeroed here.
    if (NewSize > oldSize) std::memset(FDataString.data() + oldSize, 0, size_t(NewSize - oldSize));
    // Must follow the resize, because seek clamps against the current length.
    if (FPosition > NewSize) seek(NewSize);
}

bool TAnsiStringStream::seek(qint64 pos) {
    FPosition = std::clamp<qint64>(pos, 0, FDataString.size());
    return QIODevice::seek(FPosition);
}

qint64 TAnsiStringStream::readData(char* data, qint64 maxSize) {
    const qint64 n = std::clamp<qint64>(maxSize, 0, FDataString.size() - FPosition);
    if (n > 0) std::memcpy(data, FDataString.constData() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

qint64 TAnsiStringStream::writeData(const char* data, qint64 maxSize) {
    if (maxSize <= 0) return 0;
    // Cuts as well as grows: writing "XY" at position 2 of "abcdef" leaves "abXY", so the string
    // ends where the last write ended.
    FDataString.resize(FPosition + maxSize);
    std::memcpy(FDataString.data() + FPosition, data, size_t(maxSize));
    FPosition += maxSize;
    return maxSize;
}

void SaveStreamToFile(const QString& FileName, const std::function<void(QIODevice&)>& Fill) {
    TSafeWriteOptions options;
    options.RequireWritableTarget = true;
    options.FollowLinks = true;
    options.NewFileMode = 0666;
    TSafeFileWriter file;
    if (const int code = file.Begin(FileName, options); code != 0)
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, WindowsErrorText(code)));
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    // Runs after Begin has succeeded, so a target that cannot be created raises before Fill is
    // called; an exception from Fill leaves before Replace.
    Fill(text);
    int code = file.Write(text.data());
    if (code == 0) code = file.Replace();
    if (code != 0)
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(FileName, WindowsErrorText(code)));
}
