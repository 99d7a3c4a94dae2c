// Legacy file-list databases: any bytes, as a part file, as the single-file form or as an index
// with two parts, must be read without crashing; every record of every part reads back, names and
// blocks stay within what the file holds, and reading creates no file.
//
// Input: the first byte chooses the form. Below 0x40: the rest is part 0. Below 0x80: the rest is
// the single-file form. Otherwise two 16-bit little-endian lengths follow, of the index and of
// part 0; the remaining bytes are part 1.
#include "fuzz_support.h"

#include "database/legacy_database.h"
#include "foundation/exceptions.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) FuzzFailure("cannot write a scratch file");
    f.write(data);
}

QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void readEverything(tSyncSimpleMemDatabase& db, qsizetype inputSize) {
    const int32_t parts = db.GetPartCount();
    FUZZ_CHECK(parts >= 1, QByteArray::number(parts));
    for (int32_t part = 0; part < parts && part < 4; ++part) {
        try {
            if (!db.LoadPart(part)) continue;
        } catch (const Exception&) {
            continue;
        }
        const int32_t entries = db.GetPartEntryCount();
        FUZZ_CHECK(int64_t(entries) * 456 <= inputSize, QByteArray::number(entries));
        FUZZ_CHECK(db.GetPartFileCount() >= 0 && db.GetPartFileCount() <= entries,
                   QByteArray::number(db.GetPartFileCount()));
        for (int32_t i = 0; i <= entries; ++i) {
            tV4DatabaseRec rec;
            FUZZ_CHECK(db.ReadRecord(i, rec), QByteArray::number(i));
            if (i == 0) continue;
            const QByteArray name = db.GetCompleteNameAW(rec);
            FUZZ_CHECK(name.startsWith(rec.PathnameAWP()), name);
            FUZZ_CHECK(name.size() <= 255 + inputSize, QByteArray::number(name.size()));
            for (int32_t slot = 0; slot <= 5; ++slot) db.GetAlternates(rec, slot);
            for (const tV4RecordTypes type : {tV4RecordTypes::rtMD5, tV4RecordTypes::rtAlternates,
                                              tV4RecordTypes::rtLongName, tV4RecordTypes::rtAny}) {
                uint16_t word = 0;
                uint64_t value = 0;
                const std::optional<QByteArray> block = db.GetBinaryData(rec.FileID(), type, word, &value);
                FUZZ_CHECK(!block || block->size() <= inputSize, QByteArray::number(block ? block->size() : 0));
                FUZZ_CHECK(word <= 0x7FFF, QByteArray::number(word));
            }
            FUZZ_CHECK(db.FindRecord(tV4RecordTypes::rtMain, rec.FileID(), 0) <= entries, QByteArray());
        }
        tV4DatabaseRec beyond;
        FUZZ_CHECK(!db.ReadRecord(entries + 1, beyond), QByteArray());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray input = FuzzBytes(Data, Size);
    if (input.isEmpty()) return 0;
    const QString folder = FuzzScratchFolder();
    for (const QString& name : listing(folder)) QFile::remove(folder + name);
    const QString base = folder + QStringLiteral("F.syncdb");
    const uint8_t form = uint8_t(input[0]);
    if (form < 0x40) {
        writeFile(base + QStringLiteral("part0"), input.mid(1));
    } else if (form < 0x80) {
        writeFile(base, input.mid(1));
    } else {
        if (input.size() < 5) return 0;
        const auto length = [&](int at) { return int(uint8_t(input[at])) | (int(uint8_t(input[at + 1])) << 8); };
        const QByteArray rest = input.mid(5);
        const int indexLength = std::min<int>(length(1), int(rest.size()));
        const int part0Length = std::min<int>(length(3), int(rest.size()) - indexLength);
        writeFile(base + QStringLiteral("idx"), rest.left(indexLength));
        writeFile(base + QStringLiteral("part0"), rest.mid(indexLength, part0Length));
        writeFile(base + QStringLiteral("part1"), rest.mid(indexLength + part0Length));
    }
    const QStringList before = listing(folder);
    {
        tSyncSimpleMemDatabase db;
        bool opened = false;
        try {
            opened = db.OpenDatabase(base, true);
        } catch (const Exception&) {
            opened = false;
        }
        if (opened) readEverything(db, input.size());
        for (const auto& entry : db.PartsIndex) (void)db.PartOfName(entry.first.toLatin1());
    }
    FUZZ_CHECK(listing(folder) == before, listing(folder).join(u',').toUtf8());
    return 0;
}
