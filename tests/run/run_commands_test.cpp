// The "before" and "after" commands of a run, carried out through Run: the failing "before"
// command, variables as whole arguments, and the conditions of the "after" alternatives.
#include "run_test_host.h"

#include "foundation/url_pieces.h"
#include "profile/profile_side_keys.h"

#include "test_run_log.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Runs shell scripts as a profile's "before" and "after" commands and compares what they received
// with what the profile asked for. A script appends its name, argument count and arguments to
// calls.txt, which all scripts of a test share, so a test that checks several runs empties it with
// forgetCalls in between. The usual path is script() to write the program, profile() to get a run,
// then Run, or DoSomeFinishingThings for the last steps alone, and at the end callLines() to read
// the record.
class RunWithCommands : public RunFixture {
protected:
    // A script that appends its name and its arguments, one per line after a count, to calls.txt.
    QString script(const QString& Name, int ExitCode = 0, const QString& Folder = QString()) {
        // Without a folder of its own the script goes to the test's temporary folder; a folder
        // given is created if needed, which the tests also use to bring a profile's left folder
        // into being.
        const QString folder = Folder.isEmpty() ? dir_.path() : Folder;
        QDir().mkpath(folder);
        const QString path = folder + u'/' + Name;
        // The count and the brackets show where arguments begin and end: "a b" passed whole gives
        // "args.sh 1" and "[a b]", while a split one would give "args.sh 2", "[a]" and "[b]". The
        // path of calls.txt stands in single quotes, so it must not contain one itself.
        WriteTestFile(path, "#!/bin/sh\n{ echo \"" + Name.toUtf8() + " $#\"; for a in \"$@\"; do echo \"[$a]\"; done; } >> '" +
                                QFile::encodeName(calls()) + "'\nexit " + QByteArray::number(ExitCode) + "\n");
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }
    QString calls() const { return dir_.filePath(QStringLiteral("calls.txt")); }
    QStringList callLines() const {
        QStringList lines = QString::fromUtf8(ReadTestFile(calls())).split(u'\n', Qt::SkipEmptyParts);
        // An absent file reads as this one line; turning it into an empty list lets a test state
        // "no command ran" as an empty expectation.
        if (lines == QStringList{QStringLiteral("<missing>")}) lines.clear();
        return lines;
    }
    void forgetCalls() { QFile::remove(calls()); }
    QString lastLog() const {
        QString newest;
        QDateTime when;
        // Picks the log by its modification time, and with >= the later entry wins when two times
        // are equal.
        for (const QFileInfo& f : QDir(logs()).entryInfoList(QDir::Files))
            if (newest.isEmpty() || f.lastModified() >= when) {
                newest = f.absoluteFilePath();
                when = f.lastModified();
            }
        return QString::fromUtf8(ReadTestFile(newest));
    }
};

// A "before" command with exit code 1 ends the run ahead of preparation and execution, so both
// counters stay 0, and its error text becomes the stored report. The profile's name holds "=" and
// a non-ASCII letter, so the key has to be built with the same escaping the run uses.
TEST_F(RunWithCommands, FailingBeforeCommand_StopsTheRunAndIsStoredAsTheReport) {
    auto p = profile(QStringLiteral("Bé=1"));
    p->ExecuteBefore = script(QStringLiteral("fail.sh"), 1);
    EXPECT_FALSE(p->Run(true, false, false, true, 1));
    EXPECT_EQ(p->Prepared, 0);
    EXPECT_EQ(p->Executed, 0);
    EXPECT_EQ(p->LastRunReport, QStringLiteral("Error running \"before\" script"));
    bool escaped = false;
    const QByteArray key = "rep_" + EscapeEqualsA(QStringLiteral("Bé=1"), escaped);
    EXPECT_EQ(ReadSettingAS(key, profilekeys::Reports), QByteArray("Error running \"before\" script"));
    EXPECT_EQ(callLines(), QStringList{QStringLiteral("fail.sh 0")});
}

TEST_F(RunWithCommands, BeforeCommand_PathsAreWholeArgumentsAndNeverShellText) {
    struct TCase {
        QString LeftFolder;
        QString Command;  // %S: the script's folder
        QStringList Expected;
    };
    const QString base = dir_.path();
    // The first case has a space in the program's own path and a lower-case $left; $LOGFILE
    // arrives there as it was written. The other folders hold text a shell would execute. $RIGHTX
    // must stay as it is and not be read as $RIGHT followed by X.
    const TCase cases[] = {
        {base + QStringLiteral("/a b"), QStringLiteral("$left/run.sh $LOGFILE"),
         {QStringLiteral("run.sh 1"), QStringLiteral("[$LOGFILE]")}},
        {base + QStringLiteral("/x;touch pwned"), base + QStringLiteral("/args.sh $LEFT"),
         {QStringLiteral("args.sh 1"), u'[' + base + QStringLiteral("/x;touch pwned]")}},
        {base + QStringLiteral("/$(touch pwned)"), base + QStringLiteral("/args.sh $LEFT $RIGHTX"),
         {QStringLiteral("args.sh 2"), u'[' + base + QStringLiteral("/$(touch pwned)]"), QStringLiteral("[$RIGHTX]")}},
    };
    script(QStringLiteral("args.sh"));
    for (const TCase& c : cases) {
        forgetCalls();
        // Written anew for each case, because $left/run.sh has to exist in that case's left
        // folder; this also creates the folder.
        script(QStringLiteral("run.sh"), 0, c.LeftFolder);
        auto p = profile();
        p->StoredLeftPath = c.LeftFolder;
        p->ExecuteBefore = c.Command;
        EXPECT_TRUE(p->Run(true, false, false, true, 1)) << c.Command.toStdString();
        EXPECT_EQ(callLines(), c.Expected) << c.Command.toStdString();
        EXPECT_EQ(p->Executed, 1);
    }
    // Had a shell interpreted ";touch pwned" or "$(touch pwned)", the file would appear in the
    // working directory of that shell, so both likely places are checked.
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

TEST_F(RunWithCommands, AfterCommand_RunsTheFirstAlternativeWhoseConditionHolds) {
    const QString ok = script(QStringLiteral("ok.sh"));
    const QString fail = script(QStringLiteral("fail.sh"));
    const QString x = script(QStringLiteral("x.sh"));
    struct TCase {
        const char* Label;
        QString After;
        tWellRun Outcome;
        int32_t Copied;
        bool Attended;  // and the user cancels the preview: Action never runs
        QStringList Expected;
    };
    // "+" asks for a good run, "-" for a failed one, "++" for a good run that also did something,
    // and no mark for nothing at all; " :: " separates the alternatives. With wrNo, "+ok :: -fail"
    // passes over ok.sh and runs fail.sh.
    const TCase cases[] = {
        {"good run", u'+' + ok + QStringLiteral(" :: -") + fail, wrYes, 1, false, {QStringLiteral("ok.sh 0")}},
        {"failed run", u'+' + ok + QStringLiteral(" :: -") + fail, wrNo, 1, false, {QStringLiteral("fail.sh 0")}},
        {"preview cancelled", u'+' + ok + QStringLiteral(" :: -") + fail, wrYes, 1, true, {}},
        {"nothing to be done", QStringLiteral("++") + x, wrYes, 0, false, {}},
        {"something done", QStringLiteral("++") + x, wrYes, 1, false, {QStringLiteral("x.sh 0")}},
        {"no mark", x, wrNo, 0, false, {QStringLiteral("x.sh 0")}},
    };
    for (const TCase& c : cases) {
        forgetCalls();
        auto p = profile();
        p->ExecuteAfter = c.After;
        p->PreviewAnswer = c.Attended ? 2 : 1;
        // Copied and planned counts are equal, so the outcome alone decides between good and
        // failed, never a shortfall in the counts.
        p->Execute = [&c](TTestRun& r) { return r.Finish(c.Copied, c.Copied, c.Outcome); };
        p->Run(!c.Attended, false, c.Attended, true, 1);
        EXPECT_EQ(callLines(), c.Expected) << c.Label;
    }
}

TEST_F(RunWithCommands, AfterCommand_GetsResultAndReportAsWholeArguments) {
    script(QStringLiteral("args.sh"));
    auto p = profile();
    p->ExecuteAfter = dir_.filePath(QStringLiteral("args.sh")) + QStringLiteral(" $RESULT $MSG $LEFTX");
    // Two copied of three planned makes the result BAD although the outcome is wrYes. The message
    // contains spaces yet arrives as one argument, so with $LEFTX, which is no variable, the count
    // is 3.
    p->Execute = [](TTestRun& r) { return r.Finish(2, 3, wrYes); };
    p->Run(true, false, false, true, 1);
    EXPECT_EQ(callLines(), (QStringList{QStringLiteral("args.sh 3"), QStringLiteral("[BAD]"),
                                        QStringLiteral("[INCOMPLETE: 2 copied of 3]"), QStringLiteral("[$LEFTX]")}));
    // The log shows the message in quotes, whereas the script receives it without them.
    EXPECT_TRUE(lastLog().contains(QStringLiteral("BAD \"INCOMPLETE: 2 copied of 3\" $LEFTX"))) << lastLog().toStdString();

    forgetCalls();
    auto q = profile();
    q->ExecuteAfter = dir_.filePath(QStringLiteral("args.sh")) + QStringLiteral(" $RESULT $MSG");
    q->Execute = [](TTestRun& r) { return r.Finish(3, 3, wrYes); };
    q->Run(true, false, false, true, 1);
    EXPECT_EQ(callLines(), (QStringList{QStringLiteral("args.sh 2"), QStringLiteral("[GOOD]"), QStringLiteral("[3 copied]")}));
}

TEST_F(RunWithCommands, AfterCommand_WaitsWhileAFurtherPartIsDue) {
    const QString ok = script(QStringLiteral("ok.sh"));
    auto p = profile();
    p->ExecuteAfter = ok;
    p->ProfileWasStarted = true;
    // A non-empty value says that another part follows, so the finishing steps must neither start
    // the command nor close the log; clearing it makes the next call the final one.
    p->StartNextPartAfter = QStringLiteral("/m");
    const QString file = dir_.filePath(QStringLiteral("parts.log"));
    OpenTestRunLog(file);
    p->DoSomeFinishingThings(true);
    EXPECT_TRUE(callLines().isEmpty());
    EXPECT_EQ(RunLog.Mode, fmOutput);
    p->StartNextPartAfter.clear();
    p->DoSomeFinishingThings(true);
    EXPECT_EQ(callLines(), QStringList{QStringLiteral("ok.sh 0")});
}

}  // namespace
