// The reports of the run engine: the verification of two real folders after a run (its table, its
// lists, where its lines go), the configuration summary, and the time estimate of a running copy
// on a clock the test sets.
#include "engine_test_host.h"

#include "foundation/date_texts.h"
#include "foundation/status_words.h"

#include <QFileInfo>

#include <sys/time.h>

namespace {

// Records the text windows the engine asks for.
class TTextWindowHost : public TFakeQuestionHost {
public:
    // One record for each ShowTextWindow call, in the order of the calls. It holds copies, so a
    // test can read it after the run that asked for the window has gone.
    struct TWindow {
        QString Title;
        QStringList Lines;
        bool WordWrap = false;
    };
    std::vector<TWindow> Windows;
    void ShowTextWindow(const QString& Title, const QStringList& Lines, bool WordWrap) override {
        Windows.push_back({Title, Lines, WordWrap});
    }
};

// The engine's run on a clock of the test, with the estimates it shows recorded.
class TEstimateRun : public TEngineRun {
public:
    // Counted in days, as kSecond shows. The clock stands still until a test moves it, so the
    // elapsed time in each estimate is exact.
    TDateTime Now = 45000.0;
    // Lies far ahead of Now. With this value UpdateETA leaves CurrentStatus empty; the last test
    // sets it to 0 to get the byte count there.
    TDateTime LastCP = 400000.0;
    QStringList ETAs;
    TDateTime EstimateNow() override { return Now; }
    TDateTime EnquireLastCPTime() override { return LastCP; }
    void NotifyUpdateETA(const QString& sETA) override { ETAs << sETA; }
};

// One second as a fraction of a day, the unit of TDateTime: 86400 of them make 1.0.
constexpr double kSecond = 1.0 / 86400;

class Verification : public EngineFixture {
protected:
    // One test points RunLog at a file in the test's folder. The empty name takes it off that file
    // before the base class tears down.
    void TearDown() override {
        RunLog.Assign(QString());
        EngineFixture::TearDown();
    }

    // Creates f<From>.txt to f<To>.txt, both ends included. The content is the file's number, so
    // the same number on both sides gives the same name, size and bytes.
    static void makeFiles(const QString& Folder, int From, int To) {
        QDir().mkpath(Folder);
        for (int i = From; i <= To; ++i) {
            const QString path = Folder + QStringLiteral("/f") + QString::number(i) + QStringLiteral(".txt");
            WriteTestFile(path, QByteArray::number(i));
            // The fixed time is set after the write, which would otherwise leave the current time
            // on the file. Calls for the left and right folders thus produce files with equal
            // times.
            struct timeval tv[2] = {{1700000000, 0}, {1700000000, 0}};
            ::utimes(QFile::encodeName(path).constData(), tv);
        }
    }
    // A verification of the two folders, unattended, with its window shown: the window's lines.
    QStringList verify(TEngineRun& p, QStringList* Email = nullptr) {
        // The host is never passed to the engine, yet it receives the window, so it has to be
        // alive before VerifySync starts and until its lines are read.
        TTextWindowHost host;
        p.VerifySync(true, true, Email);
        EXPECT_EQ(host.Windows.size(), 1u);
        // EXPECT_EQ goes on after a failure, so this return keeps Windows[0] from being read in an
        // empty vector.
        if (host.Windows.empty()) return {};
        EXPECT_EQ(host.Windows[0].Title, QStringLiteral("Verification Results"));
        return host.Windows[0].Lines;
    }
    // A line of the table: the label filled up to 45 columns, one space, then the count. "Files
    // found only on left-hand side:" has 35 characters, so 11 spaces stand before its number.
    static QString foundOnly(const char* What, int Count) {
        return QString::fromLatin1(What).leftJustified(45, u' ') + QString::number(Count);
    }
};

TEST_F(Verification, IdenticalTreesShowOnlyTheTableWithNothingFoundOnOneSide) {
    makeFiles(leftPath(), 1, 3);
    makeFiles(rightPath(), 1, 3);
    makeFiles(leftPath() + QStringLiteral("/sub"), 4, 5);
    makeFiles(rightPath() + QStringLiteral("/sub"), 4, 5);
    auto p = profileRun();
    // Without the subfolders only the 3 files at the top would count; with /sub it is 3 + 2 = 5 on
    // each side.
    p->Subfolders = true;
    QStringList email;
    const QStringList lines = verify(*p, &email);

    EXPECT_EQ(lines.first(), QStringLiteral("Verification Results for Profile P"));
    EXPECT_TRUE(lines.contains(QStringLiteral("        5 Files    |          5 Files"))) << lines.join(u'\n').toStdString();
    for (const char* what : {"Folders found only on left-hand side:", "Folders found only on right-hand side:",
                             "Files found only on left-hand side:", "Files found only on right-hand side:",
                             "Differing files (not identical):"})
        EXPECT_TRUE(lines.contains(foundOnly(what, 0))) << what;
    // The window holds the table alone, and the e-mail the same framed by empty lines.
    ASSERT_GE(email.size(), 2);
    EXPECT_EQ(email.first(), QString());
    EXPECT_EQ(email.last(), QString());
    EXPECT_EQ(email.mid(1, email.size() - 2), lines);
    EXPECT_TRUE(p->ResultsVerified);
    EXPECT_TRUE(p->Verifying);
    // The verification leaves the right side as it was. entryList does not descend, so the 3 are
    // f1 to f3 without the two files in /sub.
    EXPECT_EQ(QDir(rightPath()).entryList(QDir::Files).size(), 3);
}

TEST_F(Verification, FilesOnOneSideAreCountedAndListedByName) {
    // f11 and f12 exist only on the left, f1 is changed below, and f2 to f10 are equal. That gives
    // the counts 12 and 10, 2 on the left only and 1 differing.
    makeFiles(leftPath(), 1, 12);
    makeFiles(rightPath(), 1, 10);
    // An older, other f1.txt on the right: the copy would replace it.
    const QString changed = rightPath() + QStringLiteral("/f1.txt");
    WriteTestFile(changed, "changed");
    // 100,000,000 seconds before the time makeFiles gives the left f1.txt, so the left one is the
    // newer.
    struct timeval tv[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimes(QFile::encodeName(changed).constData(), tv);
    auto p = profileRun();
    QStringList email;
    const QStringList lines = verify(*p, &email);

    EXPECT_TRUE(lines.contains(QStringLiteral("       12 Files    |         10 Files"))) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(foundOnly("Files found only on left-hand side:", 2)));
    EXPECT_TRUE(lines.contains(foundOnly("Differing files (not identical):", 1)));
    // The heading of the list has its count in brackets and no colon, which tells it from the
    // table's line with the same words. indexOf gives -1 if it is missing, so the position is
    // checked before it is used.
    const qsizetype listed = lines.indexOf(QStringLiteral("Files found only on left-hand side (2)"));
    ASSERT_GE(listed, 0) << lines.join(u'\n').toStdString();
    // Entries are paths below the base folder with a leading slash and a trailing space; an empty
    // line closes the list.
    EXPECT_EQ(lines.mid(listed + 1, 3), (QStringList{QStringLiteral("/f11.txt "), QStringLiteral("/f12.txt "), QString()}));
    const qsizetype differing = lines.indexOf(QStringLiteral("DIFFERING FILES"));
    ASSERT_GE(differing, 0);
    EXPECT_TRUE(lines[differing + 1].endsWith(QStringLiteral("f1.txt"))) << lines[differing + 1].toStdString();
    // The e-mail gets the table, not the lists.
    EXPECT_FALSE(email.contains(QStringLiteral("Files found only on left-hand side (2)")));
    EXPECT_TRUE(email.contains(foundOnly("Files found only on left-hand side:", 2)));
}

TEST_F(Verification, LongListStopsAfterItsThousandAndFirstEntry) {
    makeFiles(leftPath(), 1, 2000);
    auto p = profileRun();
    const QStringList lines = verify(*p);

    const qsizetype listed = lines.indexOf(QStringLiteral("Files found only on left-hand side (2000)"));
    ASSERT_GE(listed, 0) << lines.mid(0, 40).join(u'\n').toStdString();
    // The heading is at listed and the 1001 entries at listed + 1 to listed + 1001, so the notice
    // follows at listed + 1002. Of the 2000 files 999 are left out.
    EXPECT_EQ(lines[listed + 1002], QStringLiteral("** too many files, rest is being skipped **"));
    EXPECT_EQ(lines[listed + 1003], QString());
    for (qsizetype i = listed + 1; i <= listed + 1001; ++i)
        ASSERT_TRUE(lines[i].startsWith(u"/f") && lines[i].endsWith(QStringLiteral(".txt "))) << lines[i].toStdString();
}

TEST_F(Verification, ReportGoesIntoTheProfilesLogFileBetweenRules) {
    makeFiles(leftPath(), 1, 2);
    const QString logFile = dir_.filePath(QStringLiteral("verify.log"));
    // Text already in the log, to show that the report is added behind it and does not replace it.
    WriteTestFile(logFile, "before\r\n");
    auto p = profileRun();
    RunLog.Assign(logFile);
    const QStringList lines = verify(*p);

    // The run does not leave the log open: after the report the file is closed and the thread's
    // pointer to it is null.
    EXPECT_FALSE(RunLog.IsOpen());
    EXPECT_EQ(ThreadRunLogFile, nullptr);
    const QString rule(66, u'-');
    // The same lines the window showed, joined with CR LF, with an empty line before the upper
    // rule and another after the lower one.
    const QString block = QStringLiteral("\r\n") + rule + QStringLiteral("\r\n") + lines.join(QStringLiteral("\r\n")) +
                          QStringLiteral("\r\n") + rule + QStringLiteral("\r\n\r\n");
    const QString text = QString::fromUtf8(ReadTestFile(logFile));
    EXPECT_TRUE(text.startsWith(QStringLiteral("before\r\n"))) << text.toStdString();
    // Only the start and the end of the file are fixed, so other log text may stand between the
    // old content and the report.
    EXPECT_TRUE(text.endsWith(block)) << text.toStdString();
}

TEST_F(Verification, AttendedVerificationShowsItsWindowUnattendedOnlyWhenAsked) {
    struct TCase {
        bool Unattended, MustShow;
        size_t Windows;
    };
    // Each case has a host and a run of its own, so the window count starts at zero and no flag is
    // carried over.
    for (const TCase c : {TCase{false, false, 1}, TCase{true, false, 0}, TCase{true, true, 1}}) {
        TTextWindowHost host;
        auto p = profileRun();
        p->VerifySync(c.Unattended, c.MustShow, nullptr);
        EXPECT_EQ(host.Windows.size(), c.Windows) << c.Unattended << c.MustShow;
        // The results count as verified even in the case that shows no window.
        EXPECT_TRUE(p->ResultsVerified);
    }
}

TEST_F(Verification, SummaryNamesTheDirectionAndEndsWithTheHelpPage) {
    struct TCase {
        bool LeftToRight, RightToLeft;
        const char* Line;
    };
    const TCase cases[] = {
        {true, false, "Copying Direction : Left To Right"},
        {true, true, "Copying Direction : Bidirectional (Left To Right And Right To Left)"},
        {false, true, "Copying Direction : Right To Left"},
    };
    for (const TCase& c : cases) {
        auto p = profileRun();
        p->LeftToRight = c.LeftToRight;
        p->RightToLeft = c.RightToLeft;
        const QStringList lines = p->SummaryLines();
        EXPECT_TRUE(lines.contains(QString::fromLatin1(c.Line))) << c.Line;
        EXPECT_EQ(lines.first(), QStringLiteral("Profile Name      : P"));
        EXPECT_TRUE(lines.contains(QStringLiteral("Left Base Folder  : ") + leftPath()));
        EXPECT_TRUE(lines.contains(QStringLiteral("Profile Command Line")));
        EXPECT_TRUE(lines.last().startsWith(
            QStringLiteral("   For additional parameters, such as /M (minimized) and /U (unattended), see ")));
        EXPECT_TRUE(lines.last().contains(QStringLiteral("quorvanta.com/docprofi.htm"))) << lines.last().toStdString();
    }
}

TEST_F(Verification, SummaryIsShownInAWordWrappedWindow) {
    TTextWindowHost host;
    auto p = profileRun();
    // The run from profileRun already copies left to right, as the expected line shows, so this
    // one flag makes it bidirectional.
    p->RightToLeft = true;
    p->ShowSummary();
    ASSERT_EQ(host.Windows.size(), 1u);
    EXPECT_EQ(host.Windows[0].Title, QStringLiteral("Profile Configuration Summary"));
    EXPECT_TRUE(host.Windows[0].WordWrap);
    EXPECT_TRUE(host.Windows[0].Lines.contains(
        QStringLiteral("Copying Direction : Bidirectional (Left To Right And Right To Left)")));
}

class TimeEstimate : public EngineFixture {
protected:
    // The run's estimate after the first call marked the start and the clock moved on by Elapsed
    // seconds; the files and bytes done and planned as given.
    QStringList estimate(TEstimateRun& r, int FilesDone, int FilesPlanned, int64_t Position, int64_t TotalBytes,
                         double Elapsed, int64_t Resumed = 0) {
        // UpdateETA reads the planned and finished amounts from SR, so they are filled in before
        // its first call. Clear comes first and the single values after it, so that it cannot wipe
        // them.
        r.SR = std::make_unique<tSyncResults>();
        r.SR->Clear(FilesPlanned, 0, 0);
        r.SR->FilesCopiedL2R = FilesDone;
        r.SR->TotalBytesToCopy = TotalBytes;
        r.SR->TotalSkippedViaResume = Resumed;
        // Zero means that copying has not started: the next UpdateETA takes the clock's time as
        // the start and shows nothing.
        r.StartedCopyingTime = 0;
        r.UpdateETA(0);
        EXPECT_TRUE(r.ETAs.isEmpty()) << "the first call only marks the start";
        r.Now += Elapsed * kSecond;
        r.UpdateETA(Position);
        return r.ETAs;
    }
};

TEST_F(TimeEstimate, ElapsedAndRemainingFromTheFractionsDone) {
    struct TCase {
        const char* Label;
        int FilesDone, FilesPlanned;
        int64_t Position, TotalBytes, Resumed;
        double Elapsed;
        const char* Shown;
    };
    // The resume case leaves out the skipped bytes on both sides: (700 - 200) / (1200 - 200) =
    // 0.5. So 40.2 s remain, plus 0.99 s is 41.19 s, rounded up to a multiple of 5 s below a
    // minute: 00:00:45. With 0.25 of the bytes done, 3 * 30.2 + 0.99 = 91.59 s becomes 100 s.
    const TCase cases[] = {
        {"nothing done yet", 0, 10, 0, 1000, 0, 65.5, "Elapsed: 00:01:05"},
        // Both halves done: as long again, plus 0.99 s, rounded up to 10 s above a minute.
        {"both fractions 0.5", 5, 10, 500, 1000, 0, 100.5, "Elapsed: 00:01:40      Remaining: 00:01:50"},
        // All files done says nothing: the bytes decide (their mean would give 00:00:20).
        {"files 1.0, bytes 0.25", 10, 10, 250, 1000, 0, 30.2, "Elapsed: 00:00:30      Remaining: 00:01:40"},
        {"bytes only, after a resume", 0, 10, 700, 1200, 200, 40.2, "Elapsed: 00:00:40      Remaining: 00:00:45"},
        {"two days", 5, 10, 500, 1000, 0, 2 * 86400 + 100.5,
         "Elapsed: 2 day(s) plus 00:01:40 ETA: 2 day(s) plus 00:01:50"},
    };
    for (const TCase& c : cases) {
        TEstimateRun r;
        // The two earlier values must differ. If they were equal, UpdateETA would show that old
        // value again in place of the new one.
        r.PrevEstimate = QStringLiteral("earlier");
        r.PPrevEstimate = QStringLiteral("before that");
        EXPECT_EQ(estimate(r, c.FilesDone, c.FilesPlanned, c.Position, c.TotalBytes, c.Elapsed, c.Resumed),
                  QStringList{QString::fromLatin1(c.Shown)})
            << c.Label;
    }
}

TEST_F(TimeEstimate, ValueThatCameTwiceIsShownOnceMoreBeforeANewOne) {
    TEstimateRun r;
    // Equal from the start, so the first estimate already counts as coming after a value that came
    // twice.
    r.PrevEstimate = r.PPrevEstimate = QStringLiteral("(calculating)");
    r.SR = std::make_unique<tSyncResults>();
    r.SR->Clear(10, 0, 0);
    r.SR->FilesCopiedL2R = 5;
    r.SR->TotalBytesToCopy = 1000;
    r.UpdateETA(0);
    const TDateTime start = r.Now;
    // Elapsed seconds and the remaining times they give with half of everything done.
    const double elapsed[] = {20.2, 20.4, 40.2, 40.4, 60.5};
    for (double e : elapsed) {
        r.Now = start + e * kSecond;
        r.UpdateETA(500);
    }
    QStringList shown;
    // The 11 is the length of "Remaining: ", so only the time behind it is kept.
    for (const QString& s : r.ETAs) shown << s.mid(s.indexOf(QStringLiteral("Remaining: ")) + 11);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("(calculating)"), QStringLiteral("00:00:25"), QStringLiteral("00:00:25"),
                                  QStringLiteral("00:00:45"), QStringLiteral("00:00:45")}));
    // The newest value is remembered although the display still shows 00:00:45.
    EXPECT_EQ(r.PrevEstimate, QStringLiteral("00:01:10"));
}

TEST_F(TimeEstimate, AbortedRunClearsTheDisplayAndAQuietMainWindowGetsTheBytesAsStatus) {
    TEstimateRun r;
    r.Aborted = -1;
    r.UpdateETA(100);
    // One empty text clears the display, and the start stays unmarked.
    EXPECT_EQ(r.ETAs, QStringList{QString()});
    EXPECT_EQ(r.StartedCopyingTime, 0);

    TEstimateRun q;
    q.SR = std::make_unique<tSyncResults>();
    q.UpdateETA(0);
    q.Now += 5 * kSecond;
    q.UpdateETA(500);
    EXPECT_TRUE(q.CurrentStatus.isEmpty());
    // Now is not moved between the two calls, so the status text comes from this change alone.
    q.LastCP = 0;
    q.UpdateETA(700);
    EXPECT_EQ(q.CurrentStatus, QStringLiteral("File Progress: 700 Bytes"));
}

}  // namespace
