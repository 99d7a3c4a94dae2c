/*
 * Checks the small platform helpers that give Linux code its Windows-style behaviour: code page
 * conversion, error codes with their texts, and the temporary folder. The tests call free
 * functions and share no fixture, so those that change the thread's last error or the environment
 * tidy up after themselves.
 */
#include "platform/code_pages.h"
#include "platform/errno_text.h"
#include "platform/os_error.h"
#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

TEST(CodePages, AnsiRoundTripsEveryByte) {
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    EXPECT_EQ(ToAnsi(FromAnsi(all)), all);
    EXPECT_EQ(ToCodePage(FromCodePage(all, CodePage::Oem850), CodePage::Oem850), all);
}

TEST(CodePages, KnownCharacters) {
    // In the ANSI page the euro sign is 0x80, e acute 0xE9 and the trade mark sign 0x99.
    EXPECT_EQ(ToAnsi(u"\u20ac\u00e9\u2122"_qs), QByteArray("\x80\xe9\x99"));
    EXPECT_EQ(FromCodePage("\x82\x9c", CodePage::Oem850), u"\u00e9\u00a3"_qs);
    EXPECT_EQ(ToAnsi(u"\u03a9x\U0001F600"_qs), QByteArray("?x?"));  // one '?' per character, pairs included
    EXPECT_TRUE(IsRepresentable(u"caf\u00e9"_qs));
    EXPECT_FALSE(IsRepresentable(u"\u03a9"_qs));
}

TEST(OsError, ErrnoMapsToWindowsCodesWithTexts) {
    struct Case { int err; int code; };
    // Two errnos may share a code, as EACCES and EPERM do with 5, and an errno without a mapping,
    // here 12345, becomes 1.
    const Case cases[] = {{0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EEXIST, 183},
                          {ENOTEMPTY, 145}, {ENOSPC, 112}, {EINVAL, 87}, {ENAMETOOLONG, 206}, {EXDEV, 17},
                          {EBUSY, 32}, {EIO, 1117}, {12345, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsErrorFromErrno(c.err), c.code) << c.err;
        EXPECT_FALSE(WindowsErrorText(c.code).startsWith(u"Unknown"_qs)) << c.code;
    }
    EXPECT_EQ(WindowsErrorText(2), u"No such file or directory"_qs);
    EXPECT_EQ(WindowsErrorText(99999), u"Unknown error 99999"_qs);
}

TEST(OsError, TheNumberShownWithATextIsTheErrnoItBelongsTo) {
    struct Case { int code; int err; };
    // 5 and 13: "Permission denied" is EACCES here, whatever code the program stores; 1117 is EIO's
    // text; texts of no errno get no number.
    const Case cases[] = {{5, EACCES}, {2, ENOENT}, {3, ENOENT}, {1117, EIO}, {19, EROFS}, {112, ENOSPC},
                          {183, EEXIST}, {55, ESTALE}, {1314, EPERM}, {21, 0}, {1326, 0}, {0, 0}, {99999, 0}};
    for (const auto& c : cases) EXPECT_EQ(ErrnoOfErrorText(c.code), c.err) << c.code;
}

TEST(OsError, LastErrorIsPerThread) {
    EXPECT_EQ(SetLastOSErrorFromErrno(ENOENT), 2);
    ThreadLastOSError = 5;
    int other = -1;
    int64_t otherThreadLast = -1;
    // A new thread starts with both values at 0, whatever this thread has stored.
    std::thread([&] {
        other = GetLastOSError();
        otherThreadLast = ThreadLastOSError;
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(otherThreadLast, 0);
    EXPECT_EQ(GetLastOSError(), 2);
    ThreadLastOSError = 0;
}

TEST(TempFolder, FollowsTmpdirElseTmp) {
    const char* old = std::getenv("TMPDIR");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    const QByteArray saved = old ? QByteArray(old) : QByteArray();
    setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(SystemTempFolder(), u"/var/tmp/x/"_qs);
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(SystemTempFolder(), u"/tmp/"_qs);
    unsetenv("TMPDIR");
    EXPECT_EQ(SystemTempFolderA(), QByteArray("/tmp/"));
    if (old) setenv("TMPDIR", saved.constData(), 1);
}
