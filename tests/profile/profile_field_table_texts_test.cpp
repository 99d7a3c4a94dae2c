/*
 * Pins the text forms in which profile values are written and read back. Most tests feed fixed
 * values to a writer and compare exact text, then give text to the matching reader and compare the
 * value or the exception type. Writers follow the program-wide FormatSettings, while the date and
 * time readers take a TImportFormats argument, so both sides can differ in one test. Compound
 * records such as the FTP, SSH and network settings become slash-separated text, and passwords are
 * left out of it.
 */
#include "profile/profile_field_table_texts.h"

#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"
#include "foundation/xchars.h"

#include <gtest/gtest.h>

namespace {

// FormatSettings() hands out shared, changeable state. Each test starts from default settings and
// puts the earlier ones back, so a changed separator cannot leak into later tests.
class ProfileFieldTableTexts : public ::testing::Test {
protected:
    void SetUp() override {
        saved = FormatSettings();
        FormatSettings() = TFormatSettings();
    }
    void TearDown() override { FormatSettings() = saved; }
    TFormatSettings saved;
};

TEST_F(ProfileFieldTableTexts, TypeNamesOfExports) {
    const struct {
        TZQTypes type;
        const char* name;
    } cases[] = {
        {zqtypeBoolean, "Boolean"},          {zqTypeTimeDuration, "TTimeDuration"},
        {zqtypeansistring, "String"},         {zqtypePasswordString, "String"},
        {zqtypePathString, "String"},         {zqtypestringlist, "TStringList"},
        {zqtypeTristate, "TTristate"},        {zqtypetCPStrategies, "TCPStrategies"},
        {zqtypeTNetworkConnections, "TNetworkConnections"},
        {zqtypeAdditionalTimesBooleanArray, "TAdditionalTimesBooleanArray"},
        {zqtypeTFolderMappingModes, "TFolderMappingModes"},
        {zqtypeTLinkAction, "TLinkAction"},
    };
    for (const auto& c : cases) EXPECT_EQ(ZQTypeName(c.type), QLatin1String(c.name));
    // A value without a name gives empty text instead of an exception.
    EXPECT_EQ(ZQTypeName(TZQTypes(31)), "");
}

// No row of the table has a duration: its converters stand alone.
TEST_F(ProfileFieldTableTexts, TimeDurationReadsAndWritesHoursMinutesSeconds) {
    // Durations are in days: 3723 seconds over 86400 is 01:02:03, and 1.5 is one whole day plus 12
    // hours.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {(1 * 3600 + 2 * 60 + 3) / 86400.0, "01:02:03"},
        {1.5, "1 day(s) plus 12:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeDurationToValueText(c.value), QLatin1String(c.text)) << c.text;
    // Compared with a tolerance because a second is not an exact binary fraction of a day; 1e-9
    // days is under a tenth of a millisecond.
    EXPECT_NEAR(TimeDurationFromValueText(QStringLiteral("01:02:03")), 3723 / 86400.0, 1e-9);
    EXPECT_NEAR(TimeDurationFromValueText(QStringLiteral("23:59:59")), 86399 / 86400.0, 1e-9);
    EXPECT_THROW(TimeDurationFromValueText(QStringLiteral("1 hour")), EConvertError);
}

// No row of the table has a string list either.
TEST_F(ProfileFieldTableTexts, StringListUsesCommaTextAndAppearsOnDemand) {
    TStringListField list;
    EXPECT_EQ(StringListToValueText(list), "");
    // Empty text must not create a list where there is none, so an unset field stays null after a
    // round trip.
    StringListFromValueText(list, QString());
    EXPECT_EQ(list, nullptr);
    // Quotes protect blanks and commas, a doubled quote stands for one quote, and two commas in a
    // row give an empty item, six items in all.
    StringListFromValueText(list, QStringLiteral("alpha,\"two words\",\"a,b\",\"say \"\"hi\"\"\",,last"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(*list, (QStringList{"alpha", "two words", "a,b", "say \"hi\"", "", "last"}));
    EXPECT_EQ(StringListToValueText(list), "alpha,\"two words\",\"a,b\",\"say \"\"hi\"\"\",,last");
    // Unquoted blanks separate items, as in a comma text.
    StringListFromValueText(list, QStringLiteral("x y, z"));
    EXPECT_EQ(*list, (QStringList{"x", "y", "z"}));
    *list = QStringList{QString()};
    // One empty item is written as a pair of quotes, which keeps it distinct from a list with no
    // items, written as empty text.
    EXPECT_EQ(StringListToValueText(list), "\"\"");
    list->clear();
    EXPECT_EQ(StringListToValueText(list), "");
}

TEST_F(ProfileFieldTableTexts, FloatsInTheGeneralFormWithTheDecimalSeparator) {
    // The general form keeps 15 significant digits, drops trailing zeros and writes the exponent
    // without a plus sign or padding.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {14, "14"}, {0.5, "0.5"}, {1.0 / 3, "0.333333333333333"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {-2.25, "-2.25"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToValueText(c.value), QLatin1String(c.text)) << c.text;
    EXPECT_EQ(FloatFromValueText(QStringLiteral("1E20")), 1e20);
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(FloatToValueText(2.75), "2,75");
    EXPECT_EQ(FloatFromValueText(QStringLiteral("2,75")), 2.75);
    // Once the separator is a comma, a point is an error and is not taken as an alternative, so
    // text must be read under the separator it was written with.
    EXPECT_THROW(FloatFromValueText(QStringLiteral("2.75")), EConvertError);
}

TEST_F(ProfileFieldTableTexts, NumbersRaiseForMalformedTextAndBytesForRange) {
    EXPECT_EQ(IntegerFromValueText(QStringLiteral("-17")), -17);
    EXPECT_EQ(Int64FromValueText(QStringLiteral("1099511627776")), 1099511627776LL);
    EXPECT_EQ(Int64FromValueText(QStringLiteral("0")), 0);
    EXPECT_EQ(Int64FromValueText(QStringLiteral("1")), 1);
    EXPECT_EQ(ByteFromValueText(QStringLiteral("255")), 255);
    // The last entry is well formed but too large for 32 bits; overflow is reported as a
    // conversion error, just like malformed text.
    for (const char* bad : {"", "x", "1 2", "99999999999"})
        EXPECT_THROW(IntegerFromValueText(QString::fromLatin1(bad)), EConvertError) << bad;
    for (const char* bad : {"", "12k", "99999999999999999999"})
        EXPECT_THROW(Int64FromValueText(QString::fromLatin1(bad)), EConvertError) << bad;
    // These are full-width Unicode digits. Only ASCII digits count as a number, so a Unicode-aware
    // digit test in the reader would break this.
    EXPECT_THROW(IntegerFromValueText(QStringLiteral("１２")), EConvertError);
    // 256 and -1 are valid integers, so the failure is one of range and has its own exception
    // type, unlike the overflow cases above.
    EXPECT_THROW(ByteFromValueText(QStringLiteral("256")), ERangeError);
    EXPECT_THROW(ByteFromValueText(QStringLiteral("-1")), ERangeError);
}

TEST_F(ProfileFieldTableTexts, UnquotingRemovesOnePairOnly) {
    // A pair needs two characters, so a lone quote stays, as does a quote at one end only. With
    // doubled quotes just the outer pair goes.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"a\"", "a"}, {"\"\"", ""}, {"\"", "\""}, {"\"\"x\"\"", "\"x\""}, {"a\"", "a\""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UnquotedValueText(QString::fromLatin1(c.in)), QLatin1String(c.out)) << c.in;
}

TEST_F(ProfileFieldTableTexts, DatesAndTimesWriteWithProgramFormatsAndReadWithImportFormats) {
    TDateTime day = 0, moment = 0;
    ASSERT_TRUE(TryEncodeDate(2021, 3, 4, day));
    // moment is day plus a fraction: 17:05:09 is 61509 seconds, about 0.712 of a day.
    ASSERT_TRUE(TryEncodeDateTime(2021, 3, 4, 17, 5, 9, 0, moment));
    // Midnight leaves the time out.
    EXPECT_EQ(DateTimeToValueText(day), "2021-03-04");
    EXPECT_EQ(DateTimeToValueText(moment), "2021-03-04 17:05:09");
    EXPECT_EQ(TimeToValueText(moment), "17:05:09");
    EXPECT_EQ(DateToValueText(moment, false), "2021-03-04");
    // The numeric form is an exclamation mark and the whole day number, with the time of day cut
    // off: about 44259.71 becomes 44259.
    EXPECT_EQ(DateToValueText(moment, true), "!44259");
    // Below 1 there is no whole day, and day number 0 is written as no date at all.
    EXPECT_EQ(DateToValueText(0.99, true), "");
    TImportFormats german;
    german.DateFormat = QStringLiteral("dd.mm.yyyy");
    german.DateSeparator = u'.';
    german.TimeFormat = QStringLiteral("hh:nn:ss");
    german.TimeSeparator = u':';
    EXPECT_NEAR(DateTimeFromValueText(QStringLiteral("04.03.2021 17:05:09"), german), moment, 1e-8);
    EXPECT_EQ(DateFromValueText(QStringLiteral("04.03.2021"), german), day);
    // The numeric form does not depend on the date format, so it reads the same under any import
    // settings.
    EXPECT_EQ(DateFromValueText(QStringLiteral("!44259"), german), day);
    EXPECT_NEAR(TimeFromValueText(QStringLiteral("17:05:09"), german), moment - day, 1e-8);
    // Import formats are binding: year-first text with dashes does not fit dd.mm.yyyy.
    EXPECT_THROW(DateFromValueText(QStringLiteral("2021-03-04"), german), EConvertError);
}

TEST_F(ProfileFieldTableTexts, FTPSettingsTextLeavesPasswordsOutAndReadsBack) {
    TFTPSettings f;
    f.PassiveMode = true;
    f.AbsolutePath = true;
    f.FTPMethod = 2;
    f.FTPPort = 990;
    f.ProxyHost = "proxy";
    f.ProxyUser = "pu";
    f.ProxyPassword = "pp";
    f.SecurityMode = 1;
    f.ListingTimezoneOffsetMinutes = -60;
    f.CertificateName = "c.pem";
    f.CertificatePassword = "cp";
    f.LastTimezoneDetectedAt = 44000;
    f.ReducedRedundancy = true;
    const QString text = FTPSettingsToValueText(f);
    // Each password leaves its colon behind with nothing after it, as in "pu:" and "c.pem:", so
    // the number of places stays the same. The 2 is FTPMethod, 990 the port and -60 the time zone
    // offset.
    EXPECT_EQ(text, "YNNY/0/2/0/0/0/990/0/0/0/0/proxy,pu:/1/0/0/0/-60/0/c.pem:/Y");
    TFTPSettings g;
    // A password already in the target has to be gone after reading, not kept; the comparison with
    // expected proves it.
    g.ProxyPassword = "old";
    ASSERT_TRUE(SetFTPSettings(g, text));
    TFTPSettings expected = f;
    expected.ProxyPassword.clear();
    expected.CertificatePassword.clear();
    // LastTimezoneDetectedAt is not part of the text, so 44000 does not come back.
    expected.LastTimezoneDetectedAt = 0;
    EXPECT_EQ(g, expected);
    // The shortest text the writer makes is 43 characters.
    EXPECT_EQ(FTPSettingsToValueText(TFTPSettings{}).size(), 43);
}

TEST_F(ProfileFieldTableTexts, SSHOptionsAndNetworkConnectionTexts) {
    TSSHOptions o;
    o.CompressionLevel = 9;
    o.AutoAdjustCiphers = true;
    // Algorithm sets are written in decimal: 0x77FFEFFF appears as 2013261823 in the text below.
    o.EncryptionAlgorithms = 0x77FFEFFF;
    o.KeyExchangeAlgorithms = 7;
    o.PublicKeyAlgorithms = 255;
    o.MACAlgorithms = 16383;
    o.DownloadBlockSize = 8192;
    o.UploadBlockSize = 32768;
    o.SFTPBufferSize = 131072;
    o.PipelineLength = 32;
    const QString ssh = SSHOptionsToValueText(o);
    EXPECT_EQ(ssh, "9/YN/2013261823/7/255/16383/8192/32768/131072/32");
    TSSHOptions back;
    ASSERT_TRUE(SetSSHOptions(back, ssh));
    EXPECT_EQ(back, o);

    TNetworkConnection n;
    n.MakeConnection = true;
    n.NetworkPath = QStringLiteral("//nas/share");
    n.Username = QStringLiteral("bob");
    n.Password = QStringLiteral("pw");
    n.Disconnect = true;
    // The two letters are Reconnect and Disconnect. MakeConnection has no letter of its own, yet
    // it is true once a text has been read.
    EXPECT_EQ(NetworkConnectionToValueText(n), "//nas/share@bob:/NY");
    n.IdentifyByFilename = QStringLiteral("id.txt");
    // Setting IdentifyByFilename adds a tail with two more places, the volume size, here 0, and
    // the file name.
    EXPECT_EQ(NetworkConnectionToValueText(n), "//nas/share@bob:/NY/0/id.txt");
    n.IdentifyByVolumeSize = -5;
    TNetworkConnection m;
    ASSERT_TRUE(SetNetworkConnection(m, NetworkConnectionToValueText(n)));
    // The password is the one member the text does not carry; with it cleared, the rest must
    // match, including the negative volume size.
    n.Password.clear();
    EXPECT_EQ(m, n);
    TNetworkConnection plain;
    ASSERT_TRUE(SetNetworkConnection(plain, QStringLiteral("//nas/x@u:/YY")));
    EXPECT_TRUE(plain.MakeConnection && plain.Reconnect && plain.Disconnect);
}

TEST_F(ProfileFieldTableTexts, AdditionalTimesTexts) {
    TOneBasedArray<TDateTime, 4> times{};
    TOneBasedArray<bool, 4> use{};
    EXPECT_FALSE(AnyAdditionalTimeUsed(use));
    times[1] = 8.5 / 24;
    // Set but not marked as used, so 13:00 must not appear in the text.
    times[2] = 13.0 / 24;
    times[4] = 23.25 / 24;
    use[1] = use[4] = true;
    EXPECT_TRUE(AnyAdditionalTimeUsed(use));
    // Slots 2 and 3 are unused and leave empty places, which keeps 23:15 in slot 4.
    EXPECT_EQ(AdditionalTimesToValueText(times, use), "08:30///23:15");
    EXPECT_EQ(AdditionalTimesBooleanToValueText(use), "YNNY");
    TOneBasedArray<TDateTime, 4> back{};
    // Filled beforehand to show that an empty place resets a time to 0 and does not leave the old
    // one.
    back[2] = 0.5;
    ASSERT_TRUE(SetAdditionalTimes(back, QStringLiteral("08:30///23:15"), TImportFormats{}));
    EXPECT_NEAR(back[1], 8.5 / 24, 1e-9);
    EXPECT_EQ(back[2], 0);
    EXPECT_NEAR(back[4], 23.25 / 24, 1e-9);
    TImportFormats dotted;
    dotted.ShortTimeFormat = QStringLiteral("hh.nn");
    dotted.TimeSeparator = u'.';
    // A text with fewer than four places is accepted. 07.15 is read by ShortTimeFormat and gives
    // 7.25 hours.
    ASSERT_TRUE(SetAdditionalTimes(back, QStringLiteral("07.15"), dotted));
    EXPECT_NEAR(back[1], 7.25 / 24, 1e-9);
    TOneBasedArray<bool, 4> flags{};
    // Here y, 1 and j all count as yes, and case does not matter for y.
    AdditionalTimesBooleanFromValueText(flags, QStringLiteral("y1Nj"));
    EXPECT_TRUE(flags[1] && flags[2] && !flags[3] && flags[4]);
}

TEST_F(ProfileFieldTableTexts, OptionsStringByteConversions) {
    EXPECT_EQ(ByteAsIs(200), 200);
    // A start value that shows whether the call really writes its output argument.
    uint8_t b = 99;
    PrintableCharToByteVar(QByteArray("A"), b);
    EXPECT_EQ(b, PrintableCharToByte(QByteArray("A")));
}

}  // namespace
