/*
 * Converts a file's Finder information and resource fork between two named streams and one
 * AppleDouble file. Writing gathers both streams, builds the big-endian head in memory and puts
 * the finished file in place in a single replace. Reading follows the entry table, rebuilds each
 * stream it knows and then gives the target its earlier times back. Both directions depend on the
 * same fixed layout, so a change to a size or offset in one must be matched in the other.
 */
#include "filesystem/apple_double.h"

#include "filesystem/alternate_streams.h"
#include "filesystem/file_objects.h"
#include "foundation/error_texts.h"
#include "foundation/long_path.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"

#include <algorithm>

namespace {

const QString kInfoStream = QStringLiteral("AFP_AfpInfo");
const QString kResourceStream = QStringLiteral("AFP_Resource");
constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr int kFinderInfoSize = 32;
constexpr int kAfpHeadSize = 16;
// The info stream is this head, 32 bytes of Finder information and 12 zero bytes: 16 + 32 + 12 =
// 60.
constexpr int kAfpInfoSize = 60;
constexpr int kMaxEntries = 20;
constexpr int kEntryFinderInfo = 9;
constexpr int kEntryResourceFork = 2;
constexpr qsizetype kBlock = 1 << 20;

// The head of an AFP info stream: "AFP" 0, version 0x00010000, two zero words (little-endian).
QByteArray afpHead() {
    QByteArray head(kAfpHeadSize, '\0');
    head[0] = 'A';
    head[1] = 'F';
    head[2] = 'P';
    // The version starts at byte 4; little-endian 0x00010000 is 00 00 01 00, so only byte 6 is
    // set.
    head[6] = 1;
    return head;
}

// Highest byte first: the value 50 in 4 bytes gives 00 00 00 32 in hex. Bits above the requested
// width are dropped.
void appendBE(QByteArray& out, uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.append(char((value >> shift) & 0xFF));
}

void appleRunLogLine(const QString& line) {
    if (!ThreadRunLogFile || !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    if (IOResult() != 0) RunLogOpen = false;
}

}  // namespace

bool WriteAppleDoubleFile(const QString& Path, const QString& AppleDoublePath) {
    QByteArray info;
    // The Finder information is required: a file with a resource fork alone gets no AppleDouble
    // file.
    if (!ReadAlternateStream(Path, kInfoStream, info)) return false;
    QByteArray fork;
    const bool hasFork = AlternateStreamSize(Path, kResourceStream) >= 0 && ReadAlternateStream(Path, kResourceStream, fork);
    // Needs at least 48 bytes. Only the signature and version are compared; the two words after
    // them may hold anything.
    if (info.size() < kAfpHeadSize + kFinderInfoSize || info.left(8) != afpHead().left(8)) {
        SetLastOSError(oserr::InvalidParameter);
        return false;
    }

    QByteArray head;
    appendBE(head, kMagic, 4);
    appendBE(head, kVersion, 4);
    head.append(16, '\0');
    appendBE(head, hasFork ? 2 : 1, 2);
    appendBE(head, kEntryFinderInfo, 4);
    // The data follows the entry table: 4 + 4 + 16 + 2 = 26 bytes, plus 12 for each entry, gives
    // 38 with one entry and 50 with two.
    appendBE(head, hasFork ? 50 : 38, 4);
    appendBE(head, kFinderInfoSize, 4);
    if (hasFork) {
        appendBE(head, kEntryResourceFork, 4);
        // The fork follows the Finder information: 50 + 32 = 82.
        appendBE(head, 82, 4);
        appendBE(head, uint32_t(fork.size()), 4);
    }
    head.append(info.mid(kAfpHeadSize, kFinderInfoSize));

    TSafeFileWriter writer;
    TSafeWriteOptions options;
    options.NewFileMode = 0666;
    int code = writer.Begin(AppleDoublePath, options);
    if (code != 0) {
        // A read-only or otherwise protected older file: make it plain and try once more.
        LongFileSetAttr(AppleDoublePath, FILE_ATTRIBUTE_ARCHIVE);
        code = writer.Begin(AppleDoublePath, options);
    }
    if (code != 0) return false;
    code = writer.Write(head);
    for (qsizetype pos = 0; code == 0 && pos < fork.size(); pos += kBlock)
        code = writer.Write(fork.constData() + pos, std::min(kBlock, fork.size() - pos));
    // Reached with code 0 only after the head and every block were written, so an incomplete file
    // does not take the destination's name.
    if (code == 0) code = writer.Replace();
    if (code != 0) {
        // Cancel comes before the code is stored, so its cleanup cannot overwrite the error the
        // caller reads.
        writer.Cancel();
        SetLastOSError(code);
        return false;
    }
    // Set after the replace, because the attributes belong to the file that now bears the name. A
    // failure here does not change the result.
    LongFileSetAttr(AppleDoublePath, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    return true;
}

void ReadAppleDoubleFile(const QString& AppleDoublePath, const QString& Path) {
    auto target = NewWinFile64();
    target->Name = Path;
    // Must be read before the first stream write; restoreTimes puts this snapshot back.
    const std::unique_ptr<tZQFileStat> times = target->GetStat(false);

    auto source = NewWinFile64();
    source->Name = AppleDoublePath;
    // Writing streams must not change the file's times; the caller still reads the error of the
    // step that failed.
    auto restoreTimes = [&] {
        const int code = GetLastOSError();
        if (target->OpenForAttributes(false)) {
            target->SetTimes(*times);
            target->Close();
        }
        SetLastOSError(code);
    };
    if (!source->OpenForReading(false)) {
        // restoreTimes preserves the thread's last OS error, so the file object's code has to be
        // moved there first.
        SetLastOSError(int(source->ErrorCode));
        restoreTimes();
        return;
    }
    int32_t magic = 0;
    int32_t count = 0;
    // Position 24 lies past the magic, the version and the 16 filler bytes, at the entry count. A
    // wrong magic or too large a count leaves ok false, and the loop does not run.
    bool ok = source->ReadFourBytesMSBFirst(magic) && uint32_t(magic) == kMagic && source->Seek(24) &&
              source->ReadTwoBytesMSBFirst(count) && count <= kMaxEntries;
    for (int32_t i = 1; ok && i <= count; ++i) {
        int32_t id = 0;
        int32_t offset = 0;
        int32_t length = 0;
        // Every pass seeks from the start of the file, since the previous entry left the position
        // in its data. Entry 2 is at 26 + 12 = 38. Negative offsets and lengths end the walk.
        ok = source->Seek(26 + int64_t(i - 1) * 12) && source->ReadFourBytesMSBFirst(id) &&
             source->ReadFourBytesMSBFirst(offset) && source->ReadFourBytesMSBFirst(length) && offset >= 0 &&
             length >= 0 && source->Seek(offset);
        if (!ok) break;
        if (id == kEntryResourceFork) {
            // Grown block by block: a length the file does not hold ends at the first short read
            // instead of reserving memory for it.
            QByteArray fork;
            while (ok && fork.size() < length) {
                QByteArray block(std::min<qsizetype>(kBlock, length - fork.size()), '\0');
                ok = source->Read(block.data(), int32_t(block.size())) == block.size();
                fork.append(block);
            }
            // Written only when the full length was read, so a cut-off file leaves the existing
            // resource stream alone. A length of 0 writes an empty stream.
            if (ok && !WriteAlternateStream(Path, kResourceStream, fork)) {
                ok = false;
                const int code = GetLastOSError();
                appleRunLogLine(QStringLiteral("Error ") + QString::number(code) +
                           QStringLiteral(" restoring alternate data stream :AFP_Resource:$DATA: ") +
                           ErrorCodeText(QString(), QString(), true, code));
            }
        } else if (id == kEntryFinderInfo) {
            QByteArray finder(kFinderInfoSize, '\0');
            // Takes 32 bytes whatever length the entry states. Entries with other ids are passed
            // over.
            ok = source->Read(finder.data(), kFinderInfoSize) == kFinderInfoSize;
            if (!ok) break;
            QByteArray info = afpHead() + finder;
            info.append(kAfpInfoSize - info.size(), '\0');
            ok = WriteAlternateStream(Path, kInfoStream, info);
        }
    }
    // Kept across Close, which could replace the code of the failed step.
    const int code = GetLastOSError();
    source->Close();
    SetLastOSError(code);
    restoreTimes();
}
