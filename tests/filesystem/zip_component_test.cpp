/*
 * Checks the zip component by writing archives, reading them back, extracting from them and
 * cutting them into volumes, with 7zz as an independent reader where it is installed. Items added
 * to an open component reach the disk at Close, so the tests write in one component and mostly
 * read in a fresh one. The failure tests keep the archive's bytes, provoke an error through an
 * injected file fault, folder permissions or a progress callback, and then compare the bytes and
 * look for leftover working files. The cipher and split fixtures build on the basic one, which
 * supplies a temporary folder and removes injected faults after each test.
 */
#include "filesystem/zip_component.h"
#include "zip_test_support.h"

#include "platform/item_path.h"
#include "platform/os_error.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 2021-06-15 10:20:30.1234567 UTC: odd seconds and ticks, which DOS time alone would lose.
constexpr TFileTime kTime = kUnixEpoch + 1623752431LL * 10000000LL + 1234567;

// Names in a folder that a failed or finished write must not leave behind.
QStringList WorkingFiles(const QString& folder) {
    // Hidden and system entries are asked for because a plain listing would leave them out and
    // miss such a leftover. Subfolders are not searched, and a folder that does not exist gives an
    // empty list, so callers name the folder the write took place in.
    QStringList found;
    for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (n.contains(QLatin1String(".$0")) || n.startsWith(QLatin1String("~qv"))) found << n;
    return found;
}

// Base of the fixtures here. A test that needs a finished archive calls MakeArchive, and one that
// injects faults relies on TearDown to remove them.
class ZipComponentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // A failed ASSERT leaves a test before its own clearing call, and a rule left behind would
    // make file calls of the next test fail.
    void TearDown() override { fileapi::ClearTestSeam(); }
    QString Path(const QString& name) const { return dir_.path() + u'/' + name; }

    // An archive of three items written and closed.
    void MakeArchive(const QString& path) {
        // Tests rely on this order and content: a.txt is item 0, b.txt item 1 and the only one
        // with a comment, c.txt item 2. The component must be closed here, since the file is
        // written only then.
        TZipComponent z;
        ASSERT_TRUE(z.Open(path, true)) << z.LastErrorText.toStdString();
        ASSERT_TRUE(z.AddBuffer("alpha", "a.txt", kTime, 32, {}));
        ASSERT_TRUE(z.AddBuffer("bravo", "b.txt", kTime, 32, "comment b"));
        ASSERT_TRUE(z.AddBuffer("charlie", "c.txt", kTime, 32, {}));
        ASSERT_TRUE(z.Close()) << z.LastErrorText.toStdString();
    }

    QTemporaryDir dir_;
};

// One run of the round trip. An empty password means that nothing is encrypted, whatever Cipher
// says.
struct TCipherCase {
    const char* Label;
    QByteArray Password;
    TZipCipher Cipher;
    const char* SevenZipMethod;  // what "7zz l -slt" shows in Method
};

class ZipCipherTest : public ZipComponentTest, public ::testing::WithParamInterface<TCipherCase> {};

// Writes six items that differ in source, name, attributes and comment, reads them back in a
// second component and then lets 7zz judge the same file. The component's own reader could share a
// mistake with its writer; 7zz would not.
TEST_P(ZipCipherTest, RoundTrip_ItemsReadBackAsWrittenAndSevenZipAgrees) {
    const TCipherCase& c = GetParam();
    const QByteArray big = RandomBytes(200000, 7);
    const QString source = Path("source.bin");
    WriteTestFile(source, big);
    const QString exec = Path("tool.sh");
    WriteTestFile(exec, "#!/bin/sh\necho hi\n");
    // AddFile has to pick up the execute bit from the source file, since the attributes given
    // below are the same 32 as for the other files.
    ASSERT_EQ(::chmod(QFile::encodeName(exec).constData(), 0755), 0);
    const QString archive = Path("round.zip");
    const QString utf8Name = QString::fromUtf8("Ordner \xc3\xa4\xc3\xb6/\xe5\x90\x8d\xe5\x89\x8d.txt");
    // The byte 0xff cannot occur in UTF-8, so this comment survives only if it is carried as raw
    // bytes and never converted to text and back.
    const QByteArray rawComment = bytes({'c', 0xff, 0x01, 'x'});

    {
        TZipComponent z;
        z.SetPassword(c.Password);
        z.SetCipher(c.Cipher);
        ASSERT_TRUE(z.Open(archive, true)) << z.LastErrorText.toStdString();
        // An end of -1 takes the file to its end. The next item takes the bytes from 1000 up to
        // but not including 51000, which are the 50000 bytes expected further down.
        ASSERT_TRUE(z.AddFile(source, "whole.bin", 0, -1, kTime, 32, {}));
        ASSERT_TRUE(z.AddFile(source, "range.bin_offs_1000.part", 1000, 51000, kTime, 32, "SliceSize: 512"));
        ASSERT_TRUE(z.AddFile(exec, "tool.sh", 0, -1, kTime, 32, {}));
        ASSERT_TRUE(z.AddBuffer("hello", utf8Name, kTime, 1, rawComment));
        ASSERT_TRUE(z.AddBuffer({}, "empty.txt", kTime, 32, {}));
        ASSERT_TRUE(z.AddBuffer({}, "folder/", kTime, 16, {}));
        // Items count as soon as they are added, before anything is on disk.
        EXPECT_EQ(z.Count(), 6);
        ASSERT_TRUE(z.Close()) << z.LastErrorText.toStdString();
        EXPECT_EQ(z.ArchiveSize(), QFileInfo(archive).size());
    }
    EXPECT_TRUE(WorkingFiles(dir_.path()).isEmpty());

    // The cipher is deliberately not set here: the reader has to learn it from the archive and
    // needs only the password.
    TZipComponent z;
    z.SetPassword(c.Password);
    ASSERT_TRUE(z.Open(archive, false)) << z.LastErrorText.toStdString();
    ASSERT_EQ(z.Count(), 6);
    struct TExpect {
        QString Name;
        QByteArray Data;
        uint32_t Attributes;
        uint32_t Mode;
        QByteArray Comment;
    };
    // In the order of adding, which is also the order in the archive. The mode follows from the
    // attributes: 1 (read-only) gives 0444, 16 (folder) gives a directory with 0755, and 32 gives
    // 0644, or 0755 when the source file was executable.
    const TExpect expected[] = {
        {"whole.bin", big, 32, S_IFREG | 0644, {}},
        {"range.bin_offs_1000.part", big.mid(1000, 50000), 32, S_IFREG | 0644, "SliceSize: 512"},
        {"tool.sh", "#!/bin/sh\necho hi\n", 32, S_IFREG | 0755, {}},
        {utf8Name, "hello", 1, S_IFREG | 0444, rawComment},
        {"empty.txt", {}, 32, S_IFREG | 0644, {}},
        {"folder/", {}, 16, S_IFDIR | 0755, {}},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        TZipItemInfo info;
        ASSERT_TRUE(z.Item(i, info));
        EXPECT_EQ(info.Name, expected[i].Name);
        EXPECT_EQ(info.Size, expected[i].Data.size());
        EXPECT_EQ(info.Time, kTime);
        EXPECT_EQ(info.Attributes, expected[i].Attributes);
        EXPECT_EQ(info.UnixMode, expected[i].Mode);
        EXPECT_EQ(info.Comment, expected[i].Comment);
        EXPECT_EQ(info.IsFolder, i == 5);
        // An item without data is stored unencrypted even when a password is set, so empty.txt and
        // folder/ are expected plain in each run, and their cipher is not compared.
        const bool encrypted = !c.Password.isEmpty() && !expected[i].Data.isEmpty();
        EXPECT_EQ(info.Encrypted, encrypted);
        if (encrypted) {
            EXPECT_EQ(info.Cipher, c.Cipher);
        }
        EXPECT_EQ(z.Find(expected[i].Name), i);
        EXPECT_EQ(ReadAll(z, i), expected[i].Data) << z.LastErrorText.toStdString();
        EXPECT_TRUE(z.TestItem(i)) << z.LastErrorText.toStdString();
    }
    z.Discard();

    // Only the rest is skipped: a check that failed above still makes the test fail.
    if (!Have7zz()) GTEST_SKIP() << "7zz is not installed";
    QStringList pw;
    // Only the test run gets the password, as it must decrypt the data. The listing below does
    // without it, because zip encrypts the contents of items but not their names.
    if (!c.Password.isEmpty()) pw << QStringLiteral("-p") + QString::fromUtf8(c.Password);
    const TRun test = Run7zz(QStringList{"t"} + pw + QStringList{archive});
    EXPECT_TRUE(test.Ok) << test.Output.toStdString();
    EXPECT_TRUE(test.Output.contains("Everything is Ok")) << test.Output.toStdString();
    const TRun list = Run7zz({"l", "-slt", archive});
    ASSERT_TRUE(list.Ok) << list.Output.toStdString();
    EXPECT_TRUE(list.Output.contains(QString::fromUtf8(c.SevenZipMethod))) << list.Output.toStdString();
    EXPECT_TRUE(list.Output.contains(QStringLiteral("Path = ") + utf8Name)) << list.Output.toStdString();
    // DOS time has steps of two seconds and could hold only 10:20:30 here. The odd second and the
    // seven decimals show that the finer time was stored and that 7zz finds it.
    EXPECT_TRUE(list.Output.contains("Modified = 2021-06-15 10:20:31.1234567")) << list.Output.toStdString();
    // The letter is the DOS attribute and the rest the Unix mode, so both halves must be in the
    // archive: the first text comes from tool.sh, the second from the read-only item with the long
    // name.
    EXPECT_TRUE(list.Output.contains("Attributes = A -rwxr-xr-x") && list.Output.contains("Attributes = R -r--r--r--")) << list.Output.toStdString();
}

// The first case has an empty password but still names AES256, which shows that the password alone
// decides whether items are encrypted. The labels become part of the test names, so they must be
// unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Ciphers, ZipCipherTest,
                         ::testing::Values(TCipherCase{"None", {}, TZipCipher::AES256, "Method = Deflate"},
                                           TCipherCase{"Pkware", "pa55word", TZipCipher::PkzipClassic, "ZipCrypto"},
                                           TCipherCase{"Aes128", "pa55word", TZipCipher::AES128, "AES-128"},
                                           TCipherCase{"Aes192", "pa55word", TZipCipher::AES192, "AES-192"},
                                           TCipherCase{"Aes256", "pa55word", TZipCipher::AES256, "AES-256"}),
                         [](const auto& info) { return std::string(info.param.Label); });

// A wrong password and a missing one must give different errors, so that a caller knows whether to
// ask for a password or to say that the one given does not fit.
TEST_F(ZipComponentTest, WrongOrMissingPassPhrase_IsReportedAsSuch) {
    struct TCase {
        TZipCipher Cipher;
        QByteArray ReadWith;
        TZipError Expected;
    };
    const TCase cases[] = {
        {TZipCipher::AES256, "wrong", TZipError::WrongPassword},
        {TZipCipher::PkzipClassic, "wrong", TZipError::WrongPassword},
        {TZipCipher::AES128, {}, TZipError::NoPassword},
        {TZipCipher::PkzipClassic, {}, TZipError::NoPassword},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Cipher));
        const QString archive = Path("pw.zip");
        // The cases share one file name, so the archive of the case before is removed first.
        QFile::remove(archive);
        TZipComponent w;
        w.SetPassword("right");
        w.SetCipher(c.Cipher);
        ASSERT_TRUE(w.Open(archive, true));
        ASSERT_TRUE(w.AddBuffer(RandomBytes(5000, 3), "x.bin", kTime, 32, {}));
        ASSERT_TRUE(w.Close());
        TZipComponent r;
        r.SetPassword(c.ReadWith);
        // Opening succeeds without the right password, because the list of items is readable; the
        // password matters only once data is read.
        ASSERT_TRUE(r.Open(archive, false));
        EXPECT_FALSE(r.TestItem(0));
        EXPECT_EQ(r.LastError, c.Expected) << r.LastErrorText.toStdString();
        // The failure leaves the reader usable: the right password can be set on the open archive
        // without opening it again.
        r.SetPassword("right");
        EXPECT_TRUE(r.TestItem(0)) << r.LastErrorText.toStdString();
    }
}

TEST_F(ZipComponentTest, ReplaceAndDelete_ChangeOnlyTheNamedItems) {
    const QString archive = Path("rd.zip");
    MakeArchive(archive);
    {
        TZipComponent z;
        ASSERT_TRUE(z.Open(archive, false));
        // Adding under a name that exists replaces that item, so the count stays at 3. The new
        // time is 20000000 ticks of 100 ns later, which is two seconds.
        ASSERT_TRUE(z.AddBuffer("BRAVO 2", "b.txt", kTime + 20000000, 32, {}));
        EXPECT_EQ(z.Count(), 3);
        // The pattern matches c.txt alone, and the result is the number of items removed. The
        // count drops at once, before Close.
        EXPECT_EQ(z.DeleteItems("c*"), 1);
        EXPECT_EQ(z.Count(), 2);
        EXPECT_EQ(z.Find("c.txt"), -1);
        // Changes the comment of a.txt without giving its data again; the data must still read
        // "alpha" after the rewrite.
        ASSERT_TRUE(z.SetItemComment(0, "first"));
        ASSERT_TRUE(z.Close()) << z.LastErrorText.toStdString();
    }
    TZipComponent z;
    ASSERT_TRUE(z.Open(archive, false));
    ASSERT_EQ(z.Count(), 2);
    TZipItemInfo a, b;
    ASSERT_TRUE(z.Item(0, a));
    ASSERT_TRUE(z.Item(1, b));
    EXPECT_EQ(a.Name, "a.txt");
    EXPECT_EQ(a.Comment, "first");
    EXPECT_EQ(ReadAll(z, 0), "alpha");
    EXPECT_EQ(b.Name, "b.txt");
    EXPECT_EQ(b.Comment, QByteArray());  // the replaced item's old comment is gone
    EXPECT_EQ(b.Time, kTime + 20000000);
    EXPECT_EQ(ReadAll(z, 1), "BRAVO 2");
    EXPECT_EQ(z.DeleteItems("*"), 2);
    // The same component can be opened again after Close, as the next lines do.
    ASSERT_TRUE(z.Close());
    // Every item gone: the archive stays, empty.
    ASSERT_TRUE(z.Open(archive, false)) << z.LastErrorText.toStdString();
    EXPECT_EQ(z.Count(), 0);
}

TEST_F(ZipComponentTest, NewArchiveLeftEmpty_IsWrittenAtClose) {
    const QString archive = Path("new.zip");
    TZipComponent z;
    ASSERT_TRUE(z.Open(archive, true));
    // Opening for creation only prepares the archive; the file appears at Close.
    EXPECT_FALSE(QFile::exists(archive));
    ASSERT_TRUE(z.Close());
    // A zip file without items is just its end record, which is 22 bytes long when it has no
    // comment.
    EXPECT_EQ(QFileInfo(archive).size(), 22);
    ASSERT_TRUE(z.Open(archive, false));
    EXPECT_EQ(z.Count(), 0);
    // A file that is not there is a source error with the system's reason, unlike a file that is
    // there but holds no zip data, which gives NotAnArchive.
    TZipComponent missing;
    EXPECT_FALSE(missing.Open(Path("nothing.zip"), false));
    EXPECT_EQ(missing.LastError, TZipError::SourceFailed);
    EXPECT_EQ(missing.LastOSError, oserr::FileNotFound);
}

// The file can be read but has no zip end record anywhere, so the error must speak of the format
// and not of the file access.
TEST_F(ZipComponentTest, NoArchive_IsNotAnArchive) {
    const QString file = Path("text.zip");
    WriteTestFile(file, QByteArray(3000, 'x'));
    TZipComponent z;
    EXPECT_FALSE(z.Open(file, false));
    EXPECT_EQ(z.LastError, TZipError::NotAnArchive);
}

TEST_F(ZipComponentTest, FailedClose_LeavesTheArchiveAsItWasAndNoWorkingFile) {
    struct TCase {
        const char* Label;
        fileapi::TSeamOp Op;
        int Errno;
        int OsError;
    };
    // The three cases stop Close at different stages: while the working file is filled, when it
    // should take the archive's place, and when it is first opened.
    const TCase cases[] = {
        {"disk full", fileapi::TSeamOp::Write, ENOSPC, oserr::DiskFull},
        {"rename refused", fileapi::TSeamOp::Rename, EACCES, oserr::AccessDenied},
        {"working file refused", fileapi::TSeamOp::Open, EACCES, oserr::AccessDenied},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const QString archive = Path("keep.zip");
        QFile::remove(archive);
        MakeArchive(archive);
        const QByteArray before = ReadTestFile(archive);
        TZipComponent z;
        ASSERT_TRUE(z.Open(archive, false));
        ASSERT_TRUE(z.AddBuffer(RandomBytes(300000, 5), "more.bin", kTime, 32, {}));
        fileapi::TSeamRule rule;
        rule.Op = c.Op;
        // The pattern fits the name of the working file only, so the old archive can still be read
        // while Close copies from it.
        rule.PathPart = QStringLiteral(".$0$");
        rule.Errno = c.Errno;
        rule.Times = -1;
        fileapi::AddTestSeamRule(rule);
        EXPECT_FALSE(z.Close());
        // Cleared before the checks, so that they and the next case run with normal file access.
        fileapi::ClearTestSeam();
        EXPECT_EQ(z.LastError, TZipError::TargetFailed) << z.LastErrorText.toStdString();
        EXPECT_EQ(z.LastOSError, c.OsError) << z.LastErrorText.toStdString();
        // A failed Close also ends the session: the added item is lost, and a caller has to open
        // the archive again to retry.
        EXPECT_FALSE(z.IsOpen());
        EXPECT_EQ(ReadTestFile(archive), before);
        EXPECT_TRUE(WorkingFiles(dir_.path()).isEmpty()) << WorkingFiles(dir_.path()).join(' ').toStdString();
    }
}

// The same promise as with injected faults, this time with a refusal by the file system itself.
TEST_F(ZipComponentTest, FailedClose_InReadOnlyFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const QString folder = Path("ro");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString archive = folder + "/keep.zip";
    MakeArchive(archive);
    const QByteArray before = ReadTestFile(archive);
    TZipComponent z;
    ASSERT_TRUE(z.Open(archive, false));
    ASSERT_TRUE(z.AddBuffer("x", "x.txt", kTime, 32, {}));
    // Without write permission on the folder no working file can be made beside the archive. The
    // permission is given back right after Close, before the checks, because the temporary folder
    // could not be removed otherwise.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    EXPECT_FALSE(z.Close());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(z.LastError, TZipError::TargetFailed);
    EXPECT_EQ(z.LastOSError, oserr::AccessDenied);
    EXPECT_EQ(ReadTestFile(archive), before);
    EXPECT_TRUE(WorkingFiles(folder).isEmpty());
}

TEST_F(ZipComponentTest, ProgressAnsweringFalse_CancelsCloseAndExtraction) {
    const QString archive = Path("cancel.zip");
    MakeArchive(archive);
    const QByteArray before = ReadTestFile(archive);
    TZipComponent z;
    ASSERT_TRUE(z.Open(archive, false));
    // Large enough for Close to report progress at least three times, which the callback below
    // needs.
    ASSERT_TRUE(z.AddBuffer(RandomBytes(2000000, 9), "big.bin", kTime, 32, {}));
    int calls = 0;
    z.SetProgress([&](int64_t done, int64_t total) {
        EXPECT_LE(done, total);
        // Goes on for the first two calls and cancels at the third, where calls becomes 3, so that
        // Close is stopped in the middle of its work and not before it began.
        return ++calls < 3;
    });
    EXPECT_FALSE(z.Close());
    EXPECT_EQ(z.LastError, TZipError::Canceled);
    EXPECT_EQ(ReadTestFile(archive), before);
    EXPECT_TRUE(WorkingFiles(dir_.path()).isEmpty());

    ASSERT_TRUE(z.Open(archive, false));
    // Refuses at the first report, so even the five bytes of a.txt must not appear under their
    // final name.
    z.SetProgress([](int64_t, int64_t) { return false; });
    EXPECT_FALSE(z.ExtractItem(0, Path("out/a.txt"), false));
    EXPECT_EQ(z.LastError, TZipError::Canceled);
    EXPECT_FALSE(QFile::exists(Path("out/a.txt")));
    EXPECT_TRUE(WorkingFiles(Path("out")).isEmpty());
}

// ---- Split volumes.

class ZipSplitTest : public ZipComponentTest {
protected:
    // A 3 MiB incompressible item cut into 1 MiB volumes.
    void MakeSplitSet() {
        // Stored without compression, the 3145728 bytes fill three volumes of 1048576 bytes, and
        // the headers and the small item push the rest into a fourth. That is why four parts are
        // expected.
        data_ = RandomBytes(3 * 1024 * 1024, 11);
        archive_ = Path("set.zip");
        TZipComponent z;
        z.SetCompressionLevel(0);
        ASSERT_TRUE(z.Open(archive_, true));
        ASSERT_TRUE(z.AddBuffer(data_, "big.bin", kTime, 32, "big one"));
        ASSERT_TRUE(z.AddBuffer("small", "small.txt", kTime, 32, {}));
        ASSERT_TRUE(z.Close());
        EXPECT_FALSE(IsSplitZipArchive(archive_));
        QString err;
        // The split works in place: the last volume keeps the archive's own name, so archive_
        // afterwards names the set and no longer the whole archive.
        parts_ = SplitZipArchive(archive_, 1024 * 1024, &err);
        ASSERT_EQ(parts_, 4) << err.toStdString();
    }
    QByteArray data_;
    QString archive_;
    int parts_ = 0;
};

TEST_F(ZipSplitTest, SplitSet_HasPkzipVolumesThatSevenZipAndJoinRead) {
    MakeSplitSet();
    const QStringList names = SplitPartNames(archive_, parts_);
    // The numbered volumes come first and the .zip file last. It holds the end of the archive, so
    // it is the one to open.
    ASSERT_EQ(names, QStringList({Path("set.z01"), Path("set.z02"), Path("set.z03"), archive_}));
    for (int i = 0; i < parts_; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(QFile::exists(names[i]));
        EXPECT_LE(QFileInfo(names[i]).size(), 1024 * 1024);
    }
    // The first volume of a split zip starts with this marker, ahead of the first item.
    EXPECT_EQ(ReadTestFile(names[0]).left(4), bytes({'P', 'K', 7, 8}));
    EXPECT_TRUE(IsSplitZipArchive(archive_));
    EXPECT_TRUE(WorkingFiles(dir_.path()).isEmpty());

    // The set opens directly, joined on the way.
    {
        TZipComponent z;
        ASSERT_TRUE(z.Open(archive_, false)) << z.LastErrorText.toStdString();
        ASSERT_EQ(z.Count(), 2);
        EXPECT_EQ(ReadAll(z, 0), data_);
        EXPECT_EQ(ReadAll(z, 1), "small");
        // A split set can be read but not changed, so adding to it fails.
        EXPECT_FALSE(z.AddBuffer("x", "x", kTime, 32, {}));
    }
    // Checked after the block, because the component must be gone before its joined working copy
    // can be expected to be gone too.
    EXPECT_TRUE(WorkingFiles(dir_.path()).isEmpty());

    // Joined in a folder of its own, so the volumes stay untouched for the comparison below. No
    // callback for missing parts is given, as all of them are in place.
    const QString joined = Path("joined/joined.zip");
    ASSERT_TRUE(QDir().mkpath(Path("joined")));
    QString err;
    ASSERT_TRUE(JoinSplitZipArchive(archive_, joined, {}, &err)) << err.toStdString();
    EXPECT_FALSE(IsSplitZipArchive(joined));
    {
        TZipComponent z;
        ASSERT_TRUE(z.Open(joined, false)) << z.LastErrorText.toStdString();
        ASSERT_EQ(z.Count(), 2);
        EXPECT_EQ(ReadAll(z, 0), data_);
        TZipItemInfo info;
        ASSERT_TRUE(z.Item(0, info));
        EXPECT_EQ(info.Comment, "big one");
    }
    // Cut again, the joined archive gives the same volumes.
    const QString again = Path("joined/set.zip");
    ASSERT_TRUE(QFile::copy(joined, again));
    ASSERT_EQ(SplitZipArchive(again, 1024 * 1024, &err), parts_) << err.toStdString();
    const QStringList againNames = SplitPartNames(again, parts_);
    // Byte for byte the same volumes show that joining loses nothing and that splitting depends
    // only on the archive and the volume size.
    for (int i = 0; i < parts_; ++i) EXPECT_EQ(ReadTestFile(againNames[i]), ReadTestFile(names[i])) << i;

    if (!Have7zz()) GTEST_SKIP() << "7zz is not installed";
    // 7zz gets only the .zip volume and has to find the others by their names.
    const TRun test = Run7zz({"t", archive_});
    EXPECT_TRUE(test.Ok) << test.Output.toStdString();
    EXPECT_TRUE(test.Output.contains("Everything is Ok")) << test.Output.toStdString();
    EXPECT_TRUE(test.Output.contains("Volumes = 4")) << test.Output.toStdString();
    const QString out = Path("x");
    const TRun extract = Run7zz({"x", "-o" + out, archive_});
    EXPECT_TRUE(extract.Ok) << extract.Output.toStdString();
    EXPECT_EQ(ReadTestFile(out + "/big.bin"), data_);
    EXPECT_EQ(ReadTestFile(out + "/small.txt"), "small");
    const TRun joinedTest = Run7zz({"t", joined});
    EXPECT_TRUE(joinedTest.Ok) << joinedTest.Output.toStdString();
}

TEST_F(ZipSplitTest, SmallArchive_StaysOnePart) {
    const QString archive = Path("small.zip");
    MakeArchive(archive);
    const QByteArray before = ReadTestFile(archive);
    // An archive that fits into one volume counts as one part and is left as it is: no marker is
    // put in front and no numbered file is made.
    EXPECT_EQ(SplitZipArchive(archive, 1024 * 1024), 1);
    EXPECT_EQ(ReadTestFile(archive), before);
    EXPECT_FALSE(QFile::exists(Path("small.z01")));
    QString err;
    // Joining refuses an archive that was never split and makes no copy of it.
    EXPECT_FALSE(JoinSplitZipArchive(archive, Path("j.zip"), {}, &err));
    EXPECT_FALSE(QFile::exists(Path("j.zip")));
}

TEST_F(ZipSplitTest, MissingPart_IsAskedForAndAnEmptyAnswerFails) {
    MakeSplitSet();
    const QString elsewhere = Path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Moved and renamed, so the part can be found only through the callback's answer.
    ASSERT_TRUE(QFile::rename(Path("set.z02"), elsewhere + "/moved.z02"));

    std::vector<std::pair<int, QString>> asked;
    {
        TZipComponent z;
        // The callback gets the part number, counted from 1, and the path where the part was
        // expected. It is asked once for the one missing part, and the path it returns is read
        // instead.
        ASSERT_TRUE(z.Open(archive_, false, [&](int part, const QString& expected) {
            asked.emplace_back(part, expected);
            return elsewhere + "/moved.z02";
        })) << z.LastErrorText.toStdString();
        EXPECT_EQ(ReadAll(z, 0), data_);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, 2);
    EXPECT_EQ(asked[0].second, Path("set.z02"));

    TZipComponent z;
    // An empty answer means that the part cannot be had. Opening then fails, and the component
    // stays closed.
    EXPECT_FALSE(z.Open(archive_, false, [](int, const QString&) { return QString(); }));
    EXPECT_EQ(z.LastError, TZipError::NotAnArchive);
    EXPECT_FALSE(z.IsOpen());
    QString err;
    // Without a callback nobody can be asked, so joining fails, names the missing volume in the
    // message and leaves no partial result.
    EXPECT_FALSE(JoinSplitZipArchive(archive_, Path("j.zip"), {}, &err));
    EXPECT_TRUE(err.contains("set.z02")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("j.zip")));
    EXPECT_TRUE(WorkingFiles(dir_.path()).isEmpty());
}

TEST_F(ZipSplitTest, FailedSplit_ChangesNothing) {
    const QString archive = Path("fail.zip");
    {
        TZipComponent z;
        z.SetCompressionLevel(0);
        ASSERT_TRUE(z.Open(archive, true));
        // 300000 stored bytes plus headers need four volumes of at most 100000 bytes, so a third
        // numbered volume is certain to be written and the rule below takes effect.
        ASSERT_TRUE(z.AddBuffer(RandomBytes(300000, 2), "b.bin", kTime, 32, {}));
        ASSERT_TRUE(z.Close());
    }
    const QByteArray before = ReadTestFile(archive);
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::Write;
    // The fault hits the third volume, when the split already has output for the first two. That
    // output must be removed again.
    rule.PathPart = QStringLiteral("fail.z03");
    rule.Errno = ENOSPC;
    fileapi::AddTestSeamRule(rule);
    QString err;
    EXPECT_EQ(SplitZipArchive(archive, 100000, &err), -1);
    EXPECT_FALSE(err.isEmpty());
    EXPECT_EQ(ReadTestFile(archive), before);
    // No finished or partial volume may remain beside the archive.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList({"fail.zip"}));
}

// ---- Names and extraction.

TEST(SafeItemPathTest, RefusesNamesThatLeaveTheFolder) {
    struct TCase {
        QString Name;
        QString Expected;
    };
    // An empty result means that the name is refused. Dots are harmless as part of a longer name,
    // as in "..a", but a component of just "." or ".." is refused and not resolved, even where the
    // path would stay inside. Empty components and a zero character are refused as well, and a
    // backslash cannot be used to hide "..".
    const TCase cases[] = {
        {"a.txt", "/t/a.txt"},
        {"sub/a.txt", "/t/sub/a.txt"},
        {"sub/", "/t/sub"},
        {"..a/b..", "/t/..a/b.."},
        {"/etc/passwd", ""},
        {"../x", ""},
        {"a/../../x", ""},
        {"a/./x", ""},
        {".", ""},
        {"a//b", ""},
        {"", ""},
        {"a\\..\\x", ""},
        {QString("a") + QChar(0) + "b", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(SafeItemPath("/t", c.Name), c.Expected) << c.Name.toStdString();
    // A slash at the end of the folder is not doubled in the result.
    EXPECT_EQ(SafeItemPath("/t/", "a"), "/t/a");
}

TEST_F(ZipComponentTest, ExtractItem_GivesDataTimeModeAndReplacesOnlyWhenAsked) {
    const QString archive = Path("x.zip");
    const QString exec = Path("tool.sh");
    WriteTestFile(exec, "#!/bin/sh\n");
    // The source is executable for its owner only, yet 0755 is expected after extraction: the
    // archive carries the fact that the file is executable, not its exact permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(exec).constData(), 0700), 0);
    {
        TZipComponent z;
        ASSERT_TRUE(z.Open(archive, true));
        ASSERT_TRUE(z.AddBuffer("data", "d/a.txt", kTime, 32, {}));
        ASSERT_TRUE(z.AddFile(exec, "tool.sh", 0, -1, kTime, 32, {}));
        ASSERT_TRUE(z.AddBuffer({}, "emptydir/", kTime, 16, {}));
        ASSERT_TRUE(z.Close());
    }
    TZipComponent z;
    ASSERT_TRUE(z.Open(archive, false));
    const QString out = Path("out");
    const QString a = SafeItemPath(out, "d/a.txt");
    // Neither "out" nor "out/d" exists yet; extraction makes the missing folders.
    ASSERT_TRUE(z.ExtractItem(0, a, false)) << z.LastErrorText.toStdString();
    EXPECT_EQ(ReadTestFile(a), "data");
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(int64_t(st.st_mtim.tv_sec), (kTime - kUnixEpoch) / 10000000);
    // The ticks are 100 ns each: the remainder 1234567 times 100 is 123456700 ns. The line above
    // gives the whole seconds, 1623752431.
    EXPECT_EQ(int64_t(st.st_mtim.tv_nsec), (kTime % 10000000) * 100);

    ASSERT_TRUE(z.ExtractItem(1, SafeItemPath(out, "tool.sh"), false));
    ASSERT_EQ(::stat(QFile::encodeName(out + "/tool.sh").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The item of a folder makes the folder itself, even though nothing lies in it.
    ASSERT_TRUE(z.ExtractItem(2, SafeItemPath(out, "emptydir/"), false));
    EXPECT_TRUE(QFileInfo(out + "/emptydir").isDir());

    WriteTestFile(a, "mine");
    // Without permission to replace, the existing file must keep its content and the call must
    // fail, not pass over it silently.
    EXPECT_FALSE(z.ExtractItem(0, a, false));
    EXPECT_EQ(z.LastError, TZipError::TargetFailed);
    EXPECT_EQ(ReadTestFile(a), "mine");
    ASSERT_TRUE(z.ExtractItem(0, a, true));
    EXPECT_EQ(ReadTestFile(a), "data");
    EXPECT_TRUE(WorkingFiles(out + "/d").isEmpty());
}

// SafeItemPath judges only the text of a name, so a link that already lies in the target folder
// has to be noticed by ExtractItem. Here one link leads to a folder outside and one to a file
// there.
TEST_F(ZipComponentTest, ExtractItem_NeverFollowsAPlantedSymbolicLink) {
    const QString archive = Path("x.zip");
    {
        TZipComponent z;
        ASSERT_TRUE(z.Open(archive, true));
        ASSERT_TRUE(z.AddBuffer("payload", "x", kTime, 32, {}));
        ASSERT_TRUE(z.Close());
    }
    const QString outside = Path("outside");
    const QString target = Path("target");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(target));
    WriteTestFile(outside + "/victim", "untouched");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(target + "/link").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/victim").constData(),
                        QFile::encodeName(target + "/filelink").constData()),
              0);

    TZipComponent z;
    ASSERT_TRUE(z.Open(archive, false));
    // A link as the target's folder, or as a folder still to be made below it: refused.
    for (const char* name : {"link/x", "link/sub/x"}) {
        SCOPED_TRACE(name);
        // Permission to replace is given on purpose: it covers the target itself, not a link on
        // the way to it.
        EXPECT_FALSE(z.ExtractItem(0, SafeItemPath(target, name), true));
        EXPECT_EQ(z.LastError, TZipError::TargetFailed);
    }
    EXPECT_FALSE(QFile::exists(outside + "/x"));
    EXPECT_FALSE(QFile::exists(outside + "/sub"));
    // Below a run's side the platform refuses a link anywhere in the path.
    {
        const sides::TSideScope side(target);
        EXPECT_FALSE(z.ExtractItem(0, SafeItemPath(target, "link/x"), true));
    }
    // A link as the target itself: kept without ReplaceExisting, replaced (not followed) with it.
    EXPECT_FALSE(z.ExtractItem(0, target + "/filelink", false));
    EXPECT_TRUE(QFileInfo(target + "/filelink").isSymLink());
    // The link gives way to a regular file. Writing through it instead would have changed the file
    // it points to.
    ASSERT_TRUE(z.ExtractItem(0, target + "/filelink", true)) << z.LastErrorText.toStdString();
    EXPECT_FALSE(QFileInfo(target + "/filelink").isSymLink());
    EXPECT_EQ(ReadTestFile(target + "/filelink"), "payload");

    EXPECT_TRUE(QFileInfo(target + "/link").isSymLink());
    EXPECT_EQ(ReadTestFile(outside + "/victim"), "untouched");
    // Lists folders too, so a "sub" made through the link would show up here.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"victim"}));
    EXPECT_TRUE(WorkingFiles(target).isEmpty());
    EXPECT_TRUE(WorkingFiles(outside).isEmpty());
}

// An item whose headers declare 1,024 bytes but whose data unpacks to 8 MiB: reading gives no
// byte beyond the declared size and fails with the reason; extracting leaves nothing of it. An item
// that keeps its word beside it unpacks as ever.
TEST_F(ZipComponentTest, AnItemHoldingMoreThanItDeclares_FailsAtItsDeclaredSize) {
    const QString archive = Path(QStringLiteral("bomb.zip"));
    {
        TZipComponent z;
        ASSERT_TRUE(z.Open(archive, true)) << z.LastErrorText.toStdString();
        // 8388608 equal bytes shrink by a factor of up to about a thousand, which keeps the
        // archive far below the 64 KiB checked next.
        ASSERT_TRUE(z.AddBuffer(QByteArray(8 << 20, 'x'), QStringLiteral("bomb.bin"), kTime, 32, {}));
        ASSERT_TRUE(z.AddBuffer("honest", QStringLiteral("ok.txt"), kTime, 32, {}));
        ASSERT_TRUE(z.Close()) << z.LastErrorText.toStdString();
    }
    ASSERT_LT(QFileInfo(archive).size(), 64 * 1024) << "a small archive";
    // Only the declared size is changed; the packed data still holds the full 8 MiB. This has to
    // happen between Close and the next Open.
    ASSERT_TRUE(UnderstateItemSize(archive, "bomb.bin", 1024));

    TZipComponent z;
    ASSERT_TRUE(z.Open(archive, false)) << z.LastErrorText.toStdString();
    const int bomb = z.Find(QStringLiteral("bomb.bin"));
    const int ok = z.Find(QStringLiteral("ok.txt"));
    ASSERT_GE(bomb, 0);
    ASSERT_GE(ok, 0);
    TZipItemInfo info;
    ASSERT_TRUE(z.Item(bomb, info));
    ASSERT_EQ(info.Size, 1024);

    int64_t given = 0;
    // Counts what is handed over and never cancels, so the failure has to come from the reader
    // itself.
    EXPECT_FALSE(z.ReadItem(bomb, [&](const char*, int64_t n) {
        given += n;
        return true;
    }));
    // An upper bound, because the reader may stop before it has handed over all the declared
    // bytes.
    EXPECT_LE(given, 1024);
    EXPECT_TRUE(z.LastErrorText.contains(QStringLiteral("more than the 1024 bytes it declares")))
        << z.LastErrorText.toStdString();
    EXPECT_FALSE(z.TestItem(bomb));

    const QString out = Path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    EXPECT_FALSE(z.ExtractItem(bomb, out + QStringLiteral("/bomb.bin"), true));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/bomb.bin")));
    // Any name counts here, so a partial file under a working name would be noticed too.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    // The failed item does not spoil the open archive: its neighbour still extracts through the
    // same component.
    ASSERT_TRUE(z.ExtractItem(ok, out + QStringLiteral("/ok.txt"), true)) << z.LastErrorText.toStdString();
    EXPECT_EQ(ReadTestFile(out + QStringLiteral("/ok.txt")), QByteArray("honest"));
    z.Discard();
}

}  // namespace
