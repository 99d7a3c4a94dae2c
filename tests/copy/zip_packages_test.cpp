/*
 * Packs files from a temporary folder through TdmZIPPackages and reads the result back with
 * TZipComponent, so the writer is judged by what ends up in the archive. A partial add runs from a
 * prepared slice record through AddFile, which picks the slices to store and updates the record,
 * to CloseArchive, which returns or throws. The extraction tests go the other way: TZipComponent
 * writes the archive and TdmZIPPackages unpacks it. Failing or changing sources are staged with
 * rules in fileapi's test seam, which the fixture clears after each test.
 */
#include "copy/zip_packages.h"
#include "zip_test_support.h"

#include "copy/partial_update_state.h"
#include "foundation/generic_texts.h"
#include "foundation/md5_utils.h"
#include "foundation/paged_array.h"
#include "platform/file_api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace zip_packages_test {

namespace {

// Seconds on top of kUnixEpoch, scaled to ten million ticks a second. The LL suffixes keep the
// product, about 1.6e16, in 64 bits.
constexpr TFileTime kTime = kUnixEpoch + 1623752431LL * 10000000LL;

class ZipPackagesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // Clearing here also covers a test that a failed ASSERT left early, before its own call to
    // ClearTestSeam.
    void TearDown() override { fileapi::ClearTestSeam(); }
    QString Path(const QString& name) const { return dir_.path() + u'/' + name; }
    // Creates the parent folder first, so a nested path works. A failed ASSERT ends just this
    // helper, and the calling test goes on.
    void Write(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Names in the top level of the temporary folder that contain ".$0". Hidden files are listed
    // as well, since a leftover would otherwise escape the check. An empty list means that closing
    // or discarding cleaned up.
    QStringList WorkingFiles() const {
        QStringList found;
        for (const QString& n : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden))
            if (n.contains(QLatin1String(".$0"))) found << n;
        return found;
    }
    // A record whose stored version is Old, sliced by 2,048 bytes.
    static void PrepareRecord(TPartialUpdateLogic& pud, const QByteArray& old) {
        // The slice size has to agree with the 2048 used for the digests below, otherwise AddFile
        // would compare digests of different stretches of the file.
        pud.SliceSize = 2048;
        pud.ChecksumsActive = true;
        pud.CompareSlices = true;
        // These values travel into the comment of the first stored part, where the tests look for
        // them again.
        pud.SeqID = 8812;
        pud.SeqNum = 3;
        pud.DependsOnSeqNum = 2;
        pud.DependsOnPathName = QStringLiteral("data.bin.i8812.n2.k0");
        pud.SrcMD5 = std::make_unique<TDBByteArray>();
        pud.DstMD5 = std::make_unique<TDBByteArray>();
        // The digests lie back to back, 16 bytes for each slice. An old version of 20,480 bytes
        // has 10 slices and so 160 bytes of digests, with slice 7 at byte 112.
        const int64_t slices = CalcMD5SliceCount(old.size(), 2048);
        pud.DstMD5->SetLength(slices * 16);
        for (int64_t i = 0; i < slices; ++i) {
            // The last slice may be short, and taking the smaller value keeps CalcMD5 from reading
            // past the end of old.
            const int64_t len = std::min<int64_t>(2048, old.size() - i * 2048);
            CalcMD5(old.constData() + i * 2048, len, pud.DstMD5->AccessData(i * 16, 16));
        }
        // Marks the digests as usable. A test for a file without a stored version has to turn this
        // off again after calling this helper.
        pud.DstMD5Valid = true;
    }
    QTemporaryDir dir_;
};

// ---- Slice-information comments

struct TCommentCase {
    // Raw bytes as they stand in the archive, so a name outside ASCII is written as UTF-8 escapes.
    const char* Comment;
    int64_t SliceSize;
    int32_t SeqNum, DepSeqNum, SeqID;
    const char* DependsOn;
    // Makes the parser leave out the predecessor: the same comment then yields -1 and no name
    // instead of 2 and "v2.bin".
    bool SkipDependency;
};

class SliceCommentTest : public ::testing::TestWithParam<TCommentCase> {};

TEST_P(SliceCommentTest, ReadsAsWritten) {
    const TCommentCase& c = GetParam();
    // Start values that differ from the usual results show what the parser writes. For a text
    // without slice information the 77 must survive, while 99 must become -1 and "old" must be
    // emptied.
    int64_t slice = 77;
    int32_t seqNum = 0, depSeqNum = 99, seqId = 0;
    QString dependsOn = QStringLiteral("old");
    ParseSliceInfoComment(QByteArray(c.Comment), slice, seqNum, depSeqNum, seqId, dependsOn, c.SkipDependency);
    EXPECT_EQ(slice, c.SliceSize);
    EXPECT_EQ(seqNum, c.SeqNum);
    EXPECT_EQ(depSeqNum, c.DepSeqNum);
    EXPECT_EQ(seqId, c.SeqID);
    EXPECT_EQ(dependsOn, QString::fromUtf8(c.DependsOn));
}

// The cases pin down the fallbacks. Slice sizes of 100, 300 and "abc" all become 512, while 1000
// is kept although it is no power of two. An absent DepSeqNum gives -1, but one that is present
// and not a number gives 0. A depends-on name loses its folders, here at backslashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliceCommentTest,
    ::testing::Values(
        TCommentCase{"SliceSize: 1000", 1000, 0, -1, 0, "", false},
        TCommentCase{"SliceSize: 100", 512, 0, -1, 0, "", false},
        TCommentCase{"SliceSize: abc", 512, 0, -1, 0, "", false},
        TCommentCase{"no comment of ours", 77, 0, -1, 0, "", false},
        TCommentCase{"", 77, 0, -1, 0, "", false},
        TCommentCase{"SliceSize: 4096, SeqID: 8812, SeqNum: 3, DepSeqNum: 2, DependsOn: v2.bin", 4096, 3, 2, 8812,
                     "v2.bin", false},
        TCommentCase{"SliceSize: 4096, SeqID: 8812, SeqNum: 3, DepSeqNum: 2, DependsOn: v2.bin", 4096, 3, -1, 8812, "",
                     true},
        TCommentCase{"SliceSize: 2048, SeqID: 5, SeqNum: 1", 2048, 1, -1, 5, "", false},
        TCommentCase{"SliceSize: 2048, SeqID: 5, SeqNum: 7, DependsOn: \\folder\\sub\\v6.bin", 2048, 7, -1, 5,
                     "v6.bin", false},
        TCommentCase{"SliceSize: 2048, SeqID: 5, SeqNum: 7, DependsOn: n\xc3\xa4me.bin", 2048, 7, -1, 5,
                     "n\xc3\xa4me.bin", false},
        TCommentCase{"SliceSize: 300, SeqID: x, SeqNum: y, DepSeqNum: z", 512, 0, 0, 0, "", false}));

TEST(SliceComment, WrittenCommentReadsBack) {
    // The expected text is the same one the parser cases above read, so writer and parser are held
    // to one format. Changing the field order or the separators on one side breaks one of the two
    // tests.
    const QByteArray c = BuildSliceInfoComment(4096, 8812, 3, 2, QStringLiteral("v2.bin"));
    EXPECT_EQ(c, QByteArray("SliceSize: 4096, SeqID: 8812, SeqNum: 3, DepSeqNum: 2, DependsOn: v2.bin"));
    // A predecessor of -1 and an empty name leave both dependency fields out, instead of writing
    // them with placeholder values.
    EXPECT_EQ(BuildSliceInfoComment(2048, 1, 0, -1, QString()), QByteArray("SliceSize: 2048, SeqID: 1, SeqNum: 0"));
}

// A well-formed negative number is treated more strictly than "x", which the cases above expect to
// be read as 0. Callers have to be ready for the exception.
TEST(SliceComment, NegativeSequenceIdentifierIsARangeError) {
    int64_t slice = 0;
    int32_t a = 0, b = 0, id = 0;
    QString dep;
    EXPECT_THROW(ParseSliceInfoComment("SliceSize: 2048, SeqID: -4, SeqNum: 1", slice, a, b, id, dep, false),
                 ERangeError);
}

// ---- Partial adds

TEST_F(ZipPackagesTest, UnchangedPartialAdd_StoresTheFirstSliceAndTheDigest) {
    // Five full slices and a tail of 100 bytes, 10,340 in all. The record is built from the same
    // bytes, so no slice differs.
    const QByteArray data = RandomBytes(5 * 2048 + 100, 1);
    const QString src = Path("data.bin");
    Write(src, data);
    TPartialUpdateLogic pud;
    PrepareRecord(pud, data);
    const QString archive = Path("pack.zip");
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    // Starts as true to show that AddFile itself writes the value.
    bool incomplete = true;
    ASSERT_TRUE(z.AddFile(src, QString(), false, false, false, pud, FileTimeOf(src), data.size(), data.size(), 0,
                          &incomplete, 0))
        << z.LastErrorMsg.toStdString();
    EXPECT_FALSE(incomplete);
    z.CloseArchive(true, true);
    EXPECT_EQ(pud.DependsOnSeqNum, 2) << "slices were skipped: the version still depends on its predecessor";

    TZipComponent r;
    ASSERT_TRUE(r.Open(archive, false));
    // One part and the digest. Although nothing changed, slice 0 is stored, and its entry carries
    // the slice information that ties this version to its predecessor.
    ASSERT_EQ(r.Count(), 2);
    const int part = r.Find(QStringLiteral("data.bin_offs_0.part"));
    const int md5 = r.Find(QStringLiteral("MD5.TXT"));
    ASSERT_GE(part, 0);
    ASSERT_GE(md5, 0);
    TZipItemInfo info;
    ASSERT_TRUE(r.Item(part, info));
    EXPECT_EQ(info.Comment, QByteArray("SliceSize: 2048, SeqID: 8812, SeqNum: 3, DepSeqNum: 2, DependsOn: ") +
                                QByteArray("data.bin.i8812.n2.k0"));
    // The mask compares the low six attribute bits and leaves the higher ones open.
    EXPECT_EQ(info.Attributes & 0x3F, 32u);
    // Just the 2,048 bytes of slice 0, although the source has 10,340.
    EXPECT_EQ(ReadAll(r, part), data.left(2048));
    const QByteArray hex = ReadAll(r, md5);
    EXPECT_EQ(hex.size(), 32);
    EXPECT_EQ(hex, hex.toUpper());
    // The digest in MD5.TXT covers the whole source, not just the slice in the package, so a file
    // rebuilt from several versions can be checked against it.
    uint8_t digest[16];
    CalcMD5(data.constData(), data.size(), digest);
    EXPECT_EQ(hex, MD5ArrayToHex(QByteArray(reinterpret_cast<const char*>(digest), 16)));
    r.Discard();
    EXPECT_TRUE(WorkingFiles().isEmpty());

    // A fresh object has to recognize the parts from the archive alone, without the record that
    // produced them.
    TdmZIPPackages again;
    ASSERT_TRUE(again.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    EXPECT_TRUE(again.ArchiveContainsParts());
    again.CloseArchive(false, false);
}

// Slices 2 and 3 differ throughout and slice 7 in its first ten bytes. The neighbours 2 and 3
// merge into one part at 2 * 2048 = 4096, while slice 7 becomes a part of its own at 7 * 2048 =
// 14336. Slice 0 is unchanged and is not stored this time, since other parts are there to carry
// the slice information.
TEST_F(ZipPackagesTest, PartialAddWithTwoChangedRuns_StoresTwoPartsAtTheirOffsets) {
    const QByteArray old = RandomBytes(10 * 2048, 2);
    QByteArray now = old;
    // XOR with a value other than 0 is sure to change the byte, which writing a random one would
    // not be.
    for (int i = 2 * 2048; i < 4 * 2048; ++i) now[i] = char(now[i] ^ 0x5A);
    for (int i = 7 * 2048; i < 7 * 2048 + 10; ++i) now[i] = char(now[i] ^ 0x33);
    const QString src = Path("data.bin");
    Write(src, now);
    TPartialUpdateLogic pud;
    PrepareRecord(pud, old);
    const QString archive = Path("pack.zip");
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(archive, QStringLiteral("pp-two-runs"), caAES_256, nullptr));
    // The size of the new version comes first, then that of the stored one. Both are 20,480 here,
    // so the changes have to be found by digest and not by length.
    ASSERT_TRUE(z.AddFile(src, QString(), false, false, false, pud, FileTimeOf(src), now.size(), old.size(), 0,
                          nullptr, 0))
        << z.LastErrorMsg.toStdString();
    z.CloseArchive(true, true);
    // Slices are counted, not parts: 3 of the 10 went into two parts.
    EXPECT_EQ(pud.SlicesTransferred, 3);
    EXPECT_EQ(pud.SlicesSkipped, 7);

    TZipComponent r;
    r.SetPassword("pp-two-runs");
    ASSERT_TRUE(r.Open(archive, false));
    EXPECT_EQ(r.Count(), 3);
    const int a = r.Find(QStringLiteral("data.bin_offs_4096.part"));
    const int b = r.Find(QStringLiteral("data.bin_offs_14336.part"));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(ReadAll(r, a), now.mid(4096, 4096));
    // The whole slice is stored, although just ten of its bytes differ.
    EXPECT_EQ(ReadAll(r, b), now.mid(14336, 2048));
    TZipItemInfo ia, ib;
    ASSERT_TRUE(r.Item(a, ia));
    ASSERT_TRUE(r.Item(b, ib));
    EXPECT_TRUE(ia.Comment.startsWith("SliceSize: 2048, SeqID: 8812, SeqNum: 3"));
    EXPECT_TRUE(ib.Comment.isEmpty()) << "only the first part carries the slice information";
    EXPECT_GE(r.Find(QStringLiteral("MD5.TXT")), 0);
    r.Discard();
}

TEST_F(ZipPackagesTest, NewFileWithoutStoredVersion_IsACompleteUpload) {
    const QByteArray data = RandomBytes(3 * 2048 + 5, 3);
    const QString src = Path("data.bin");
    Write(src, data);
    TPartialUpdateLogic pud;
    PrepareRecord(pud, QByteArray());
    // PrepareRecord has just set this to true, so the order matters. Without valid digests there
    // is nothing to compare with, and the file has to go in whole.
    pud.DstMD5Valid = false;
    // A kind that the add must replace, so that kindInitialUpload below cannot be a leftover.
    pud.CheckpointKind = kindDaily;
    const QString archive = Path("pack.zip");
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    ASSERT_TRUE(z.AddFile(src, QString(), false, false, false, pud, FileTimeOf(src), data.size(), 0, 0, nullptr, 0))
        << z.LastErrorMsg.toStdString();
    z.CloseArchive(true, true);
    EXPECT_EQ(pud.CheckpointKind, kindInitialUpload);
    // The record came with predecessor 2 and its name. Both must be gone, because a complete
    // upload can be restored without an earlier version.
    EXPECT_EQ(pud.DependsOnSeqNum, -1);
    EXPECT_TRUE(pud.DependsOnPathName.isEmpty());
    TZipComponent r;
    ASSERT_TRUE(r.Open(archive, false));
    const int part = r.Find(QStringLiteral("data.bin_offs_0.part"));
    ASSERT_GE(part, 0);
    // A single part at offset 0 holds all 6,149 bytes, the short last slice included.
    EXPECT_EQ(ReadAll(r, part), data);
    r.Discard();
}

// ---- Whole adds

TEST_F(ZipPackagesTest, WholeAddWithAes256_ReadsBackWithSevenZip) {
    const QByteArray data = RandomBytes(40000, 4);
    const QString src = Path("whole.bin");
    Write(src, data);
    Write(Path("empty.txt"), QByteArray());
    const QString archive = Path("aes.zip");
    TdmZIPPackages z;
    // Left as constructed: without a prepared record the file is stored whole under its own name,
    // not as a ".part".
    TPartialUpdateLogic pud;
    ASSERT_TRUE(z.OpenArchive(archive, QStringLiteral("pp-aes-256"), caAES_256, nullptr));
    ASSERT_TRUE(z.AddFile(src, QString(), false, false, false, pud, 0, data.size(), -1, 0, nullptr, 0))
        << z.LastErrorMsg.toStdString();
    ASSERT_TRUE(z.AddFile(Path("empty.txt"), QString(), false, false, false, pud, 0, 0, -1, 0, nullptr, 0));
    z.CloseArchive(true, true);
    EXPECT_TRUE(WorkingFiles().isEmpty());

    TZipComponent r;
    // The reader is given no pass phrase. ZIP encryption covers the contents of the entries, so
    // names, cipher and the encrypted flag can be read without it.
    ASSERT_TRUE(r.Open(archive, false));
    TZipItemInfo info;
    ASSERT_TRUE(r.Item(r.Find(QStringLiteral("whole.bin")), info));
    EXPECT_TRUE(info.Encrypted);
    EXPECT_EQ(info.Cipher, TZipCipher::AES256);
    ASSERT_TRUE(r.Item(r.Find(QStringLiteral("empty.txt")), info));
    EXPECT_FALSE(info.Encrypted) << "a file of length 0 is stored without pass phrase";
    r.Discard();

    // Comes after the checks with our own reader, so those still count on a machine without 7zz.
    // GTEST_SKIP leaves the test at this point.
    if (!Have7zz()) GTEST_SKIP() << "7zz is not installed";
    // The first p belongs to the switch of 7-Zip, and the rest is the pass phrase given to
    // OpenArchive.
    const TRun test = Run7zz({"t", "-ppp-aes-256", archive});
    EXPECT_TRUE(test.Ok) << test.Output.toStdString();
    const TRun list = Run7zz({"l", "-slt", archive});
    ASSERT_TRUE(list.Ok) << list.Output.toStdString();
    EXPECT_TRUE(list.Output.contains(QStringLiteral("AES-256"))) << list.Output.toStdString();
}

// A colon is stored as character 247 and backslashes become slashes, so "C:\data" goes in as C,
// character 247 and "/data". MyFileExtract turns the character back into a colon when it builds
// the target path below the base folder.
TEST_F(ZipPackagesTest, StoredPathWithDriveLetter_KeepsTheCharacter247AndComesBackWithItsColon) {
    const QString src = Path("x.txt");
    Write(src, "drive");
    const QString archive = Path("drive.zip");
    TdmZIPPackages z;
    TPartialUpdateLogic pud;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    ASSERT_TRUE(z.AddFile(src, QStringLiteral("C:\\data\\x.txt"), false, false, true, pud, 0, 5, -1, 0, nullptr, 0));
    z.CloseArchive(true, true);
    TZipComponent r;
    ASSERT_TRUE(r.Open(archive, false));
    EXPECT_GE(r.Find(QString(u'C') + QChar(247) + QStringLiteral("/data/x.txt")), 0);
    r.Discard();
    // Called after CloseArchive: the mapping works on the name alone and needs no open archive.
    EXPECT_EQ(z.MyFileExtract(QString(u'C') + QChar(247) + QStringLiteral("/data/x.txt"), false, Path("base"), true),
              Path("base") + QStringLiteral("/C:/data/x.txt"));
}

TEST_F(ZipPackagesTest, OnlyIfNewer_SkipsAnOlderSourceAndStillSucceeds) {
    const QString src = Path("n.txt");
    Write(src, "one");
    const QString archive = Path("newer.zip");
    TdmZIPPackages z;
    TPartialUpdateLogic pud;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    ASSERT_TRUE(z.AddFile(src, QString(), false, false, false, pud, 0, 3, -1, 0, nullptr, 0));
    z.CloseArchive(true, true);
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    // The source has not changed since the first add and so is not newer than its entry. That is
    // no error: AddFile still returns true and the close after it must not throw.
    EXPECT_TRUE(z.AddFile(src, QString(), false, true, false, pud, 0, 3, -1, 0, nullptr, 0));
    z.CloseArchive(true, true);
}

TEST_F(ZipPackagesTest, LockedAndMissingSources_AreCountedAndReportedOnClose) {
    const QString locked1 = Path("locked1.txt"), locked2 = Path("locked2.txt"), good = Path("good.txt");
    Write(locked1, "a");
    Write(locked2, "b");
    Write(good, "good");
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::Open;
    // Matches both locked files and leaves good.txt alone.
    rule.PathPart = QStringLiteral("locked");
    rule.Errno = EACCES;
    // One rule has to fail the opens of both files, so it must not be used up by the first.
    rule.Times = -1;
    fileapi::AddTestSeamRule(rule);

    const QString archive = Path("pack.zip");
    TdmZIPPackages z;
    TPartialUpdateLogic pud;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    EXPECT_FALSE(z.AddFile(locked1, QString(), true, false, false, pud, 0, 1, -1, 0, nullptr, 0));
    EXPECT_EQ(z.LockedSourceFiles, 1);
    EXPECT_EQ(z.TotalSourceFileErrors, 1);
    EXPECT_EQ(z.MissingSourceFiles, 0);
    EXPECT_TRUE(z.SourceFileSpecificErrorOccurred);
    // EACCES from the seam shows up as Windows error 5, access denied. Callers see Windows codes
    // on this path whatever the platform reported.
    EXPECT_EQ(z.LastWin32Error, 5);
    EXPECT_FALSE(z.AddFile(locked2, QString(), true, false, false, pud, 0, 1, -1, 0, nullptr, 0));
    EXPECT_EQ(z.LockedSourceFiles, 1) << "the counters describe the last add";
    // Unlike the counters, this list grows from add to add, which lets the close report both
    // files.
    ASSERT_EQ(z.FailedFileList.size(), 2);
    EXPECT_EQ(z.FailedFileList[0].first, locked1);
    EXPECT_EQ(z.FailedFileList[1].second, 5);

    EXPECT_FALSE(z.AddFile(Path("gone.txt"), QString(), true, false, false, pud, 0, 1, -1, 0, nullptr, 0));
    // A file that does not exist counts as missing, and the locked count of the add before it is
    // back to 0.
    EXPECT_EQ(z.MissingSourceFiles, 1);
    EXPECT_EQ(z.LockedSourceFiles, 0);
    // The failed adds already returned false, yet the close still throws. A caller that ignored
    // those results learns of them here.
    EXPECT_THROW(z.CloseArchive(true, false), EZipException);

    // The same object is used again after the exception. Failures of the first round must not
    // reach the second, whose close succeeds with good.txt as the single entry.
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    EXPECT_TRUE(z.AddFile(good, QString(), true, false, false, pud, 0, 4, -1, 0, nullptr, 0));
    EXPECT_NO_THROW(z.CloseArchive(true, true));
    TZipComponent r;
    ASSERT_TRUE(r.Open(archive, false));
    EXPECT_EQ(r.Count(), 1);
    EXPECT_GE(r.Find(QStringLiteral("good.txt")), 0);
    r.Discard();
}

TEST_F(ZipPackagesTest, CloseArchive_RaisesTheCancelTextWhenCanceled) {
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(Path("c.zip"), QString(), caPkzipClassic, nullptr));
    // Set by hand in place of a user's cancel. The close then raises the plain cancel text,
    // without the "Zipping Error" prefix used for other failures.
    z.JustCanceled = true;
    try {
        z.CloseArchive(false, true);
        // FAIL returns from the test, so a missing exception is not followed by the second half.
        FAIL() << "no exception";
    } catch (const EZipException& e) {
        EXPECT_EQ(e.Message(), txtOperationCanceled());
    }
    ASSERT_TRUE(z.OpenArchive(Path("c.zip"), QString(), caPkzipClassic, nullptr));
    // Cleared so that the cancel text cannot take the place of the error text expected below.
    z.JustCanceled = false;
    z.GeneralZIPErrorOccurred = true;
    z.LastErrorMsg = QStringLiteral("boom");
    try {
        z.CloseArchive(false, false);
        FAIL() << "no exception";
    } catch (const EZipException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Zipping Error: boom"));
    }
}

// ---- Extracting

TEST_F(ZipPackagesTest, WrongPassPhraseWithoutWindow_SkipsTheItemAndCancels) {
    const QString archive = Path("locked-pw.zip");
    {
        // The inner scope ends the writer before the archive is opened for reading.
        TZipComponent w;
        w.SetPassword("pp-only-the-writer-knows");
        w.SetCipher(TZipCipher::AES256);
        ASSERT_TRUE(w.Open(archive, true));
        ASSERT_TRUE(w.AddBuffer("secret", "s.txt", kTime, 32, {}));
        ASSERT_TRUE(w.Close());
    }
    TdmZIPPackages z;
    // Opening succeeds with the wrong pass phrase. The mismatch shows when an item is unpacked.
    ASSERT_TRUE(z.OpenArchive(archive, QStringLiteral("pp-wrong-one"), caAES_256, nullptr));
    const QString target = Path("out");
    z.ExtractFilesRelativeTo(target);
    // With no window to ask for another pass phrase, the run counts as canceled and not just as
    // having skipped one item. A caller has to look at both flags.
    EXPECT_TRUE(z.JustCanceled);
    EXPECT_TRUE(z.PasswordProblem);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/s.txt")));
    EXPECT_EQ(z.ZipForge1->Password(), QByteArray("pp-wrong-one")) << "the archive's own pass phrase comes back";
    z.ZipForge1->Discard();

    // Static, so the phrase is known to the new object y as well. That one is opened with yet
    // another wrong phrase and must find the right one among those remembered.
    TdmZIPPackages::RememberPassword(QStringLiteral("pp-only-the-writer-knows"));
    TdmZIPPackages y;
    ASSERT_TRUE(y.OpenArchive(archive, QStringLiteral("pp-wrong-two"), caAES_256, nullptr));
    y.ExtractFilesRelativeTo(target);
    EXPECT_FALSE(y.JustCanceled);
    QFile f(target + QStringLiteral("/s.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("secret"));
    y.ZipForge1->Discard();
}

// Two names climb out of the target with "..", one of them only after entering a folder, and one
// is absolute. None of them may create a file at the place it names, and the ordinary entry beside
// them must still be unpacked.
TEST_F(ZipPackagesTest, ForeignArchiveWithEscapingNames_WritesNothingOutsideTheTarget) {
    const QString archive = Path("foreign.zip");
    {
        TZipComponent w;
        ASSERT_TRUE(w.Open(archive, true));
        ASSERT_TRUE(w.AddBuffer("evil", "../evil.txt", kTime, 32, {}));
        ASSERT_TRUE(w.AddBuffer("evil2", "sub/../../evil2.txt", kTime, 32, {}));
        // The result is left open on purpose of the check below: whether the writer accepts an
        // absolute name does not matter to this test.
        w.AddBuffer("abs", "/tmp/qv-abs-evil.txt", kTime, 32, {});
        ASSERT_TRUE(w.AddBuffer("fine", "ok/good.txt", kTime, 32, {}));
        ASSERT_TRUE(w.Close());
    }
    const QString target = Path("target");
    QDir().mkpath(target);
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    z.ExtractFilesRelativeTo(target);
    EXPECT_FALSE(QFileInfo::exists(Path("evil.txt")));
    EXPECT_FALSE(QFileInfo::exists(Path("evil2.txt")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/qv-abs-evil.txt")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/ok/good.txt")));
    // At least 2, for the two names with "..". The absolute one may add a third if the writer took
    // it.
    EXPECT_GE(z.TotalSourceFileErrors, 2);
    EXPECT_TRUE(z.SourceFileSpecificErrorOccurred);

    // Flat extraction keeps only file names: everything stays in the folder.
    const QString flat = Path("flat");
    // "../evil.txt" loses its folder part and lands as flat/evil.txt, so a name refused above is
    // accepted here.
    z.ExtractFilesTo(flat, QString());
    EXPECT_TRUE(QFileInfo::exists(flat + QStringLiteral("/evil.txt")));
    EXPECT_TRUE(QFileInfo::exists(flat + QStringLiteral("/good.txt")));
    EXPECT_FALSE(QFileInfo::exists(Path("evil.txt")));

    z.TestTheFiles();
    // The refusals of the relative extraction had raised this flag. After a test of intact entries
    // it must be down again.
    EXPECT_FALSE(z.SourceFileSpecificErrorOccurred);
    z.ZipForge1->Discard();
    EXPECT_TRUE(WorkingFiles().isEmpty());
}

// The target holds a link to a folder beside it. Both entries below that link must be refused, the
// one directly under it and the one a folder deeper, while real/z.txt is unpacked as usual.
TEST_F(ZipPackagesTest, ForeignArchiveNeverWritesThroughALinkInTheTarget) {
    const QString archive = Path("linked.zip");
    {
        TZipComponent w;
        ASSERT_TRUE(w.Open(archive, true));
        ASSERT_TRUE(w.AddBuffer("through", "link/x.txt", kTime, 32, {}));
        ASSERT_TRUE(w.AddBuffer("deeper", "link/sub/y.txt", kTime, 32, {}));
        ASSERT_TRUE(w.AddBuffer("fine", "real/z.txt", kTime, 32, {}));
        ASSERT_TRUE(w.Close());
    }
    const QString target = Path("target");
    const QString outside = Path("outside");
    QDir().mkpath(target);
    // The subfolder exists beforehand, so link/sub/y.txt could be written without creating a
    // folder. A check made just while creating folders would miss it.
    QDir().mkpath(outside + QStringLiteral("/sub"));
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/link")));
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    z.ExtractFilesRelativeTo(target);
    EXPECT_TRUE(QDir(outside).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(outside + QStringLiteral("/sub")).entryList(QDir::Files).isEmpty());
    // The link has to stay as it was: it is neither followed nor replaced by a real folder.
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/real/z.txt")));
    EXPECT_EQ(z.TotalSourceFileErrors, 2);
    z.ZipForge1->Discard();
}

TEST_F(ZipPackagesTest, SingleFileExtractionAndArchiveProbe) {
    const QString archive = Path("single.zip");
    {
        TZipComponent w;
        ASSERT_TRUE(w.Open(archive, true));
        ASSERT_TRUE(w.AddBuffer("listing", "inner/listing.txt", kTime, 32, {}));
        ASSERT_TRUE(w.Close());
    }
    EXPECT_TRUE(ZipArchiveOpens(archive));
    Write(Path("plain.txt"), "not a zip");
    EXPECT_FALSE(ZipArchiveOpens(Path("plain.txt")));
    EXPECT_FALSE(ZipArchiveOpens(Path("missing.zip")));
    // Probing a missing archive must not leave an empty one behind, as opening it for writing
    // would.
    EXPECT_FALSE(QFileInfo::exists(Path("missing.zip")));

    const QString target = Path("got/renamed.txt");
    // The file gets the name the caller asked for. The entry's own name and folder,
    // inner/listing.txt, play no part, and the folder "got" is created on the way.
    ASSERT_TRUE(ExtractSingleFileFromZIP(archive, target));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("listing"));
    EXPECT_FALSE(ExtractSingleFileFromZIP(Path("missing.zip"), target));
    EXPECT_FALSE(QFileInfo::exists(Path("missing.zip")));
}

TEST_F(ZipPackagesTest, MissingSplitParts_AreReportedByName) {
    TdmZIPPackages z;
    int asked = 0;
    // Returning no name stands for a part that cannot be found. The request then names the part in
    // LastErrorMsg and marks the run as both failed and canceled.
    z.FetchZipPart = [&](int, const QString&) {
        ++asked;
        return QString();
    };
    EXPECT_TRUE(z.RequestFirstVolume(Path("p.z01")).isEmpty());
    EXPECT_EQ(z.LastErrorMsg, QStringLiteral("First ZIP Part not found: ") + Path("p.z01"));
    EXPECT_TRUE(z.GeneralZIPErrorOccurred);
    EXPECT_TRUE(z.JustCanceled);
    EXPECT_TRUE(z.RequestMiddleVolume(2, Path("p.z02")).isEmpty());
    EXPECT_EQ(z.LastErrorMsg, QStringLiteral("Middle ZIP Part not found: ") + Path("p.z02"));
    // One question for each request, with no second try after a failure.
    EXPECT_EQ(asked, 2);
    z.FetchZipPart = [&](int, const QString&) { return Path("found.z02"); };
    // A name from the callback is passed through as it is, and the number of the part is noted in
    // LastMiddlePartNum.
    EXPECT_EQ(z.RequestMiddleVolume(2, Path("p.z02")), Path("found.z02"));
    EXPECT_EQ(z.LastMiddlePartNum, 2);
    // Static and without the callback: the last volume of a split ZIP has the plain extension, so
    // p.z03 leads to p.zip.
    EXPECT_EQ(TdmZIPPackages::RequestLastVolume(Path("p.z03")), Path("p.zip"));
}

TEST_F(ZipPackagesTest, SourceThatKeepsChanging_IsGivenUpAndLeavesNothingInThePackage) {
    const QByteArray data = RandomBytes(4 * 2048, 11);
    const QString src = Path("moving.bin");
    Write(src, data);
    TPartialUpdateLogic pud;
    // The record matches the first state of the source, so the trouble comes from the changes
    // during the add alone.
    PrepareRecord(pud, data);
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::Open;
    rule.PathPart = QStringLiteral("moving.bin");
    rule.Times = -1;
    // Adds a byte before each matching open, so the source has grown whenever AddFile looks at it
    // again. It writes through QFile and not through fileapi, which keeps the rule from setting
    // itself off.
    rule.Before = [src] {
        QFile f(src);
        if (f.open(QIODevice::Append)) f.write("x");
    };
    fileapi::AddTestSeamRule(rule);
    const QString archive = Path("pack.zip");
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    EXPECT_FALSE(z.AddFile(src, QString(), false, false, false, pud, FileTimeOf(src), data.size(), data.size(), 0,
                           nullptr, 0));
    EXPECT_TRUE(z.LastErrorMsg.contains(QStringLiteral("File is constantly changing, cannot back up")))
        << z.LastErrorMsg.toStdString();
    // Cleared before the close, so the source stays still and the seam has no part in what the
    // close does.
    fileapi::ClearTestSeam();
    z.CloseArchive(false, false);
    TZipComponent r;
    ASSERT_TRUE(r.Open(archive, false));
    // The archive itself is valid but empty: nothing of the abandoned attempts was kept.
    EXPECT_EQ(r.Count(), 0);
    r.Discard();
    EXPECT_TRUE(WorkingFiles().isEmpty());
}

TEST_F(ZipPackagesTest, SourceVanishingBeforeThePackageIsWritten_IsNotReportedAsSuccess) {
    const QString src = Path("early.txt");
    Write(src, "early");
    const QString archive = Path("pack.zip");
    TdmZIPPackages z;
    TPartialUpdateLogic pud;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    // Succeeds because the rule is not in place yet. The source is read again during CloseArchive,
    // so a true result here does not mean that the data is in the package.
    ASSERT_TRUE(z.AddFile(src, QString(), false, false, false, pud, 0, 5, -1, 0, nullptr, 0));
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::Read;
    rule.PathPart = QStringLiteral("early.txt");
    rule.Errno = EIO;
    rule.Times = -1;
    fileapi::AddTestSeamRule(rule);
    // The read error has to surface as an exception, since AddFile has already reported success.
    // The working file must be gone even on this path.
    EXPECT_THROW(z.CloseArchive(false, false), EZipException);
    fileapi::ClearTestSeam();
    EXPECT_TRUE(WorkingFiles().isEmpty());
}

// Sizes add up from call to call. With a limit of 1000, 500 is below it and 500 + 600 = 1100 is
// above. Once a projection exists, its next point counts instead: 1200 is still short of 2500,
// while 1200 + 1400 = 2600 has passed it. In spanning mode the size is not checked at all.
TEST_F(ZipPackagesTest, PackageSizeLimit_IsMeasuredOnlyAtProjectedPoints) {
    TdmZIPPackages z;
    z.MaxZipSize = 1000;
    EXPECT_FALSE(z.NeedToCheckZIPSize(500));
    EXPECT_TRUE(z.NeedToCheckZIPSize(600));
    z.ProjectedMaxUncompressed = 4000;
    z.NextProjectionAt = 2500;
    EXPECT_FALSE(z.NeedToCheckZIPSize(100));
    EXPECT_TRUE(z.NeedToCheckZIPSize(1400));
    z.SpanningMode = true;
    EXPECT_FALSE(z.NeedToCheckZIPSize(100000));
}

TEST_F(ZipPackagesTest, PartialAddIntoASmallPackage_StopsWhenFullWithoutTheDigest) {
    // Incompressible data fills the package at once.
    const QByteArray data = RandomBytes(40 * 2048, 9);
    const QString src = Path("big.bin");
    Write(src, data);
    TPartialUpdateLogic pud;
    PrepareRecord(pud, QByteArray());
    // No stored version, so all 81,920 bytes are due for packing.
    pud.DstMD5Valid = false;
    const QString archive = Path("small.zip");
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(archive, QString(), caPkzipClassic, nullptr));
    bool incomplete = false;
    // The limit of 8192 is a tenth of the source. Running full is not a failure: AddFile returns
    // true and reports the rest through incomplete.
    ASSERT_TRUE(z.AddFile(src, QString(), false, false, false, pud, FileTimeOf(src), data.size(), 0, 8192,
                          &incomplete, 0))
        << z.LastErrorMsg.toStdString();
    EXPECT_TRUE(incomplete);
    // LastPosition tells how far the source was packed, so it must lie strictly between the start
    // and the end.
    EXPECT_GT(z.LastPosition, 0);
    EXPECT_LT(z.LastPosition, data.size());
    z.CloseArchive(true, true);
    TZipComponent r;
    ASSERT_TRUE(r.Open(archive, false));
    // A negative index means that there is no such entry. The digest is left out because the end
    // of the file has not been packed.
    EXPECT_LT(r.Find(QStringLiteral("MD5.TXT")), 0);
    const int part = r.Find(QStringLiteral("big.bin_offs_0.part"));
    ASSERT_GE(part, 0);
    // The part ends exactly at LastPosition. A gap or an overlap would damage the file when the
    // next package continues from there.
    EXPECT_EQ(ReadAll(r, part), data.left(z.LastPosition));
    r.Discard();
}

}  // namespace

}  // namespace zip_packages_test
