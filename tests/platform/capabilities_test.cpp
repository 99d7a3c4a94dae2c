/*
 * Checks how missing backup rights are found and reported: the CapEff line of a process status
 * text becomes a bit mask, and a mask plus a root flag becomes warning lines. Both steps run on
 * fixed inputs. The last test runs the whole check on the rights this process really has, so its
 * expected output is computed.
 */
#include "platform/capabilities.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(CapabilitiesTest, EffectiveMaskIsReadFromStatusText) {
    struct Case {
        const char* text;
        uint64_t mask;
    };
    // A CapPrm line must not be taken for CapEff, and a missing or unreadable CapEff gives 0.
    const Case cases[] = {
        {"Name:\tx\nCapInh:\t0000000000000000\nCapPrm:\t00000000000000ff\nCapEff:\t000001ffffffffff\n", 0x1ffffffffffULL},
        {"CapEff:\t0000000000000004\n", 0x4},
        {"CapPrm:\t00000000000000ff\n", 0},
        {"CapEff:\tnot-hex\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EffectiveCapabilitiesFromStatus(c.text), c.mask) << c.text;
}

TEST(CapabilitiesTest, MissingRightsGiveTheirLinesInOrder) {
    const uint64_t own = 1u << caps::Chown, fowner = 1u << caps::Fowner, search = 1u << caps::DacReadSearch;
    struct Case {
        uint64_t mask;
        bool root;
        QStringList lines;
    };
    // The DacReadSearch bit alone answers for two lines, Backup and Bypass Traverse Checking; root
    // gets no lines even with mask 0.
    const Case cases[] = {
        {0, false,
         {"Take Ownership privilege is missing.", "Restore privilege is missing.", "Backup privilege is missing.",
          "Bypass Traverse Checking privilege is missing."}},
        {own | fowner | search, false, {}},
        {search, false, {"Take Ownership privilege is missing.", "Restore privilege is missing."}},
        {own | fowner, false, {"Backup privilege is missing.", "Bypass Traverse Checking privilege is missing."}},
        {0, true, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(MissingBackupPrivilegeLines(c.mask, c.root), c.lines) << c.mask;
}

TEST(CapabilitiesTest, CheckingSetsTheCheckedFlag) {
    // Cleared first, since the flag is global and may already be set.
    BackupPrivilegesChecked = false;
    testing::internal::CaptureStdout();
    CheckBackupPrivileges();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(BackupPrivilegesChecked);
    const QStringList expected = MissingBackupPrivilegeLines(EffectiveCapabilities(), geteuid() == 0);
    EXPECT_EQ(QString::fromStdString(out), expected.isEmpty() ? QString() : expected.join(u'\n') + u'\n');
}

}  // namespace
