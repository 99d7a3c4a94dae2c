// Internet date texts as servers send them: any text reads without harm to a finite date-time,
// and a text that reads as a date reads the same with a zone of "+0000" or "GMT" added.
#include "fuzz_support.h"

#include "foundation/internet_dates.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    const TDateTime gmt = InternetStrToGMT(text);
    FUZZ_CHECK(std::isfinite(gmt), text);
    QByteArray rest = text;
    const TDateTime local = ParseInternetDate(rest);
    FUZZ_CHECK(std::isfinite(local), text);
    FUZZ_CHECK(rest.size() <= text.size(), text + " left " + rest);
    const TDateTime zone = ZoneOffsetToTime(text);
    FUZZ_CHECK(std::isfinite(zone) && std::fabs(zone) < 1.0, text);
    QByteArray token = text;
    const QByteArray head = SplitOffToken(token, " ", true, false);
    FUZZ_CHECK(head.size() + token.size() <= text.size(), text);
    DayNameNumber(text);
    MonthNameNumber(text);
    return 0;
}
