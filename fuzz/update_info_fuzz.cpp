// The update information file: any text splits into lines without line ends, and the name a line
// gives the downloaded installer is always one plain name part (no folder, never "." or "..").
#include "fuzz_support.h"

#include "app/program_update.h"

#include <QStringList>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = FuzzBytes(data, size);
    const QStringList lines = TSoftwareUpdate::InfoLines(input);
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.contains(u'\n'), input);
        FUZZ_CHECK(!line.endsWith(u'\r'), input);
        const QString name = TSoftwareUpdate::SafeDownloadName(line);
        FUZZ_CHECK(!name.isEmpty(), input);
        FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\'), input);
        FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String(".."), input);
        TSoftwareUpdate::BuildMustUpdate(line, 72);
    }
    return 0;
}
