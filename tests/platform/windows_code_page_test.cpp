/*
 * Runs short byte strings through FromWindowsCodePage and compares the results with their UTF-8
 * spelling, so named pages and plain numbers must agree: byte 0x80 becomes the euro sign under
 * codepage::Ansi and 1252 alike.
 */
#include "platform/code_pages.h"

TEST(WindowsCodePage, DecodesFixedTablesUtf8AndOtherPages) {
    const struct {
        unsigned page;
        const char* bytes;
        const char* utf8;
    } cases[] = {
        {codepage::Ansi, "\x80\xE4", "\xE2\x82\xAC\xC3\xA4"},
        {1252, "\x80\xE4", "\xE2\x82\xAC\xC3\xA4"},
        {codepage::Oem, "\x84\x9C", "\xC3\xA4\xC2\xA3"},
        {850, "\x84", "\xC3\xA4"},
        {codepage::Utf8, "\xC3\xA4", "\xC3\xA4"},
        {1251, "\xC0\xFF", "\xD0\x90\xD1\x8F"},
        {437, "\x9C", "\xC2\xA3"},
        // A page no converter knows is read as the ANSI page.
        {54321, "\xE4", "\xC3\xA4"},
    };
    for (const auto& c : cases) EXPECT_EQ(FromWindowsCodePage(c.bytes, c.page), QString::fromUtf8(c.utf8)) << c.page;
}
