/*
 * Loads options strings of many generations and lengths into a profile and checks the fields that
 * come out. Fixture takes the string of a new profile, stamps a generation on it and overwrites
 * items at positions counted from 1. GenerationCases pairs such strings with a Prepare step, which
 * fills the object before the load, and a Check step; one loop runs them all. Prepare matters
 * because some items absent from a string are reset while others keep what the object held.
 * Further tests cover program settings and global switches, damaged items, and strings that must
 * survive being written and read again.
 */
#include "options_string_test_support.h"
#include "profile_unit_test_support.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/path_utils.h"
#include "foundation/string_utils.h"
#include "foundation/system_info.h"
#include "foundation/format_settings.h"
#include "profile/profile_storage.h"
#include "foundation/xchars.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The reader tests run against a settings store of their own: some older generations consult
// program settings ("FTPCommand", "AllowDeleteNonMatching").
class OptionsStringReader : public ProfileUnitTest {};

// A field as the writer scrambles it (m characters in n).
QByteArray Scrambled(const QByteArray& text, int m, int n) {
    // The text is brought to m characters before scrambling, so the padding is scrambled with it,
    // and the result is then brought to the field's width n. "olduser" with 24 and 25 becomes 24
    // characters, is scrambled as a whole and fills a field of 25.
    return FitWidthA(ScrambleSquare(FitWidthA(text, uint8_t(m)), false), uint8_t(n));
}

// The string of a new profile with generation g and the given items replaced.
QByteArray Fixture(int g, std::initializer_list<std::pair<int, QByteArray>> edits = {}) {
    // The generation is stored as one character whose code is the number, so char(30) means 30 and
    // 'Y' means 89. Positions count from 1 while the byte array counts from 0, hence the - 1. The
    // edits follow in the order given, so a later one wins where two overlap.
    QByteArray s = NewProfileString();
    s[OptionsStringGenerationPos - 1] = char(g);
    for (const auto& [pos, text] : edits) s = Put(s, pos, text);
    return s;
}

// One character below the shortest string that is accepted. The refusal has to come before the
// first field is written, since the object must keep its values: MaxVersions stays 9 and the left
// path stays as set.
TEST_F(OptionsStringReader, RefusesAStringOf1066Characters) {
    TTestProfile p;
    p.MaxVersions = 9;
    p.StoredLeftPath = QStringLiteral("/keep");
    EXPECT_FALSE(p.LoadOptions(NewProfileString().left(1066), false));
    EXPECT_EQ(p.MaxVersions, 9);
    EXPECT_EQ(p.StoredLeftPath, "/keep");
}

TEST_F(OptionsStringReader, ReadsA1067CharacterStringAsGeneration32) {
    // Cut to 1067 characters, the string has no generation character at 1168 any more, so the load
    // has to assume one. The byte 0x80 is the euro sign in the Western Windows code page, which
    // shows how the path was decoded.
    QByteArray s = Put(NewProfileString(), 1, QByteArray("/data/\x80").leftJustified(255, ' ')).left(1067);
    TTestProfile p;
    // These values differ from what the load must produce, so the checks below prove that the
    // fields were reset and not merely left alone.
    p.RunAsUser = QStringLiteral("u");
    p.RunAsPassword = QStringLiteral("pw");
    p.RunAsDomain = QStringLiteral("d");
    p.HTMLParseLimit = 7;
    p.HTMLAvoidDynamic = false;
    ASSERT_TRUE(p.LoadOptions(s, false));
    EXPECT_EQ(p.StoredLeftPath, QStringLiteral("/data/\u20AC"));  // 8-bit text, not INI text
    EXPECT_TRUE(p.RunAsUser.isEmpty() && p.RunAsPassword.isEmpty() && p.RunAsDomain.isEmpty());
    EXPECT_EQ(p.SSHOpt.CompressionLevel, 9);
    EXPECT_EQ(p.SSHOpt.PipelineLength, 32);
    EXPECT_EQ(p.HTMLParseLimit, 1000);
    EXPECT_TRUE(p.HTMLAvoidDynamic);
    // 1099511627776 is 2 to the power of 40, the package size used when a string brings no usable
    // one.
    EXPECT_EQ(p.MaxPackageSize, 1099511627776LL);
    EXPECT_FALSE(p.UseZIPPackages);
}

TEST_F(OptionsStringReader, CurrentStringReadsBackTheWrittenValues) {
    TTestProfile p;
    p.StoredLeftPath = QStringLiteral("C:");
    p.MaxVersions = 4;
    p.Disabled = true;
    const QByteArray s = p.OptionsString(true);
    TTestProfile q;
    ASSERT_TRUE(q.LoadOptions(s, false));
    // A bare drive gains its backslash on the way through writing and reading, so this path does
    // not come back literally.
    EXPECT_EQ(q.StoredLeftPath, "C:\\");
    EXPECT_EQ(q.MaxVersions, 4);
    EXPECT_TRUE(q.Disabled);
    // The load also keeps the last run it read in a second field, so both are equal right after
    // it.
    EXPECT_EQ(q.OriginalLastRun, q.LastRun);
}

// ---- One fixture per generation rule.

struct TGenerationCase {
    // Shown with a failure through SCOPED_TRACE, since all cases share one test body.
    const char* Rule;
    // A function rather than a finished string: the bytes are made when the case runs, not when
    // the table is built.
    std::function<QByteArray()> Build;
    std::function<void(tSyncProfileBase&)> Prepare;  // the object before the load
    std::function<void(const tSyncProfileBase&)> Check;
};

// Padded to 255, the full width of a path item, so nothing of the previous path stays behind; the
// right path starts at 256.
const QByteArray kRemotePath = QByteArray("ftp://host/dir").leftJustified(255, ' ');

std::vector<TGenerationCase> GenerationCases() {
    auto none = [](tSyncProfileBase&) {};
    return {
        {"G<31: time-window flags and times cleared",
         [] { return Fixture(30, {{1175, "C"}, {1169, IntToXChars(100)}}); }, none,
         [](const tSyncProfileBase& p) {
             // 'C' is 67, that is 65 + 2. The next case shows the same letter turning the window
             // on at generation 32; at 30 both the letter and the stored time of 100 are ignored.
             EXPECT_FALSE(p.TimeWindow.Enabled);
             EXPECT_EQ(p.TimeWindow.MinTime, 0);
         }},
        {"G>=31: time-window flags read", [] { return Fixture(31 + 1, {{1175, "C"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_TRUE(p.TimeWindow.Enabled); }},
        {"G<32: next run from date and time texts, am/pm completed",
         [] { return Fixture(31, {{1026, "2024-05-06"}, {1036, "10:15:00 P"}}); }, none,
         [](const tSyncProfileBase& p) {
             // The time item has room for ten characters, so "10:15:00 P" carries just the first
             // letter of the marker. Completed to PM it means 22:15. The tolerance of 1e-7 days is
             // under a hundredth of a second.
             TDateTime expected = 0;
             ASSERT_TRUE(TryEncodeDateTime(2024, 5, 6, 22, 15, 0, 0, expected));
             EXPECT_NEAR(p.NextDateTime, expected, 1e-7);
         }},
        {"G<32: unreadable next run becomes the start of tomorrow",
         [] { return Fixture(31, {{1026, "not a date"}}); }, none,
         [](const tSyncProfileBase& p) {
             // Rounding down drops the time of day, so today + 1 is the coming midnight.
             const double today = std::floor(QDateTimeToDateTime(QDateTime::currentDateTime()));
             EXPECT_EQ(p.NextDateTime, today + 1);
         }},
        {"G<32: original time of day not read", [] { return Fixture(31, {{994, DateTimeToXChars(0.5)}}); },
         [](tSyncProfileBase& p) { p.OrigTimeOfDay = 0.25; },
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.OrigTimeOfDay, 0.25); }},
        {"G>=32: blank original time of day takes the next run",
         [] { return Fixture('Y', {{994, "     "}, {1026, DateTimeToXChars(45000.5)}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.OrigTimeOfDay, p.NextDateTime); }},
        {"G<33: paths are 8-bit text", [] { return Fixture(32, {{256, QByteArray("/r\x80").leftJustified(255)}}); },
         none, [](const tSyncProfileBase& p) { EXPECT_EQ(p.StoredRightPath, QStringLiteral("/r\u20AC")); }},
        {"G>=33: paths are INI text", [] { return Fixture(33, {{256, QByteArray("/r\xA0!").leftJustified(255)}}); },
         none, [](const tSyncProfileBase& p) { EXPECT_EQ(p.StoredRightPath, QStringLiteral("/r\x01")); }},
        {"G<34: proxy users from 1901 and 1993",
         [] { return Fixture(33, {{1901, Scrambled("olduser", 24, 25)}, {1993, Scrambled("rightuser", 24, 25)}}); },
         none,
         [](const tSyncProfileBase& p) {
             // Position 1993 changes its meaning: here, at generation 33, it holds the right
             // side's proxy user, while the case for generation 40 below finds the run-as domain
             // there.
             EXPECT_EQ(p.LeftFTPSettings.ProxyUser, "olduser");
             EXPECT_EQ(p.RightFTPSettings.ProxyUser, "rightuser");
         }},
        {"G<35: no network connections, paths or run-as user",
         [] { return Fixture(34, {{1217, "Y"}, {715, "//srv/share"}}); },
         [](tSyncProfileBase& p) { p.RunAsUser = QStringLiteral("x"); },
         [](const tSyncProfileBase& p) {
             // The fixture does hold a 'Y' at 1217 and a share at 715, but generation 34 predates
             // them. RunAsUser was "x" before the load, so it is cleared and not kept.
             EXPECT_FALSE(p.Connection1.MakeConnection);
             EXPECT_TRUE(p.Connection1.NetworkPath.isEmpty());
             EXPECT_TRUE(p.RunAsUser.isEmpty());
         }},
        {"G 35-48: run-as user from the scrambled fields",
         [] {
             // Three scrambled fields of 25 characters each: 915 to 939, 940 to 964, and one far
             // away at 1993. DoRunAsUser is expected on although no flag is put into the string;
             // from generation 49 on, 915 holds a Y or N instead of a name.
             return Fixture(40, {{915, Scrambled("admin", 24, 25)}, {940, Scrambled("pw", 24, 25)},
                                 {1993, Scrambled("DOM", 24, 25)}});
         },
         none,
         [](const tSyncProfileBase& p) {
             EXPECT_EQ(p.RunAsUser, "admin");
             EXPECT_EQ(p.RunAsPassword, "pw");
             EXPECT_EQ(p.RunAsDomain, "DOM");
             EXPECT_TRUE(p.DoRunAsUser);
         }},
        {"G>=49: run-as flag is Y/N", [] { return Fixture(49, {{915, "Y"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_TRUE(p.DoRunAsUser); }},
        {"G<36: certificate name not read", [] { return Fixture(35, {{965, "other"}}); },
         [](tSyncProfileBase& p) { p.RightFTPSettings.CertificateName = "mine"; },
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.RightFTPSettings.CertificateName, "mine"); }},
        {"G<36: an empty certificate name still becomes none", [] { return Fixture(35); },
         [](tSyncProfileBase& p) { p.RightFTPSettings.CertificateName.clear(); },
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.RightFTPSettings.CertificateName, "none"); }},
        {"G<37: volume shadowing for locked files", [] { return Fixture(36, {{1338, "2"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.VolumeShadowMode, vsLocked); }},
        {"G<38: warning defaults", [] { return Fixture(37, {{985, QByteArray(1, char(132 + 50))}, {986, "N"}}); },
         none,
         [](const tSyncProfileBase& p) {
             // The stored 182 (132 + 50) and the 'N' are both passed over at generation 37. The
             // defaults are positive here, whereas the next case yields the same amounts with a
             // minus sign.
             EXPECT_EQ(p.WarnDeleting, 10);
             EXPECT_TRUE(p.WarnDeletingFolder);
             EXPECT_EQ(p.WarnDeletingFolderPerc, 40);
             EXPECT_TRUE(p.UnattendedSpecialWarnings);
         }},
        {"G 38-51: zero warnings become negative",
         [] { return Fixture(45, {{985, QByteArray(1, char(132))}, {987, QByteArray(1, char(132))}}); }, none,
         [](const tSyncProfileBase& p) {
             // Code 132 means zero at these positions. A zero is not kept as zero but becomes the
             // negative of the default, -10 and -40, so the amount survives beside the sign.
             EXPECT_EQ(p.WarnDeleting, -10);
             EXPECT_EQ(p.WarnDeletingFolderPerc, -40);
         }},
        {"G<39: retry letters", [] { return Fixture(38, {{1271, "2"}}); }, none,
         [](const tSyncProfileBase& p) {
             // One digit of the older layout settles three fields: '2' turns on two of them and
             // leaves RetryProfile off.
             EXPECT_TRUE(p.RetryFileList);
             EXPECT_TRUE(p.InfiniteReruns);
             EXPECT_FALSE(p.RetryProfile);
         }},
        {"G<40: weekday set is the code minus 1", [] { return Fixture(39, {{1663, QByteArray(1, char(32))}}); },
         none, [](const tSyncProfileBase& p) { EXPECT_EQ(p.TimeWindow.Days, 31); }},
        {"G<41: existence check during copying on", [] { return Fixture(40, {{1058, "N"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_TRUE(p.CheckExistenceDuringCopying); }},
        {"G<42: copy-only limit 0", [] { return Fixture(41, {{1078, IntToXChars(77)}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.CopyOnly, 0); }},
        {"G<43: 1059 not read, its three flags cleared", [] { return Fixture(42, {{1059, "Y"}}); },
         [](tSyncProfileBase& p) {
             // All four flags start on, so the check can tell cleared from untouched: three must
             // be off afterwards, while UseDBPaths has to keep its value.
             p.DontTimestampZIPs = true;
             p.ReplaceZIPPackages = true;
             p.TimeWindow.IgnoreOnWeekends = true;
             p.UseDBPaths = true;
         },
         [](const tSyncProfileBase& p) {
             EXPECT_FALSE(p.DontTimestampZIPs);
             EXPECT_FALSE(p.ReplaceZIPPackages);
             EXPECT_FALSE(p.TimeWindow.IgnoreOnWeekends);
             EXPECT_TRUE(p.UseDBPaths);
         }},
        {"G 43-49: 1059 is Y/N", [] { return Fixture(43, {{1059, "Y"}}); },
         [](tSyncProfileBase& p) { p.ReplaceZIPPackages = true; },
         [](const tSyncProfileBase& p) {
             // At generation 43 the letter is read as a single flag. The 'Y' switches on
             // DontTimestampZIPs alone, and ReplaceZIPPackages, set before the load, is cleared.
             EXPECT_TRUE(p.DontTimestampZIPs);
             EXPECT_FALSE(p.ReplaceZIPPackages);
         }},
        {"G<44: conflict action digit", [] { return Fixture(43, {{1374, "3"}, {1081, QByteArray(1, char(32 + 50))}}); },
         none,
         [](const tSyncProfileBase& p) {
             // The conflict action is a plain digit at this age, and '3' selects renaming one
             // source. The code 82 (32 + 50) at 1081 does not reach MaxBothNewPercentage, which
             // comes out as 1.
             EXPECT_EQ(p.DCAction, dcaRenameOneSource);
             EXPECT_TRUE(p.BothNewConflictCheckArchiveFlagAndTimestamp);
             EXPECT_EQ(p.MaxBothNewPercentage, 1);
         }},
        {"G<44: other conflict code takes the newest", [] { return Fixture(43, {{1374, "x"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.DCAction, dcaTakeNewest); }},
        {"G<45: cache, API copying and TLS version limits",
         [] { return Fixture(44, {{1082, "Y"}, {1087, "1"}, {1176, "*"}, {1263, "5"}}); }, none,
         [](const tSyncProfileBase& p) {
             // Everything put into this fixture must be passed over at generation 44. The '5' at
             // 1263 shows the limit best: here it gives 0, in the next case, at generation 45, it
             // gives 5. The security value of 32 is the marker bit without another flag.
             EXPECT_FALSE(p.StoredUseWindowsAPIForProfile);
             EXPECT_FALSE(p.CacheDestination);
             EXPECT_EQ(p.RefreshCacheEvery, 0);
             EXPECT_EQ(p.SecurityFlag2, 32);
             EXPECT_EQ(p.LeftFTPSettings.SSLVersion, 0);
         }},
        {"G>=45: any TLS version digit", [] { return Fixture(45, {{1263, "5"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.LeftFTPSettings.SSLVersion, 5); }},
        {"G<46: HTML defaults", [] { return Fixture(45, {{1179, "A"}, {1180, IntToXChars(5)}}); }, none,
         [](const tSyncProfileBase& p) {
             // The stored limit of 5 is ignored and 1000 is used, the same default that the
             // 1067-character string receives.
             EXPECT_TRUE(p.HTMLParseAll);
             EXPECT_EQ(p.HTMLParseLimit, 1000);
             EXPECT_EQ(p.HTMLOtherDomains, laIgnore);
         }},
        {"G<47: command numbers 0 without an FTP command", [] { return Fixture(46, {{1183, "3"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.LeftFTPSettings.FTPCommandNumber, 0); }},
        {"G<48: SSH method without ASCII mode",
         [] { return Fixture(47, {{1008, QByteArray(1, char(128 + 6))}, {1755, QByteArray(1, char(64 + 1 + 4))}}); },
         none,
         [](const tSyncProfileBase& p) {
             // A method is stored as 128 plus its number, so code 134 is method 6. ASCIIMode must
             // stay off for it, whatever 69 (64 + 4 + 1) at 1755 holds.
             EXPECT_EQ(p.LeftFTPSettings.FTPMethod, 6);
             EXPECT_FALSE(p.LeftFTPSettings.ASCIIMode);
         }},
        {"G<51: target domain cleared", [] { return Fixture(50, {{916, "CORP"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_TRUE(p.TargetDomain.isEmpty()); }},
        {"G<53: set-timestamp flag is Y/N", [] { return Fixture(52, {{1010, "Y"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.LeftFTPSettings.FTPSetTimestamp, 1); }},
        {"G<54: no target date; next-run choice in its older form",
         [] { return Fixture(53, {{948, DateTimeToXChars(45000)}, {1339, "Y"}}); }, none,
         [](const tSyncProfileBase& p) {
             // Position 948 holds day 45000, but no target date is known before generation 54. The
             // 'Y' at 1339 belongs to the older choice and must not end up in SpecifyNextRun.
             EXPECT_EQ(p.TargetDate, 0);
             EXPECT_TRUE(p.V3UseSimplChecked);
             EXPECT_FALSE(p.SpecifyNextRun);
         }},
        {"G<55: SSH command number and preview flags",
         [] {
             return Fixture(54, {{1008, QByteArray(1, char(128 + 6))}, {1755, "C"}, {1061, QByteArray(1, char(32 + 8 + 16))}});
         },
         none,
         [](const tSyncProfileBase& p) {
             // Method 6 (128 + 6) gets command number 2 at this generation. Code 56 at 1061
             // carries the bits 8 and 16 above its base of 32, yet both preview flags stay off.
             EXPECT_EQ(p.LeftFTPSettings.FTPCommandNumber, 2);
             EXPECT_FALSE(p.RemoveParenthesizedVersions);
             EXPECT_FALSE(p.UseCheckboxesInPreview);
         }},
        {"G<56: one copier", [] { return Fixture(55, {{1702, "5"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.MaxParallelCopiers, 1); }},
        {"G<57: SSH defaults", [] { return Fixture(56, {{953, QByteArray(1, char(32 + 2))}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.SSHOpt.CompressionLevel, 9); }},
        {"G<58: deleted-files code 4 does nothing", [] { return Fixture(57, {{1376, "4"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.SCAction, scaNothing); }},
        {"G>=58: deleted-files code 2 deletes", [] { return Fixture(58, {{1376, "2"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.SCAction, scaDelete); }},
        {"G<59: availability check is Y/N", [] { return Fixture(58, {{1256, "Y"}, {1209, "~"}}); }, none,
         [](const tSyncProfileBase& p) {
             // Here 1256 is a plain letter and 'Y' switches the check on. The '~' at 1209 is
             // ignored in favour of the default delay of 10.
             EXPECT_TRUE(p.CheckNetwork);
             EXPECT_EQ(p.RealTimeDeletionsSafetyDelay, 10);
         }},
        {"G 59-62: monitoring kept only with the normal schedule",
         [] { return Fixture(60, {{1256, QByteArray(1, char(32 + 3))}, {1024, "N"}}); }, none,
         [](const tSyncProfileBase& p) {
             // Code 35 is 32 + 1 + 2, so both low bits are set. With 'N' at 1024 neither of them
             // has an effect.
             EXPECT_FALSE(p.CheckNetwork);
             EXPECT_FALSE(p.MonitorChanges);
         }},
        {"G 59-62: the normal schedule gives way to monitoring",
         [] { return Fixture(60, {{1256, QByteArray(1, char(32 + 3))}, {1024, "Y"}}); }, none,
         [](const tSyncProfileBase& p) {
             // The same code 35 as before, but with 'Y' at 1024: now the network check may come on
             // and the normal schedule is switched off in exchange. The expected value follows the
             // platform flag, so the case holds where that flag is false too.
             EXPECT_EQ(p.CheckNetwork, IsWinNT4OrLater);
             EXPECT_FALSE(p.ScheduledNormally);
         }},
        {"G<60: deletion safety delay 10", [] { return Fixture(59, {{1209, "$"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.RealTimeDeletionsSafetyDelay, 10); }},
        {"G<61: one rerun", [] { return Fixture(60, {{1210, IntToXChars(9)}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.MaximumReruns, 1); }},
        {"G<62: deletion delays, permanent deletion, no mirror deletes with encoded versions",
         [] { return Fixture(61, {{1112, "Y"}, {1791, "K"}, {1072, "D"}, {1388, " "}}); }, none,
         [](const tSyncProfileBase& p) {
             // Neither the 'Y' at 1112 nor the 'D' at 1072 gets through: the delay takes its
             // default of 14 and the exact mirror is off.
             EXPECT_EQ(p.DeletionDelay, 14);
             EXPECT_TRUE(p.DeleteOlderVersionsPermanently);
             EXPECT_FALSE(p.ExactMirrorDeletes);
         }},
        {"G<64: no next full run, no -1/-2 removal",
         [] { return Fixture(63, {{1389, DateTimeToXChars(45000)}, {1061, "!"}}); }, none,
         [](const tSyncProfileBase& p) {
             // A stored day of 45000 and the code 33 (32 + 1) are both present but not used before
             // generation 64.
             EXPECT_EQ(p.NextFullRun, 0);
             EXPECT_FALSE(p.Remove12Versioning);
         }},
        {"G<65: 1070 and 1332 are Y/N", [] { return Fixture(64, {{1070, "Y"}, {1332, "J"}}); }, none,
         [](const tSyncProfileBase& p) {
             // One letter answers for several fields here. 'Y' at 1070 detects moved files but not
             // renamed ones, and 'J' at 1332 switches on the three fields checked last.
             EXPECT_TRUE(p.DetectMovedFiles);
             EXPECT_FALSE(p.DetectRenamedFiles);
             EXPECT_TRUE(p.CheckFreeSpace);
             EXPECT_TRUE(p.FlatRightSide);
             EXPECT_TRUE(p.RealTimeIgnoreTempFiles);
         }},
        {"G 65-73: deleting non-matching files needs the program setting",
         [] { return Fixture(70, {{1070, QByteArray(1, char(32 + 16))}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_FALSE(p.DeleteNonMatchingFilters); }},
        {"G<66: FTP flags from 1004", [] { return Fixture(65, {{1004, "!"}, {1755, "C"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.LeftFTPSettings.FTPFlags, 1 | 1024); }},
        {"G<67: interrupting in the middle of a file derived",
         [] { return Fixture(66, {{1, kRemotePath}, {1175, QByteArray(1, char(65 + 2 + 4 + 32))}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_TRUE(p.TimeWindow.InterruptMiddleOfFile); }},
        {"G<68: versions folder is 8-bit text", [] { return Fixture(67, {{1119, "/v\x80"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.StoredVersionsFolder, QStringLiteral("/v\u20AC")); }},
        {"G 68-83: versions folder from 1119 alone", [] { return Fixture(70, {{1119, "/v"}, {629, "tail"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.StoredVersionsFolder, "/v"); }},
        {"G>=84: versions folder joined", [] { return Fixture('Y', {{1119, QByteArray(49, 'a')}, {629, "tail"}}); },
         none, [](const tSyncProfileBase& p) { EXPECT_EQ(p.StoredVersionsFolder, QString(49, u'a') + "tail"); }},
        {"G<69: encryption password is 8-bit text", [] { return Fixture(68, {{1794, Scrambled("\x80pw", 63, 64)}}); },
         none, [](const tSyncProfileBase& p) { EXPECT_EQ(p.EncryptionPassword, QStringLiteral("\u20ACpw")); }},
        {"G<70: name decoding flags from 1175", [] { return Fixture(69, {{1175, QByteArray(1, char(65 + 16))}}); },
         none,
         [](const tSyncProfileBase& p) {
             // Code 81 is 65 + 16, and at generation 69 that single bit sets the field of both
             // sides.
             EXPECT_TRUE(p.DoNotDemangleLeft);
             EXPECT_TRUE(p.DoNotDemangleRight);
         }},
        {"G<71: recipients at 609, no double check",
         [] { return Fixture(70, {{609, "x@y.example"}, {1388, QByteArray(1, char(32 + 8))}}); }, none,
         [](const tSyncProfileBase& p) {
             // Position 609 held the recipients at this generation. Two cases further down it is a
             // checkpoint code, and in the current layout the recipients stand at 1401, so the
             // generation must be known before 609 is read.
             EXPECT_EQ(p.OverrideRecipients, "x@y.example");
             EXPECT_FALSE(p.DontDoubleCheckDeletions);
         }},
        {"G<72: partial updating off with compression; ZIP size only with packages",
         [] { return Fixture(71, {{712, "Y"}, {1792, "Y"}, {1033, "9999         "}}); }, none,
         [](const tSyncProfileBase& p) {
             // The 9999 at 1033 is not taken over as a size, because it counts only together with
             // packages; the field gets 2 to the power of 40 instead.
             EXPECT_FALSE(p.PartialFileUpdating);
             EXPECT_EQ(p.MaxPackageSize, 1099511627776LL);
         }},
        {"G<73: checkpoint defaults", [] { return Fixture(72, {{609, "!"}}); }, none,
         [](const tSyncProfileBase& p) {
             // The '!' at 609 is passed over at generation 72, and all four checkpoint fields get
             // their fixed starting values.
             EXPECT_EQ(p.CPStrategy, cpRelativeToPrevHigherOneMaxMonth);
             EXPECT_EQ(p.NewCPInterval, cWeek);
             EXPECT_EQ(p.RemoveCheckpoints, rcDWMQ);
             EXPECT_EQ(p.CompleteCopyThreshold, 90);
         }},
        {"G<74: clean-up and verification flags",
         [] { return Fixture(73, {{1175, QByteArray(1, char(65 + 16))}, {1757, "!"}, {1388, "p"}}); }, none,
         [](const tSyncProfileBase& p) {
             // The code 81 (65 + 16) at 1175 that affects name decoding at generation 69 must not
             // switch on the clean-up at 73. The codes at 1757 and 1388 are passed over in the
             // same way.
             EXPECT_FALSE(p.CleanUpVersions);
             EXPECT_FALSE(p.VerifyAfterCopy);
             EXPECT_FALSE(p.DeleteNonMatchingMasks);
             EXPECT_FALSE(p.DeleteDeselected);
         }},
        {"G<75: database outdated", [] { return Fixture(74); }, none,
         [](const tSyncProfileBase& p) { EXPECT_TRUE(p.DatabaseMustBeOutdated); }},
        {"G<76: SFTP command number 0",
         [] { return Fixture(75, {{1008, QByteArray(1, char(128 + 3))}, {1183, QByteArray(1, char(32 + 5))}}); },
         none, [](const tSyncProfileBase& p) { EXPECT_EQ(p.LeftFTPSettings.FTPCommandNumber, 0); }},
        {"G 76: time-zone hours at 1031/1032, FTP flags gain bit 10",
         [] { return Fixture('L', {{1031, QByteArray(1, char(126))}, {1032, QByteArray(1, char(122))}}); }, none,
         [](const tSyncProfileBase& p) {
             // The codes count hours around 124: 126 is two hours ahead, giving 120 minutes, and
             // 122 is two hours behind, giving -120. 'L' is generation 76. The offset for setting
             // times stays 0, and 1024 is bit 10 of the flags.
             EXPECT_EQ(p.LeftFTPSettings.ListingTimezoneOffsetMinutes, 120);
             EXPECT_EQ(p.RightFTPSettings.ListingTimezoneOffsetMinutes, -120);
             EXPECT_EQ(p.LeftFTPSettings.SettingTimezoneOffsetMinutes, 0);
             EXPECT_TRUE(p.LeftFTPSettings.FTPFlags & 1024);
         }},
        {"G<78: detection times unchanged", [] { return Fixture(77, {{619, DateTimeToXChars(45000)}}); },
         [](tSyncProfileBase& p) { p.LeftFTPSettings.LastTimezoneDetectedAt = 3; },
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.LeftFTPSettings.LastTimezoneDetectedAt, 3); }},
        {"G<79: exclusion masks ignore totally", [] { return Fixture(78); }, none,
         [](const tSyncProfileBase& p) { EXPECT_TRUE(p.ExcludeMasksIgnoreTotally); }},
        {"G<82: no empty folders without adding files; backup flag Y/N",
         [] { return Fixture(81, {{1327, QByteArray(1, char(48 + 4))}, {1377, "Y"}, {1073, "Y"}}); }, none,
         [](const tSyncProfileBase& p) {
             EXPECT_FALSE(p.CreateEmptyFolders);
             EXPECT_TRUE(p.MakeBackupFile);
         }},
        {"G<83: attribute comparison Y/N", [] { return Fixture(82, {{1261, "Y"}}); }, none,
         [](const tSyncProfileBase& p) {
             // As a plain letter, 'Y' can carry one flag only, so the second field that depends on
             // this position is off.
             EXPECT_TRUE(p.AttributeComparison);
             EXPECT_FALSE(p.IgnoreGlobalLimits);
         }},
        {"G<86: resuming off for remote FTP targets",
         [] {
             // All conditions of the rule come together: a remote right path, 'Y' at 1069, method
             // 4 (128 + 4) on the right side, and 97 (65 + 32) at 1175. Resuming must still end up
             // off.
             return Fixture(85, {{256, kRemotePath}, {1069, "Y"}, {1009, QByteArray(1, char(128 + 4))},
                                 {1175, QByteArray(1, char(65 + 32))}});
         },
         none, [](const tSyncProfileBase& p) { EXPECT_FALSE(p.AutoResume); }},
        {"G<87: FTP flag bit 7 needs bit 4", [] { return Fixture(86, {{1394, IntToXChars(128)}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.LeftFTPSettings.FTPFlags, 0); }},
        {"G<88: unattended flags as Y/N", [] { return Fixture(87, {{1073, "NNNYY"}}); }, none,
         [](const tSyncProfileBase& p) {
             // A single Put of five letters fills 1073 to 1077.
             EXPECT_FALSE(p.CreateEmptyFolders);
             EXPECT_TRUE(p.UA_OverwriteNewer);
             EXPECT_TRUE(p.UA_DeleteFiles);
         }},
        {"G<89: full-run limits not read, realtime delay 5",
         [] { return Fixture(88, {{2047, IntToXChars(9)}, {2129, IntToXChars(40)}}); }, none,
         [](const tSyncProfileBase& p) {
             // The two items behave differently at generation 88: the 9 at 2047 is ignored, while
             // the 40 at 2129 is used, so the delay is not the default of 5.
             EXPECT_EQ(p.FullRunBasedOnTimeSeconds, 0);
             EXPECT_EQ(p.RealtimeDelaySeconds, 40);
         }},

        // ---- Rules by length.
        {"L<2045: masks from 511 and 766",
         [] { return Put(NewProfileString(), 511, QByteArray("*.txt").leftJustified(255)).left(2044); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.StoredFileMasks, "*.txt"); }},
        {"L<1857: proxy defaults, password cleared", [] { return NewProfileString().left(1800); },
         [](tSyncProfileBase& p) {
             // Both values are there to be wiped. A string of 1800 characters ends before the
             // proxy data, and a password or host left over from the previous content of the
             // object would then belong to another profile.
             p.EncryptionPassword = QStringLiteral("x");
             p.LeftFTPSettings.ProxyHost = "h";
         },
         [](const tSyncProfileBase& p) {
             EXPECT_TRUE(p.EncryptionPassword.isEmpty());
             EXPECT_TRUE(p.LeftFTPSettings.ProxyHost.isEmpty());
             EXPECT_EQ(p.LeftFTPSettings.SSHAuth, 4);
             EXPECT_EQ(p.RightFTPSettings.FTPPort, 21);
         }},
        {"L 2047: proxy defaults", [] { return NewProfileString().left(2047); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.LeftFTPSettings.ProxyPort, 21); }},
        {"shorter than 2128 to 2529: later items default",
         [] { return NewProfileString().left(2100); },
         [](tSyncProfileBase& p) {
             // After a cut at 2100 the later items fall into two groups. The copying tool is
             // reset, but its variable and the connection identifiers keep what the object held,
             // so the values set here must partly vanish and partly survive.
             p.ExternalCopyingTool = "tool";
             p.ExternalToolVar1 = QStringLiteral("kept");
             p.Connection1.IdentifyByVolumeSize = 77;
             p.Connection2.IdentifyByFilename = QStringLiteral("kept.id");
         },
         [](const tSyncProfileBase& p) {
             EXPECT_TRUE(p.ExternalCopyingTool.isEmpty());
             EXPECT_EQ(p.ExternalToolVar1, "kept");
             EXPECT_EQ(p.Connection1.IdentifyByVolumeSize, 77);
             EXPECT_EQ(p.Connection2.IdentifyByFilename, "kept.id");
             // These fields take fixed defaults that are neither empty nor the object's former
             // content.
             EXPECT_EQ(p.RealtimeDelaySeconds, 5);
             EXPECT_EQ(p.ExternalToolMaxParallel, 1);
             EXPECT_EQ(p.MonitoringIntervalSeconds, 20);
             EXPECT_TRUE(p.ConflictsAddNumber);
             EXPECT_TRUE(p.ConflictsIfExistsAddNumber);
         }},
        {"2332 to 2523 characters: tool variables 1-3 read, 4-6 kept",
         [] { return Put(Put(NewProfileString(), 2140, "one"), 2332, "four").left(2400); },
         [](tSyncProfileBase& p) {
             // The string ends at 2400, inside the block from 2332 to 2523. Although "four" at
             // 2332 is still complete, that block is skipped as a whole, so the fourth variable
             // keeps "old4", while the first is replaced by "one".
             p.ExternalToolVar1 = QStringLiteral("old1");
             p.ExternalToolVar4 = QStringLiteral("old4");
         },
         [](const tSyncProfileBase& p) {
             EXPECT_EQ(p.ExternalToolVar1, "one");
             EXPECT_EQ(p.ExternalToolVar4, "old4");
         }},
        {"shorter than 2527: availability-checked profile monitors at its interval",
         [] { return Put(Put(NewProfileString(), 1256, "!"), 1054, "   2").left(2500); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.MonitoringIntervalSeconds, 120); }},
        {"string ending before 1330: moved-files action from the directions",
         [] { return Put(NewProfileString(), 1069, "Y").left(1300); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.MVAction, mvaAdjustOnRight); }},

        // ---- Letters of older layouts in bit-set positions.
        {"1325 below 65: plain comparison, the other flags kept", [] { return Fixture('Y', {{1325, "Y"}}); },
         [](tSyncProfileBase& p) {
             // The two fields share position 1325 but react differently to the older letter: the
             // comparison mode falls back to none, and PreserveLastAccess keeps the value given
             // here.
             p.BinaryCompMode = bcmStandard;
             p.PreserveLastAccess = true;
         },
         [](const tSyncProfileBase& p) {
             EXPECT_EQ(p.BinaryCompMode, bcmNone);
             EXPECT_TRUE(p.PreserveLastAccess);
         }},
        {"1327 'J': only not replacing files", [] { return Fixture('Y', {{1327, "J"}}); },
         [](tSyncProfileBase& p) {
             // All four are on before the load. The 'J' must clear the first three, yet leave
             // DontScanDest as it is, which separates "cleared" from "not mentioned".
             p.DontAddFiles = true;
             p.AlwaysCopy = true;
             p.RedownloadServerModifiedUploads = true;
             p.DontScanDest = true;
         },
         [](const tSyncProfileBase& p) {
             EXPECT_TRUE(p.DontReplaceFiles);
             EXPECT_FALSE(p.DontAddFiles || p.AlwaysCopy || p.RedownloadServerModifiedUploads);
             EXPECT_TRUE(p.DontScanDest);
         }},
        {"1372 'J': only the reference list", [] { return Fixture('Y', {{1372, "J"}}); },
         [](tSyncProfileBase& p) { p.ConflictsAddDollar = true; },
         [](const tSyncProfileBase& p) {
             // The letter speaks for the reference list alone; the dollar setting comes from the
             // object and not from the string.
             EXPECT_TRUE(p.UseReferenceList);
             EXPECT_TRUE(p.ConflictsAddDollar);
         }},
        {"1790 'J': only ignoring timestamps", [] { return Fixture('Y', {{1790, "J"}}); },
         [](tSyncProfileBase& p) { p.IgnoreSeconds = true; },
         [](const tSyncProfileBase& p) {
             // IgnoreSeconds was on before the load and stays on, since 'J' says nothing about it.
             EXPECT_TRUE(p.IgnoreTimestamp);
             EXPECT_TRUE(p.IgnoreSeconds);
         }},
        {"1753 other than J/N: times in created folder names", [] { return Fixture('Y', {{1753, " "}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_TRUE(p.IncludeTimeInCreatedFolderNames); }},
        {"1753 'N'", [] { return Fixture('Y', {{1753, "N"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_FALSE(p.IncludeTimeInCreatedFolderNames); }},
        {"MinDate and MaxDate from the older date texts",
         [] { return Fixture('Y', {{1668, QByteArray(30, ' ')}, {1314, "2024-05-06"}, {1324, "2024-06-07"}}); }, none,
         [](const tSyncProfileBase& p) {
             // With thirty blanks at 1668, the two dates come from texts of ten characters at 1314
             // and 1324. The maximum gets 0.9999999 of a day added, which reaches to just before
             // midnight, so files of the last day are still included.
             TDateTime min = 0, max = 0;
             ASSERT_TRUE(TryEncodeDateTime(2024, 5, 6, 0, 0, 0, 0, min));
             ASSERT_TRUE(TryEncodeDateTime(2024, 6, 7, 0, 0, 0, 0, max));
             EXPECT_EQ(p.MinDate, min);
             EXPECT_NEAR(p.MaxDate, max + 0.9999999, 1e-9);
         }},
        {"MinDate and MaxDate without any date", [] { return Fixture('Y', {{1668, QByteArray(30, 'x')}}); }, none,
         [](const tSyncProfileBase& p) {
             // As day counts, 2 is 1 January 1900 and 109574 is 31 December 2199, so the range is
             // practically open at both ends.
             EXPECT_EQ(p.MinDate, 2);
             EXPECT_EQ(p.MaxDate, 109574);
         }},

        // ---- Proxy and connection block of older layouts.
        {"1755 below 64: FTP defaults on both sides",
         [] {
             // '?' is 63, one below 64, which marks the whole block as not filled in. The other
             // edits put real-looking values there, among them method 4 (128 + 4) and flags of 48,
             // to show that none of them is used.
             return Fixture('Y', {{1755, "?"}, {1008, QByteArray(1, char(128 + 4))}, {1006, "#"}, {1013, "Y"},
                                  {1394, IntToXChars(48)}});
         },
         none,
         [](const tSyncProfileBase& p) {
             EXPECT_TRUE(p.LeftFTPSettings.PassiveMode);
             EXPECT_EQ(p.LeftFTPSettings.FTPMethod, 0);
             EXPECT_EQ(p.LeftFTPSettings.SSHAuth, 4);
             EXPECT_FALSE(p.LeftFTPSettings.AbsolutePath);
             EXPECT_EQ(p.LeftFTPSettings.FTPFlags, 0);
         }},
        {"method code outside 128-142: method from the bits of 1755",
         [] {
             // 'N' is 78 and so not a method code. 124 at 1755 is 64 + 32 + 16 + 8 + 4: the bit
             // pairs 8 + 4 and 32 + 16 each amount to 3 when taken as a two-bit number, one for
             // each side.
             return Fixture('Y', {{1755, QByteArray(1, char(64 + 8 + 4 + 32 + 16))}, {1008, "N"}, {1009, "N"}});
         },
         none,
         [](const tSyncProfileBase& p) {
             EXPECT_EQ(p.LeftFTPSettings.FTPMethod, 3);
             EXPECT_EQ(p.RightFTPSettings.FTPMethod, 3);
             EXPECT_FALSE(p.LeftFTPSettings.ASCIIMode);
         }},

        // ---- Range rules of single items.
        {"numbers out of range take their replacements",
         [] {
             // Numbers are padded to the full width of their item, because digits left over from
             // the new profile's string would otherwise join them.
             return Fixture('Y', {{1025, "Y"}, {1033, "100          "}, {1046, " 401"}, {1050, "   3"}, {1768, "    0"},
                                  {1773, "99           "}, {2129, IntToXChars(40000)}, {2524, "~"}});
         },
         [](tSyncProfileBase& p) { p.RepeatAfter = true; },
         [](const tSyncProfileBase& p) {
             // The replacement depends on the item. A package size of 100 becomes 524288000 bytes
             // (500 MB), 99 becomes 5242880 (5 MB), and 0 files per package become 250. Days of
             // 401 end as 0, and Hours with them although 3 was stored; RepeatAfter, set before
             // the load, goes off.
             EXPECT_EQ(p.MaxPackageSize, 524288000);
             EXPECT_EQ(p.Days, 0);
             EXPECT_EQ(p.Hours, 0);
             EXPECT_FALSE(p.RepeatAfter);
             EXPECT_EQ(p.FilesPerPackage, 250);
             EXPECT_EQ(p.MaxSizeForPackage, 5242880);
             EXPECT_EQ(p.RealtimeDelaySeconds, 5);
             EXPECT_EQ(p.ExternalToolMaxParallel, 10);
         }},
        {"too many files per package", [] { return Fixture('Y', {{1768, "40000"}}); }, none,
         [](const tSyncProfileBase& p) { EXPECT_EQ(p.FilesPerPackage, 32767); }},
        {"letters and digits outside their sets",
         [] {
             return Fixture('Y', {{1358, "J"}, {1363, "Z"}, {1370, "x"}, {1793, "-"}, {1262, "7"}, {1185, "8"},
                                  {1664, "9"}, {1278, "abc     "}, {1338, "9"}});
         },
         none,
         [](const tSyncProfileBase& p) {
             // Each unreadable code falls back on its own, and the fallback is not always zero:
             // the size unit becomes 2, the speed limit 1, and the unit code 1.
             EXPECT_EQ(p.MoveFilesMode, mmMoveNormal);
             EXPECT_EQ(p.FolderMappingMode, sfmWholePath);
             EXPECT_EQ(p.FileSizeUnitCode, 1);
             EXPECT_EQ(p.EncryptionLevel, 0);
             EXPECT_EQ(p.LeftFTPSettings.SecurityMode, 0);
             EXPECT_EQ(p.SizeUnit, 2);
             EXPECT_EQ(p.MVAction, mvaSmartAdjust);
             EXPECT_EQ(p.SpeedLimit, 1);
             EXPECT_EQ(p.VolumeShadowMode, vsLocked);
         }},

        // ---- Edge rules of single items.
        {"1360 'J': run at shut-down only", [] { return Fixture('Y', {{1360, "J"}}); }, none,
         [](const tSyncProfileBase& p) {
             // One letter at 1360 serves three fields: it sets the shut-down run, leaves the
             // start-up run off, and the size conflict action is asked for.
             EXPECT_TRUE(p.RunUponShutDown);
             EXPECT_FALSE(p.RunUponStartUp);
             EXPECT_EQ(p.SizeConflictAction, scaAsk);
         }},
        {"1663 blank after decoding: every day", [] { return Fixture('Y', {{1663, QByteArray(1, char(32))}}); },
         none, [](const tSyncProfileBase& p) { EXPECT_EQ(p.TimeWindow.Days, 127); }},
        {"1259 and 1081 code 200", [] { return Fixture('Y', {{1259, "\xC8"}, {1081, "\xC8"}}); }, none,
         [](const tSyncProfileBase& p) {
             // The same code 200 gives 90 in one item and 1 in the other, so the two do not share
             // a fallback.
             EXPECT_EQ(p.UnattendedDeleteMaxPercent, 90);
             EXPECT_EQ(p.MaxBothNewPercentage, 1);
         }},
        {"credentials with the older separator",
         [] {
             // The scrambled part is produced at run time with the program's own function, so the
             // load can turn it back into readable text. The character 255 after the closing brace
             // is the older separator.
             const QString scrambled = ScrambleWideWithLength(QStringLiteral("bob:pw"), false);
             QByteArray path;
             WideToIniValue(QStringLiteral("ftp://{CRDB}") + scrambled + QStringLiteral("{CREN}") + QChar(255) +
                                QStringLiteral("host/x"),
                            255, path);
             return Fixture('Y', {{1, path.leftJustified(255)}});
         },
         none,
         [](const tSyncProfileBase& p) {
             // The credentials are readable again and the older separator has been replaced by
             // CredentialsMarker, so later code meets one form only.
             EXPECT_EQ(p.StoredLeftPath, QStringLiteral("ftp://bob:pw") + CredentialsMarker + QStringLiteral("host/x"));
         }},
    };
}

// A failed load ends the whole test, because ASSERT_TRUE returns from this function; an ASSERT
// inside a Check leaves just that lambda, and the next case still runs.
TEST_F(OptionsStringReader, EveryGenerationRuleHasItsFixture) {
    for (const TGenerationCase& c : GenerationCases()) {
        SCOPED_TRACE(c.Rule);
        TTestProfile p;
        // Has to come before the load: what it sets is what the load must then keep or overwrite.
        c.Prepare(p);
        ASSERT_TRUE(p.LoadOptions(c.Build(), false));
        c.Check(p);
    }
}

TEST_F(OptionsStringReader, OldGenerationsConsultTheProgramSettings) {
    // Both settings must be stored before the loads, which consult them. The table above has the
    // opposite cases: without the FTP command a generation before 47 gets number 0, and without
    // the permission bit 16 at 1070 has no effect.
    Set("FTPCommand", "LIST -la");
    Set("AllowDeleteNonMatching", "1");
    TTestProfile p;
    ASSERT_TRUE(p.LoadOptions(Fixture(46), false));
    EXPECT_EQ(p.LeftFTPSettings.FTPCommandNumber, 5);
    EXPECT_EQ(p.RightFTPSettings.FTPCommandNumber, 5);
    TTestProfile q;
    ASSERT_TRUE(q.LoadOptions(Fixture(70, {{1070, QByteArray(1, char(32 + 16))}}), false));
    EXPECT_TRUE(q.DeleteNonMatchingFilters);
}

TEST_F(OptionsStringReader, OldNextRunTimesGetTheirAmPmMarkersCompleted) {
    TFormatSettings& fs = FormatSettings();
    // FormatSettings gives a reference to settings that other code shares, so a copy is kept and
    // put back after the loop.
    const TFormatSettings saved = fs;
    fs.TimeAMString = QStringLiteral("a.m.");
    fs.TimePMString = QStringLiteral("p.m.");
    // All three texts are exactly ten characters long. An hour with one digit leaves room for two
    // characters of the marker, an hour with two digits for one. "9:15:00 p." must become 21:15,
    // and a small 'a' has to work like a capital one.
    const struct {
        const char* time;
        int hour;
    } cases[] = {{"10:15:00 A", 10}, {"9:15:00 p.", 21}, {"10:15:00 a", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        TTestProfile p;
        ASSERT_TRUE(p.LoadOptions(Fixture(31, {{1026, "2024-05-06"}, {1036, QByteArray(c.time).leftJustified(10)}}),
                                  false));
        TDateTime expected = 0;
        ASSERT_TRUE(TryEncodeDateTime(2024, 5, 6, c.hour, 15, 0, 0, expected));
        EXPECT_NEAR(p.NextDateTime, expected, 1e-7);
    }
    fs = saved;
}

TEST_F(OptionsStringReader, SeparateDatabaseNameIsOffWhileSharingIsForbidden) {
    // Code 56 is 48 + 8; the bit 8 is the one that stands for the separate name.
    const QByteArray s = Fixture('Y', {{1087, QByteArray(1, char(48 + 8))}});
    TTestProfile p;
    ASSERT_TRUE(p.LoadOptions(s, false));
    EXPECT_TRUE(p.HasSeparateNameForDatabase);
    NeverShareDatabase = true;
    TTestProfile q;
    // The result is kept in a variable so that the global switch is back to false before an
    // assertion can leave the test; otherwise tests that run later would see it set.
    const bool loaded = q.LoadOptions(s, false);
    NeverShareDatabase = false;
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(q.HasSeparateNameForDatabase);
}

TEST_F(OptionsStringReader, ReloadingDropsAnExactMirrorTheStoredProfileNoLongerHas) {
    TTestProfile p;
    p.ExactMirrorDeletes = true;
    p.ExactMirrorOverwritesNewerFiles = true;
    // 'N' is a definite answer and clears both fields, although the string has no say about the
    // second one by itself. An unknown letter is no answer, so the object's value stands.
    ASSERT_TRUE(p.LoadOptions(Fixture('Y', {{1072, "N"}}), false));
    EXPECT_FALSE(p.ExactMirrorDeletes);
    EXPECT_FALSE(p.ExactMirrorOverwritesNewerFiles);
    // An unknown letter leaves both as they are.
    p.ExactMirrorDeletes = true;
    ASSERT_TRUE(p.LoadOptions(Fixture('Y', {{1072, "?"}}), false));
    EXPECT_TRUE(p.ExactMirrorDeletes);
}

// ---- Damaged items take their defaults and the load goes on.

TEST_F(OptionsStringReader, KeyExchangeCodeBelow32TakesItsDefaultAndTheLoadGoesOn) {
    TTestProfile p;
    p.Name = QStringLiteral("damaged");
    // The code 16 at 1198 is below the base of 32 and cannot be decoded. The item at 2528 lies
    // well behind it, and its '%' (37, that is 32 + 4 + 1) proves that reading continued past the
    // damage.
    const QByteArray s = Fixture('Y', {{1198, "\x10"}, {1113, "   6"}, {2528, "%"}});
    ASSERT_TRUE(p.LoadOptions(s, false));
    EXPECT_EQ(p.SSHOpt.KeyExchangeAlgorithms, 7);
    EXPECT_EQ(p.MaxVersions, 6);
    EXPECT_TRUE(p.ConflictsAddNumber && p.ConflictsAddTime);
    // The load reports success, so this text is where the damaged position can be found
    // afterwards.
    EXPECT_TRUE(p.LastCheckPoint.contains("position 1198")) << p.LastCheckPoint.constData();
}

TEST_F(OptionsStringReader, SerialBeyond32BitsTakesItsDefaultAndTheLoadGoesOn) {
    TTestProfile p;
    // 99999999999 exceeds 4294967295, the largest unsigned 32-bit number. The modification time at
    // 1737 follows it directly and must still be read.
    const QByteArray s = Fixture('Y', {{1719, "99999999999     "}, {1737, "    45000.250000"}});
    ASSERT_TRUE(p.LoadOptions(s, false));
    EXPECT_EQ(p.OriginalDriveCVolID, 0u);
    EXPECT_EQ(p.LastModified, 45000.25);
    EXPECT_TRUE(p.LastCheckPoint.contains("position 1719")) << p.LastCheckPoint.constData();
}

TEST_F(OptionsStringReader, DamagedEnumerationCodesTakeTheirDefaults) {
    TTestProfile p;
    // Four codes that match no member of their enumeration. Each field gets a defined value
    // instead of a number cast into the enumeration, which a later switch could not handle.
    const QByteArray s = Fixture('Y', {{609, "\x05"}, {1086, "\x3C"}, {1360, "<"}, {1374, "7"}});
    ASSERT_TRUE(p.LoadOptions(s, false));
    EXPECT_EQ(p.CPStrategy, cpNone);
    EXPECT_EQ(p.EmailFilesOverride, cbGrayed);
    EXPECT_EQ(p.SizeConflictAction, scaAsk);
    EXPECT_EQ(p.DCAction, dcaTakeNewest);
}

}  // namespace

namespace {

// Found by fuzzing: a security code without its marker bit was read as it stood and written back
// with the marker, so the written string read back to other settings.
TEST_F(OptionsStringReader, MarkerBitsMakeEveryFlagCodeStable) {
    // 32 is the marker bit. A code that has it is taken as it is: 97 is 64 + 32 + 1 and stays 97.
    // A code without it counts as empty and gives the marker alone: 65 is 64 + 1 and becomes 32.
    // 160 must come out positive, so the character has to be read as unsigned.
    const struct {
        int Code;
        int32_t Read;
    } cases[] = {
        {' ', 32}, {'@', 32}, {'A', 32}, {'`', 96}, {'a', 97}, {'"', 34}, {0x7F, 0x7F}, {0xA0, 0xA0}, {0x80, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        TTestProfile p;
        ASSERT_TRUE(p.LoadOptions(Fixture(OptionsStringGeneration, {{1178, QByteArray(1, char(c.Code))}}), false));
        EXPECT_EQ(p.SecurityFlag2, c.Read);
        const QByteArray written = p.OptionsString(true);
        TTestProfile q;
        ASSERT_TRUE(q.LoadOptions(written, false));
        EXPECT_EQ(q.SecurityFlag2, p.SecurityFlag2);
        // Comparing the whole string also catches a change in another item; writing, reading and
        // writing again has to give identical bytes.
        EXPECT_EQ(q.OptionsString(true), written);
    }
}

}  // namespace

namespace {

// Found by fuzzing: a NUL inside a text was read as it stood, while the writer stores every NUL
// as a blank, so the written string read back to another text.
TEST_F(OptionsStringReader, NulBytesReadAsTheBlanksTheWriterStores) {
    TTestProfile p;
    // The length of 15 is given explicitly because the text would otherwise end at the NUL after
    // its first letter.
    ASSERT_TRUE(p.LoadOptions(Fixture(OptionsStringGeneration, {{1401, QByteArray("a\0b@example.org", 15)}}), false));
    EXPECT_EQ(p.OverrideRecipients, QByteArray("a b@example.org"));
    // The blank, once read, must stay stable: the second profile has to give the same recipients
    // and write the same string.
    const QByteArray written = p.OptionsString(true);
    TTestProfile q;
    ASSERT_TRUE(q.LoadOptions(written, false));
    EXPECT_EQ(q.OverrideRecipients, p.OverrideRecipients);
    EXPECT_EQ(q.OptionsString(true), written);
}

}  // namespace
