// The size texts of log lines and statistics, written in whole numbers, against the double's
// fixed-point text they have always been: the same text for every size, ties and unit changes
// included.
#include "filesystem/display_texts.h"
#include "filesystem/file_list_entry.h"
#include "foundation/format_settings.h"

#include <QString>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Builds the expected text through floating point. The unit is chosen from the raw size and not
// from the rounded number, so 1048575, one byte short of a MB, stays in kB and reads 1024.0kB. A
// negative size fails the first three tests and is given in kB.
QString sizeTextByDouble(const QString& Separator, int64_t Size, int Decimals) {
    const auto number = [Decimals](double value) {
        QString text = QString::number(value, 'f', Decimals);
        // QString::number writes a point in every locale, so the configured separator has to be
        // put in afterwards.
        text.replace(u'.', FormatSettings().DecimalSeparator);
        return text;
    };
    if (Size >= SizeTB) return number(double(Size) / SizeTB) + Separator + QStringLiteral("TB");
    if (Size >= SizeGB) return number(double(Size) / SizeGB) + Separator + QStringLiteral("GB");
    if (Size >= SizeMB) return number(double(Size) / SizeMB) + Separator + QStringLiteral("MB");
    return number(double(Size) / SizeKB) + Separator + QStringLiteral("kB");
}

std::vector<int64_t> sampleSizes() {
    std::vector<int64_t> sizes;
    for (int64_t s = 0; s <= 300000; ++s) sizes.push_back(s);
    // Around every unit and its ties: n * unit / 20 for the tenths, n * unit / 2 for whole units.
    for (const int64_t unit : {SizeKB, SizeMB, SizeGB, SizeTB}) {
        // For kB and n = 1 the tenth's tie is near 1024 / 20 = 51; the offsets below cover 48 to
        // 54, on both sides of the step from 0.0 (51) to 0.1 (52).
        for (int64_t n = 0; n < 4000; ++n) {
            for (const int64_t at : {n * unit / 20, n * unit / 2, unit * n}) {
                for (int64_t d = -3; d <= 3; ++d)
                    if (at + d >= 0) sizes.push_back(at + d);
            }
        }
    }
    std::mt19937_64 random(20261215);
    // The shift is at least one bit, which keeps the sign bit clear, and up to 62, which spreads
    // the sizes over small and large magnitudes.
    for (int i = 0; i < 200000; ++i) sizes.push_back(int64_t(random() >> (1 + i % 62)));
    // Beyond 2^53 a double cannot hold every whole number: 2^53 + 1 becomes 2^53 in the
    // conversion.
    for (const int64_t big : {(int64_t(1) << 53) - 1, int64_t(1) << 53, (int64_t(1) << 53) + 1, INT64_MAX})
        sizes.push_back(big);
    return sizes;
}

TEST(SizeTextDigits, LogSizesAreTheDoublesTextForEverySize) {
    int differences = 0;
    for (const int64_t size : sampleSizes()) {
        const QString expected = sizeTextByDouble(QString(), size, 1);
        const QString got = SizeToStr(QString(), size);
        // Every mismatch is counted, but only the first ten are printed.
        if (got != expected && ++differences <= 10)
            ADD_FAILURE() << size << ": " << got.toStdString() << " instead of " << expected.toStdString();
    }
    EXPECT_EQ(differences, 0);
}

TEST(SizeTextDigits, StatisticsSizesAreTheDoublesTextForEverySize) {
    int differences = 0;
    for (const int64_t size : sampleSizes()) {
        const QString expected = sizeTextByDouble(QStringLiteral(" "), size, 0);
        const QString got = SizeToStrForStatistics(QStringLiteral(" "), size);
        if (got != expected && ++differences <= 10)
            ADD_FAILURE() << size << ": " << got.toStdString() << " instead of " << expected.toStdString();
    }
    EXPECT_EQ(differences, 0);
}

TEST(SizeTextDigits, NamedSizes) {
    struct TCase {
        int64_t Size;
        const char* Log;
    };
    // 1075 / 1024 is 1.0498 and 1076 / 1024 is 1.0508, so the tenth changes between them; 256 is
    // exactly 0.25 and goes up to 0.3.
    const TCase cases[] = {
        {0, "0.0kB"},          {1, "0.0kB"},          {51, "0.0kB"},        {52, "0.1kB"},
        {256, "0.3kB"},        {1024, "1.0kB"},       {1075, "1.0kB"},      {1076, "1.1kB"},
        {1048575, "1024.0kB"}, {1048576, "1.0MB"},    {1572864, "1.5MB"},   {1073741824, "1.0GB"},
        {-1024, "-1.0kB"},     {int64_t(5) << 40, "5.0TB"},
    };
    for (const TCase& c : cases) {
        const QString expected = QString::fromLatin1(c.Log).replace(u'.', FormatSettings().DecimalSeparator);
        EXPECT_EQ(SizeToStr(QString(), c.Size), expected) << c.Size;
    }
}

}  // namespace
