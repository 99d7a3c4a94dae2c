// What a person sees of a run: the run windows photographed on a real X server, and the program
// run with its windows, watched and answered by a scripted person (the test program).
#include "dialogs_test_support.h"

#include "dialogs/copying_result.h"
#include "dialogs/copying_status.h"
#include "dialogs/run_questions.h"
#include "filesystem/display_texts.h"
#include "prep/sync_results.h"
#include "profile/app_state.h"
#include "run/notification_info.h"
#include "ui/power_string_grid.h"
#include "ui/text_dialog.h"
#include "ui/xvfb_session.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The picture Name holds the window's rectangle in more than one colour.
void photographWindow(QWidget& Window, const QString& Name) {
    // The window must be painted before the shot is taken, or the picture could hold just its
    // background.
    ShowAndSettle(Window);
    // An ASSERT_ leaves only this helper: the caller goes on with the next window, and the test is
    // still marked as failed.
    ASSERT_TRUE(TakeScreenShot(Name)) << Name.toStdString();
    const QImage shot = ReadScreenShot(Name);
    ASSERT_FALSE(shot.isNull()) << Name.toStdString();
    // More than one colour is a deliberately weak demand. It catches a blank or missing window
    // without tying the test to fonts or themes.
    EXPECT_TRUE(HoldsMoreThanOneColour(shot, Window.frameGeometry())) << Name.toStdString();
}

// A world of its own for the program: settings file, logs, home and temporary folders.
class TProgramWorld {
public:
    TProgramWorld() {
        for (const char* d : {"home", "config", "runtime", "tmp", "logs", "left", "right", "right2", "right3"})
            QDir().mkpath(path(d));
        // The runtime folder is limited to its owner, as the XDG rules for XDG_RUNTIME_DIR demand.
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile settings(ini());
        // Pointing the database into the world keeps the program away from the database of whoever
        // runs the tests.
        if (settings.open(QIODevice::WriteOnly)) settings.write("[Main]\r\nDatabasePath=" + path("db").toUtf8() + "\r\n");
    }
    QString path(const QString& Rel) const { return Dir.path() + u'/' + Rel; }
    QString ini() const { return path("Quorvanta.ini"); }

    // Runs Program with Args (and the world's settings and log folder); the exit status, -1 when
    // it did not end normally within two minutes.
    int run(const QString& Program, const QStringList& Args, const QMap<QString, QString>& Env = {},
            bool WithDisplay = true) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A debug setting in the tester's shell must not change how the program behaves here.
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("home/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        // The scripted person writes what it sees to this file, and record() reads it back.
        env.insert(QStringLiteral("QV_RECORD"), path("record.txt"));
        // The test process may run on another Qt platform than the one wanted here, so the program
        // is left to choose its own from the display.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Both variables have to go: with one left, Qt could still find a screen and the run would
        // not count as one without a display.
        if (!WithDisplay) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        // Applied last, so a caller's value wins over the ones set above.
        for (auto it = Env.begin(); it != Env.end(); ++it) env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(path("home"));
        // Zero means no change of user. The id is copied into a local so that the lambda does not
        // need this object.
        if (RunAs != 0) {
            const uid_t who = RunAs;
            p.setChildProcessModifier([who] {
                // Runs in the child between fork and exec. The order matters: groups and group id
                // are given up while the process still has the right to, and the user id goes
                // last. On a failure the child ends with 126 instead of running the program with
                // too many rights.
                if (::setgroups(0, nullptr) != 0 || ::setgid(who) != 0 || ::setuid(who) != 0) ::_exit(126);
            });
        }
        p.start(Program, Args + QStringList{"/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"});
        if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) {
            // The second wait reaps the killed process, so the QProcess is not destroyed while its
            // child is running.
            p.kill();
            p.waitForFinished();
            return -1;
        }
        LastErr = p.readAllStandardError();
        // A crash also gives -1, which no normal exit yields, so callers that accept "0 or more"
        // accept any normal end but no crash and no time-out.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QStringList record() const {
        QFile f(path("record.txt"));
        // No file means nothing was recorded, which gives an empty list just as an empty file
        // does.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void clearRecord() const { QFile::remove(path("record.txt")); }
    // The world and all in it become User's, whom the program then runs as.
    bool giveTo(uid_t User) {
        // The iterator lists what is below the folder but not the folder itself, so that one is
        // put in by hand. All paths are collected before the first change of owner.
        QStringList all{Dir.path()};
        QDirIterator it(Dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) all << it.next();
        for (const QString& p : all)
            if (::chown(QFile::encodeName(p).constData(), User, User) != 0) return false;
        // Set only after the whole tree has changed hands, so a failure half-way leaves later runs
        // with the old user.
        RunAs = User;
        return true;
    }

    uid_t RunAs = 0;

    QTemporaryDir Dir;
    QByteArray LastErr;
};

// Both steps are methods returning void, which the ASSERT_ macros inside them need, and they share
// the fixture's profile.
class RunWindowsPersonView : public TRunWindowsTest {
protected:
    void windowsPictures();
    void programRun();
};

void RunWindowsPersonView::windowsPictures() {
    // The progress window mid-copy, then with the pending-errors memo, then with a parallel grid.
    Profile.FileCountSelected = 10;
    // The figures agree with one another: 4,000,000 bytes in all with 1,500,000 done, and a
    // current file at 512,000 of 1,024,000, which is half.
    Profile.LeftFileBytes = 4000000;
    Profile.SpeedLimit = 2.5;
    Profile.SR->TotalBytesToCopy = 4000000;
    Profile.NotifySetupCopyingStatusWindow();
    TFCopyingStatus* progress = Profile.windows().FCopyingStatus;
    ASSERT_NE(progress, nullptr);
    Profile.NotifyFromToDirectories(QStringLiteral("/home/anna/Documents/Reports"),
                                    QStringLiteral("/media/backup/Documents/Reports"));
    Profile.NotifyCopyingFile(QStringLiteral("Annual report 2026.odt"), QString());
    Profile.NotifyInitProgressForFile(true, 1024000, 0, false);
    Profile.NotifyUpdateFileCopyingProgress(512000, 1024000);
    Profile.NotifyUpdateTotalCopyingProgress(Profile.SR.get(), 1500000);
    Profile.NotifyProgressBarFileNumber(3);
    Profile.NotifyProgressTextFileNumber(3);
    Profile.NotifyUpdateETA(QStringLiteral("Time Elapsed: 00:00:12, Remaining: 00:00:31"));
    Profile.NotifyErrorsText(QStringLiteral("Errors with 1 File(s)"));
    photographWindow(*progress, QStringLiteral("progress-mid-copy.png"));

    // The pass hands out its own list of pending files, which is filled here and given back to the
    // memo below.
    QStringList* pending = Profile.NotifyStartPass();
    ASSERT_NE(pending, nullptr);
    *pending << QStringLiteral("/home/anna/Documents/Reports/locked.xlsx")
             << QStringLiteral("/home/anna/Documents/Reports/open in editor.odt");
    Profile.NotifyUpdatePendingErrorsMemo(pending);
    Profile.NotifyShowPendingErrors();
    photographWindow(*progress, QStringLiteral("progress-pending-errors.png"));

    // Four rows and four columns, both counted from 0. The third column gets 20%, 40%, 60% and
    // 80%, so the rows differ in the picture.
    Profile.NotifyCreateParallelCopyingGrid(4, 4);
    for (int row = 0; row < 4; ++row) {
        Profile.NotifyParallelCopyingStatus(row, 0, QStringLiteral("Copying part %1.bin").arg(row + 1));
        Profile.NotifyParallelCopyingStatus(row, 1, QStringLiteral("/media/backup/parts"));
        Profile.NotifyParallelCopyingStatus(row, 2, QStringLiteral("%1%").arg(20 * (row + 1)));
        Profile.NotifyParallelCopyingStatus(row, 3, QStringLiteral("OK"));
    }
    photographWindow(*progress, QStringLiteral("progress-parallel-grid.png"));
    // The progress pointer is not used beyond this point, as the window is given up here.
    Profile.NotifyReleaseCopyingStatusWindow();

    // The results with errors, and during the e-mail count-down.
    tSyncResults& r = *Profile.SR;
    r.FilesCopiedL2R = 9;
    r.BytesCopiedL2R = 3500000;
    r.FilesDeletedR = 2;
    r.BytesDeletedR = 4096;
    r.FoldersCreatedR = 1;
    r.FilesWithErrors = 1;
    Profile.NotifyLogFatalError(QStringLiteral("/home/anna/Documents/Reports/locked.xlsx"), false, 0);
    TFCopyingResult* results = FCopyingResult();
    results->FillCounts(Profile, r);
    results->Profile = &Profile;
    results->SR = &r;
    // A count-down that ran out while the picture is taken would call this, so it is replaced by
    // one that does nothing.
    results->SendEmail = [](TFCopyingResult&) {};
    photographWindow(*results, QStringLiteral("results-with-errors.png"));
    // Hidden so that the next picture shows the window anew, which is when it looks at the e-mail
    // flags set below.
    results->hide();
    results->RichEdit1->clear();
    r.FilesWithErrors = 0;
    results->FillCounts(Profile, r);
    Profile.ActionWasInvoked = true;
    AppState().Email = true;
    AppState().ManualEmail = true;
    Profile.SummaryInfo = std::make_unique<tProfileSummaryInfo>();
    Profile.ThisRunsInfo = Profile.SummaryInfo->AddRunInfo();
    Profile.ThisRunsInfo->EmailNeeded = true;
    photographWindow(*results, QStringLiteral("results-email-count-down.png"));
    // The button reads "Cancel" only while the mail is pending, so this proves the picture was
    // taken during the count-down.
    EXPECT_EQ(results->btOK->text(), QStringLiteral("Cancel"));
    // Stopped before the flags are cleared, so that no further tick arrives while the rest of the
    // pictures are made.
    results->EmailTimer->stop();
    results->hide();
    AppState().Email = false;
    AppState().ManualEmail = false;

    // The three question dialogs.
    TFInfoChoice* choice = FInfoChoice();
    // Choose blocks, so the picture is taken from inside its event loop. The click follows even if
    // the photograph failed, since otherwise the question would stay open and the test would hang.
    QTimer::singleShot(0, choice, [choice] {
        photographWindow(*choice, QStringLiteral("question-choice.png"));
        choice->btCancel->click();
    });
    choice->Choose(QStringLiteral("The destination file is newer than the source file. What do you want to do?"),
                   {QStringLiteral("Overwrite the newer file"), QStringLiteral("Skip this file"),
                    QStringLiteral("Skip all such files"), QStringLiteral("Always overwrite")},
                   QStringLiteral("/home/anna/Documents/Reports/plan.odt"),
                   QStringLiteral("/media/backup/Documents/Reports/plan.odt"), QStringLiteral("10,240 Bytes"),
                   QStringLiteral("12,288 Bytes"), QStringLiteral("2026-12-01 10:00:00"),
                   QStringLiteral("2026-12-02 11:30:00"), 2);

    TFSafetyConfirmations safety;
    safety.lbProfileName->setText(QStringLiteral("Profile:  Documents"));
    safety.lbLeftFiles->setText(QStringLiteral("Files to be deleted: 1234 (33%)"));
    safety.lbRightFiles->setText(QStringLiteral("Files to be deleted: 12 (1%)"));
    safety.memLeftFiles->setPlainText(QStringLiteral("Reports/a.odt\nReports/b.odt"));
    safety.memRightFiles->setPlainText(QStringLiteral("Old/c.odt"));
    safety.memLeftFolders->setPlainText(QStringLiteral("Reports"));
    safety.memRightFolders->setPlainText(QStringLiteral("Old"));
    safety.show();
    // The note with the seconds stays hidden until the first tick, so one is made by hand to get
    // it into the picture.
    safety.Timer1Timer();
    photographWindow(safety, QStringLiteral("question-safety.png"));
    safety.hide();

    TFConflictPrompt conflict;
    conflict.memFiles->setPlainText(QStringLiteral("Reports/plan.odt\nReports/budget.ods"));
    conflict.lbFiles->setText(QStringLiteral("Files Affected: 2"));
    // Shown before the tick, because this prompt does not count ticks while it is hidden.
    conflict.show();
    conflict.Timer1Timer();
    photographWindow(conflict, QStringLiteral("question-conflict.png"));
    conflict.hide();

    // The question about paths that could not be reached.
    TFShowStuff* failed = CreateFailedPathsDialog(QStringLiteral("/media/share/Projects\n/media/share/Private"));
    ASSERT_NE(failed, nullptr);
    photographWindow(*failed, QStringLiteral("failed-paths.png"));
    // The dialog is made for the caller, who has to delete it.
    delete failed;
}

// Goes through the real program: a profile is stored without a display, run with its windows, and
// then the preview is answered both ways. The files and the record are checked after each step, so
// later steps rely on the left folder filled here.
void RunWindowsPersonView::programRun() {
    TProgramWorld world;
    ASSERT_TRUE(world.Dir.isValid());
    for (int i = 1; i <= 3; ++i) {
        QFile f(world.path(QStringLiteral("left/file%1.txt").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The sizes 1000, 2000 and 3000 add up to the 6000 bytes that the results must name
        // further down.
        f.write(QByteArray(1000 * i, char('a' + i)));
    }
    const QString program = QStringLiteral(QUORVANTA_RUN_WINDOWS_TESTPROG);
    ASSERT_EQ(world.run(QStringLiteral(QUORVANTA_BIN),
                        {QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P"), "/LEFT=" + world.path("left"),
                         "/RIGHT=" + world.path("right"), QStringLiteral("/L2R=Yes"), QStringLiteral("/R2L=No")},
                        {}, false),
              0)
        << world.LastErr.constData();

    // "/RUN=P": the progress window, then the results, whose OK ends the program.
    world.clearRecord();
    // The test program exits with 0 only if the run went through to the end, and it puts its
    // pictures into the same folder as those of windowsPictures.
    ASSERT_EQ(world.run(program, {QStringLiteral("/RUN=P")}, {{QStringLiteral("QV_SHOTS"), PersonViewFolder()}}), 0)
        << world.LastErr.constData();
    const QStringList seen = world.record();
    EXPECT_TRUE(seen.contains(QStringLiteral("PROGRESS Synchronization Progress"))) << seen.join(u'|').toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("RESULTS Copying Results added=3 (") + SizeToStr(QString(), 6000) + u')'))
        << seen.join(u'|').toStdString();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(QFile::exists(world.path(QStringLiteral("right/file%1.txt").arg(i))));
    // A picture line reads "SHOT name x y width height". Splitting at spaces must give six parts,
    // so neither the names nor the numbers may hold a space.
    for (const QString& line : seen) {
        if (!line.startsWith(QStringLiteral("SHOT "))) continue;
        const QStringList f = line.split(u' ');
        ASSERT_EQ(f.size(), 6);
        const QImage shot = ReadScreenShot(f[1]);
        EXPECT_TRUE(HoldsMoreThanOneColour(shot, QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt())))
            << line.toStdString();
    }

    // The RUN verb without "/U" shows the preview with one row per file, each with its arrow:
    // "Cancel" copies nothing, "&Start" copies.
    struct TCase {
        const char* Answer;
        const char* Right;
        bool Copied;
    };
    // Each answer has its own empty destination, so a file found in right3 can come only from the
    // "yes" run and right2 must stay empty.
    const TCase cases[] = {{"no", "right2", false}, {"yes", "right3", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer);
        world.clearRecord();
        // Any normal exit code will do here; what the run did is judged from the record and the
        // files.
        EXPECT_GE(world.run(program,
                            {QStringLiteral("RUN"), "/LEFT=" + world.path("left"),
                             "/RIGHT=" + world.path(QString::fromLatin1(c.Right)), QStringLiteral("/L2R=Yes"),
                             QStringLiteral("/R2L=No")},
                            {{QStringLiteral("QV_PREVIEW_ANSWER"), QString::fromLatin1(c.Answer)},
                             {QStringLiteral("QV_SHOTS"), PersonViewFolder()}}),
                  0);
        const QStringList asked = world.record();
        const QStringList previews = asked.filter(QStringLiteral("PREVIEW "));
        ASSERT_EQ(previews.size(), 1) << asked.join(u'|').toStdString();
        EXPECT_TRUE(previews[0].startsWith(QStringLiteral("PREVIEW Synchronization Preview: "))) << previews[0].toStdString();
        EXPECT_TRUE(previews[0].contains(QStringLiteral(" rows=3 "))) << previews[0].toStdString();
        // One arrow to the right for each of the three files, as the run copies from left to right
        // only.
        EXPECT_EQ(previews[0].count(QStringLiteral("\u2192")), 3) << previews[0].toStdString();
        // The preview on the screen is a picture, not one flat colour.
        const QStringList shots = asked.filter(QStringLiteral("SHOT run-preview.png "));
        ASSERT_EQ(shots.size(), 1) << asked.join(u'|').toStdString();
        const QStringList f = shots[0].split(u' ');
        ASSERT_EQ(f.size(), 6);
        EXPECT_TRUE(HoldsMoreThanOneColour(ReadScreenShot(f[1]), QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt())));
        EXPECT_EQ(QFile::exists(world.path(QString::fromLatin1(c.Right) + QStringLiteral("/file1.txt"))), c.Copied);
    }
    // Without a display the verb stays refused.
    EXPECT_EQ(world.run(QStringLiteral(QUORVANTA_BIN),
                        {QStringLiteral("RUN"), "/LEFT=" + world.path("left"), "/RIGHT=" + world.path("right2")}, {},
                        false),
              2);
    // The refusal is read from the error output, where a user in a terminal would see it together
    // with the exit code 2.
    EXPECT_TRUE(world.LastErr.contains("The preview cannot be shown without a display. Add /U to run the profile unattended."));
    // Holds for both runs aimed at right2: the preview answered with "no" and the refused one.
    EXPECT_FALSE(QFile::exists(world.path("right2/file1.txt")));
}

// The test runs twice. The outer process starts an X server and launches this same test again as a
// child, which finds InPersonViewChild true and does the work; the outer one then judges the
// child's exit status and the pictures left behind.
TEST_F(RunWindowsPersonView, WhatAPersonSeesOfARun) {
    if (InPersonViewChild()) {
        windowsPictures();
        programRun();
        return;
    }
    TXvfbSession x;
    // Without a usable X server the test is skipped with the reason, since there is nothing to
    // photograph.
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(600000), 0);
    // The last two pictures come from the program that programRun starts, the others from
    // windowsPictures.
    for (const char* name : {"progress-mid-copy.png", "progress-pending-errors.png", "progress-parallel-grid.png",
                             "results-with-errors.png", "results-email-count-down.png", "question-choice.png",
                             "question-safety.png", "question-conflict.png", "failed-paths.png", "run-progress.png",
                             "run-results.png"})
        EXPECT_FALSE(ReadScreenShot(QString::fromLatin1(name)).isNull()) << name;
}

// Writes Bytes to the world's file Rel.
void writeWorldFile(const TProgramWorld& World, const QString& Rel, const QByteArray& Bytes) {
    // Makes the parent folders first, so a path such as left/sub/file4.txt works although the
    // world has no such subfolder.
    QDir().mkpath(QFileInfo(World.path(Rel)).path());
    QFile f(World.path(Rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Bytes);
}

// A run again with nothing changed: its preview says "Nothing to be done" before Start, not an
// empty list and zeros with the message only after Start.
TEST_F(RunWindowsPersonView, ASecondRunsPreviewSaysThereIsNothingToBeDone) {
    if (InPersonViewChild()) {
        TProgramWorld world;
        for (int i = 1; i <= 3; ++i) writeWorldFile(world, QStringLiteral("left/file%1.txt").arg(i), QByteArray(100 * i, 'x'));
        const QString program = QStringLiteral(QUORVANTA_RUN_WINDOWS_TESTPROG);
        struct TCase {
            const char* What;
            const char* Left;
            const char* Right;
            const char* Answer;
            const char* Rows;
            const char* Note;
        };
        // Two empty folders give the comparison an empty list: the preview still says it.
        const TCase cases[] = {{"first run", "left", "right", "yes", " rows=3 ", ""},
                               {"second run", "left", "right", "no", " rows=0 ", "Nothing to be done"},
                               {"two empty folders", "right2", "right3", "no", " rows=0 ", "Nothing to be done"}};
        // The order of the rows matters: the first run copies the three files, and only then can
        // the second find left and right equal. The third uses two folders that nothing has
        // filled.
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.What);
            world.clearRecord();
            const QStringList args{QStringLiteral("RUN"), "/LEFT=" + world.path(QString::fromLatin1(c.Left)),
                                   "/RIGHT=" + world.path(QString::fromLatin1(c.Right)), QStringLiteral("/L2R=Yes"),
                                   QStringLiteral("/R2L=No")};
            EXPECT_GE(world.run(program, args,
                                {{QStringLiteral("QV_PREVIEW_ANSWER"), QString::fromLatin1(c.Answer)},
                                 {QStringLiteral("QV_SHOTS"), PersonViewFolder()}}),
                      0);
            const QStringList previews = world.record().filter(QStringLiteral("PREVIEW "));
            // Exactly one preview is expected, even when there is nothing to do.
            ASSERT_EQ(previews.size(), 1) << world.record().join(u'|').toStdString();
            EXPECT_TRUE(previews[0].contains(QString::fromLatin1(c.Rows))) << previews[0].toStdString();
            // The note ends the line, so for the first run, which has none, the line must stop
            // right after " note=".
            EXPECT_TRUE(previews[0].endsWith(QStringLiteral(" note=") + QString::fromLatin1(c.Note))) << previews[0].toStdString();
        }
        // Shows that the first run did copy, without which the zero rows of the second would prove
        // little.
        EXPECT_TRUE(QFile::exists(world.path("right/file3.txt")));
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(600000), 0);
}

// A destination this user may not write: the results show the system's text with the number of
// the errno it belongs to (13 for "Permission denied", never the stored code 5), without a "Last
// message" of some other call, and the subfolder that could not be made is one line.
TEST_F(RunWindowsPersonView, AReadOnlyDestinationsResultsShowTheSystemsTextWithItsOwnNumber) {
    if (InPersonViewChild()) {
        // Handing files to another user takes root, and root itself would not be stopped by the
        // missing write permission, so the program has to run as someone else.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a user that root's rights do not cover";
        TProgramWorld world;
        for (const char* f : {"left/file1.txt", "left/sub/file4.txt", "left/sub/file5.txt"})
            writeWorldFile(world, QString::fromLatin1(f), "bytes");
        // Comes after the files are written, so that they change owner too, and before both
        // program runs, which then start as that user.
        ASSERT_TRUE(world.giveTo(65534));
        // Mode 0555 takes the write permission from the owner as well, so owning the folder does
        // not help the program to write there.
        ASSERT_EQ(::chmod(QFile::encodeName(world.path("right")).constData(), 0555), 0);
        ASSERT_EQ(world.run(QStringLiteral(QUORVANTA_BIN),
                            {QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P"), "/LEFT=" + world.path("left"),
                             "/RIGHT=" + world.path("right"), QStringLiteral("/L2R=Yes"), QStringLiteral("/R2L=No")},
                            {}, false),
                  0)
            << world.LastErr.constData();
        world.clearRecord();
        // The exit code is left open because the run is meant to have errors; a crash or a
        // time-out would still fail.
        EXPECT_GE(world.run(QStringLiteral(QUORVANTA_RUN_WINDOWS_TESTPROG), {QStringLiteral("/RUN=P")},
                            {{QStringLiteral("QV_SHOTS"), PersonViewFolder()}}),
                  0);
        const QStringList texts = world.record().filter(QStringLiteral("RESULTTEXT "));
        ASSERT_EQ(texts.size(), 1) << world.record().join(u'|').toStdString();
        // The mark " lines=" is 7 characters long, so adding 7 moves to the text behind it, where
        // the lines are parted by "|".
        const QStringList lines = texts[0].mid(texts[0].indexOf(QStringLiteral(" lines=")) + 7).split(u'|');
        // Three files could not be copied but two lines are expected: file4.txt and file5.txt are
        // covered by the one line about their folder.
        EXPECT_EQ(lines, (QStringList{QStringLiteral("/file1.txt (error 13:Permission denied)"),
                                      QStringLiteral("/sub (folder could not be created: error 13:Permission denied)")}))
            << texts[0].toStdString();
        EXPECT_FALSE(QFile::exists(world.path("right/file1.txt")));
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(600000), 0);
}

// "View Log..." in the results shows the run's log in the program's own text window, beginning
// with the log's first line (no byte order mark), with "Open in another program" beside OK.
TEST_F(RunWindowsPersonView, ViewLogShowsTheLogInTheProgramsTextWindow) {
    if (InPersonViewChild()) {
        TProgramWorld world;
        writeWorldFile(world, QStringLiteral("left/file1.txt"), "bytes");
        // Stores the profile without a display first, as "/RUN=P" needs one that already exists.
        ASSERT_EQ(world.run(QStringLiteral(QUORVANTA_BIN),
                            {QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P"), "/LEFT=" + world.path("left"),
                             "/RIGHT=" + world.path("right"), QStringLiteral("/L2R=Yes"), QStringLiteral("/R2L=No")},
                            {}, false),
                  0)
            << world.LastErr.constData();
        world.clearRecord();
        // QV_VIEW_LOG tells the scripted person to press the log button before closing the
        // results.
        EXPECT_GE(world.run(QStringLiteral(QUORVANTA_RUN_WINDOWS_TESTPROG), {QStringLiteral("/RUN=P")},
                            {{QStringLiteral("QV_VIEW_LOG"), QStringLiteral("yes")},
                             {QStringLiteral("QV_SHOTS"), PersonViewFolder()}}),
                  0);
        const QStringList seen = world.record();
        EXPECT_TRUE(seen.contains(QStringLiteral("VIEWLOG enabled=1"))) << seen.join(u'|').toStdString();
        const QStringList windows = seen.filter(QStringLiteral("TEXTWINDOW "));
        ASSERT_EQ(windows.size(), 1) << seen.join(u'|').toStdString();
        // "TEXTWINDOW " is 11 characters long. What follows has three parts: the path shown, the
        // first line of the text and the caption of the extra button.
        const QStringList parts = windows[0].mid(11).split(u'|');
        ASSERT_EQ(parts.size(), 3) << windows[0].toStdString();
        const QStringList logs = QDir(world.path("logs")).entryList({QStringLiteral("*.log")}, QDir::Files);
        // With a single log in the folder there is no doubt which file the window should show.
        ASSERT_EQ(logs.size(), 1);
        EXPECT_EQ(parts[0], world.path("logs") + u'/' + logs[0]);
        // The log's first line, read by another way than the program.
        QFile log(world.path("logs") + u'/' + logs[0]);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        QByteArray first = log.readLine();
        // The file does begin with the three bytes of the UTF-8 mark, which is what makes the
        // comparison below meaningful: the window must have dropped them.
        ASSERT_TRUE(first.startsWith("\xEF\xBB\xBF"));
        // Skips those three bytes and trims the line end, leaving the bare text to compare with.
        first = first.mid(3).trimmed();
        EXPECT_FALSE(first.isEmpty());
        EXPECT_EQ(parts[1], QString::fromUtf8(first));
        // The ampersand marks the keyboard shortcut in a Qt caption and is part of the button's
        // text as read back.
        EXPECT_EQ(parts[2], QStringLiteral("Open in &another program"));
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(600000), 0);
}

}  // namespace
