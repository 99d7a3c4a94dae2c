// Machine-readable FTP listings as servers send them: MLSD entry lines, an MLST reply and the MLST
// line of a FEAT reply, and whether that reply offers "SITE UTIME". Any bytes are read without
// harm; an entry's name is never empty and holds no line end, its size is known or -1, its time is
// a real UTC time or 0, and the facts asked for are among those the server named.
#include "fuzz_support.h"

#include "backends/ftp/ftp_mlsd.h"
#include "platform/file_names.h"

#include <QStringList>
#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const QString text = fsname::Decode(bytes);
    const QStringList lines = text.split(u'\n');
    const auto checkEntry = [&](const TMlsdEntry& entry) {
        FUZZ_CHECK(!entry.Name.isEmpty(), bytes);
        FUZZ_CHECK(!entry.Name.contains(u'\n') && !entry.Name.contains(u'\r') && !entry.Name.contains(QChar(0)), bytes);
        FUZZ_CHECK(entry.Size >= -1, bytes);
        FUZZ_CHECK(std::isfinite(entry.Modified), bytes);
        const TFTPListItem item = MlsdListItem(entry, text);
        FUZZ_CHECK(item.FileName == entry.Name, bytes);
        FUZZ_CHECK(item.ModifiedDate == item.ModifiedDateGMT, bytes);
        // A real time from 1601 on, never one that would read as a date without a clock.
        FUZZ_CHECK(item.ModifiedDate == 0 || item.ModifiedDate > -109206, bytes);
    };
    for (QString line : lines) {
        if (line.endsWith(u'\r')) line.chop(1);
        if (const auto entry = ParseMlsdEntry(line)) checkEntry(*entry);
    }
    if (const auto entry = ParseMlstReply(lines)) checkEntry(*entry);
    if (const auto time = ParseMlsdTime(text)) FUZZ_CHECK(std::isfinite(*time) && *time > -109206, bytes);

    // "SITE UTIME" is offered only by a FEAT text that names it.
    if (FeatOffersSiteUtime(text)) FUZZ_CHECK(text.contains(QStringLiteral("SITE UTIME"), Qt::CaseInsensitive), bytes);

    const TMlstFeature feature = ParseMlstFeature(text);
    for (const QString& fact : feature.Enabled) FUZZ_CHECK(feature.Knows(fact), bytes);
    for (const QString& fact : feature.Facts) FUZZ_CHECK(!fact.isEmpty() && !fact.contains(u' '), bytes);
    const QByteArray opts = MlstOptsArgument(feature);
    if (!opts.isEmpty()) {
        FUZZ_CHECK(feature.Offered && opts.endsWith(';'), bytes);
        for (const QByteArray& fact : opts.split(';'))
            if (!fact.isEmpty()) FUZZ_CHECK(feature.Knows(QString::fromLatin1(fact)), bytes);
    }
    return 0;
}
