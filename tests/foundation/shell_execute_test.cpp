/*
 * Starts real child processes from small shell scripts in a temporary folder and checks what
 * reached them, how they ended and which error a failed start leaves. A start returns a handle;
 * the tests poll it for the exit code, close it and then read the file the script wrote, so the
 * output is complete by then. Detached children have no usable handle and are followed through
 * their output file instead. The opener and the elevation launcher are global settings, replaced
 * by recording scripts for each test and put back afterwards. Later tests cover starts from a word
 * list, pipes, process groups, sessions and the child's environment.
 */
#include "foundation/shell_execute.h"
#include "platform/os_error.h"

#include "test_helpers.h"
#include "test_processes.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

class ShellExecute : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // These are globals of the whole program, so they are saved here and restored in TearDown
        // for the tests that follow.
        savedOpener_ = ShellOpenProgram;
        savedElevation_ = ElevationProgram;
        // Stand-ins for the desktop's opener and the elevation launcher: they record their words.
        ShellOpenProgram = script(u"opener"_qs, "printf '[%s]\\n' \"$@\" > \"$0.out\"\n");
        // Prints one bracketed word to a line, which makes word boundaries and empty words
        // visible. The result lands beside the script, here in elevate.out.
        ElevationProgram = script(u"elevate"_qs, "printf '[%s]\\n' \"$@\" > \"$0.out\"\n");
    }
    void TearDown() override {
        ShellOpenProgram = savedOpener_;
        ElevationProgram = savedElevation_;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Closing the file writes out its buffered text before anything runs it, and the execute
    // permission has to be added because a new file lacks it. Using a name again overwrites the
    // earlier script.
    QString script(const QString& name, const QByteArray& body) const {
        const QString p = path(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return p;
    }
    // The code the process ended with; the wait is bounded so that a broken start cannot hang.
    static uint32_t waitForExit(intptr_t h) {
        uint32_t code = STILL_ACTIVE;
        // At most 2000 rounds of 5 ms, about ten seconds. If the process is still running then,
        // the caller gets STILL_ACTIVE and its comparison fails.
        for (int i = 0; i < 2000; ++i) {
            EXPECT_TRUE(GetExitCodeProcess(h, code));
            if (code != STILL_ACTIVE) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return code;
    }
    // Waits until a file that a detached process writes is complete.
    static QByteArray waitForFile(const QString& p) {
        for (int i = 0; i < 2000; ++i) {
            QFile f(p);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray text = f.readAll();
                // The file exists as soon as the child opens it, possibly still empty, so a final
                // line feed is taken as the sign of completion. Scripts watched this way must end
                // their output with one; after the time limit the result is empty.
                if (text.endsWith('\n')) return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return QByteArray();
    }
    // A missing file also gives an empty array, so comparing with the expected text covers both
    // cases.
    static QByteArray read(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
    QString savedOpener_, savedElevation_;
};

TEST_F(ShellExecute, ParametersReachTheProgramAsWholeWords) {
    const QString prog = script(u"args"_qs, "out=$1; shift; printf '[%s]\\n' \"$@\" > \"$out\"\n");
    const QString out = path(u"args.out"_qs);
    // The quoted output path is the script's first word and is shifted away. No shell sees the
    // rest: the semicolon stays inside "c;rm" and $HOME arrives literally.
    const intptr_t h = ShellExecuteProcess(prog, u"\""_qs + out + u"\" \"a b\" c;rm x $HOME"_qs, false, true, false);
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    EXPECT_TRUE(CloseProcessHandle(h));
    EXPECT_EQ(read(out), QByteArray("[a b]\n[c;rm]\n[x]\n[$HOME]\n"));
}

TEST_F(ShellExecute, ExitCodesAreReportedAfterTheProcessEnds) {
    struct Case { const char* body; uint32_t code; };
    // A process ended by a signal reports 128 plus the signal number, so SIGTERM gives 143.
    const Case cases[] = {{"exit 0\n", 0}, {"exit 3\n", 3}, {"kill -TERM $$\n", 128 + 15}};
    for (const Case& c : cases) {
        const intptr_t h = ShellExecuteProcess(script(u"exit"_qs, c.body), QString(), false, true, false);
        ASSERT_NE(h, NoProcessHandle) << c.body;
        EXPECT_EQ(waitForExit(h), c.code) << c.body;
        // Asking again must give the same code: the result is kept until the handle is closed.
        uint32_t again = 0;
        EXPECT_TRUE(GetExitCodeProcess(h, again));
        EXPECT_EQ(again, c.code);
        EXPECT_TRUE(CloseProcessHandle(h));
    }
}

TEST_F(ShellExecute, RunningProcessReportsStillActiveUntilItEnds) {
    const QString gate = path(u"gate"_qs);
    // The script cannot end before the gate file appears, so the first query is certain to meet a
    // running process.
    const intptr_t h = ShellExecuteProcess(script(u"wait"_qs, "while [ ! -e \"$1\" ]; do sleep 0.01; done\nexit 7\n"),
                                           u"\""_qs + gate + u'"', false, true, false);
    ASSERT_NE(h, NoProcessHandle);
    uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, code));
    EXPECT_EQ(code, STILL_ACTIVE);
    QFile(gate).open(QIODevice::WriteOnly);
    EXPECT_EQ(waitForExit(h), 7u);
    EXPECT_TRUE(CloseProcessHandle(h));
}

TEST_F(ShellExecute, ClosedHandleOnlySignalsSuccess) {
    const QString out = path(u"closed.out"_qs);
    // With the third argument true, the handle is closed before it is returned. Its value only
    // says that the start worked, so completion has to be seen from the file.
    const intptr_t h =
        ShellExecuteProcess(script(u"closed"_qs, "echo done > \"$1\"\n"), u"\""_qs + out + u'"', true, true, false);
    EXPECT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForFile(out), QByteArray("done\n"));
    uint32_t code = 0;
    // Cleared so that the error 6, an invalid handle, is known to come from the call that follows.
    ThreadLastOSError = 0;
    EXPECT_FALSE(GetExitCodeProcess(h, code));
    EXPECT_EQ(GetLastOSError(), 6);
    EXPECT_FALSE(CloseProcessHandle(h));
    EXPECT_EQ(GetLastOSError(), 6);
}

TEST_F(ShellExecute, FailedStartGivesNoHandleAndTheError) {
    ThreadLastOSError = 0;
    EXPECT_EQ(ShellExecuteProcess(path(u"missing"_qs), QString(), false, true, false), NoProcessHandle);
    EXPECT_EQ(GetLastOSError(), 2);
    // A bare name that no folder of the search path holds, in contrast to the full path above. The
    // empty name below fails with the same error 2, file not found.
    EXPECT_EQ(ShellExecuteProcess(u"quorvanta-no-such-program"_qs, QString(), false, true, false), NoProcessHandle);
    EXPECT_EQ(GetLastOSError(), 2);
    EXPECT_EQ(ShellExecuteProcess(QString(), QString(), false, true, false), NoProcessHandle);
    EXPECT_EQ(GetLastOSError(), 2);
}

TEST_F(ShellExecute, HiddenProgramHasNoTerminal) {
    const QString out = path(u"fd.out"_qs);
    // $$ stays the script shell's number even inside the substitution, so its own three channels
    // are inspected and not those of readlink, whose output is a pipe. The result is collected
    // before the redirection to the file.
    const QString prog = script(u"fd"_qs, "r=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\necho \"$r\" > \"$1\"\n");
    const intptr_t h = ShellExecuteProcess(prog, u"\""_qs + out + u'"', false, true, false);
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    CloseProcessHandle(h);
    EXPECT_EQ(read(out), QByteArray("/dev/null\n/dev/null\n/dev/null\n"));
}

TEST_F(ShellExecute, EnvironmentReferencesInTheFileAreExpanded) {
    script(u"env.sh"_qs, "echo ran > \"$1\"\n");
    qputenv("QUORVANTA_TEST_DIR", QFile::encodeName(dir_.path()));
    const QString out = path(u"env.out"_qs);
    const intptr_t h = ShellExecuteProcess(u"%QUORVANTA_TEST_DIR%/env.sh"_qs, u"\""_qs + out + u'"', false, true, false);
    // Can be removed right after the start, since the reference was resolved during that call.
    qunsetenv("QUORVANTA_TEST_DIR");
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    CloseProcessHandle(h);
    EXPECT_EQ(read(out), QByteArray("ran\n"));
    // An unset variable stays as written, so nothing of that name exists.
    EXPECT_EQ(ShellExecuteProcess(u"%QUORVANTA_UNSET_VAR%/env.sh"_qs, QString(), false, true, false), NoProcessHandle);
}

TEST_F(ShellExecute, RunAsGoesThroughTheElevationProgram) {
    // Its own exit code is irrelevant: the recording launcher does not run it but only notes the
    // program and its parameters as separate words.
    const QString prog = script(u"helper"_qs, "exit 0\n");
    const intptr_t h = ShellExecuteProcess(prog, u"vol \"/tmp/a b\""_qs, false, true, true);
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    CloseProcessHandle(h);
    EXPECT_EQ(read(ElevationProgram + u".out"_qs), ("[" + QFile::encodeName(prog) + "]\n[vol]\n[/tmp/a b]\n"));
}

TEST_F(ShellExecute, DocumentsAreOpenedWithTheOpener) {
    const QString doc = path(u"notes.txt"_qs);
    QFile f(doc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The file has no execute permission, so it goes to the opener. The handle belongs to the
    // opener, and the parameters are dropped.
    const intptr_t h = ShellExecuteProcess(doc, u"ignored"_qs, false, true, false);
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    CloseProcessHandle(h);
    EXPECT_EQ(read(ShellOpenProgram + u".out"_qs), "[" + QFile::encodeName(doc) + "]\n");
}

TEST_F(ShellExecute, ShellOpenAnswersAboveThirtyTwoOnSuccess) {
    const QString doc = path(u"report.html"_qs);
    QFile f(doc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // ShellOpen follows the old Windows convention: above 32 is success, lower values are error
    // codes. It gives no handle, so the opener's output file is awaited.
    EXPECT_GT(ShellOpen(doc), 32);
    EXPECT_EQ(waitForFile(ShellOpenProgram + u".out"_qs), "[" + QFile::encodeName(doc) + "]\n");

    EXPECT_EQ(ShellOpen(path(u"missing.html"_qs)), 2);
    ShellOpenProgram = path(u"no-opener"_qs);
    // A missing opener is reported as 31, which differs from the 2 for a missing document.
    EXPECT_EQ(ShellOpen(doc), 31);
}

TEST_F(ShellExecute, ArgvStartPassesWordsUnexpandedInItsOwnGroupAndFolder) {
    const QString prog = script(u"words"_qs,
                                "{ printf '[%s]\\n' \"$@\"; pwd; ps -o pgid= -p $$ | tr -d ' '; echo $$; } > \"$0.out\"\n");
    // The words are handed over as a list and never parsed, so $HOME and %HOME% arrive unexpanded
    // and the empty word survives as its own argument.
    const intptr_t h = StartProcessArgv({prog, u"a b"_qs, u"$HOME"_qs, u"%HOME%"_qs, u"x;y"_qs, u""_qs}, dir_.path(),
                                        TChildChannels::None, false);
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    EXPECT_TRUE(CloseProcessHandle(h));
    const QList<QByteArray> lines = read(prog + u".out"_qs).split('\n');
    // Five words, the folder, the group and the process number make eight lines; the final line
    // feed adds an empty piece when splitting.
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines.mid(0, 5), (QList<QByteArray>{"[a b]", "[$HOME]", "[%HOME%]", "[x;y]", "[]"}));
    // The shell may print the resolved folder, so the expected path has its symbolic links
    // resolved too.
    EXPECT_EQ(lines[5], QFile::encodeName(QDir(dir_.path()).canonicalPath()));
    // The child leads its group: the group's number is its own.
    EXPECT_EQ(lines[6], lines[7]);
}

TEST_F(ShellExecute, ArgvStartFailsWithTheErrorOfTheMissingProgram) {
    ThreadLastOSError = 0;
    EXPECT_EQ(StartProcessArgv({path(u"missing"_qs)}, QString(), TChildChannels::None, false), NoProcessHandle);
    EXPECT_EQ(GetLastOSError(), 2);
    // The whole text is one program name; the blanks do not split it into program and arguments.
    EXPECT_EQ(StartProcessArgv({u"quorvanta no such program"_qs}, QString(), TChildChannels::None, false),
              NoProcessHandle);
    EXPECT_EQ(GetLastOSError(), 2);
    EXPECT_EQ(StartProcessArgv({}, QString(), TChildChannels::None, false), NoProcessHandle);
    // Captured channels without pipes are refused rather than left to the terminal.
    EXPECT_EQ(StartProcessArgv({u"true"_qs}, QString(), TChildChannels::Captured, false), NoProcessHandle);
    EXPECT_EQ(GetLastOSError(), 6);
}

TEST_F(ShellExecute, ArgvStartOpensDocumentsOnlyWhenAsked) {
    const QString doc = path(u"notes.txt"_qs);
    WriteTestFile(doc, "x");
    const intptr_t h = StartProcessArgv({doc, u"ignored"_qs}, QString(), TChildChannels::None, true);
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    CloseProcessHandle(h);
    EXPECT_EQ(read(ShellOpenProgram + u".out"_qs), "[" + QFile::encodeName(doc) + "]\n");
    // A web address takes the same route as a document, and its blank does not break it into two
    // words.
    const intptr_t web = StartProcessArgv({u"https://example.com/a b"_qs}, QString(), TChildChannels::None, true);
    ASSERT_NE(web, NoProcessHandle);
    EXPECT_EQ(waitForExit(web), 0u);
    CloseProcessHandle(web);
    EXPECT_EQ(read(ShellOpenProgram + u".out"_qs), QByteArray("[https://example.com/a b]\n"));
    // Without the request the document is started as it is, which a file without execute
    // permission refuses.
    ThreadLastOSError = 0;
    EXPECT_EQ(StartProcessArgv({doc}, QString(), TChildChannels::None, false), NoProcessHandle);
    // Access denied, because nothing falls back to the opener here.
    EXPECT_EQ(GetLastOSError(), 5);
}

TEST_F(ShellExecute, CapturedChildTalksThroughThePipes) {
    TChildPipes pipes;
    ASSERT_TRUE(pipes.Create());
    const QString prog = script(u"talk"_qs, "echo out; echo err >&2; read line; echo \"got $line\"\n");
    const intptr_t h = StartProcessArgv({prog}, QString(), TChildChannels::Captured, false, &pipes);
    // The child has its own copies by now. If this process kept them open, the far side would
    // never count as closed.
    pipes.CloseChildEnds();
    ASSERT_NE(h, NoProcessHandle);
    ASSERT_TRUE(pipes.WriteInput("hello\n"));
    // Waiting before reading works because the few bytes written fit into the pipe; a child with
    // much output would block until someone read it.
    EXPECT_EQ(waitForExit(h), 0u);
    CloseProcessHandle(h);
    QByteArray all;
    // Collects pieces until nothing is waiting. Output and error channel share one stream, so
    // their lines appear in the order they were written.
    for (QByteArray chunk = pipes.ReadAvailable(4095); !chunk.isEmpty(); chunk = pipes.ReadAvailable(4095)) all += chunk;
    EXPECT_EQ(all, QByteArray("out\nerr\ngot hello\n"));
    // Nothing more waiting: the read returns at once, empty.
    EXPECT_TRUE(pipes.ReadAvailable(4095).isEmpty());
}

TEST_F(ShellExecute, WritingToAChildThatClosedItsInputFailsWithoutEndingThisProgram) {
    TChildPipes pipes;
    ASSERT_TRUE(pipes.Create());
    const intptr_t h = StartProcessArgv({u"true"_qs}, QString(), TChildChannels::Captured, false, &pipes);
    // Here this step decides the result: once the child has ended, no reader of the input pipe is
    // left, and the write has to fail.
    pipes.CloseChildEnds();
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    CloseProcessHandle(h);
    ThreadLastOSError = 0;
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The
    // call must return false with error 109, a broken pipe, instead.
    EXPECT_FALSE(pipes.WriteInput("anyone there?\n"));
    EXPECT_EQ(GetLastOSError(), 109);
}

TEST_F(ShellExecute, StoppingAGroupEndsTheLeaderAndEverythingItStarted) {
    struct Case { const char* name; const char* body; uint32_t code; };
    const Case cases[] = {
        // Ends on SIGTERM: the group is gone without the kill.
        {"polite", "sleep 60 &\necho $! > \"$0.child\"\nwait\n", 128 + SIGTERM},
        // Ignores SIGTERM, and so does the child it starts: only the kill ends them.
        {"stubborn", "trap '' TERM\nsleep 60 &\necho $! > \"$0.child\"\nwait\n", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        const QString prog = script(QString::fromLatin1(c.name), c.body);
        const intptr_t h = StartProcessArgv({prog}, QString(), TChildChannels::None, false);
        ASSERT_NE(h, NoProcessHandle) << c.name;
        // The script writes this file only after starting its own child, so the group surely has
        // its two members, shell and sleep, when they are counted.
        ASSERT_FALSE(waitForFile(prog + u".child"_qs).isEmpty()) << c.name;
        // The handle's value doubles as the process number, and as the child leads its group, also
        // as the group's number.
        EXPECT_EQ(LiveMembersOfGroup(pid_t(h)), 2) << c.name;
        StopProcessGroup(h, 500);
        // Stopping the group does not close the handle. The code shows which signal worked: 143
        // for SIGTERM, 137 for SIGKILL.
        uint32_t code = 0;
        ASSERT_TRUE(GetExitCodeProcess(h, code));
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(LiveMembersOfGroupAfterKill(pid_t(h)), 0) << c.name;
        EXPECT_TRUE(CloseProcessHandle(h));
    }
}

TEST_F(ShellExecute, ArgvStartPutsTheEnvironmentOverThisProgramsForTheChildAlone) {
    // The name must be unset here, or the check after the run could not show that this program's
    // environment was left alone.
    ASSERT_TRUE(qgetenv("QV_CHILD_ONLY").isEmpty());
    const QByteArray home = qgetenv("HOME");
    const QString prog = script(u"env"_qs, "printf '[%s]\\n' \"$QV_CHILD_ONLY\" \"$HOME\" \"$PATH\" > \"$0.out\"\n");
    TChildStart start;
    // Items without a name or without an equals sign are skipped. An item is split at its first
    // equals sign, so the last one gives the value "a=b c".
    start.Environment = {u"QV_CHILD_ONLY=first"_qs, u"HOME=/else where"_qs, u"NOEQUALS"_qs, u"=x"_qs,
                         u"QV_CHILD_ONLY=a=b c"_qs};
    const intptr_t h = StartProcessArgv({prog}, QString(), TChildChannels::None, false, nullptr, start);
    ASSERT_NE(h, NoProcessHandle);
    EXPECT_EQ(waitForExit(h), 0u);
    CloseProcessHandle(h);
    // The later item of a name wins; PATH comes from this program's environment.
    EXPECT_EQ(read(prog + u".out"_qs), "[a=b c]\n[/else where]\n[" + qgetenv("PATH") + "]\n");
    EXPECT_TRUE(qgetenv("QV_CHILD_ONLY").isEmpty());
    EXPECT_EQ(qgetenv("HOME"), home);

    const std::vector<QByteArray> merged = MergedEnvironment({u"HOME=/x"_qs, u"NOEQUALS"_qs});
    // HOME must appear exactly once: the new item replaces the inherited one instead of standing
    // beside it.
    EXPECT_EQ(std::count_if(merged.begin(), merged.end(), [](const QByteArray& e) { return e.startsWith("HOME="); }), 1);
    EXPECT_NE(std::find(merged.begin(), merged.end(), QByteArray("HOME=/x")), merged.end());
    EXPECT_EQ(std::find(merged.begin(), merged.end(), QByteArray("NOEQUALS")), merged.end());
}

TEST_F(ShellExecute, ArgvStartInANewSessionLeadsSessionAndGroupAndStopsWithThem) {
    // ps prints session and group on one line; tr and grep turn that into two lines without empty
    // ones, and the process number is added as the third. The .child file is written last, so once
    // it is complete the .ids file is too.
    const QString prog = script(u"session"_qs,
                                "ps -o sid=,pgid= -p $$ | tr -s ' ' '\\n' | grep . > \"$0.ids\"; echo $$ >> \"$0.ids\"\n"
                                "sleep 60 &\necho $! > \"$0.child\"\nwait\n");
    // No extra environment, but a session of its own.
    const intptr_t h = StartProcessArgv({prog}, QString(), TChildChannels::None, false, nullptr, TChildStart{{}, true});
    ASSERT_NE(h, NoProcessHandle);
    ASSERT_FALSE(waitForFile(prog + u".child"_qs).isEmpty());
    const QList<QByteArray> ids = read(prog + u".ids"_qs).trimmed().split('\n');
    ASSERT_EQ(ids.size(), 3) << read(prog + u".ids"_qs).toStdString();
    EXPECT_EQ(ids[0], ids[2]);  // the session is its own
    EXPECT_EQ(ids[1], ids[2]);  // and so is the group
    // The child's session must also differ from the one this test program runs in.
    EXPECT_NE(::getsid(0), pid_t(h));
    EXPECT_EQ(LiveMembersOfGroup(pid_t(h)), 2);
    StopProcessGroup(h, 500);
    uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, code));
    EXPECT_EQ(code, 128u + SIGTERM);
    EXPECT_EQ(LiveMembersOfGroupAfterKill(pid_t(h)), 0);
    EXPECT_TRUE(CloseProcessHandle(h));
}

}  // namespace
