// The file-system table and mount units: any text parses into '/'-rooted mount points without a
// final '/' (the root aside), never "none" or a swap area, and a table written back from the points
// with every blank, control character and backslash escaped parses into the same points.
#include "fuzz_support.h"

#include "platform/volumes.h"

#include <QFile>
#include <QStringList>

namespace {

QByteArray escaped(const QString& point) {
    QByteArray out;
    for (const char c : QFile::encodeName(point)) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 32 || b == '\\')
            out += '\\' + QByteArray::number(b, 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out;
}

void checkPoints(const QStringList& points, const QByteArray& input) {
    for (const QString& point : points) {
        FUZZ_CHECK(point.startsWith(u'/'), input);
        FUZZ_CHECK(point == QLatin1String("/") || !point.endsWith(u'/'), input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = FuzzBytes(data, size);
    const QStringList points = ParseFstabMountPoints(input);
    checkPoints(points, input);
    for (const QString& point : points) FUZZ_CHECK(point != QLatin1String("none"), input);
    QByteArray table;
    for (const QString& point : points) table += "/dev/x " + escaped(point) + " ext4 defaults 0 0\n";
    FUZZ_CHECK(ParseFstabMountPoints(table) == points, table);
    checkPoints(ParseMountUnitPoints(input), input);
    return 0;
}
