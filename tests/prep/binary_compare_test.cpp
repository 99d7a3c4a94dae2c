/*
 * Checks how two files are judged equal by content, and how a planned deletion is checked once
 * more before it is carried out. DoBinaryFileCompare gets paths, walkers, checksums and sizes; it
 * may decide from sizes or known checksums, or read or download what is missing. The tests expect
 * 0 for equal files, 32767 for a difference and 5 for a failed download. Because the result does
 * not tell how it was reached, many tests also close the run log and search it. The DoubleCheck
 * tests compare a list entry with the disk and look at what happens to its copy mode.
 */
#include "walk_test_support.h"

#include "profile/deletion_log.h"
#include "remote_walker_double.h"
#include "foundation/temp_folder_fallback.h"

#include <gtest/gtest.h>

namespace {

// A walker that knows the checksums of some paths, as a remote store that lists them does.
class ChecksumWalker : public tZQWindowsFolderTraverse {
public:
    QMap<QString, TMD5> known;
    QStringList asked;
    bool CanGetMD5() override { return true; }
    TMD5 GetMD5(const QString& Path) override {
        asked.append(Path);
        // Throwing for an unknown path plays a server that cannot give a checksum; the comparison
        // has to catch this and find another way.
        if (!known.contains(Path)) throw Exception(QStringLiteral("no checksum here"));
        return known.value(Path);
    }
};

// Builds a checksum of one repeated byte: digest('\x11') is 16 bytes of 0x11, which the log prints
// as 32 ones. Another length gives a value that is no MD5.
TMD5 digest(char fill, int length = 16) { return TMD5(length, fill); }

class BinaryCompare : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        // The log is opened after the base fixture is set up. Tests get its content from
        // closeRunLog, so they call it after the last comparison they want to see in it.
        openRunLog();
    }
    // The last four values are what the caller already knows: a checksum for each side, empty if
    // unknown, and the two sizes. Sizes are passed as given, so tests can describe files that do
    // not exist.
    int64_t compare(const QString& l, const QString& r, tZQFolderTraverse* lt, tZQFolderTraverse* rt, TMD5 lm, TMD5 rm,
                    int64_t ls, int64_t rs) {
        return p.DoBinaryFileCompare(l, r, true, false, nullptr, &p.FullAbort, {}, nullptr, nullptr, lt, rt, lm, rm, ls,
                                     rs);
    }

    tZQWindowsFolderTraverse plain;
};

TEST_F(BinaryCompare, TwoEmptyFilesAreIdenticalUnread) {
    // Neither file is written, so reading them could not succeed; the two sizes of 0 are enough
    // for the answer.
    EXPECT_EQ(compare(left + "/missing", right + "/missing", &plain, &plain, {}, {}, 0, 0), 0);
}

TEST_F(BinaryCompare, LocalFilesAreComparedByteByByte) {
    WriteTestFile(left + "/a", "same bytes");
    WriteTestFile(right + "/a", "same bytes");
    WriteTestFile(right + "/b", "same bytez");
    EXPECT_EQ(compare(left + "/a", right + "/a", &plain, &plain, {}, {}, 10, 10), 0);
    // Both contents are 10 bytes long and differ in the last one, so the sizes cannot reveal the
    // difference and the files must be read to the end.
    EXPECT_EQ(compare(left + "/a", right + "/b", &plain, &plain, {}, {}, 10, 10), 32767);
}

// A remote side's file is fetched into a temporary file for its checksum, which goes again; the
// walker's status shows the download only while it runs.
TEST_F(BinaryCompare, ARemoteFileIsDownloadedForItsChecksum) {
    const QString temp = tmp.path() + "/temp";
    QDir().mkpath(temp);
    // Downloads go to a folder of the test's own, so an empty listing proves that the temporary
    // file was removed. The override is shared and is taken back before the test ends.
    SetTempFolderOverride(temp);
    p.RightIsFTP = true;
    TRemoteWalkerDouble walker;
    struct Case {
        QByteArray remote;
        int64_t result;
    };
    WriteTestFile(left + "/f", "same bytes");
    for (const Case& c : {Case{"same bytes", 0}, Case{"same bytez", 32767}}) {
        walker.AddFile("/base/f", c.remote);
        // Both cases use the same walker. Without clearing its record, the second comparison would
        // show two transfers instead of one.
        walker.Transfers.clear();
        EXPECT_EQ(compare(left + "/f", "ftp://host/base/f", &plain, &walker, {}, {}, 10, 10), c.result) << c.remote.constData();
        ASSERT_EQ(walker.Transfers.size(), 1);
        EXPECT_TRUE(walker.Transfers[0].startsWith("get /base/f -> " + temp));
        EXPECT_TRUE(QDir(temp).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_TRUE(walker.FTPStatusText.isEmpty());
    }
    // A download that fails is an error of the comparison, and leaves nothing behind.
    walker.FailTransfer = [](const QString&) { return QStringLiteral("550 File not found"); };
    // A failed download must not look like a difference, which would be 32767: nothing is known
    // about the remote content.
    EXPECT_EQ(compare(left + "/f", "ftp://host/base/f", &plain, &walker, {}, {}, 10, 10), 5);
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(walker.FTPStatusText.isEmpty());
    SetTempFolderOverride(QString());
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("Calculating checksum for ftp://host/base/f")) << log.toStdString();
    EXPECT_TRUE(log.contains("Exception comparing f: 550 File not found")) << log.toStdString();
}

TEST_F(BinaryCompare, KnownChecksumsDecideWithoutReading) {
    ChecksumWalker walker;
    // The files are never written to disk, so the result 0 can come only from the two matching
    // checksums.
    walker.known[left + "/f"] = digest('\x11');
    walker.known[right + "/f"] = digest('\x11');
    EXPECT_EQ(compare(left + "/f", right + "/f", &walker, &walker, {}, {}, 5, 5), 0);
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("MD5 11111111111111111111111111111111 correct for f")) << log.toStdString();
}

TEST_F(BinaryCompare, AChecksumOfAnyOtherLengthIsADifference) {
    // The left checksum has 15 bytes instead of 16. It is neither matched nor replaced by reading
    // the file, and the log shows it as n/a.
    EXPECT_EQ(compare(left + "/f", right + "/f", &plain, &plain, digest('\x22', 15), digest('\x22'), 5, 5), 32767);
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("MD5 difference for f: L:(n/a), R:22222222222222222222222222222222")) << log.toStdString();
}

TEST_F(BinaryCompare, OneKnownChecksumIsMatchedByReadingTheOtherFile) {
    WriteTestFile(right + "/f", "abc");
    // The MD5 of "abc".
    const TMD5 abc = QByteArray::fromHex("900150983cd24fb0d6963f7d28e17f72");
    // The left file does not exist; its checksum is all that is known of it. Only the right file
    // is read, and its MD5 is compared with that value.
    EXPECT_EQ(compare(left + "/f", right + "/f", &plain, &plain, abc, {}, 3, 3), 0);
    EXPECT_EQ(compare(left + "/f", right + "/f", &plain, &plain, digest('\x01'), {}, 3, 3), 32767);
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("Calculating checksum for " + QFile::encodeName(right) + "/f"));
}

TEST_F(BinaryCompare, PathsHandedOverSwappedArePutRight) {
    // Remote checksums are asked for on the right side only: the request shows which file the
    // comparison takes for the right one.
    class Requests : public TTestPrep {
    public:
        QStringList sent;
        bool SendRemoteMD5Request(const QString& ForFile, const QString& RealPath, bool, tZQFolderTraverse*,
                                  bool) override {
            sent.append(ForFile + " in " + RealPath);
            // Returning false reports that the request was not sent, so the comparison has to fall
            // back on reading the files, which are equal.
            return false;
        }
    } r;
    prepare(r);
    r.RemoteMD5VerificationRight = true;
    WriteTestFile(left + "/f", "data");
    WriteTestFile(right + "/f", "data");
    // The right path is handed over first. The recorded request still has to name the right
    // folder, which shows that the swap was noticed before the request was made.
    EXPECT_EQ(r.DoBinaryFileCompare(right + "/f", left + "/f", true, false, nullptr, &r.FullAbort, {}, nullptr, nullptr,
                                    &plain, &plain, {}, {}, 4, 4),
              0);
    EXPECT_EQ(r.sent, QStringList{"/f in " + right});
    // A request that could not be sent turns the right side's remote checksums off for the run.
    EXPECT_FALSE(r.RemoteMD5VerificationRight);
}

TEST_F(BinaryCompare, AKnownChecksumStaysWithItsFileWhenPathsAreSwapped) {
    // The right file's checksum comes with the right file's path, both handed over in the left
    // place: the other file must be read, not the right file twice.
    WriteTestFile(left + "/f", "abd");
    WriteTestFile(right + "/f", "abc");
    const TMD5 abc = QByteArray::fromHex("900150983cd24fb0d6963f7d28e17f72");
    // The left file holds "abd" while the checksum belongs to "abc", so a difference is correct.
    // Reading the right file again would wrongly give 0.
    EXPECT_EQ(compare(right + "/f", left + "/f", &plain, &plain, abc, {}, 3, 3), 32767);
    WriteTestFile(left + "/f", "abc");
    EXPECT_EQ(compare(right + "/f", left + "/f", &plain, &plain, abc, {}, 3, 3), 0);
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("Calculating checksum for " + QFile::encodeName(left) + "/f")) << log.toStdString();
    EXPECT_FALSE(log.contains("Calculating checksum for " + QFile::encodeName(right) + "/f")) << log.toStdString();
}

TEST_F(BinaryCompare, AWalkerThatCannotTellIsLoggedAndTheFilesAreRead) {
    ChecksumWalker walker;
    WriteTestFile(left + "/f", "data");
    WriteTestFile(right + "/f", "data");
    // The walker knows no path and throws when asked. This may cost a log line but not the result,
    // which then comes from the contents.
    EXPECT_EQ(compare(left + "/f", right + "/f", &walker, &walker, {}, {}, 4, 4), 0);
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("Exception getting MD5 from server for f: no checksum here")) << log.toStdString();
}

class DoubleCheck : public WalkFixture {};

TEST_F(DoubleCheck, AFileThatReappearedIsNotDeleted) {
    const QString deletions = tmp.path() + "/deletions.log";
    ConfigureDeletionLog(deletions);
    file("left/sub/back.txt");
    TFileListEntry e;
    e.SetLeftAW(left);
    e.SetRightAW(right);
    e.SetRelativeFolder("/sub");
    // The entry describes a file found on the right only and due for deletion there, while the
    // line above has put it on the left disk again.
    e.SetName("back.txt");
    e.SetRightExists(true);
    e.CopyMode = cmDelete;
    e.FirstCopyMode = cmDelete;
    EXPECT_FALSE(p.DoubleCheckThatFileDoesNotExist(&e));
    ConfigureDeletionLog(QString());
    EXPECT_EQ(e.CopyMode, cmNot);
    EXPECT_EQ(e.FirstCopyMode, cmNot);
    // The entry is also brought up to date, so that later steps see the file on both sides.
    EXPECT_TRUE(e.GetLeftExists() && e.GetRightExists());
    EXPECT_TRUE(ReadTestFile(deletions).contains(
        ("NOT deleted due to DoubleCheck,/sub/back.txt,exists both on," + left + ",and on," + right).toUtf8()));
}

TEST_F(DoubleCheck, MissingItemsFoldersAndRemoteSidesStandAsListed) {
    TFileListEntry e;
    e.SetLeftAW(left);
    e.SetRightAW(right);
    e.SetName("nothing.txt");
    e.SetRightExists(true);
    e.CopyMode = cmDelete;
    // The file is on neither disk, whatever the entry says of the right side. Nothing has come
    // back on the left, so the deletion stands.
    EXPECT_TRUE(p.DoubleCheckThatFileDoesNotExist(&e));
    EXPECT_EQ(e.CopyMode, cmDelete);

    folder("left/dir");
    e.SetName("dir");
    e.SetIsFolder(true);
    // The folder does exist on the left, yet the answer stays true: only files are looked up
    // again.
    EXPECT_TRUE(p.DoubleCheckThatFileDoesNotExist(&e));

    file("left/remote.txt");
    e.SetIsFolder(false);
    e.SetName("remote.txt");
    // The file is present in the local left folder, but the entry's left side is now remote, so
    // the disk is not consulted and the listing is believed.
    e.SetLeftAW("ftp://host/base");
    EXPECT_TRUE(p.DoubleCheckThatFileDoesNotExist(&e));

    e.SetRightExists(false);
    e.SetLeftExists(true);
    e.SetRightExists(true);
    // Once the entry itself lists both sides, the answer is false but the copy mode stays
    // cmDelete, unlike for a file found again on disk.
    EXPECT_FALSE(p.DoubleCheckThatFileDoesNotExist(&e));
    EXPECT_EQ(e.CopyMode, cmDelete);
}

}  // namespace
