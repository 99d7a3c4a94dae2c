#include "foundation/error_texts.h"

#include "foundation/exceptions.h"
#include "foundation/localization.h"
#include "foundation/text_file.h"
#include "platform/os_error.h"
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <climits>

namespace {

const QString kSuccess = QStringLiteral("The operation completed successfully.");
const QString kDenied = QStringLiteral("Access is denied.");

// Every test starts and ends with a clean last error, so that no case sees another's code.
class ErrorTexts : public ::testing::Test {
protected:
    void SetUp() override { SetLastOSError(0); }
    void TearDown() override { SetLastOSError(0); }
};

struct LastErrorCase {
    const char* name;
    int lastError;
    int64_t defaultCode;
    bool always;
    const char* prefix;
    const char* suffix;
    QString expected;
};

TEST_F(ErrorTexts, GetLastErrorText_WordsTheLastErrorElseTheDefault) {
    const LastErrorCase cases[] = {
        {"no error, not always: empty even with prefix", 0, 0, false, "P: ", " :S", QString()},
        {"no error, always: the text of code 0", 0, 0, true, "", "", kSuccess},
        {"no error, always, with prefix and suffix", 0, 0, true, "<", ">", "<" + kSuccess + ">"},
        {"the last error", 5, 0, false, "", "", kDenied},
        {"the last error with a prefix", 5, 0, false, "Error: ", "", "Error: " + kDenied},
        {"the last error with a suffix only", 5, 0, false, "", " (5)", kDenied + " (5)"},
        {"no error: the default's text", 0, 32, false, "", "", WindowsErrorText(32)},
        {"the last error wins over the default", 2, 32, false, "", "", WindowsErrorText(2)},
        {"a copy mismatch as default", 0, ErrVerifyMismatch, false, "", "", QStringLiteral("Verify mismatch")},
    };
    for (const auto& c : cases) {
        SetLastOSError(c.lastError);
        EXPECT_EQ(GetLastErrorText(QString::fromLatin1(c.prefix), QString::fromLatin1(c.suffix), c.always, c.defaultCode),
                  c.expected)
            << c.name;
    }
}

TEST_F(ErrorTexts, LastErrorTextFormsPassTheirArgumentsOn) {
    EXPECT_EQ(LastErrorText(false), QString());
    EXPECT_EQ(LastErrorText(true), kSuccess);
    EXPECT_EQ(LastErrorText(false, 5), kDenied);
    EXPECT_EQ(LastErrorTextWithPrefix(QStringLiteral("Why: ")), QString());
    SetLastOSError(5);
    EXPECT_EQ(LastErrorText(false), kDenied);
    EXPECT_EQ(LastErrorTextWithPrefix(QStringLiteral("Why: ")), "Why: " + kDenied);
}

struct CodeCase {
    const char* name;
    const char* prefix;
    const char* suffix;
    bool always;
    int64_t code;
    bool stripPoint;
    QString expected;
};

TEST_F(ErrorTexts, ErrorCodeText_WordsTheGivenCode) {
    const CodeCase cases[] = {
        {"0, not always: empty, no prefix", "P ", " S", false, 0, false, QString()},
        {"0, always", "P ", " S", true, 0, false, "P " + kSuccess + " S"},
        {"access denied", "", "", false, 5, false, kDenied},
        {"access denied without its point", "", "", false, 5, true, QStringLiteral("Access is denied")},
        {"point stripped before the suffix", "Error: ", ".", false, 5, true, QStringLiteral("Error: Access is denied.")},
        {"verify mismatch ignores prefix and suffix", "Error 32767: ", " (compare)", false, ErrVerifyMismatch, false,
         QStringLiteral("Verify mismatch")},
        {"verify mismatch with StripPoint", "x", "y", true, ErrVerifyMismatch, true, QStringLiteral("Verify mismatch")},
        {"a write without a code of its own", "[", "]", false, 29, true,
         QStringLiteral("[The system cannot write to the specified device]")},
        {"a read without a code of its own", "", "", false, 30, false,
         QStringLiteral("The system cannot read from the specified device.")},
        {"a cancelled copy", "", "", false, ErrCopyCanceled, false, QStringLiteral("Operation Canceled")},
        {"an unknown code", "", "", false, 4242, false, QStringLiteral("Unknown error 4242")},
        {"the largest 32-bit code", "", "", false, 0xFFFFFFFFLL, false, QStringLiteral("Unknown error -1")},
        {"a negative 32-bit code", "", "", false, INT32_MIN, false, QStringLiteral("Unknown error -2147483648")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorCodeText(QString::fromLatin1(c.prefix), QString::fromLatin1(c.suffix), c.always, c.code, c.stripPoint),
                  c.expected)
            << c.name;
}

TEST_F(ErrorTexts, CodesBeyond32BitsAreRefusedWithARangeError) {
    for (int64_t code : {int64_t(1) << 32, int64_t(INT32_MIN) - 1, INT64_MAX, INT64_MIN}) {
        EXPECT_THROW(ErrorCodeText(QString(), QString(), true, code, false), ERangeError) << code;
        EXPECT_THROW(GetLastErrorText(QString(), QString(), true, code), ERangeError) << code;
        EXPECT_THROW(LastErrorText(false, code), ERangeError) << code;
    }
    // Refused even while the thread's own error would have been used instead.
    SetLastOSError(5);
    EXPECT_THROW(LastErrorText(false, int64_t(1) << 40), ERangeError);
}

TEST_F(ErrorTexts, CancelledCopyIsWordedWithTheLocalizedCancelText) {
    FinalizeLocalization();
    InitializeLocalization();
    const QStringList lines{QStringLiteral("txtOperationCanceled='Vorgang abgebrochen';")};
    ShowLocalizationErrors = false;
    LoadLocalizationFile(QString(), &lines, false);
    ShowLocalizationErrors = true;
    EXPECT_EQ(ErrorCodeText(QStringLiteral("Copy: "), QString(), false, ErrCopyCanceled, true),
              QStringLiteral("Copy: Vorgang abgebrochen"));
    FinalizeLocalization();
    InitializeLocalization();
}

struct GuessCase {
    const char* name;
    QString message;
    int64_t expected;
};

TEST_F(ErrorTexts, GuessErrorCodeFromText_FindsTheCodeInTheMessage) {
    const QString sharing = WindowsErrorText(oserr::SharingViolation);
    const QString lock = WindowsErrorText(oserr::LockViolation);
    const GuessCase cases[] = {
        {"the temp-file write failure", QStringLiteral("Error writing to temp file"), 39},
        {"only exactly that text", QStringLiteral("Error writing to temp file."), 777},
        {"a sharing violation inside a message", "Cannot open \"/a/b\": " + sharing + " (copy)", 32},
        {"a lock violation", "Read failed: " + lock, 33},
        {"sharing is looked for first", lock + " " + sharing, 32},
        {"case matters", sharing.toUpper(), 777},
        {"another text", kDenied, 777},
        {"an empty text", QString(), 777},
    };
    for (const auto& c : cases) EXPECT_EQ(GuessErrorCodeFromText(c.message, 777), c.expected) << c.name;
}

TEST_F(ErrorTexts, CheckIOResultClearsThePendingResult) {
    InOutRes = 42;
    CheckIOResult();
    EXPECT_EQ(IOResult(), 0);
    CheckIOResult();
    EXPECT_EQ(IOResult(), 0);
}

// The texts come from one table: a code the platform can produce, or that a caller names, must
// have a real sentence there.
TEST_F(ErrorTexts, EveryKnownCodeHasASentence) {
    const int codes[] = {
        oserr::Success, oserr::InvalidFunction, oserr::FileNotFound, oserr::PathNotFound, oserr::TooManyOpenFiles,
        oserr::AccessDenied, oserr::InvalidHandle, oserr::NotEnoughMemory, oserr::InvalidDrive, oserr::NotSameDevice,
        oserr::NoMoreFiles, oserr::WriteProtect, oserr::NotReady, oserr::WriteFault, oserr::ReadFault, oserr::GenFailure,
        oserr::SharingViolation, oserr::LockViolation, oserr::HandleEof, oserr::HandleDiskFull, oserr::NotSupported,
        oserr::BadNetPath, oserr::NetworkBusy, oserr::DevNotExist, oserr::UnexpectedNetworkError, oserr::BadNetName,
        oserr::FileExists, oserr::AlreadyAssigned, oserr::InvalidParameter, oserr::BrokenPipe, oserr::DiskFull,
        oserr::CallNotImplemented, oserr::InsufficientBuffer, oserr::InvalidName, oserr::DirNotEmpty, oserr::BadPathName,
        oserr::AlreadyExists, oserr::FileNameExceedsRange, oserr::FileTooLarge, oserr::NoData, oserr::PipeNotConnected,
        oserr::MoreData, oserr::NoMoreItems, oserr::DirectoryInvalid, oserr::PipeConnected, oserr::OperationAborted,
        oserr::IoPending, oserr::BadDb, oserr::RegistryCorrupt, oserr::KeyDeleted, oserr::NotifyEnumDir, oserr::IoDevice,
        oserr::NotFound, oserr::ConnectionUnavail, oserr::SessionCredentialConflict, oserr::Cancelled,
        oserr::ConnectionRefused, oserr::NetworkUnreachable, oserr::HostUnreachable, oserr::ConnectionAborted,
        oserr::PrivilegeNotHeld, oserr::LogonFailure, oserr::Timeout, oserr::CantAccessFile, oserr::CantResolveFilename,
        oserr::NotConnected, oserr::WsaTimedOut, oserr::WsaConnRefused,
    };
    for (int code : codes) {
        const QString text = WindowsErrorText(code);
        EXPECT_FALSE(text.startsWith(QLatin1String("Unknown error"))) << code;
        EXPECT_TRUE(text.endsWith(u'.')) << code;
        EXPECT_FALSE(text.endsWith(QLatin1String("\r\n"))) << code;
    }
    for (int err = 0; err < 134; ++err)
        EXPECT_FALSE(WindowsErrorText(WindowsErrorFromErrno(err)).startsWith(QLatin1String("Unknown error"))) << err;
}

TEST_F(ErrorTexts, RegistryCodesAreWordedByThePlatformTable) {
    const int codes[] = {regerr::BadPathName, regerr::MoreData, regerr::NoMoreItems, regerr::BadDb, regerr::RegistryCorrupt,
                         regerr::KeyDeleted};
    for (int code : codes) {
        EXPECT_FALSE(WindowsErrorText(code).startsWith(QLatin1String("Unknown error"))) << code;
        EXPECT_EQ(RegistryErrorText(code), WindowsErrorText(code)) << code;
        EXPECT_EQ(ErrorCodeText(QString(), QString(), false, code, false), WindowsErrorText(code)) << code;
    }
    EXPECT_EQ(ErrorCodeText(QString(), QString(), false, regerr::NoMoreItems, true), QStringLiteral("No more data is available"));
}

}  // namespace
