// Restoring items stored packed: own ZIP items unpacked under their names, partially updated files
// rebuilt from a chain of packages, foreign archives unpacked in place, and the failures that must
// leave the old destination exactly as it was.
#include "copy_test_support.h"
#include "zip_test_support.h"

#include "copy/partial_update_state.h"
#include "copy/zip_packages.h"
#include "foundation/md5_utils.h"
#include "foundation/paged_array.h"
#include "remote_walker_double.h"

#include <cerrno>

namespace {

// The bit in the Flags argument of FileCopy that marks the right item as stored packed. The
// encryption level is or-ed in above it, so an encrypted item at level 3 has the flags 0x310.
constexpr uint32_t kZipItem = 0x10;
// The hand-made packages below spell this size out in their item names, comments and expected
// messages: slice 1 starts at 2048, slice 3 at 6144. A different value here needs those strings
// changed too.
constexpr int64_t kSlice = 2048;
// File times count in ticks of 100 nanoseconds, hence the seconds since the Unix epoch times
// 10,000,000. A fixed moment keeps the items' times apart from the time at which the test runs.
constexpr TFileTime kPackageTime = kUnixEpoch + 1623752431LL * 10000000LL;

// One item of a package made by hand.
struct THandItem {
    // The path inside the archive, taken as it is: the foreign archive test puts folders and even
    // ".." into it.
    QString Name;
    QByteArray Data;
    // The slice information for a part of a partially updated file; empty for a plain item and for
    // the MD5 text.
    QByteArray Comment;
};

// The tests put packages into right/, run a right-to-left copy through Restore and then look at
// left/: the content of the destination, its time where that matters, and whether anything was
// left beside it. The remote chain test skips Restore and calls the extraction step itself.
class RestoreTest : public CopyFlowTest {
protected:
    void SetUp() override {
        CopyFlowTest::SetUp();
        // The files from which packages are made live outside left/ and right/, so they never turn
        // up in the listings of those two folders that the tests compare.
        QDir().mkpath(Path(QStringLiteral("work")));
        Target = Path(QStringLiteral("left/data.bin"));
    }

    QString Right(const QString& Name) const { return Path(QStringLiteral("right/") + Name); }

    // A package of data.bin as the backup makes it: the slices of Now that differ from Old (all of
    // them without Old), the MD5 of the whole file and the slice-information comment.
    void MakePartialPackage(const QString& Package, const QByteArray& Now, const QByteArray* Old, uint32_t SeqID,
                            uint32_t SeqNum, int32_t DepSeqNum, const QString& DependsOn,
                            const QString& PassPhrase = QString()) {
        // Every call overwrites this one working file, and the package is closed before the call
        // returns. A chain is therefore built by calling this once per state, with the previous
        // state as Old.
        const QString src = Path(QStringLiteral("work/data.bin"));
        WriteTestFile(src, Now);
        TPartialUpdateLogic pud;
        pud.SliceSize = kSlice;
        pud.ChecksumsActive = true;
        pud.CompareSlices = true;
        pud.SeqID = SeqID;
        pud.SeqNum = SeqNum;
        pud.DependsOnSeqNum = DepSeqNum;
        pud.DependsOnPathName = DependsOn;
        pud.SrcMD5 = std::make_unique<TDBByteArray>();
        pud.DstMD5 = std::make_unique<TDBByteArray>();
        // Stands in for the digests remembered from the previous backup: the MD5 of slice i lies
        // at byte i * 16. Without Old the array stays empty and is not marked valid, which is how
        // a full package is made.
        if (Old) {
            const int64_t slices = CalcMD5SliceCount(Old->size(), kSlice);
            pud.DstMD5->SetLength(slices * 16);
            for (int64_t i = 0; i < slices; ++i) {
                // The last slice is usually shorter. With 10 * 2048 + 300 bytes, slice 10 covers
                // only the remaining 300 bytes and its digest starts at byte 160.
                const int64_t len = std::min<int64_t>(kSlice, Old->size() - i * kSlice);
                CalcMD5(Old->constData() + i * kSlice, len, pud.DstMD5->AccessData(i * 16, 16));
            }
            pud.DstMD5Valid = true;
        }
        TdmZIPPackages z;
        // A failed ASSERT leaves only this helper, not the test that called it, so the first
        // failure reported is the one to look at when a later restore fails too.
        ASSERT_TRUE(z.OpenArchive(Package, PassPhrase, PassPhrase.isEmpty() ? caPkzipClassic : caAES_256, nullptr));
        ASSERT_TRUE(z.AddFile(src, QString(), false, false, false, pud, FileTimeOf(src), Now.size(),
                              Old ? Old->size() : 0, 0, nullptr, 0))
            << z.LastErrorMsg.toStdString();
        z.CloseArchive(true, true);
    }

    // A package written item by item, optionally encrypted with a pass phrase nobody remembered.
    static void MakeHandPackage(const QString& Package, const QList<THandItem>& Items,
                                const QByteArray& PassPhrase = QByteArray()) {
        // Without a pass phrase neither password nor cipher is set. With one, both are set before
        // the archive is opened, so they hold for all its items.
        TZipComponent w;
        if (!PassPhrase.isEmpty()) {
            w.SetPassword(PassPhrase);
            w.SetCipher(TZipCipher::AES256);
        }
        ASSERT_TRUE(w.Open(Package, true));
        for (const THandItem& item : Items)
            ASSERT_TRUE(w.AddBuffer(item.Data, item.Name, kPackageTime, 32, item.Comment));
        ASSERT_TRUE(w.Close());
    }

    // Gives the text form of the digest that a package carries in its MD5.TXT item. Passing other
    // data than the package holds makes a checksum that cannot match.
    static QByteArray MD5Text(const QByteArray& Data) {
        uint8_t digest[16];
        CalcMD5(Data.constData(), Data.size(), digest);
        // The length is given explicitly because a digest may contain zero bytes, at which a
        // conversion from a plain C string would stop.
        return MD5ArrayToHex(QByteArray(reinterpret_cast<const char*>(digest), 16));
    }

    // The entry of data.bin whose right item is Package, with the older packages as alternates.
    std::unique_ptr<TFileListEntry> Entry(const QString& Package, const QStringList& Alternates) {
        // The lists passed as Alternates run from the oldest package to the newest and name
        // Package itself as well, except where a test leaves one out on purpose.
        auto entry = std::make_unique<TFileListEntry>();
        entry->SetName(QStringLiteral("data.bin"));
        entry->SetOriginalName(Package, false);
        entry->SetAlternates(new QStringList(Alternates));
        return entry;
    }

    // Restores data.bin from the right-side file Package (a file name in right/) into left/, as the
    // run hands a right-to-left job to the copier.
    int64_t Restore(const QString& Package, TFileListEntry* Rec, int64_t Size, uint32_t Flags = kZipItem,
                    const QString& Name = QStringLiteral("data.bin")) {
        const QString dest = Path(QStringLiteral("left/")) + Name;
        // Looked up once before the copy, so that the size and the flag passed on describe the
        // same state: the real size when the destination is there, -1 and false when it is not.
        const bool exists = TestFileExists(dest);
        // The left name and the right name differ on purpose: Name is what the file is called once
        // unpacked, Package is what it is called in its stored form. Size is the unpacked size for
        // packed items, and Rec may be null.
        return Copier->FileCopy(QStringLiteral("L<-R"), Name, QString(), Right(Package), dest, Path(QStringLiteral("left")),
                                Path(QStringLiteral("right")), Path(QStringLiteral("left")), false, Folders, Renames,
                                Deletions, Size, exists ? QFileInfo(dest).size() : -1, -1, 0, 0, Flags, 0, false, Rec,
                                nullptr, nullptr, exists, false, false, cmRightToLeft, true);
    }

    // Everything in left/ but the files named.
    QStringList OtherLeftFiles(const QStringList& Expected) {
        // Hidden files are listed too, so a working file cannot escape by its attributes. Folders
        // are not listed; a test that unpacks into folders has to look there itself.
        QStringList found = QDir(Path(QStringLiteral("left"))).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : Expected) found.removeAll(name);
        return found;
    }

    // Full path of the destination that Restore writes to when no other name is given.
    QString Target;
    // Handed to every FileCopy call made by Restore; no test here looks at their values.
    int32_t Folders = 0, Renames = 0, Deletions = 0;
};

// ---- Own ZIP items

TEST_F(RestoreTest, OwnZipItem_IsUnpackedUnderItsNameWithTheSourcesTimesAndTheZipGoes) {
    const QByteArray content = TestPattern(70000, 'k');
    MakeHandPackage(Right(QStringLiteral("data.bin.zip")), {{QStringLiteral("data.bin"), content, {}}});
    {
        // The package gets a time of 2020, unlike the item inside, which carries kPackageTime from
        // 2021. The time check below can thus tell which of the two the destination received. The
        // block closes the file again before the restore opens it.
        QFile package(Right(QStringLiteral("data.bin.zip")));
        ASSERT_TRUE(package.open(QIODevice::ReadWrite));
        ASSERT_TRUE(package.setFileTime(QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6), Qt::UTC),
                                        QFileDevice::FileModificationTime));
    }
    WriteTestFile(Target, "the old version");

    ASSERT_EQ(Restore(QStringLiteral("data.bin.zip"), nullptr, content.size()), 0) << Copier->OurLastErrorMsg.toStdString();
    EXPECT_EQ(ReadTestFile(Target), content);
    EXPECT_EQ(ModificationTime(Target), ModificationTime(Right(QStringLiteral("data.bin.zip"))));
    EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin")}), QStringList()) << "the ZIP file and working files are gone";
    // The size accounted for is that of the unpacked content, 70000 bytes, not that of the ZIP
    // file.
    EXPECT_EQ(Copier->CurrentSrcSize, content.size());
    EXPECT_TRUE(LogText().contains(QStringLiteral("COPY L<-R ")));
}

// A pass phrase that does not open the item, or a disk that fills up while it is unpacked, leaves
// the old destination as it was and nothing beside it.
TEST_F(RestoreTest, FailedUnpacking_LeavesTheOldDestinationAndNoWorkingFile) {
    struct Case {
        // Names the case in failure messages and also makes the writer's pass phrase different
        // from case to case.
        const char* name;
        bool encrypted;
        // Stores the item as slices with an MD5, so that it is rebuilt rather than simply
        // unpacked; the two ways report a full disk with different messages.
        bool partial;
        const char* runPassPhrase;
        bool diskFull;
        int64_t code;
        // Only the beginning of the message is compared, since details may follow it.
        const char* message;
    };
    const QList<Case> cases = {
        {"wrong pass phrase", true, false, "rs-not-the-one", false, rcZipError, "Password problem with ZIP file"},
        {"no pass phrase and none given", true, false, "", false, rcZipError, "Password problem with ZIP file"},
        {"disk full while unpacking", false, false, "", true, oserr::DiskFull, "ZIP file extraction error"},
        {"disk full while rebuilding", false, true, "", true, oserr::DiskFull, "Stream write error"},
    };
    const QByteArray content = TestPattern(9000, 'q');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule for a full disk has no limit on its hits, so it would carry over into the next
        // case unless it is cleared first.
        fileapi::ClearTestSeam();
        QFile::remove(Right(QStringLiteral("data.bin.zip")));
        if (c.partial)
            MakePartialPackage(Right(QStringLiteral("data.bin.zip")), content, nullptr, 5, 0, -1, QString());
        else
            MakeHandPackage(Right(QStringLiteral("data.bin.zip")), {{QStringLiteral("data.bin"), content, {}}},
                            c.encrypted ? QByteArray("rs-only-the-writer-knows-") + c.name : QByteArray());
        // The old time is read after this write. Comparing both content and time afterwards also
        // catches a destination that was replaced by identical bytes.
        WriteTestFile(Target, "the old version, byte for byte");
        const TFileTime oldTime = ModificationTime(Target);
        Run->EncryptionPassword = QString::fromLatin1(c.runPassPhrase);
        // The run is shared by all cases, so the count of questions has to start at zero in each
        // one.
        Run->PassPhraseQuestions = 0;
        // The pattern matches the working file beside the destination, not the destination itself.
        // Every write to it fails with ENOSPC, which has to come back as oserr::DiskFull.
        if (c.diskFull)
            fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Write, QStringLiteral("data.bin.$0"), ENOSPC, -1));

        // An encrypted own item carries its ZIP encryption level (3) in the entry's flags.
        const uint32_t flags = kZipItem | (c.encrypted ? 0x300u : 0u);
        EXPECT_EQ(Restore(QStringLiteral("data.bin.zip"), nullptr, content.size(), flags), c.code);
        EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(QString::fromLatin1(c.message)))
            << Copier->OurLastErrorMsg.toStdString();
        EXPECT_EQ(ReadTestFile(Target), QByteArray("the old version, byte for byte"));
        EXPECT_EQ(ModificationTime(Target), oldTime);
        EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin")}), QStringList());
        // A question is expected only when the item is encrypted and the run has no pass phrase.
        // The second case gives 1; a wrong pass phrase gives 0, as do both cases with a full disk.
        EXPECT_EQ(Run->PassPhraseQuestions, c.encrypted && QString::fromLatin1(c.runPassPhrase).isEmpty() ? 1 : 0);
    }
}

// A split own item: its parts come over first (the entry's count), or, when the count is not
// recorded, once the archive finds one missing; every part goes after the unpacking.
TEST_F(RestoreTest, SplitOwnZipItem_FetchesItsPartsAndRemovesThemAfterwards) {
    // Random bytes do not compress, so the package stays at about 200000 bytes and splitting it at
    // 70000 gives at least three parts. A regular pattern could shrink into a single part and test
    // nothing.
    const QByteArray content = RandomBytes(200000, 16);
    for (const bool countRecorded : {true, false}) {
        SCOPED_TRACE(countRecorded ? "parts recorded in the entry" : "parts found missing");
        // The number of files in right/ is compared with the number of parts at the end of the
        // round, so nothing may remain from the round before.
        for (const QString& name : QDir(Path(QStringLiteral("right"))).entryList(QDir::Files)) QFile::remove(Right(name));
        MakeHandPackage(Right(QStringLiteral("data.bin.zip")), {{QStringLiteral("data.bin"), content, {}}});
        const int parts = SplitZipArchive(Right(QStringLiteral("data.bin.zip")), 70000);
        ASSERT_GE(parts, 3);
        WriteTestFile(Target, "the old version");
        TFileListEntry rec;
        rec.SetName(QStringLiteral("data.bin"));
        rec.SetOriginalName(QStringLiteral("data.bin.zip"), false);
        // The entry holds one less than the number of parts, so three parts are recorded as 2.
        // Zero means that no count is known and the missing parts have to be noticed while the
        // archive is opened.
        rec.LastPartNum = countRecorded ? uint16_t(parts - 1) : 0;

        ASSERT_EQ(Restore(QStringLiteral("data.bin.zip"), &rec, content.size()), 0)
            << Copier->OurLastErrorMsg.toStdString() << LogText().toStdString();
        EXPECT_EQ(ReadTestFile(Target), content);
        EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin")}), QStringList());
        EXPECT_EQ(QDir(Path(QStringLiteral("right"))).entryList(QDir::Files).size(), parts) << "the source keeps its parts";
    }
}

// Levels 1 and 2 are the program's own ciphers, which it never writes: refused before the copy.
TEST_F(RestoreTest, OwnCipherLevels_AreRefusedBeforeAnythingIsCopied) {
    MakeHandPackage(Right(QStringLiteral("data.bin.zip")), {{QStringLiteral("data.bin"), "new", {}}});
    WriteTestFile(Right(QStringLiteral("plain.bin")), "new");
    // The first two values are ZIP items at levels 1 and 2. The last has no ZIP bit and goes with
    // a plain file, which must be refused with the same code and message.
    for (const uint32_t flags : {kZipItem | 0x100u, kZipItem | 0x200u, 0x200u}) {
        SCOPED_TRACE(flags);
        // Written anew in each round, so that a destination changed by one round cannot hide or
        // cause a failure in the next.
        WriteTestFile(Target, "old");
        const QString package = flags & kZipItem ? QStringLiteral("data.bin.zip") : QStringLiteral("plain.bin");
        Run->DecryptR2L = true;
        EXPECT_EQ(Restore(package, nullptr, 3, flags), rcZipError);
        EXPECT_EQ(Copier->OurLastErrorMsg, QStringLiteral("Decrypting this item is not supported."));
        EXPECT_EQ(ReadTestFile(Target), QByteArray("old"));
        EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin")}), QStringList());
    }
}

// ---- Foreign archives

TEST_F(RestoreTest, ForeignArchive_UnpacksBesideItselfAndNothingOutside) {
    // The first name leads straight out of the target folder; the second enters a folder and then
    // climbs two levels, so checking only the start of the name would miss it. The two good items
    // come last, which shows that a refused item does not stop the unpacking.
    MakeHandPackage(Right(QStringLiteral("foreign.zip")), {{QStringLiteral("../evil.txt"), "evil", {}},
                                                          {QStringLiteral("sub/../../evil2.txt"), "evil", {}},
                                                          {QStringLiteral("ok/good.txt"), "good", {}},
                                                          {QStringLiteral("top.txt"), "top", {}}});
    Run->UnzipAll = true;
    // No ZIP bit in the flags makes this a foreign archive: it is copied under its own name and
    // with its own size, and then unpacked because UnzipAll is set.
    const int64_t code = Restore(QStringLiteral("foreign.zip"), nullptr, QFileInfo(Right(QStringLiteral("foreign.zip"))).size(),
                                 0, QStringLiteral("foreign.zip"));
    EXPECT_EQ(code, rcZipError) << "refused items are no success";
    EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(QStringLiteral("ZIP file extraction error: ")))
        << Copier->OurLastErrorMsg.toStdString();
    EXPECT_TRUE(Copier->OurLastErrorMsg.contains(QStringLiteral("evil"))) << "the item that failed, and why";
    // Seen from left/, both refused names resolve to the folder above it, so that is where the
    // files would appear. The folder right/ is checked for the first name as well.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("evil.txt"))));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("evil2.txt"))));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("right/evil.txt"))));
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("left/ok/good.txt"))), QByteArray("good"));
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("left/top.txt"))), QByteArray("top"));
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("left/foreign.zip")))) << "a foreign archive stays";
}

// ---- Partially updated files

// A full package and an incremental one with one changed slice give the current file.
TEST_F(RestoreTest, FullAndIncrementalPackage_RestoreTheCurrentFile) {
    // Ten whole slices and 300 bytes more, so the restore also has to deal with a short last
    // slice.
    const QByteArray old = RandomBytes(10 * kSlice + 300, 11);
    QByteArray now = old;
    // An XOR with a value other than zero is certain to change each byte. The 17 bytes start at
    // offset 8192 and stay inside slice 4, so the incremental package holds just that slice.
    for (int i = 4 * kSlice; i < 4 * kSlice + 17; ++i) now[i] = char(now[i] ^ 0x5A);
    // Both packages share the sequence identifier 77. The full one has number 0 and depends on
    // nothing, given as -1 and an empty name; the incremental one has number 1 and names number 0
    // and its file.
    MakePartialPackage(Right(QStringLiteral("data.bin.full.zip")), old, nullptr, 77, 0, -1, QString());
    MakePartialPackage(Right(QStringLiteral("data.bin.inc1.zip")), now, &old, 77, 1, 0,
                       QStringLiteral("data.bin.full.zip"));
    WriteTestFile(Target, "the old version");
    auto rec = Entry(QStringLiteral("data.bin.inc1.zip"),
                     {QStringLiteral("data.bin.full.zip"), QStringLiteral("data.bin.inc1.zip")});

    ASSERT_EQ(Restore(QStringLiteral("data.bin.inc1.zip"), rec.get(), now.size()), 0)
        << Copier->OurLastErrorMsg.toStdString() << LogText().toStdString();
    EXPECT_EQ(ReadTestFile(Target), now);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("MD5 verified successfully for data.bin")));
    // The first try must succeed by itself; a restore that only came right in the second try would
    // otherwise pass unnoticed.
    EXPECT_FALSE(log.contains(QStringLiteral("RETRYING")));
    EXPECT_TRUE(log.contains(QStringLiteral("COPY L<-R ")));
    EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin")}), QStringList());
    EXPECT_EQ(Copier->CurrentSrcSize, now.size());
}

// The verified file replaces the destination in one rename; when that rename fails, only the new
// file goes.
TEST_F(RestoreTest, RebuiltFileThatCannotTakeItsPlace_LeavesTheDestinationAndGoes) {
    const QByteArray data = RandomBytes(4 * kSlice + 9, 17);
    MakePartialPackage(Right(QStringLiteral("data.bin.zip")), data, nullptr, 3, 0, -1, QString());
    WriteTestFile(Target, "the old version");
    // Only the first rename of the working file fails, with EACCES. The rebuilding and the
    // checksum test before it run undisturbed, so the error can come only from the final step.
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Rename, QStringLiteral("data.bin.$0"), EACCES, 1));

    EXPECT_EQ(Restore(QStringLiteral("data.bin.zip"), nullptr, data.size()), oserr::AccessDenied);
    EXPECT_EQ(Copier->ErrorWas, ewDestination);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Could not rename restored file to ") + Target + QStringLiteral(": Error 5")));
    EXPECT_EQ(ReadTestFile(Target), QByteArray("the old version"));
    // No .uncertainrestore file is expected here, unlike after a checksum mismatch: the content
    // was verified and only its place could not be taken.
    EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin")}), QStringList());
}

// A rebuilt file that does not match the stored MD5 is tried once more, ignoring sequence
// identifiers; a second mismatch ends the item, the destination untouched.
TEST_F(RestoreTest, ChecksumMismatch_IsRetriedOnceThenFails) {
    const QByteArray data = RandomBytes(3 * kSlice, 12);
    // A single part starting at offset 0 holds all three slices, so nothing is missing and the
    // wrong checksum is the only reason to fail.
    MakeHandPackage(Right(QStringLiteral("data.bin.zip")),
                    {{QStringLiteral("data.bin_offs_0.part"), data, "SliceSize: 2048, SeqID: 9, SeqNum: 0"},
                     {QStringLiteral("MD5.TXT"), MD5Text("something else"), {}}});
    WriteTestFile(Target, "the old version");

    EXPECT_EQ(Restore(QStringLiteral("data.bin.zip"), nullptr, data.size()), rcZipError);
    EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(QStringLiteral("MD5 checksum mismatch after restore: data.bin")))
        << Copier->OurLastErrorMsg.toStdString();
    const QString log = LogText();
    EXPECT_EQ(log.count(QStringLiteral("RETRYING THE RESTORE WITH DIFFERENT METHOD")), 1);
    // Two tries with two lines each make four. Together with the single retry line this shows that
    // there is no third try.
    EXPECT_EQ(log.count(QStringLiteral("MD5 checksum mismatch after restore: data.bin")), 4) << "two lines per try";
    EXPECT_EQ(ReadTestFile(Target), QByteArray("the old version"));
    // The rejected result is kept under another name. It equals the package's data in full, since
    // every slice was found and only the stored MD5 disagrees.
    EXPECT_EQ(ReadTestFile(Target + QStringLiteral(".uncertainrestore")), data);
    EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin"), QStringLiteral("data.bin.uncertainrestore")}), QStringList());
}

// Slices that cannot all be found, and no checksum to tell: the restore fails and keeps what it
// gathered beside the destination.
TEST_F(RestoreTest, MissingSlicesWithoutChecksum_FailAndKeepAnUncertainRestore) {
    const QByteArray full = RandomBytes(5 * kSlice, 13);
    QByteArray v1 = full, v2 = full;
    // Ten characters replace ten bytes, so the length and all slice offsets stay the same. Version
    // 1 differs from the full state in slice 1; version 2 has that change as well and another in
    // slice 3.
    v1.replace(kSlice, 10, "version-1!");
    v2.replace(kSlice, 10, "version-1!");
    v2.replace(3 * kSlice, 10, "version-2!");
    struct Case {
        const char* name;
        bool withEntry;
        bool package1OnDisk;
        bool package1Listed;
        const char* error;
    };
    // Each case ends with the same count for a different reason. Without an entry nothing names
    // the older packages, although they are on the disk. In the other two package 1 is absent, and
    // the full package behind it may not be used either. Only slice 3 from the open package
    // remains, 1 of 5.
    const QList<Case> cases = {
        {"only the open package, no entry", false, true, true, "Restore error, restored slices: 1 of 5 (slice size: 2048)"},
        {"package 1 of the chain missing", true, false, true, "Restore error, restored slices: 1 of 5 (slice size: 2048)"},
        {"package 1 missing and unlisted", true, false, false, "Restore error, restored slices: 1 of 5 (slice size: 2048)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases differ in which packages are on the disk, so package 1 from an earlier case
        // must not be found in a later one.
        for (const QString& name : QDir(Path(QStringLiteral("right"))).entryList(QDir::Files))
            QFile::remove(Right(name));
        QFile::remove(Target + QStringLiteral(".uncertainrestore"));
        // Slices of the full version; package 1 changes slice 1, package 2 slice 3; no checksums.
        QList<THandItem> fullItems{{QStringLiteral("data.bin_offs_0.part"), full, "SliceSize: 2048, SeqID: 5, SeqNum: 0"}};
        MakeHandPackage(Right(QStringLiteral("data.bin.full.zip")), fullItems);
        if (c.package1OnDisk)
            MakeHandPackage(Right(QStringLiteral("data.bin.inc1.zip")),
                            {{QStringLiteral("data.bin_offs_2048.part"), v1.mid(kSlice, kSlice),
                              "SliceSize: 2048, SeqID: 5, SeqNum: 1, DepSeqNum: 0, DependsOn: data.bin.full.zip"}});
        // Offset 6144 is 3 * 2048, the start of slice 3. The comment points back to package 1,
        // which is the link in the chain that the cases break.
        MakeHandPackage(Right(QStringLiteral("data.bin.inc2.zip")),
                        {{QStringLiteral("data.bin_offs_6144.part"), v2.mid(3 * kSlice, kSlice),
                          "SliceSize: 2048, SeqID: 5, SeqNum: 2, DepSeqNum: 1, DependsOn: data.bin.inc1.zip"}});
        WriteTestFile(Target, "the old version");
        QStringList alternates{QStringLiteral("data.bin.full.zip")};
        if (c.package1Listed) alternates << QStringLiteral("data.bin.inc1.zip");
        alternates << QStringLiteral("data.bin.inc2.zip");
        auto rec = Entry(QStringLiteral("data.bin.inc2.zip"), alternates);

        EXPECT_EQ(Restore(QStringLiteral("data.bin.inc2.zip"), c.withEntry ? rec.get() : nullptr, v2.size()), rcZipError);
        EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(QString::fromLatin1(c.error))) << Copier->OurLastErrorMsg.toStdString();
        EXPECT_EQ(ReadTestFile(Target), QByteArray("the old version"));
        const QByteArray kept = ReadTestFile(Target + QStringLiteral(".uncertainrestore"));
        EXPECT_EQ(kept.mid(3 * kSlice, kSlice), v2.mid(3 * kSlice, kSlice)) << "what was gathered is kept";
        // Slice 0 is the same in all three states. Finding it in the kept file would show that the
        // full package had been read although the chain to it is broken, and slice 1 would then
        // have come from there in its outdated form.
        EXPECT_NE(kept.left(kSlice), full.left(kSlice)) << "no slice of an older state of the file was taken";
        EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin"), QStringLiteral("data.bin.uncertainrestore")}), QStringList());
    }
}

// The whole chain present: every package contributes its slices, the newest first.
TEST_F(RestoreTest, ChainOfThreePackages_GivesTheNewestOfEverySlice) {
    const QByteArray v0 = RandomBytes(6 * kSlice + 100, 14);
    QByteArray v1 = v0;
    // Version 1 changes slices 1 and 3, version 2 changes slice 3 again. The result must take
    // slice 3 from the third package, slice 1 from the second and the other five from the first;
    // taking slice 3 from the second would give "version-1!" there.
    v1.replace(kSlice + 5, 10, "version-1!");
    v1.replace(3 * kSlice + 5, 10, "version-1!");
    QByteArray v2 = v1;
    v2.replace(3 * kSlice + 5, 10, "version-2!");
    MakePartialPackage(Right(QStringLiteral("data.bin.a.zip")), v0, nullptr, 31, 0, -1, QString());
    MakePartialPackage(Right(QStringLiteral("data.bin.b.zip")), v1, &v0, 31, 1, 0, QStringLiteral("data.bin.a.zip"));
    MakePartialPackage(Right(QStringLiteral("data.bin.c.zip")), v2, &v1, 31, 2, 1, QStringLiteral("data.bin.b.zip"));
    auto rec = Entry(QStringLiteral("data.bin.c.zip"), {QStringLiteral("data.bin.a.zip"), QStringLiteral("data.bin.b.zip"),
                                                        QStringLiteral("data.bin.c.zip")});
    ASSERT_EQ(Restore(QStringLiteral("data.bin.c.zip"), rec.get(), v2.size()), 0) << LogText().toStdString();
    EXPECT_EQ(ReadTestFile(Target), v2);
    EXPECT_TRUE(LogText().contains(QStringLiteral("MD5 verified successfully for data.bin")));
    EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin")}), QStringList());
}

// Packages on a remote side: the older ones are downloaded one by one into temporary files, which
// go again; a dependency that cannot be downloaded ends the restore.
TEST_F(RestoreTest, RemoteChain_DownloadsTheOlderPackagesAndRemovesThem) {
    // Eight whole slices and 7 bytes count as nine, the total that the failure message below
    // names.
    const QByteArray old = RandomBytes(8 * kSlice + 7, 15);
    QByteArray now = old;
    now.replace(2 * kSlice, 6, "remote");
    // The packages are made in work/ under short names and reach the server under the names the
    // chain uses: the incremental package looks for data.bin.full.zip.
    MakePartialPackage(Path(QStringLiteral("work/full.zip")), old, nullptr, 41, 0, -1, QString());
    MakePartialPackage(Path(QStringLiteral("work/inc1.zip")), now, &old, 41, 1, 0, QStringLiteral("data.bin.full.zip"));
    TRemoteWalkerDouble walker;
    walker.AddFile(QStringLiteral("/store/data.bin.inc1.zip"), ReadTestFile(Path(QStringLiteral("work/inc1.zip"))));
    auto rec = Entry(QStringLiteral("data.bin.inc1.zip"),
                     {QStringLiteral("data.bin.full.zip"), QStringLiteral("data.bin.inc1.zip")});

    for (const bool fullOnServer : {true, false}) {
        SCOPED_TRACE(fullOnServer ? "whole chain on the server" : "older package missing on the server");
        if (fullOnServer) {
            walker.AddFile(QStringLiteral("/store/data.bin.full.zip"), ReadTestFile(Path(QStringLiteral("work/full.zip"))));
        } else {
            walker.RemoveFile(QStringLiteral("/store/data.bin.full.zip"));
        }
        // The transfers are counted per round, so the calls of the round before must go.
        walker.Transfers.clear();
        WriteTestFile(Target, "the old version");
        QFile::remove(Target + QStringLiteral(".uncertainrestore"));
        // The copy flow has brought the package over and opened it.
        const QString local = Target + QStringLiteral(".zip");
        QFile::remove(local);
        ASSERT_TRUE(QFile::copy(Path(QStringLiteral("work/inc1.zip")), local));
        // HandlePartialExtraction is called directly here, so the state it relies on is set by
        // hand: the remote source and its walker, the entry with the alternates, the local package
        // as Dest and the final name of the restored file.
        Copier->TheName = QStringLiteral("data.bin");
        Copier->Source = Copier->OrigSource = QStringLiteral("ftp://example.invalid/store/data.bin.inc1.zip");
        Copier->SrcSize = now.size();
        Copier->SrcIsFTP = true;
        Copier->SourceTraverser = &walker;
        Copier->WeAreCopyingL2R = false;
        Copier->PFileRec = rec.get();
        Copier->Dest = local;
        Copier->DestPath = Path(QStringLiteral("left"));
        Copier->TheActualFileNameAtDest = Target;
        // The extraction works on the package already open in dmZIPPackages, so this has to come
        // before the call.
        ASSERT_TRUE(Copier->dmZIPPackages->OpenArchive(local, QString(), caPkzipClassic, Run.get()));

        if (fullOnServer) {
            EXPECT_EQ(Copier->HandlePartialExtraction(false), 0) << LogText().toStdString();
            EXPECT_EQ(ReadTestFile(Target), now);
        } else {
            // Called directly, the extraction reports its failure by an exception and not by a
            // return code. ADD_FAILURE covers the case that it returns normally. The open package
            // holds only the changed slice, hence 1 of 9.
            try {
                Copier->HandlePartialExtraction(false);
                ADD_FAILURE() << "a restore without its dependency must fail";
            } catch (const EZipException& e) {
                EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Restore error, restored slices: 1 of 9")))
                    << e.Message().toStdString();
            }
            EXPECT_EQ(ReadTestFile(Target), QByteArray("the old version"));
            EXPECT_TRUE(QFileInfo::exists(Target + QStringLiteral(".uncertainrestore")));
        }
        EXPECT_EQ(Copier->Dest, local) << "Dest is the package again";
        QStringList downloads;
        // A recorded download reads "get", the remote path, " -> " and the local file. Skipping
        // the four characters of the arrow leaves the local name, which is needed to check that
        // the temporary file has gone.
        for (const QString& call : walker.Transfers)
            if (call.startsWith(QStringLiteral("get "))) downloads << call.mid(call.indexOf(QStringLiteral(" -> ")) + 4);
        // Exactly one in both rounds: the package already at hand is not fetched again, and a
        // failed download is not repeated.
        ASSERT_EQ(downloads.size(), 1) << walker.Transfers.join(u'\n').toStdString();
        EXPECT_TRUE(walker.Transfers.first().startsWith(QStringLiteral("get /store/data.bin.full.zip -> ")));
        EXPECT_FALSE(QFileInfo::exists(downloads.first())) << "the download is gone";
        // The package itself may stay in left/, since only the extraction step ran here and not
        // the whole copy.
        EXPECT_EQ(OtherLeftFiles({QStringLiteral("data.bin"), QStringLiteral("data.bin.zip"),
                                  QStringLiteral("data.bin.uncertainrestore")}),
                  QStringList());
    }
}

}  // namespace
