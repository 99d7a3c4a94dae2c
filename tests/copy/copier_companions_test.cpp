// The copier's companions of one item: the statistics, the moved source's deletion, the entry's
// right-side name after a working copy took its place, the source's last access, the ending of an
// attempted operation and the run's total progress.
#include "copy_test_support.h"

#include "copy/copy_log_lines.h"

#include <QDateTime>

namespace {

TDateTime SecondsAgo(double seconds) {
    return QDateTimeToDateTime(QDateTime::currentDateTime()) - seconds / 86400.0;
}

class CompanionsTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        Run->SR = std::make_unique<tSyncResults>();
        Copier = std::make_unique<TFlowCopier>(Run.get());
    }
    std::unique_ptr<TFlowCopier> Copier;
};

TEST_F(CompanionsTest, StatisticsRateOnlyTransferredFilesOfAKilobyteOrMore) {
    struct Case {
        const char* what;
        bool reallyCopied;
        int64_t size;
        bool rated;
    };
    const Case cases[] = {
        {"copied, 4 kB", true, 4096, true},
        {"copied, 1023 bytes", true, 1023, false},
        {"not transferred", false, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run->SR = std::make_unique<tSyncResults>();
        Copier->ReallyCopied = c.reallyCopied;
        Copier->SrcSize = c.size;
        Copier->StartTime = SecondsAgo(2);
        Copier->RecordCopyStatistics();
        const tSyncResults& r = *Run->SR;
        EXPECT_EQ(r.TotalFilesCounted, 1);
        EXPECT_NEAR(r.TotalSecsUsed, 2, 0.5);
        EXPECT_NEAR(r.SecsFastestFile, 2, 0.5);
        EXPECT_NEAR(r.SecsSlowestFile, 2, 0.5);
        EXPECT_EQ(r.TotalBytesActuallyCopied, c.reallyCopied ? c.size : 0);
        if (c.rated) {
            EXPECT_NEAR(r.BytesPSSlowestFile, 2048, 600);
            EXPECT_NEAR(r.BytesPSFastestFile, 2048, 600);
        } else {
            EXPECT_EQ(r.BytesPSSlowestFile, 2147483647.0);
            EXPECT_EQ(r.BytesPSFastestFile, 0);
        }
    }
    // A second, slower file moves only the slow ends.
    Run->SR = std::make_unique<tSyncResults>();
    Copier->ReallyCopied = true;
    Copier->SrcSize = 4096;
    Copier->StartTime = SecondsAgo(1);
    Copier->RecordCopyStatistics();
    Copier->StartTime = SecondsAgo(4);
    Copier->RecordCopyStatistics();
    EXPECT_NEAR(Run->SR->SecsFastestFile, 1, 0.5);
    EXPECT_NEAR(Run->SR->SecsSlowestFile, 4, 0.5);
    EXPECT_NEAR(Run->SR->BytesPSFastestFile, 4096, 1500);
    EXPECT_NEAR(Run->SR->BytesPSSlowestFile, 1024, 300);
    EXPECT_EQ(Run->SR->TotalFilesCounted, 2);
}

TEST_F(CompanionsTest, SourceOfAMoveIsDeletedAndAFailureLogged) {
    const QString source = Path(QStringLiteral("moved.txt"));
    WriteTestFile(source, "x");
    Copier->Source = source;
    Copier->WeAreCopyingL2R = true;
    Run->RecycleDeletedFiles = false;
    Copier->DeleteSourceForMoveFilesMode();
    EXPECT_EQ(Copier->errcode, 0);
    EXPECT_FALSE(TestFileExists(source));
    EXPECT_EQ(Run->Deletions, QStringList{QStringLiteral("delete ") + source});

    // A source that cannot go: read-only files refuse deletion here.
    WriteTestFile(source, "x");
    fileapi::SetAttributes(source, FILE_ATTRIBUTE_READONLY);
    Copier->DeleteSourceForMoveFilesMode();
    EXPECT_EQ(Copier->errcode, oserr::AccessDenied);
    EXPECT_TRUE(LogText().contains(QStringLiteral("DELETE ERROR ") + source + QStringLiteral(": ") +
                                   SystemMessage(oserr::AccessDenied)));
}

TEST_F(CompanionsTest, EntryNamesTheFinalFileAfterItsWorkingCopyTookItsPlace) {
    TFileListEntry entry;
    entry.SetName(QStringLiteral("a.txt"));
    entry.SetOriginalName(QStringLiteral("a.txt.d20210504-u101112.s5.incomplete"), false);
    entry.Flags = 0x100 | 0x10;
    entry.Flags2 = 0x200 | 0x4000;
    Copier->PFileRec = &entry;
    Copier->Dest = Path(QStringLiteral("a.txt"));

    Copier->WeAreCopyingL2R = false;
    Copier->RemoveIncompleteTag(Path(QStringLiteral("a.txt.d20210504-u101112.s5.incomplete")));
    EXPECT_EQ(entry.GetRightName(), QStringLiteral("a.txt.d20210504-u101112.s5.incomplete")) << "right to left";

    Copier->WeAreCopyingL2R = true;
    Copier->RemoveIncompleteTag(Path(QStringLiteral("other.incomplete")));
    EXPECT_EQ(entry.Flags2, 0x200u | 0x4000u) << "another file";

    Copier->RemoveIncompleteTag(Path(QStringLiteral("A.TXT.d20210504-u101112.s5.INCOMPLETE")));
    EXPECT_EQ(entry.GetRightName(), QStringLiteral("a.txt"));
    EXPECT_EQ(entry.Flags, 0x10u);
    EXPECT_EQ(entry.Flags2, 0x4000u);
}

TEST_F(CompanionsTest, SourceGetsItsLastAccessBackUnlessItIsAWorkingFile) {
    const QString source = Path(QStringLiteral("read.txt"));
    WriteTestFile(source, "content");
    auto status = std::make_unique<tWinFile64Stat>();
    status->LastAccessTime = 130000000000000000LL;  // 2012
    status->LastWriteTime = 130000000000000000LL;
    Copier->OrigStat = std::move(status);
    Run->PreserveLastAccess = true;
    Copier->TempDestFile = source;
    Copier->RestoreLastAccess(source);
    TWin32FindDataW found;
    ASSERT_TRUE(fileapi::GetFindData(source, found));
    EXPECT_NE(found.ftLastAccessTime, 130000000000000000LL) << "the copier's own working file";

    Copier->TempDestFile.clear();
    Copier->RestoreLastAccess(source);
    ASSERT_TRUE(fileapi::GetFindData(source, found));
    EXPECT_EQ(found.ftLastAccessTime, 130000000000000000LL);
    EXPECT_FALSE(Copier->Src->isOpen());
}

TEST_F(CompanionsTest, OneAttemptEndsEveryOperationAndKeepsItsCode) {
    EXPECT_TRUE(Copier->EndOfRetryLoop(nullptr, false, oserr::SharingViolation, false, QStringLiteral("Opening error")));
    EXPECT_EQ(Copier->RetryLoopErrorCode, oserr::SharingViolation);
    EXPECT_EQ(GetLastOSError(), oserr::SharingViolation);
    SetLastOSError(oserr::PathNotFound);
    EXPECT_TRUE(Copier->EndOfRetryLoop(nullptr, false, 0, false, QStringLiteral("Error getting status")));
    EXPECT_EQ(Copier->RetryLoopErrorCode, oserr::PathNotFound);
    EXPECT_TRUE(Copier->EndOfRetryLoop(nullptr, true, 0, false, QString()));
    EXPECT_EQ(Copier->RetryLoopErrorCode, 0);
}

TEST_F(CompanionsTest, TotalProgressAddsTheFilesPositionAndStaysWithinThePlannedBytes) {
    Run->SR->BytesCopiedL2R = 1000;
    Run->SR->BytesCopiedR2L = 500;
    Run->SR->TotalBytesToCopy = 5000;
    Copier->UpdateTotalBytes(300, 2000, 0, true, false);
    // A compressed form of a 4000-byte file: its position counts at the file's own scale.
    Copier->TheOriginalCurrentFileSize = 4000;
    Copier->UpdateTotalBytes(500, 2000, 0, true, false);
    Copier->UpdateTotalBytes(2000, 2000, 0, true, false);
    EXPECT_EQ(Run->TotalProgress, (QList<int64_t>{1800, 2500, 5000}));
}

TEST_F(CompanionsTest, PstFilesAreOpenedExclusively) {
    EXPECT_TRUE(FileTypeNeedsExclusiveAccess(QStringLiteral("/m/Outlook.pst")));
    EXPECT_TRUE(FileTypeNeedsExclusiveAccess(QStringLiteral("/m/OUTLOOK.PST")));
    EXPECT_FALSE(FileTypeNeedsExclusiveAccess(QStringLiteral("/m/Outlook.pst.bak")));
    EXPECT_FALSE(FileTypeNeedsExclusiveAccess(QStringLiteral("/m/pst")));
}

TEST_F(CompanionsTest, RenamedSourcesAreNoCandidatesForPartialUpdating) {
    Copier->TheCopyMode = cmRenameLeftCopyBoth;
    Copier->CheckPartialEligibility();
    EXPECT_TRUE(Copier->VestrelCausesRename);
    EXPECT_FALSE(Copier->PUD.Eligible);
    Copier->TheCopyMode = cmLeftToRight;
    Copier->CheckPartialEligibility();
    EXPECT_FALSE(Copier->VestrelCausesRename);
}

}  // namespace
