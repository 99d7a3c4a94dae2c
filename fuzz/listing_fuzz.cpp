// Folder listings as servers send them: whatever the bytes, in every mode of the parser, nothing
// fails and no item gets a name that could lead outside the listed folder.
#include "fuzz_support.h"

#include "platform/file_names.h"
#include "traversal/listing_parsers.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace {

// The lines as the back-end hands them over: leading empty and dot lines already dropped.
QStringList ListingLines(const QByteArray& bytes) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = fsname::Decode(bytes).split(breaks);
    qsizetype skip = 0;
    while (skip < lines.size() && (lines[skip].trimmed().isEmpty() || lines[skip] == u"." || lines[skip] == u".."))
        ++skip;
    lines.remove(0, skip);
    return lines;
}

void ParseInMode(const QStringList& lines, bool mlst, bool rsync, QChar separator, TListParserKind kept,
                 const QByteArray& bytes) {
    RsyncListingMode = rsync;
    RsyncDateSeparator = separator;
    const QString keptFormat = QStringLiteral("kept");
    QString format = keptFormat;
    TListParserKind kind = kept;
    TFTPListItems listing;
    ParseListingLines(lines, mlst, QStringLiteral("UNIX Type: L8"), format, kind, listing);
    if (mlst) FUZZ_CHECK(kind == kept && format == keptFormat, bytes);
    if (kind != kept || format != keptFormat) {
        static const QStringList names = {QStringLiteral("Unix"), QStringLiteral("MLST"), QStringLiteral("DOS"),
                                          QStringLiteral("VMS")};
        FUZZ_CHECK(kind != lpkNone && names.indexOf(format) == int(kind) - 1, bytes);
    }
    // Only rsync's lines and the folder headers of a recursive ls may put a path in a name.
    const bool recursiveForm = rsync || (!mlst && kind == lpkUnix);
    for (const TFTPListItem& item : listing.Items) {
        FUZZ_CHECK(ListedNameAcceptable(item.FileName, recursiveForm), bytes);
        FUZZ_CHECK(item.Size >= -1, bytes);
        FUZZ_CHECK(std::isfinite(item.ModifiedDate), bytes);
        FUZZ_CHECK(item.ModifiedDateGMT == 0 || item.ModifiedDateGMT == item.ModifiedDate, bytes);
        FUZZ_CHECK(!item.Data.isEmpty(), bytes);
    }
    for (const TMissedFolder& missed : listing.MissedFolders) {
        FUZZ_CHECK(!missed.Folder.isEmpty() && !missed.Error, bytes);
        FUZZ_CHECK(!mlst && !rsync && kind == lpkUnix, bytes);
    }
    RsyncListingMode = false;
    RsyncDateSeparator = u'.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const QStringList lines = ListingLines(bytes);
    ParseInMode(lines, true, false, u'.', lpkNone, bytes);
    ParseInMode(lines, false, false, u'.', lpkNone, bytes);
    ParseInMode(lines, false, false, u'.', lpkDOS, bytes);
    ParseInMode(lines, false, false, u'.', lpkVMS, bytes);
    ParseInMode(lines, false, true, u'/', lpkNone, bytes);
    ParseInMode(lines, false, true, u'.', lpkUnix, bytes);
    return 0;
}
