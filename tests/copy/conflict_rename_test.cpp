// A conflicting file copied "as a copy": the source is renamed on its own side by the profile's
// conflict options and copied to the same new name on the other side, so both versions are kept;
// a name that is taken is never replaced, and remote sides are refused before anything changes.
#include "copy_test_support.h"

#include "remote_walker_double.h"
#include "run/run_exceptions.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

// Single bits, so that a table entry can join several options with | and Options can test each one
// separately.
enum : unsigned { kUser = 1, kTime = 2, kDollar = 4, kNumber = 8, kIfExists = 16 };

// File times count 100-nanosecond ticks from 1601, and 11644473600 is the number of seconds from
// there to 1970. The sum is scaled by ten million ticks a second, so 1970-01-01 00:00:00 gives
// 116444736000000000.
TFileTime UtcFileTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    const QDateTime utc(QDate(Year, Month, Day), QTime(Hour, Minute, Second), QTimeZone::utc());
    return (utc.toSecsSinceEpoch() + 11644473600LL) * 10000000LL;
}

class ConflictRename : public CopyFlowTest {
protected:
    void SetUp() override {
        CopyFlowTest::SetUp();
        Run->RightToLeft = true;
    }

    // Sets all five options at each call, including those to be switched off, because a table test
    // goes through many cases with the same Run.
    void Options(unsigned Flags) {
        Run->ConflictsAddUser = Flags & kUser;
        Run->ConflictsAddTime = Flags & kTime;
        Run->ConflictsAddDollar = Flags & kDollar;
        Run->ConflictsAddNumber = Flags & kNumber;
        Run->ConflictsIfExistsAddNumber = Flags & kIfExists;
    }

    // The job the run engine gives for an entry whose source is renamed before it is copied.
    int64_t CopyAsConflict(const QString& From, const QString& To, bool L2R, TFileTime SrcDate,
                           tZQFolderTraverse* SrcWalker = nullptr, tZQFolderTraverse* DstWalker = nullptr) {
        // Sizes and existence are read from the disk here, so both files must be in place before
        // the call.
        const QFileInfo from(From), to(To);
        const bool destExists = TestFileExists(To);
        TFlowCopier& c = *Copier;
        // L2R picks the direction text and the copy mode together but does not swap the paths:
        // From has to be the source in either direction. A destination that does not exist is
        // passed with size -1.
        return c.FileCopy(L2R ? QStringLiteral("L->R") : QStringLiteral("L<-R"), from.fileName(), QString(), From, To,
                          to.path(), from.path(), to.path(), false, c.Folders, c.Renames, c.SourceDeletions,
                          from.size(), destExists ? to.size() : -1, -1, SrcDate, 0, 0, 0, true, nullptr, SrcWalker,
                          DstWalker, destExists, false, false, L2R ? cmLeftToRightAfterRename : cmRightToLeftAfterRename,
                          true);
    }

    // Both sides of a case in folders of their own, each holding its version of Name.
    void MakeSides(const QString& Case, const QString& Name, QString& LeftFolder, QString& RightFolder) {
        LeftFolder = Path(Case + QStringLiteral("/left"));
        RightFolder = Path(Case + QStringLiteral("/right"));
        QDir().mkpath(LeftFolder);
        QDir().mkpath(RightFolder);
        // The two versions differ in text and in time, so a later check can tell which one lies
        // under a name and whether its time came along.
        WriteTestFile(LeftFolder + u'/' + Name, "left version");
        WriteTestFile(RightFolder + u'/' + Name, "right version");
        SetTime(LeftFolder + u'/' + Name, QDate(2021, 5, 4));
        SetTime(RightFolder + u'/' + Name, QDate(2022, 6, 7));
    }
    // A failed ASSERT leaves just this helper; the test that called it is marked as failed but
    // runs on. Opening with ReadWrite keeps the content, which opening for writing alone would cut
    // to nothing.
    static void SetTime(const QString& File, QDate Day) {
        QFile f(File);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(Day, QTime(10, 11, 12), QTimeZone::utc()), QFileDevice::FileModificationTime));
    }

    // As members, both scopes are in force before SetUp and for the whole test. The expected names
    // rely on them: the user part is anna, and the time part is Berlin time.
    EnvVarScope User{"USERNAME", "anna"};
    TimeZoneScope Zone{kBerlin};
};

TEST_F(ConflictRename, TheSourceTakesTheConflictNameOnBothSidesAndBothVersionsAreKept) {
    // 05:06 in Berlin (winter time) and 20 seconds after its midnight.
    const TFileTime morning = UtcFileTime(2026, 3, 4, 4, 6, 0);
    // In Berlin this is 00:00:20 on 4 March. Without its seconds the time is 00:00, and then the
    // name gets the date only.
    const TFileTime midnight = UtcFileTime(2026, 3, 3, 23, 0, 20);
    struct TCase {
        const char* Label;
        bool L2R;
        const char* Name;
        unsigned Flags;
        // The time in the new name comes from this value, not from the file: the left file on disk
        // is dated 2021, yet the expected names say 2026.
        TFileTime SrcDate;
        // Names that already belong to other files in the source or destination folder before the
        // copy starts. Both lists count when a free number is looked for.
        QStringList TakenAtSource, TakenAtDest;
        const char* Expected;
    };
    // The parts are added in a fixed order: user, time and number before the extension, the dollar
    // behind it. With all of them r.txt becomes r-anna, then r-anna-2026-03-04 05!06, then the
    // same with -1, then .txt$. kNumber adds a number even to a free name, so report.txt becomes
    // report-1.txt, while kIfExists adds one only if the name is taken.
    const TCase cases[] = {
        {"an earlier number goes", true, "report-2.txt", kUser, morning, {}, {}, "report-anna.txt"},
        {"a two-digit number goes", true, "report-12.txt", kUser, morning, {}, {}, "report-anna.txt"},
        {"a longer number stays", true, "report-123.txt", kUser, morning, {}, {}, "report-123-anna.txt"},
        {"right to left", false, "report-2.txt", kUser, morning, {}, {}, "report-anna.txt"},
        {"the user is not added twice; the next free number on the destination side", true, "report-anna.txt",
         kUser | kNumber, morning, {}, {"report-anna-1.txt"}, "report-anna-2.txt"},
        {"the next free number on the source side", true, "report-anna.txt", kUser | kNumber, morning,
         {"report-anna-1.txt"}, {}, "report-anna-2.txt"},
        {"a number is added when nothing else is", true, "report.txt", kNumber, morning, {}, {}, "report-1.txt"},
        {"dollar", true, "data.txt", kDollar, morning, {}, {}, "data.txt$"},
        {"no second dollar", true, "data.txt$", kUser | kDollar, morning, {}, {}, "data-anna.txt$"},
        {"local time without seconds, colon as !", true, "report.txt", kTime, morning, {}, {},
         "report-2026-03-04 05!06.txt"},
        {"the date alone just after midnight", true, "report.txt", kTime, midnight, {}, {}, "report-2026-03-04.txt"},
        {"if exists: no number when free", true, "report.txt", kUser | kIfExists, morning, {}, {}, "report-anna.txt"},
        {"if exists: a number when taken on the destination side", true, "report.txt", kUser | kIfExists, morning,
         {}, {"report-anna.txt"}, "report-anna-1.txt"},
        {"all options in their order", true, "r.txt", kUser | kTime | kDollar | kNumber, morning, {}, {},
         "r-anna-2026-03-04 05!06-1.txt$"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const QString name = QString::fromUtf8(c.Name);
        const QString expected = QString::fromUtf8(c.Expected);
        QString left, right;
        // Each case gets folders of its own, since a file left by an earlier case would count as a
        // taken name and shift the numbers.
        MakeSides(QStringLiteral("case") + QString::number(++n), name, left, right);
        const QString sourceFolder = c.L2R ? left : right;
        const QString destFolder = c.L2R ? right : left;
        const QByteArray mine = c.L2R ? "left version" : "right version";
        const QByteArray theirs = c.L2R ? "right version" : "left version";
        for (const QString& t : c.TakenAtSource) WriteTestFile(sourceFolder + u'/' + t, "taken");
        for (const QString& t : c.TakenAtDest) WriteTestFile(destFolder + u'/' + t, "taken");
        Options(c.Flags);

        // Ends the whole test on a failure, because the checks below read files that a successful
        // copy has to have made.
        ASSERT_EQ(CopyAsConflict(sourceFolder + u'/' + name, destFolder + u'/' + name, c.L2R, c.SrcDate), 0)
            << LogText().toStdString();
        EXPECT_FALSE(TestFileExists(sourceFolder + u'/' + name));
        EXPECT_EQ(ReadTestFile(sourceFolder + u'/' + expected), mine);
        EXPECT_EQ(ReadTestFile(destFolder + u'/' + expected), mine);
        // Compares the two sides with each other and not with SrcDate, which differs from the time
        // the source file has on disk.
        EXPECT_EQ(ModificationTime(destFolder + u'/' + expected), ModificationTime(sourceFolder + u'/' + expected));
        EXPECT_EQ(ReadTestFile(destFolder + u'/' + name), theirs) << "the other version stays";
        for (const QString& t : c.TakenAtSource) EXPECT_EQ(ReadTestFile(sourceFolder + u'/' + t), "taken");
        for (const QString& t : c.TakenAtDest) EXPECT_EQ(ReadTestFile(destFolder + u'/' + t), "taken");
        // The copier's own paths follow the rename. Work done afterwards with Source, such as
        // deleting it when files are moved, therefore meets the renamed file and not a name that
        // is gone.
        EXPECT_EQ(Copier->Source, sourceFolder + u'/' + expected);
        EXPECT_EQ(Copier->Dest, destFolder + u'/' + expected);
        EXPECT_EQ(Copier->LastSourceRenamedTo, sourceFolder + u'/' + expected);
        // The full source path holds the case's folder, so a line logged by an earlier case cannot
        // satisfy this check.
        EXPECT_TRUE(LogText().contains(QStringLiteral("RENAME ") + sourceFolder + u'/' + name + QStringLiteral(" to ") +
                                       expected + QStringLiteral("\r\n")))
            << LogText().toStdString();
    }
}

TEST_F(ConflictRename, TheUserNameFallsBackToUSERWhenUSERNAMEIsEmpty) {
    // Overrides the fixture's value anna for this test. The variable is set but empty, and that
    // has to count like a missing name.
    EnvVarScope noName("USERNAME", "");
    EnvVarScope user("USER", "bob");
    QString left, right;
    MakeSides(QStringLiteral("user"), QStringLiteral("report.txt"), left, right);
    Options(kUser);
    // The source date can be 0 here, since the time option is off and no date goes into the name.
    ASSERT_EQ(CopyAsConflict(left + QStringLiteral("/report.txt"), right + QStringLiteral("/report.txt"), true, 0), 0);
    EXPECT_EQ(ReadTestFile(left + QStringLiteral("/report-bob.txt")), "left version");
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/report-bob.txt")), "left version");
}

TEST_F(ConflictRename, TheRenameIsListedAmongTheRunsRenamedConflicts) {
    QString left, right;
    MakeSides(QStringLiteral("list"), QStringLiteral("report.txt"), left, right);
    Options(kUser);
    ASSERT_EQ(CopyAsConflict(left + QStringLiteral("/report.txt"), right + QStringLiteral("/report.txt"), true, 0), 0);
    // The list is a pointer that stays null as long as no conflict was renamed, so it is checked
    // before it is followed.
    ASSERT_TRUE(Run->ConflictList);
    // One rename gives exactly one entry. The old name, the new name and the folder in it are all
    // those of the source side; the copy on the right is not mentioned.
    EXPECT_EQ(*Run->ConflictList,
              QStringList{QStringLiteral("<html>Renamed conflicting file from <a href=\"") + left +
                          QStringLiteral("/report.txt\">report.txt</a> to <a href=\"") + left +
                          QStringLiteral("/report-anna.txt\">report-anna.txt</a> in folder <a href=\"") + left +
                          QStringLiteral("\">") + left + QStringLiteral("</a>")});
}

// A name the options leave as it is, or one somebody else's file holds on the source side: the
// rename fails, nothing is replaced or copied, and the copy ends with the error.
TEST_F(ConflictRename, ARenameThatCannotTakeAFreeNameFailsAndChangesNothing) {
    struct TCase {
        const char* Label;
        const char* Name;
        const char* TakenAtSource;
    };
    // In the first case the user option has nothing to add, so the new name equals the old one. In
    // the second the name made is taken, and with both number options off there is no other to
    // turn to.
    const TCase cases[] = {
        {"the name carries the user already", "report-anna.txt", nullptr},
        {"the new name is taken on the source side", "report.txt", "report-anna.txt"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const QString name = QString::fromUtf8(c.Name);
        QString left, right;
        MakeSides(QStringLiteral("fail") + QString::number(++n), name, left, right);
        if (c.TakenAtSource) WriteTestFile(left + u'/' + QString::fromUtf8(c.TakenAtSource), "taken");
        Options(kUser);
        // Hidden files are listed too, so a working file with a leading dot left behind on the
        // right would also show up as a change.
        const QStringList rightBefore = QDir(right).entryList(QDir::Files | QDir::Hidden);
        const int64_t result = CopyAsConflict(left + u'/' + name, right + u'/' + name, true, 0);
        // Either code may come back for a name that is in use, so the log check below looks for
        // the number actually returned.
        EXPECT_TRUE(result == oserr::AlreadyExists || result == oserr::FileExists) << result;
        EXPECT_EQ(ReadTestFile(left + u'/' + name), "left version");
        if (c.TakenAtSource) {
            EXPECT_EQ(ReadTestFile(left + u'/' + QString::fromUtf8(c.TakenAtSource)), "taken");
        }
        EXPECT_EQ(ReadTestFile(right + u'/' + name), "right version");
        EXPECT_EQ(QDir(right).entryList(QDir::Files | QDir::Hidden), rightBefore);
        EXPECT_TRUE(Copier->LastSourceRenamedTo.isEmpty());
        EXPECT_TRUE(LogText().contains(QStringLiteral("Error renaming source : ") + QString::number(result)));
        // The search is case-sensitive, so it finds the line of a rename that succeeded and not
        // the error text checked above.
        EXPECT_FALSE(LogText().contains(QStringLiteral("RENAME ")));
    }
    EXPECT_FALSE(Run->ConflictList);
}

// Moving files: the source is not moved over the other side's version; it is renamed, copied to
// the new name, and then goes from its side under that name.
TEST_F(ConflictRename, InMoveModeTheOtherVersionStaysAndTheRenamedSourceIsMoved) {
    QString left, right;
    MakeSides(QStringLiteral("move"), QStringLiteral("report.txt"), left, right);
    Options(kUser);
    Run->MoveFilesMode = mmMoveNormal;
    ASSERT_EQ(CopyAsConflict(left + QStringLiteral("/report.txt"), right + QStringLiteral("/report.txt"), true, 0), 0);
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/report.txt")), "right version");
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/report-anna.txt")), "left version");
    // The old name is gone through the rename and the new one through the move, which leaves no
    // file on the left.
    EXPECT_EQ(QDir(left).entryList(QDir::Files), QStringList()) << LogText().toStdString();
}

TEST_F(ConflictRename, ARemoteSideOnEitherSideIsRefusedAndNothingIsRenamed) {
    for (const bool remoteSource : {true, false}) {
        SCOPED_TRACE(remoteSource ? "remote source" : "remote destination");
        QString left, right;
        MakeSides(remoteSource ? QStringLiteral("remoteSource") : QStringLiteral("remoteDest"),
                  QStringLiteral("report.txt"), left, right);
        // With these options a free name could be found, so it is the remote side and not the
        // naming that causes the refusal.
        Options(kUser | kNumber);
        // Made anew in each pass, so the calls counted at the end belong to this pass alone.
        TRemoteWalkerDouble remote;
        tZQWindowsFolderTraverse local;
        try {
            // One branch of each choice is cast to the base class because two pointers to
            // different derived classes have no common type for the conditional operator.
            CopyAsConflict(left + QStringLiteral("/report.txt"), right + QStringLiteral("/report.txt"), true, 0,
                           remoteSource ? static_cast<tZQFolderTraverse*>(&remote) : &local,
                           remoteSource ? static_cast<tZQFolderTraverse*>(&local) : &remote);
            // Unlike FAIL this does not leave the test, so the folders are still checked and the
            // other direction is still tried.
            ADD_FAILURE() << "no exception";
        } catch (const ERunException& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Renaming conflicting files not supported for FTP or other Internet Protocols."));
        }
        EXPECT_EQ(QDir(left).entryList(QDir::Files), QStringList{QStringLiteral("report.txt")});
        EXPECT_EQ(QDir(right).entryList(QDir::Files), QStringList{QStringLiteral("report.txt")});
        EXPECT_EQ(ReadTestFile(left + QStringLiteral("/report.txt")), "left version");
        EXPECT_EQ(ReadTestFile(right + QStringLiteral("/report.txt")), "right version");
        // The refusal has to come before the remote side is asked for anything, even for a
        // listing.
        EXPECT_TRUE(remote.Calls().isEmpty()) << remote.Calls().join(u',').toStdString();
    }
}

}  // namespace
