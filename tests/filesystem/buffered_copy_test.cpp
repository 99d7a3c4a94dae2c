/*
 * Runs the buffered copy and compare on real files in a temporary directory and checks the result
 * code, the bytes left on disk, the checksums and the run log. Files hold reproducible
 * pseudo-random bytes, so an expected content can be rebuilt at will. Copies pass from an argument
 * struct through one wrapper into CopyFileBuffered; compares also enter through
 * CompareFilesBuffered. Failures and changes are injected while a copy runs, by the progress
 * callback, the fake question host or a lowered file size limit, so that they strike at a known
 * block.
 */
#include "test_helpers.h"
#include "test_run_log.h"
#include "filesystem/buffered_copy.h"

#include "../foundation/fake_question_host.h"
#include "foundation/error_texts.h"
#include "foundation/exceptions.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int64_t MiB = 1048576;

// A xorshift generator: the same size and seed give the same bytes, and a shorter pattern is a
// prefix of a longer one with the same seed. The state must not start at 0, because shifts and
// xors would keep it there; the seeds used here, up to 3145745, stay well below a wrap to 0. The
// buffer may start uninitialized since the loop writes each byte.
QByteArray pattern(int64_t size, int seed = 1) {
    QByteArray out(size, Qt::Uninitialized);
    uint32_t x = 2463534242u + uint32_t(seed);
    for (int64_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[qsizetype(i)] = char(x);
    }
    return out;
}

// The digest string gets its full length first, because CalcMD5 writes straight into its buffer.
TMD5 md5Of(const char* data, int64_t count) {
    TMD5 d(MD5DigestLength, '\0');
    CalcMD5(data, count, reinterpret_cast<uint8_t*>(d.data()));
    return d;
}

// The slice checksums in memory.
class TMemorySliceDigests : public ISliceDigestArray {
public:
    // Each call replaces the whole buffer with zeros, so checksums of an earlier run cannot pass
    // for new ones, and a length of 0 empties it.
    void SetLength(int64_t NewLen) override { Bytes = QByteArray(NewLen, '\0'); }
    // The pointer goes into Bytes and holds only until the next SetLength. Len serves the range
    // check alone.
    uint8_t* AccessData(int64_t Offset, int64_t Len) override {
        EXPECT_LE(Offset + Len, Bytes.size());
        return reinterpret_cast<uint8_t*>(Bytes.data() + Offset);
    }
    // Starts with text so that a test expecting an empty array fails when the copy never called
    // SetLength(0).
    QByteArray Bytes = QByteArray("not emptied");
};

// Keeps every position in order of arrival. The range starts at -1, which differs from the
// expected 0 and 100, so a missing SetRange call shows up.
class TRecordingBar : public ICopyProgressBar {
public:
    void SetVisible(bool Visible) override { this->Visible = Visible; }
    void SetRange(int Min, int Max) override {
        this->Min = Min;
        this->Max = Max;
    }
    void SetPosition(int Position) override { Positions.push_back(Position); }
    bool Visible = false;
    int Min = -1, Max = -1;
    std::vector<int> Positions;
};

// The arguments of one copy, with the defaults of an unattended plain copy.
struct TCopyArgs {
    bool Append = false;
    bool Unattended = true;
    bool ProcessMessages = false;
    ICopyProgressBar* ProgressBar = nullptr;
    bool CompareOnly = false;
    const std::atomic<int>* AbortFlag = nullptr;
    int64_t SliceSize = 0;
    ISliceDigestArray* SliceDigests = nullptr;
    int64_t* SizeOut = nullptr;
    TCopyFileCallback Callback;
    void* CallbackContext = nullptr;
    bool WholeFileDigest = false;
    TMD5* DigestVar = nullptr;
    int OpenRetries = 0;
};

// Passes the fields on in the parameter order of CopyFileBuffered. Several neighbours are plain
// bools that the compiler would let you swap, so tests set named fields and this is the one place
// that depends on the order.
int64_t copy(const QString& src, const QString& dst, const TCopyArgs& a = {}) {
    return CopyFileBuffered(src, dst, a.Append, a.Unattended, a.ProcessMessages, a.ProgressBar, a.CompareOnly,
                            a.AbortFlag, a.SliceSize, a.SliceDigests, a.SizeOut, a.Callback, a.CallbackContext,
                            a.WholeFileDigest, a.DigestVar, a.OpenRetries);
}

// Marks the test thread as the GUI thread for the life of the object, with a visible progress
// dialog; everything is put back at the end.
class TGuiThreadScope {
public:
    // The old values are taken in the initializer list, before the body overwrites IsGuiThread. A
    // cancel flag left from an earlier run is cleared before the dialog is shown.
    TGuiThreadScope() : FWasGui(IsGuiThread), FHidden(CopyProgressHidden.load()) {
        IsGuiThread = true;
        FProgress()->SetCanceling(false);
        FProgress()->SetVisible(true);
    }
    // CopyProgressHidden is put back as well, because a test may replace it while the scope lives.
    ~TGuiThreadScope() {
        FProgress()->SetCanceling(false);
        FProgress()->SetVisible(false);
        FProgress()->Label1.SetCaption(QString());
        CopyProgressHidden = FHidden;
        IsGuiThread = FWasGui;
    }
    TGuiThreadScope(const TGuiThreadScope&) = delete;
    TGuiThreadScope& operator=(const TGuiThreadScope&) = delete;

private:
    const bool FWasGui;
    const TCopyProgressHiddenFunc FHidden;
};

class BufferedCopy : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with paths in a
    // directory that was not created.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        OpenTestRunLog(path(QStringLiteral("run.log")));
    }
    void TearDown() override { closeRunLog(); }

    QString path(const QString& name) const { return dir_.filePath(name); }
    void write(const QString& name, const QByteArray& content) const { WriteTestFile(path(name), content); }
    QByteArray read(const QString& name) const { return ReadTestFile(path(name)); }
    bool exists(const QString& name) const { return QFile::exists(path(name)); }
    // Ends the log and returns its text. A test that inspects the log calls this itself and
    // TearDown then calls it once more, so closing twice has to be tolerated.
    QString closeRunLog() { return QString::fromUtf8(CloseTestRunLog(path(QStringLiteral("run.log")))); }

    // Must stay declared before src_ and dst_: members are initialized in declaration order, and
    // both paths are built from this directory.
    QTemporaryDir dir_;
    const QString src_ = path(QStringLiteral("src.bin"));
    const QString dst_ = path(QStringLiteral("dst.bin"));
};

TEST_F(BufferedCopy, CopiesFilesOfEverySizeOverAnOlderDestination) {
    // The sizes surround the 1 MiB block: nothing, one byte, one byte less than a block, exactly
    // one, one byte more, and three blocks with a short rest.
    for (int64_t size : {int64_t(0), int64_t(1), MiB - 1, MiB, MiB + 1, 3 * MiB + 17}) {
        const QByteArray content = pattern(size, int(size));
        write(QStringLiteral("src.bin"), content);
        // At 5 MiB the old destination is longer than each source, so a copy that fails to cut it
        // off leaves a tail that the content check finds.
        write(QStringLiteral("dst.bin"), pattern(5 * MiB, 99));
        // Starts at -1 so that the empty file proves that a size of 0 is really reported.
        int64_t sizeOut = -1;
        TCopyArgs a;
        a.SizeOut = &sizeOut;
        EXPECT_EQ(copy(src_, dst_, a), 0) << size;
        EXPECT_EQ(sizeOut, size);
        EXPECT_TRUE(read(QStringLiteral("dst.bin")) == content) << size;
    }
    // The size belongs to the last round: 3 * 1048576 + 17 = 3145745.
    EXPECT_TRUE(closeRunLog().contains(QStringLiteral("Copied ") + src_ + QStringLiteral(" to ") + dst_ +
                                       QStringLiteral(" (3145745 Bytes)")));
}

TEST_F(BufferedCopy, AppendAddsTheWholeSourceAfterTheExistingBytes) {
    const QByteArray old = pattern(100, 7);
    const QByteArray content = pattern(2 * MiB + 3, 8);
    write(QStringLiteral("src.bin"), content);
    write(QStringLiteral("dst.bin"), old);
    TCopyArgs a;
    a.Append = true;
    EXPECT_EQ(copy(src_, dst_, a), 0);
    // The result must be 100 + 2097155 = 2097255 bytes, with the old ones unchanged in front.
    EXPECT_TRUE(read(QStringLiteral("dst.bin")) == old + content);
}

TEST_F(BufferedCopy, AppendCreatesAMissingDestination) {
    write(QStringLiteral("src.bin"), pattern(1000));
    TCopyArgs a;
    a.Append = true;
    EXPECT_EQ(copy(src_, dst_, a), 0);
    EXPECT_TRUE(read(QStringLiteral("dst.bin")) == pattern(1000));
}

TEST_F(BufferedCopy, TheDestinationGetsTheSourcesReadOnlyState) {
    write(QStringLiteral("src.bin"), pattern(10));
    ASSERT_TRUE(QFile::setPermissions(src_, QFile::ReadOwner | QFile::ReadGroup));
    EXPECT_EQ(copy(src_, dst_), 0);
    EXPECT_FALSE(QFile::permissions(dst_) & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    // Gives the owner write access again before the temporary directory is cleaned up.
    QFile::setPermissions(dst_, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(BufferedCopy, CompareTellsEqualFromDifferentContents) {
    const QByteArray content = pattern(2 * MiB + 5);
    QByteArray lastByteDiffers = content;
    // Flips a single bit in the last byte, which lies in the short third block. A compare that
    // handles only full blocks would miss it.
    lastByteDiffers[lastByteDiffers.size() - 1] = char(content.back() ^ 1);
    QByteArray firstByteDiffers = content;
    firstByteDiffers[0] = char(content[0] ^ 0x80);
    struct Case {
        const char* what;
        QByteArray dst;
        int64_t result;
    };
    const Case cases[] = {
        {"equal", content, 0},
        {"last byte differs", lastByteDiffers, ErrVerifyMismatch},
        {"first byte differs", firstByteDiffers, ErrVerifyMismatch},
        {"destination shorter", content.left(MiB + 10), ErrVerifyMismatch},
        {"destination longer", content + "tail", ErrVerifyMismatch},
    };
    write(QStringLiteral("src.bin"), content);
    for (const Case& c : cases) {
        write(QStringLiteral("dst.bin"), c.dst);
        // The arguments after the paths are unattended, message processing, progress bar, abort
        // flag, callback and callback context.
        EXPECT_EQ(CompareFilesBuffered(src_, dst_, true, false, nullptr, nullptr, nullptr, nullptr), c.result)
            << c.what;
        EXPECT_TRUE(read(QStringLiteral("src.bin")) == content) << c.what;
        EXPECT_TRUE(read(QStringLiteral("dst.bin")) == c.dst) << c.what;
    }

    // A destination that shrinks while it is compared ends the compare with the read failure.
    write(QStringLiteral("dst.bin"), content);
    TCopyArgs a;
    a.CompareOnly = true;
    // The callback gets the count of finished bytes, so the cut comes after the first block. Both
    // files had the same size at the start, and the second round then reads 1048576 bytes from the
    // source but only 10 from the destination.
    a.Callback = [&](const QString&, void*, int64_t, int64_t done) {
        if (done == MiB) {
            EXPECT_EQ(::truncate(QFile::encodeName(dst_).constData(), MiB + 10), 0);
        }
        return true;
    };
    EXPECT_EQ(copy(src_, dst_, a), ErrCopyReadFailed);
    EXPECT_TRUE(closeRunLog().contains(
        QStringLiteral("Comparison failed, read different number of bytes: 1048576<>10, result code: 30")));
}

// Whatever bytes the two files share, a destination of another size is never taken as equal.
TEST_F(BufferedCopy, CompareOfFilesOfDifferentSizesAnswersMismatch) {
    struct Case {
        const char* what;
        QByteArray src, dst;
    };
    // In the first three cases the source is a prefix of the destination, so comparing just the
    // source's bytes would find no difference. 3000000 is not a multiple of the block size, which
    // puts the four extra bytes right behind a partly filled block.
    const Case cases[] = {
        {"short source, longer destination", "abc", "abcXYZ"},
        {"empty source", "", "123456789"},
        {"three million bytes and a tail", pattern(3000000), pattern(3000000) + "tail"},
        {"empty destination", "abc", ""},
    };
    for (const Case& c : cases) {
        write(QStringLiteral("src.bin"), c.src);
        write(QStringLiteral("dst.bin"), c.dst);
        EXPECT_EQ(CompareFilesBuffered(src_, dst_, true, false, nullptr, nullptr, nullptr, nullptr), ErrVerifyMismatch)
            << c.what;
        TCopyArgs a;
        a.CompareOnly = true;
        // The same pair goes through the general entry point too, since both ways must agree.
        EXPECT_EQ(copy(src_, dst_, a), ErrVerifyMismatch) << c.what;
        EXPECT_TRUE(read(QStringLiteral("dst.bin")) == c.dst) << c.what;
    }
}

TEST_F(BufferedCopy, CancelledCompareLeavesBothFiles) {
    const QByteArray content = pattern(3 * MiB);
    write(QStringLiteral("src.bin"), content);
    write(QStringLiteral("dst.bin"), content);
    std::atomic<int> abort{0};
    int calls = 0;
    const auto callback = [&](const QString& s, void* context, int64_t total, int64_t done) {
        EXPECT_EQ(s, src_);
        EXPECT_EQ(context, &calls);
        EXPECT_EQ(total, 3 * MiB);
        // The callback runs before each block, first with 0 bytes done. The second call, at
        // 1048576, sets the abort flag; the flag must take effect before a third call, so calls
        // ends at 2.
        EXPECT_EQ(done, calls * MiB);
        if (++calls == 2) abort = 1;
        return true;
    };
    EXPECT_EQ(CompareFilesBuffered(src_, dst_, true, false, nullptr, &abort, callback, &calls), ErrCopyCanceled);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(read(QStringLiteral("src.bin")) == content);
    EXPECT_TRUE(read(QStringLiteral("dst.bin")) == content);
    EXPECT_TRUE(closeRunLog().contains(QStringLiteral("Canceled copying ") + src_ + QStringLiteral(" to ") + dst_ +
                                       QStringLiteral(" (3145728 Bytes)")));
}

// A cancel keeps what was written before it: the blocks done, after the old bytes when
// appending, and not the block the kernel may already have moved for a plain copy.
TEST_F(BufferedCopy, CallbackAnsweringFalseCancelsAndKeepsThePartialCopy) {
    struct Case {
        const char* what;
        bool append;
        bool sliceDigests;
    };
    const Case cases[] = {
        {"plain copy", false, false},
        {"plain copy appending", true, false},
        {"copy with slice digests", false, true},
    };
    const QByteArray content = pattern(3 * MiB);
    const QByteArray old = pattern(100, 7);
    write(QStringLiteral("src.bin"), content);
    for (const Case& c : cases) {
        write(QStringLiteral("dst.bin"), old);
        // A fresh array for each case, so the check for emptiness below cannot be met by an
        // earlier run.
        TMemorySliceDigests digests;
        TCopyArgs a;
        a.Append = c.append;
        if (c.sliceDigests) {
            a.SliceSize = MiB;
            a.SliceDigests = &digests;
        }
        // Answers true at 0 and at 1 MiB and false at 2 MiB, so exactly two blocks stay. When
        // appending, the file ends up with 100 + 2097152 = 2097252 bytes.
        a.Callback = [](const QString&, void*, int64_t, int64_t done) { return done < 2 * MiB; };
        EXPECT_EQ(copy(src_, dst_, a), ErrCopyCanceled) << c.what;
        EXPECT_TRUE(read(QStringLiteral("dst.bin")) == (c.append ? old : QByteArray()) + content.left(2 * MiB))
            << c.what;
        if (c.sliceDigests) {
            EXPECT_TRUE(digests.Bytes.isEmpty());  // emptied on a cancel
        }
    }
}

TEST_F(BufferedCopy, ProgressDialogShowsTheLabelAndItsCancelFlagCancels) {
    // The host is declared before the GUI scope and so outlives it: it still exists while the
    // scope's destructor resets the dialog.
    TFakeQuestionHost host;
    TGuiThreadScope gui;
    const QByteArray content = pattern(22 * MiB);
    write(QStringLiteral("src.bin"), content);
    write(QStringLiteral("dst.bin"), content);
    int calls = 0;
    const auto callback = [&](const QString&, void*, int64_t, int64_t) {
        // The third call comes with 2 of 22 MiB done. The percentages are cut to whole numbers:
        // 0/22 gives 0, 1/22 gives 4 and 2/22 gives 9. The empty message that follows is the label
        // being cleared at the end.
        if (++calls == 3) FProgress()->SetCanceling(true);
        return true;
    };
    EXPECT_EQ(CompareFilesBuffered(src_, dst_, true, true, nullptr, nullptr, callback, nullptr), ErrCopyCanceled);
    EXPECT_EQ(host.ProgressMessages,
              (QStringList{QStringLiteral("Comparing 0% src.bin"), QStringLiteral("Comparing 4% src.bin"),
                           QStringLiteral("Comparing 9% src.bin"), QString()}));
    EXPECT_EQ(host.MessagesProcessed, 3);
    EXPECT_EQ(FProgress()->Label1.Caption(), QString());

    // While progress is hidden the flag is not read and the label stays untouched.
    host.ProgressMessages.clear();
    // The test does not clear the cancel flag that the callback set, so the result 0 below shows
    // that a hidden dialog cannot cancel. The GUI scope restores the function.
    CopyProgressHidden = [] { return true; };
    EXPECT_EQ(CompareFilesBuffered(src_, dst_, true, false, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(host.ProgressMessages.isEmpty());
}

TEST_F(BufferedCopy, SmallFilesLeaveTheProgressLabelAlone) {
    TFakeQuestionHost host;
    TGuiThreadScope gui;
    // 20 MiB must still leave the label alone, while the 22 MiB compare in the test before uses
    // it.
    write(QStringLiteral("src.bin"), pattern(20 * MiB));
    EXPECT_EQ(copy(src_, dst_), 0);
    EXPECT_TRUE(host.ProgressMessages.isEmpty());
}

TEST_F(BufferedCopy, ProgressBarRunsFromZeroToHundred) {
    write(QStringLiteral("src.bin"), pattern(4 * MiB));
    TRecordingBar bar;
    TCopyArgs a;
    a.ProgressBar = &bar;
    EXPECT_EQ(copy(src_, dst_, a), 0);
    EXPECT_TRUE(bar.Visible);
    EXPECT_EQ(bar.Min, 0);
    EXPECT_EQ(bar.Max, 100);
    // Four blocks give nine positions: the bar moves twice for each block, in eighths of 100 cut
    // to whole numbers, so 12.5 becomes 12 and 37.5 becomes 37.
    EXPECT_EQ(bar.Positions, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100}));
}

TEST_F(BufferedCopy, WholeFileDigestWithAndWithoutACopy) {
    for (int64_t size : {int64_t(0), int64_t(102399), int64_t(102400), 3 * MiB + 1}) {
        const QByteArray content = pattern(size, 3);
        write(QStringLiteral("src.bin"), content);
        // An empty destination means that the source is only read for its digest. That round comes
        // first; the second one writes the copy that is checked after the loop.
        for (const QString& dst : {QString(), dst_}) {
            TMD5 digest;
            TCopyArgs a;
            a.WholeFileDigest = true;
            a.DigestVar = &digest;
            EXPECT_EQ(copy(src_, dst, a), 0) << size;
            EXPECT_EQ(MD5ArrayToHex(digest), MD5ArrayToHex(md5Of(content.constData(), size))) << size;
        }
        EXPECT_TRUE(read(QStringLiteral("dst.bin")) == content) << size;
    }
}

TEST_F(BufferedCopy, SliceDigestsHoldTheMd5OfEachSlice) {
    const int64_t slice = 65536;
    // 2 * 65536 + 100 = 131172 bytes make three slices, the last of only 100 bytes. A rest shorter
    // than a slice still gets its own checksum.
    const QByteArray content = pattern(2 * slice + 100, 4);
    write(QStringLiteral("src.bin"), content);
    write(QStringLiteral("dst.bin"), content);
    for (bool compare : {false, true}) {
        TMemorySliceDigests digests;
        TCopyArgs a;
        a.CompareOnly = compare;
        a.SliceSize = slice;
        a.SliceDigests = &digests;
        EXPECT_EQ(copy(src_, dst_, a), 0);
        ASSERT_EQ(digests.Bytes.size(), 3 * MD5DigestLength);
        for (int i = 0; i < 3; ++i) {
            // Gives 65536, 65536 and then 131172 - 131072 = 100, so the last checksum covers the
            // real rest without padding.
            const int64_t len = qMin(slice, content.size() - i * slice);
            EXPECT_EQ(digests.Bytes.mid(i * MD5DigestLength, MD5DigestLength),
                      md5Of(content.constData() + i * slice, len))
                << i;
        }
        // The paged byte array receives the same checksums.
        TDBByteArray paged;
        TPagedSliceDigests pagedDigests(paged);
        // Only the receiving array changes. The second run keeps the slice size and mode of the
        // first, which makes the two results comparable byte for byte.
        a.SliceDigests = &pagedDigests;
        EXPECT_EQ(copy(src_, dst_, a), 0);
        ASSERT_EQ(paged.Length(), digests.Bytes.size());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(paged.AccessData(0, paged.Length())), paged.Length()),
                  digests.Bytes);
    }
}

TEST_F(BufferedCopy, ImpossibleBlockSizesRaise) {
    write(QStringLiteral("src.bin"), pattern(1000));
    TMemorySliceDigests digests;
    TCopyArgs a;
    a.SliceDigests = &digests;
    a.SliceSize = 511;
    EXPECT_THROW(copy(src_, QString(), a), Exception);
    a.SliceSize = int64_t(1) << 32;  // more than one read can move
    // Caught by hand because the text matters here as well as the type. The destination is empty,
    // so the message ends right after "Dest=".
    try {
        copy(src_, QString(), a);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("ZQFileCopy: BufSize<=0, Src=") + src_ + QStringLiteral(", Dest="));
    }
}

TEST_F(BufferedCopy, MissingSourceReturnsItsOpenError) {
    EXPECT_EQ(copy(path(QStringLiteral("missing.bin")), dst_), 2);
    // A source that cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(exists(QStringLiteral("dst.bin")));
    EXPECT_TRUE(closeRunLog().contains(QStringLiteral("Error 2 opening ") + path(QStringLiteral("missing.bin"))));
}

TEST_F(BufferedCopy, DestinationThatCannotBeOpenedReturnsItsError) {
    write(QStringLiteral("src.bin"), pattern(10));
    // A regular file in the place of a folder makes the open fail for any user, whereas missing
    // permissions would not stop root.
    write(QStringLiteral("blocker"), "a file where a folder should be");
    const QString dst = path(QStringLiteral("blocker/dst.bin"));
    EXPECT_NE(copy(src_, dst), 0);
    EXPECT_TRUE(closeRunLog().contains(QStringLiteral(" opening destination file: ") + dst));
}

TEST_F(BufferedCopy, DestinationIsOpenedOnceItBecomesAvailableDuringTheRetries) {
    TFakeQuestionHost host;
    TGuiThreadScope gui;
    write(QStringLiteral("src.bin"), pattern(10));
    write(QStringLiteral("blocker"), "a file where a folder should be");
    const QString dst = path(QStringLiteral("blocker/dst.bin"));
    // The GUI loop runs before and after each wait: the way clears during the third wait.
    host.OnProcessMessages = [&] {
        // Messages are processed twice for each wait, so the final count of 6 means three waits,
        // and five of the eight allowed retries stay unused. The waits process messages although
        // the ProcessMessages argument is false here.
        if (host.MessagesProcessed == 5) {
            QFile::remove(path(QStringLiteral("blocker")));
            QDir().mkdir(path(QStringLiteral("blocker")));
        }
    };
    TCopyArgs a;
    a.OpenRetries = 8;
    EXPECT_EQ(copy(src_, dst, a), 0);
    EXPECT_EQ(host.MessagesProcessed, 6);
    EXPECT_TRUE(read(QStringLiteral("blocker/dst.bin")) == pattern(10));
}

// Limits the size of files this process writes, for the life of the object.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t limit) {
        // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit
        // fails with an error code, which is what the tests need, so this has to come before the
        // limit is lowered.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        Set(limit);
    }
    // The reverse order of the constructor: the limit goes first, so that the signal is never
    // active while the low limit still applies.
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    void Set(rlim_t limit) {
        // Starts from the saved values to keep the hard limit. Only the soft limit is lowered,
        // because a process without privileges could not raise a lowered hard limit again.
        rlimit r = old_;
        r.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // Removes the limit early but leaves the signal ignored until the object ends. A second call
    // sets the same values again.
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(BufferedCopy, FailedWriteDeletesTheDestination) {
    write(QStringLiteral("src.bin"), pattern(3 * MiB));
    TMemorySliceDigests digests;
    for (bool withDigests : {false, true}) {
        TCopyArgs a;
        if (withDigests) {
            a.SliceSize = MiB;
            a.SliceDigests = &digests;
        }
        int64_t result;
        {
            // At 1.5 MiB the first block fits and the second crosses the limit. The inner scope
            // ends the limit right after the copy, as it applies to all files the process writes.
            TFileSizeLimit limit(MiB + MiB / 2);
            result = copy(src_, dst_, a);
        }
        EXPECT_NE(result, 0);
        EXPECT_NE(result, ErrCopyWriteFailed);  // the system's code (file too large)
        EXPECT_FALSE(exists(QStringLiteral("dst.bin")));
    }
    // Only the second round uses the array. A failed write must empty it, just as a cancel does.
    EXPECT_TRUE(digests.Bytes.isEmpty());
    const QString log = closeRunLog();
    EXPECT_TRUE(log.contains(QStringLiteral(" writing to ") + dst_ + QStringLiteral(": ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Deleting ") + dst_));
}

TEST_F(BufferedCopy, FailedWriteIsRetriedWhenTheUserSaysSo) {
    TFakeQuestionHost host;
    TGuiThreadScope gui;
    const QByteArray content = pattern(3 * MiB + 11);
    const QByteArray old = pattern(100, 7);
    write(QStringLiteral("src.bin"), content);
    // The retry writes the block again where it belongs: after the old bytes when appending.
    for (bool append : {false, true}) {
        write(QStringLiteral("dst.bin"), old);
        host.Shown.clear();
        TFileSizeLimit limit(MiB + MiB / 2);
        // Two answers are needed: the first retry still meets the limit and fails again, and the
        // limit is lifted while the second question is shown, so the next retry succeeds.
        host.BoxAnswers = {IDYES, IDYES};
        // Set anew in each round, because it refers to the limit object of that round.
        host.WhileShown = [&](const TFakeQuestionHost::TShown&) {
            if (host.Shown.size() == 2) limit.Lift();
        };
        TCopyArgs a;
        a.Unattended = false;
        a.Append = append;
        EXPECT_EQ(copy(src_, dst_, a), 0) << append;
        ASSERT_EQ(host.Shown.size(), 2u) << append;
        EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Writing failed. Try again?"));
        limit.Lift();
        // A write that crosses the limit can store the bytes that still fit. A retry that went on
        // from there with the whole block would leave those bytes twice, which this check would
        // find.
        EXPECT_TRUE(read(QStringLiteral("dst.bin")) == (append ? old : QByteArray()) + content) << append;
    }
}

// A source that another thread cuts short while it is copied: the copy stops with code 30 instead
// of waiting for ever for the bytes it expected, and removes what it wrote.
TEST_F(BufferedCopy, SourceTruncatedDuringTheCopyEndsWithReadFailure) {
    struct Case {
        const char* what;
        bool toDestination;
        bool compare;
        bool wholeDigest;
    };
    const Case cases[] = {
        {"plain copy", true, false, false},
        {"copy with digest", true, false, true},
        {"digest only", false, false, true},
        {"compare", true, true, false},
    };
    const QByteArray content = pattern(5 * MiB + 3);
    for (const Case& c : cases) {
        write(QStringLiteral("src.bin"), content);
        // Removes the result of the case before, so that the check for existence speaks of this
        // run only.
        QFile::remove(dst_);
        if (c.compare) write(QStringLiteral("dst.bin"), content);
        TMD5 digest;
        TCopyArgs a;
        a.CompareOnly = c.compare;
        a.WholeFileDigest = c.wholeDigest;
        a.DigestVar = c.wholeDigest ? &digest : nullptr;
        a.Callback = [&](const QString&, void*, int64_t, int64_t done) {
            if (done == 0) {
                std::thread cutter([&] { ASSERT_EQ(::truncate(QFile::encodeName(src_).constData(), MiB + MiB / 2), 0); });
                // Waiting for the thread makes the order certain: the source is down to 1.5 MiB
                // before the callback returns and the first block goes on.
                cutter.join();
            }
            return true;
        };
        EXPECT_EQ(copy(src_, c.toDestination ? dst_ : QString(), a), ErrCopyReadFailed) << c.what;
        // A failed copy removes its own output, but a compare must leave the destination it was
        // given.
        EXPECT_EQ(exists(QStringLiteral("dst.bin")), c.compare) << c.what;
        if (c.compare) {
            EXPECT_TRUE(read(QStringLiteral("dst.bin")) == content) << c.what;
        }
    }
    EXPECT_TRUE(closeRunLog().contains(QStringLiteral("Error 30 reading ") + src_));
}

// A source rewritten in place (same size, new bytes) or grown while it is read gives a mixed copy:
// the size and modification time are compared again after the last block, and a change ends the
// copy with the read failure, as for a source that shrinks.
TEST_F(BufferedCopy, SourceChangedDuringTheCopyEndsWithReadFailure) {
    struct Case {
        const char* what;
        bool rewrite;  // else grows
        bool toDestination;
        bool compare;
        bool wholeDigest;
    };
    const Case cases[] = {
        {"plain copy, rewritten", true, true, false, false},
        {"copy with digest, rewritten", true, true, false, true},
        {"digest only, rewritten", true, false, false, true},
        {"compare, rewritten", true, true, true, false},
        {"plain copy, grown", false, true, false, false},
    };
    const QByteArray before = pattern(3 * MiB, 1);
    const QByteArray after = pattern(3 * MiB, 2);
    for (const Case& c : cases) {
        write(QStringLiteral("src.bin"), before);
        // An old time stamp, so that the rewrite changes it whatever the clock's granularity.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Sets the access and the modification time alike.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src_).constData(), old, 0), 0);
        QFile::remove(dst_);
        // What a compare reads in the end when the source changes after the second block.
        const QByteArray mixed = before.left(2 * MiB) + after.mid(2 * MiB);
        // With this content the blocks compare as equal, so only the check after the last block
        // can end the compare. A plain difference would answer ErrVerifyMismatch instead.
        if (c.compare) write(QStringLiteral("dst.bin"), mixed);
        TMD5 digest;
        TCopyArgs a;
        a.CompareOnly = c.compare;
        a.WholeFileDigest = c.wholeDigest;
        a.DigestVar = c.wholeDigest ? &digest : nullptr;
        // Limits the change to one callback, and proves afterwards that the change was made at
        // all.
        bool changed = false;
        a.Callback = [&](const QString&, void*, int64_t, int64_t done) {
            if (done >= MiB && !changed) {
                changed = true;
                // ReadWrite opens without cutting the file, so the new bytes replace the old ones
                // at the same size and only the time tells. The file object ends with this block,
                // which flushes and closes it before the copy goes on.
                QFile f(src_);
                EXPECT_TRUE(f.open(c.rewrite ? QIODevice::ReadWrite : QIODevice::Append));
                EXPECT_EQ(f.write(c.rewrite ? after : QByteArray("tail")), c.rewrite ? after.size() : 4);
            }
            return true;
        };
        EXPECT_EQ(copy(src_, c.toDestination ? dst_ : QString(), a), ErrCopyReadFailed) << c.what;
        EXPECT_TRUE(changed) << c.what;
        EXPECT_EQ(exists(QStringLiteral("dst.bin")), c.compare) << c.what;
        if (c.compare) {
            EXPECT_TRUE(read(QStringLiteral("dst.bin")) == mixed) << c.what;
        }
    }
    EXPECT_TRUE(closeRunLog().contains(QStringLiteral("Error 30 reading ") + src_));
}

}  // namespace
