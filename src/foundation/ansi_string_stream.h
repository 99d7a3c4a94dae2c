// A stream over one 8-bit string, and the stream errors that list loading and saving raise.
// The HTTP, S3 and Google back-ends build request bodies in it and read response bodies from it.
#pragma once

#include "foundation/exceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <functional>

// A stream or file that cannot be opened, created, read or written.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Saves what Fill writes into a stream as the file FileName: through a temporary file renamed over
// the target, refusing a read-only target or a folder as creating the file in place would, and
// keeping a symbolic link pointing at the file it names. Raises EFCreateError or EWriteError; the
// old file then stays as it was.
void SaveStreamToFile(const QString& FileName, const std::function<void(QIODevice&)>& Fill);

// Origins of TAnsiStringStream::Seek.
enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// The stream is open for reading and writing from construction on and never buffers, so the
// QIODevice face (read, write, seek, pos) and the Read/Write/Seek face move the same position.
// The position always lies within 0 .. size: seeking clamps, and writing at the position cuts off
// everything after the written range. Nothing here fails; reading at the end gives 0 bytes.
class TAnsiStringStream : public QIODevice {
public:
    explicit TAnsiStringStream(const QByteArray& AString = QByteArray());

    const QByteArray& DataString() const { return FDataString; }
    qint64 Position() const { return FPosition; }

    // Copies up to Count bytes from the position; returns the number copied (0 at the end).
    qint64 Read(char* Buffer, qint64 Count);
    // Puts Count bytes at the position; the string ends after them (also when Count is 0). Returns
    // Count; a negative Count changes nothing and returns 0.
    qint64 Write(const char* Buffer, qint64 Count);
    // Origin soFromEnd counts Offset backwards from the end. Returns the new, clamped position.
    qint64 Seek(qint64 Offset, int Origin);
    QByteArray ReadString(qint64 Count);
    void WriteString(const QByteArray& AString);
    // Cuts or extends (with zero bytes) the string; a position beyond the new end moves back to it.
    void SetSize(qint64 NewSize);

    bool isSequential() const override { return false; }
    qint64 size() const override { return FDataString.size(); }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QByteArray FDataString;
    qint64 FPosition = 0;
};
