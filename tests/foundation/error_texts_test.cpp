/*
 * Checks how error codes become text and how exceptions reach the user. The first group sets the
 * last OS error or passes a code, then compares the wording, with the platform's table and glibc
 * as references. The second group hands exceptions to HandleUserException while a fake host
 * supplies the answers and records boxes and reports, and the log is read back from a temporary
 * state folder. Last error, language texts and environment outlive a single test, so the tests
 * that change them put them back.
 */
#include "foundation/error_texts.h"

#include "fake_question_host.h"
#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/hex_digits.h"
#include "foundation/localization.h"
#include "foundation/prep_exception.h"
#include "foundation/text_file.h"
#include "platform/os_error.h"
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

const QString kSuccess = QStringLiteral("Success");
const QString kDenied = QStringLiteral("Permission denied");

// Every test starts and ends with a clean last error, so that no case sees another's code.
class ErrorTexts : public ::testing::Test {
protected:
    void SetUp() override { SetLastOSError(0); }
    void TearDown() override { SetLastOSError(0); }
};

// One row: lastError is put in place before the call, and defaultCode is worded only when
// lastError is 0. With both 0, the always flag decides between the text of code 0 and an empty
// string.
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
    // An empty result carries no prefix or suffix either, so a caller never shows a bare "P: ". A
    // nonzero default is worded even without the always flag, as the row with 32 shows.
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
        // Set for each row after the whole table is built, so nothing done while wording the
        // expected texts can replace the code under test.
        SetLastOSError(c.lastError);
        EXPECT_EQ(GetLastErrorText(QString::fromLatin1(c.prefix), QString::fromLatin1(c.suffix), c.always, c.defaultCode),
                  c.expected)
            << c.name;
    }
}

TEST_F(ErrorTexts, LastErrorTextFormsPassTheirArgumentsOn) {
    EXPECT_EQ(LastErrorText(false), QString());
    EXPECT_EQ(LastErrorText(true), kSuccess);
    // No last error is set yet, so the default 5 supplies the text although the always flag is
    // false.
    EXPECT_EQ(LastErrorText(false, 5), kDenied);
    EXPECT_EQ(LastErrorTextWithPrefix(QStringLiteral("Why: ")), QString());
    SetLastOSError(5);
    EXPECT_EQ(LastErrorText(false), kDenied);
    EXPECT_EQ(LastErrorTextWithPrefix(QStringLiteral("Why: ")), "Why: " + kDenied);
}

// Here the code is passed in directly, so the thread's last error plays no part in the expected
// text. stripPoint concerns the end of the worded code, not the suffix.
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
    // The suffix is added after stripping, so a "." passed as suffix stays: "Error: " +
    // "Permission denied" + "." keeps its point. A verify mismatch is the exception to the
    // assembly and comes back bare, whatever prefix, suffix or flags are given. Unknown codes are
    // printed as signed 32-bit numbers, which turns 0xFFFFFFFF into -1.
    const CodeCase cases[] = {
        {"0, not always: empty, no prefix", "P ", " S", false, 0, false, QString()},
        {"0, always", "P ", " S", true, 0, false, "P " + kSuccess + " S"},
        {"access denied", "", "", false, 5, false, kDenied},
        {"access denied without its point", "", "", false, 5, true, QStringLiteral("Permission denied")},
        {"point stripped before the suffix", "Error: ", ".", false, 5, true, QStringLiteral("Error: Permission denied.")},
        {"verify mismatch ignores prefix and suffix", "Error 32767: ", " (compare)", false, ErrVerifyMismatch, false,
         QStringLiteral("Verify mismatch")},
        {"verify mismatch with StripPoint", "x", "y", true, ErrVerifyMismatch, true, QStringLiteral("Verify mismatch")},
        {"a write without a code of its own", "[", "]", false, 29, true,
         QStringLiteral("[Write error on device]")},
        {"a read without a code of its own", "", "", false, 30, false,
         QStringLiteral("Read error on device")},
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
    // The first two values lie just outside the accepted range, which runs from INT32_MIN to
    // 0xFFFFFFFF. Cutting them to 32 bits instead of throwing would give wrong texts: 2^32 would
    // become 0 and read as "Success".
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
    // Finalizing and initializing first drops any texts loaded earlier, so the single line below
    // is the only change to the built-in texts.
    FinalizeLocalization();
    InitializeLocalization();
    const QStringList lines{QStringLiteral("txtOperationCanceled='Vorgang abgebrochen';")};
    // Switched off just for the load, and on again before anything is checked.
    ShowLocalizationErrors = false;
    LoadLocalizationFile(QString(), &lines, false);
    ShowLocalizationErrors = true;
    EXPECT_EQ(ErrorCodeText(QStringLiteral("Copy: "), QString(), false, ErrCopyCanceled, true),
              QStringLiteral("Copy: Vorgang abgebrochen"));
    // The loaded language would otherwise stay in force for later tests that expect the English
    // cancel text.
    FinalizeLocalization();
    InitializeLocalization();
}

struct GuessCase {
    const char* name;
    QString message;
    int64_t expected;
};

// 777 is the fallback handed in with each message, so a row expecting 777 means that nothing was
// recognized. The temp-file sentence has to match as a whole, and one added point is enough to
// miss it, while the sharing and lock texts are found anywhere inside a message. With both
// present, sharing wins even when the lock text stands first.
TEST_F(ErrorTexts, GuessErrorCodeFromText_FindsTheCodeInTheMessage) {
    // Taken from the table rather than written out, so the rows follow the wording that real
    // messages would contain.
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
    // A pending result is dropped, not raised: the call returns normally and IOResult reads 0. The
    // second call covers the case with nothing pending.
    InOutRes = 42;
    CheckIOResult();
    EXPECT_EQ(IOResult(), 0);
    CheckIOResult();
    EXPECT_EQ(IOResult(), 0);
}

// The texts come from one table: a code the platform can produce, or that a caller names, must
// have a real sentence there.
TEST_F(ErrorTexts, EveryKnownCodeHasASentence) {
    // The list is kept by hand: a code added to oserr is checked here only once it is entered.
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
        // Table texts end without a point or line break, so callers can append a suffix such as "
        // (5)" directly.
        EXPECT_FALSE(text.endsWith(u'.')) << code;
        EXPECT_FALSE(text.endsWith(QLatin1String("\r\n"))) << code;
    }
    // Linux errno values run from 0 to 133. Each must map to a code that has a sentence, including
    // those without a close Windows counterpart.
    for (int err = 0; err < 134; ++err)
        EXPECT_FALSE(WindowsErrorText(WindowsErrorFromErrno(err)).startsWith(QLatin1String("Unknown error"))) << err;
}

// A failing call is worded as this system words its errno (glibc's English text), never in another
// system's words: "Permission denied", not "Access is denied.".
TEST_F(ErrorTexts, AFailingCallIsWordedAsThisSystemWordsItsErrno) {
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {ENOENT, "No such file or directory"}, {EACCES, "Permission denied"},
        {EROFS, "Read-only file system"},      {ENOSPC, "No space left on device"},
        {EEXIST, "File exists"},               {ENOTEMPTY, "Directory not empty"},
        {ENAMETOOLONG, "File name too long"},  {EXDEV, "Invalid cross-device link"},
        {EIO, "Input/output error"},           {EMFILE, "Too many open files"},
        {EBUSY, "Device or resource busy"},    {ECONNREFUSED, "Connection refused"},
        {ELOOP, "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        // The errno is first turned into a code and then into words, so two errnos sharing one
        // code would also share one text. Each row therefore needs a code that leads back to its
        // own sentence, as ELOOP must not end up with a general path error.
        const QString text = WindowsErrorText(WindowsErrorFromErrno(c.err));
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.err;
        // The table keeps glibc's own words.
        EXPECT_EQ(text, QString::fromLatin1(strerrordesc_np(c.err))) << c.err;
    }
}

TEST_F(ErrorTexts, RegistryCodesAreWordedByThePlatformTable) {
    // These codes can be worded by three routes: the registry's function, the platform table and
    // ErrorCodeText. All three must agree, or the same failure would read differently depending on
    // who reports it.
    const int codes[] = {regerr::BadPathName, regerr::MoreData, regerr::NoMoreItems, regerr::BadDb, regerr::RegistryCorrupt,
                         regerr::KeyDeleted};
    for (int code : codes) {
        EXPECT_FALSE(WindowsErrorText(code).startsWith(QLatin1String("Unknown error"))) << code;
        EXPECT_EQ(RegistryErrorText(code), WindowsErrorText(code)) << code;
        EXPECT_EQ(ErrorCodeText(QString(), QString(), false, code, false), WindowsErrorText(code)) << code;
    }
    EXPECT_EQ(ErrorCodeText(QString(), QString(), false, regerr::NoMoreItems, true), QStringLiteral("No more data is available"));
}

// User exceptions are handled on the test's main thread, the GUI thread, with a host that records
// the boxes. The report that HandleException writes lands in a state folder the test owns.
class UserExceptions : public ::testing::Test {
protected:
    void SetUp() override {
        // HandleUserException shows boxes only on the GUI thread; on another thread the tests
        // below would find no box at all.
        ASSERT_TRUE(IsGuiThread);
        ASSERT_TRUE(dir_.isValid());
        const char* old = std::getenv("XDG_STATE_HOME");
        hadState_ = old != nullptr;
        // Copied into a QByteArray because the pointer from getenv may no longer be valid after
        // setenv.
        if (hadState_) oldState_ = old;
        setenv("XDG_STATE_HOME", QFile::encodeName(dir_.path()).constData(), 1);
        // Both settings outlive a test, so they are set outright instead of relying on what an
        // earlier test left.
        DefaultQuestionTimeout = 0;
        NoDialogs = false;
    }
    void TearDown() override {
        // An unset variable and an empty one are different states, so the flag, not the saved
        // text, decides whether to set or to unset.
        if (hadState_)
            setenv("XDG_STATE_HOME", oldState_.constData(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }
    // A log that cannot be opened gives a null QString, which compares equal to an empty one.
    // Tests use this to show that no report was written.
    QString ReportLog() const {
        QFile f(dir_.filePath(QStringLiteral("quorvanta/QarnExceptions.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
    // Starts from the built-in texts each time, so lines loaded by an earlier call do not add up
    // with these. Pair it with Unlocalize, since the texts stay loaded after the test ends.
    static void Localize(const QStringList& lines) {
        FinalizeLocalization();
        InitializeLocalization();
        ShowLocalizationErrors = false;
        LoadLocalizationFile(QString(), &lines, false);
        ShowLocalizationErrors = true;
    }
    static void Unlocalize() {
        FinalizeLocalization();
        InitializeLocalization();
    }

    // gtest builds a new fixture object for each test, so each one starts with an empty state
    // folder and no log.
    QTemporaryDir dir_;
    bool hadState_ = false;
    QByteArray oldState_;
};

const QString kDetailsQuestion = QStringLiteral("Would you like to see more details on this error?");
// Two line ends leave one blank line between the paragraphs of a box.
const QString kTwoLines = QStringLiteral("\r\n\r\n");

TEST_F(UserExceptions, SoftExceptionsShowTheirMessageAloneAndAskNothing) {
    const SoftException soft(QStringLiteral("The destination is offline"));
    const EPrepException prep(QStringLiteral("Cannot access /mnt/backup"));
    const EPrepException prepOther(QStringLiteral("The selection cannot be read"));
    // One message begins with "Cannot access" and the other does not: for EPrepException the class
    // alone makes the box a plain notice, whatever the text says.
    const Exception* errors[] = {&soft, &prep, &prepOther};
    for (const Exception* e : errors) {
        TFakeQuestionHost host;
        // A Yes is ready for a second box, so if the details question were asked, both the box
        // count and the report list would show it.
        host.BoxAnswers = {IDOK, IDYES};
        HandleUserException(*e, this);
        // ASSERT, because the checks below index into Shown and must not run on an empty list.
        ASSERT_EQ(host.Shown.size(), 1u) << e->what();
        EXPECT_EQ(host.Shown[0].Text, e->Message());
        EXPECT_EQ(host.Shown[0].Caption, sHinweis());
        EXPECT_EQ(host.Shown[0].Style, MB_ICONWARNING);
        EXPECT_TRUE(host.Reports.isEmpty());
    }
    EXPECT_EQ(ReportLog(), QString());
}

TEST_F(UserExceptions, OtherExceptionsShowClassAndSenderAndOfferDetails) {
    const ESeriousError serious(QStringLiteral("Timestamp out of range"));
    const EConvertError convert(QStringLiteral("'x1' is not a valid integer value"));
    const std::runtime_error plain("socket closed");
    // The errors are held as std::exception pointers, so the class name shown has to come from the
    // object's real type. The last row is a standard exception outside the program's own hierarchy
    // and appears with its std:: prefix.
    struct Case {
        const std::exception* e;
        const char* className;
        QString message;
    } cases[] = {
        {&serious, "ESeriousError", serious.Message()},
        {&convert, "EConvertError", convert.Message()},
        {&plain, "std::runtime_error", QStringLiteral("socket closed")},
    };
    // Just its address matters, as that is what the box prints after " at ".
    const int sender = 0;
    for (const Case& c : cases) {
        TFakeQuestionHost host;
        // OK closes the message box, then No declines the details.
        host.BoxAnswers = {IDOK, IDNO};
        HandleUserException(*c.e, &sender);
        ASSERT_EQ(host.Shown.size(), 2u) << c.className;
        // Three paragraphs: heading, message, then class and sender. The first row gives the
        // heading, "Timestamp out of range" and "ESeriousError at " with the address of sender in
        // hex.
        EXPECT_EQ(host.Shown[0].Text, txtError() + kTwoLines + c.message + kTwoLines + QLatin1String(c.className) +
                                          QStringLiteral(" at ") + PointerToHex(&sender));
        EXPECT_EQ(host.Shown[0].Style, MB_ICONWARNING);
        EXPECT_EQ(host.Shown[1].Text, kDetailsQuestion);
        // MB_YESNOCANCEL is 3 and MB_YESNO is 4, so the mask is 7. The result is 4 for a Yes/No
        // box and 3 for one with Cancel, while icon and default-button flags are ignored.
        EXPECT_EQ(host.Shown[1].Style & (MB_YESNOCANCEL | MB_YESNO), MB_YESNO);
        EXPECT_TRUE(host.Reports.isEmpty()) << "No: no report";
    }
    EXPECT_EQ(ReportLog(), QString());
}

TEST_F(UserExceptions, YesHandsTheExceptionToTheReporter) {
    TFakeQuestionHost host;
    host.BoxAnswers = {IDOK, IDYES};
    HandleUserException(ESeriousError(QStringLiteral("Database file damaged")), nullptr);
    ASSERT_EQ(host.Shown.size(), 2u);
    // A null sender is printed as eight zeros.
    EXPECT_TRUE(host.Shown[0].Text.endsWith(QStringLiteral("ESeriousError at 00000000")));
    // One entry holding an empty string, which means exactly one report and not an empty list.
    EXPECT_EQ(host.Reports, QStringList{QString()});
    EXPECT_TRUE(ReportLog().contains(QStringLiteral("Exception ESeriousError: Database file damaged")));
}

TEST_F(UserExceptions, CancelledOperationsAreShownWithoutOffer) {
    struct Case {
        const char* name;
        QStringList languageLines;
        QString message;
        // Whether the details question follows the message box, which makes two boxes instead of
        // one.
        bool offered;
    } cases[] = {
        {"the English cancel text", {}, QStringLiteral("Copying: Operation Canceled by the user"), false},
        {"the cancel text of a cancelled copy", {}, ErrorCodeText(QString(), QString(), false, ErrCopyCanceled), false},
        {"cancel text in other case", {}, QStringLiteral("operation canceled"), true},
        {"the localized cancel text",
         {QStringLiteral("txtOperationCanceled='Vorgang abgebrochen';")},
         QStringLiteral("Kopieren: Vorgang abgebrochen"),
         false},
        {"English text under a language file",
         {QStringLiteral("txtOperationCanceled='Vorgang abgebrochen';")},
         QStringLiteral("Operation Canceled"),
         true},
    };
    for (const Case& c : cases) {
        Localize(c.languageLines);
        TFakeQuestionHost host;
        host.BoxAnswers = {IDOK, IDNO};
        // The base class Exception is used so that only the message text can decide the outcome,
        // not a soft exception class.
        HandleUserException(Exception(c.message), nullptr);
        EXPECT_EQ(host.Shown.size(), c.offered ? 2u : 1u) << c.name;
        Unlocalize();
    }
}

TEST_F(UserExceptions, AccessFailuresOfOtherClassesStillOfferDetails) {
    TFakeQuestionHost host;
    host.BoxAnswers = {IDOK, IDNO};
    // The same words in an EPrepException bring no offer, so the text must not be what suppresses
    // it.
    HandleUserException(ESeriousError(QStringLiteral("Cannot access /mnt/backup")), nullptr);
    ASSERT_EQ(host.Shown.size(), 2u);
    EXPECT_EQ(host.Shown[1].Text, kDetailsQuestion);
}

TEST_F(UserExceptions, ErrorHeadingIsLocalized) {
    Localize({QStringLiteral("txtError='Fehler';")});
    TFakeQuestionHost host;
    host.BoxAnswers = {IDOK, IDNO};
    HandleUserException(ESeriousError(QStringLiteral("kaputt")), nullptr);
    ASSERT_FALSE(host.Shown.empty());
    // Only the beginning is compared, since the class and sender paragraph follows the message.
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("Fehler") + kTwoLines + QStringLiteral("kaputt")));
    Unlocalize();
}

TEST_F(UserExceptions, APlainThreadShowsNothingAndTakesNoDetails) {
    TFakeQuestionHost host;
    host.BoxAnswers = {IDOK, IDYES};
    // The thread is joined before the checks, so the host outlives the call and its lists are read
    // only after the worker has finished. The prepared Yes would let a report through if any
    // question were asked from there.
    std::thread([] { HandleUserException(ESeriousError(QStringLiteral("worker failed")), nullptr); }).join();
    EXPECT_TRUE(host.Shown.empty());
    EXPECT_TRUE(host.Reports.isEmpty());
    EXPECT_EQ(ReportLog(), QString());
}

}  // namespace
