// External copying tool definitions and their command lines: a stored definition with its
// defaults and limits, the two built-in rsync definitions, the argument words a batch's command
// line becomes (each value whole, one word per file), and the environment the tool gets without
// this program's own changing.
#include "run/external_tool_manager.h"

#include "foundation/exceptions.h"
#include "foundation/settings_store.h"
#include "foundation/shell_execute.h"
#include "platform/file_names.h"
#include "profile/app_state.h"
#include "run/external_commands.h"

#include "run_test_host.h"
#include "servers/rsync_daemon_server.h"
#include "servers/rsync_path_wrapper.h"
#include "servers/sshd_server.h"
#include "test_run_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A stored definition: the fields joined by the separator byte of the settings' code page.
QByteArray storedValue(const QList<QByteArray>& fields) {
    // The 0xDF byte stands between fields and not after the last one, so an empty field still
    // holds its place: {"a", "", "b"} becomes a, two separators, b. Position is all that tells one
    // field from another, so a test that needs a late field has to pad with empty ones.
    QByteArray value;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) value += char(0xDF);
        value += fields[i];
    }
    return value;
}

// Shared ground for the tests: SetUp opens a run log inside the fixture's folder, store() writes a
// definition to the settings, and a manager built afterwards reads it by name. The helpers then
// turn a command line into words, or really run it.
class ExternalToolDefinitions : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        logPath_ = dir_.filePath(QStringLiteral("run.log"));
        OpenTestRunLog(logPath_);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without an
        // open log.
        ASSERT_TRUE(RunLogOpen);
    }
    void TearDown() override {
        // The rsync path is application state that outlives a single test. Without this reset a
        // later test would build its command lines with the path of an earlier one.
        AppState().SetRsyncExePath(QString());
        RunFixture::TearDown();
    }
    void store(const QString& tool, const QList<QByteArray>& fields) {
        // The tool's name is the key within the section, so storing the same name again replaces
        // the definition. Store first and construct the manager after.
        WriteSettingA(tool.toLatin1(), storedValue(fields), QStringLiteral("ExternalCopyingTools"));
    }
    // Closes the log in order to read it, so call it once, after everything that should have been
    // logged.
    QByteArray log() { return CloseTestRunLog(logPath_); }

    // One queued file: source, destination, already verified or not.
    static void queue(TFileQueue& q, const QString& source, const QString& dest, bool copiedFine = false) {
        // The file object carries the destination, while the queue entry carries the source.
        auto file = std::make_unique<TFileObject>(dest, 10, nullptr);
        file->CopiedFine = copiedFine;
        // The queue takes ownership here and leaves `file` empty, which is why CopiedFine is set
        // before the move.
        q.push_back(TQueuedFile{source, std::move(file)});
    }
    static QStringList words(const TCommandText& text) {
        // The program goes in front of its arguments, so index 0 of the result is the program and
        // expected lists must start with it.
        const TCommandWords w = text.Split(true, false);
        return QStringList{w.Program} + w.Arguments;
    }

    // Runs the command line the way the manager does: words, the tool's environment for the child
    // only, a session of its own, the output captured.
    static bool runTool(const TExternalToolManager& m, const TCommandText& command, QString& output) {
        // `output` is filled by reference as text arrives, and the callback answers each piece
        // with an empty string. The last argument hands over m.ChildEnvironment as it stands at
        // this moment, so changes to it must come before this call.
        return RunExternalCommand(command, true, 60, false, true, ThreadRunLogFile, false, nullptr, TWaitingCallback(),
                                  smCreateProcess, true, true,
                                  [&](const QString& s) {
                                      output += s;
                                      return QString();
                                  },
                                  false, true, TChildStart{m.ChildEnvironment, true});
    }

    QString logPath_;
};

TEST_F(ExternalToolDefinitions, StoredValueGivesItsFieldsWithDefaultsAndLimits) {
    struct Case {
        const char* what;
        QList<QByteArray> fields;
        std::function<void(const TExternalToolManager&)> check;
    };
    // Fields are told apart by position alone: 1 and 2 are the templates, 3 and 4 prompts and
    // replies, 5 to 8 minimum size, files per call, attempts and fallback, 9 to 14 the
    // descriptions, 15 the window flag, 16 the search path, 17 the environment, 18 and 19 the
    // subfolder flags, 20 to 23 the two time limits, the failure limit and the verify mode.
    const std::vector<Case> cases = {
        {"only the two templates",
         {"tool-a $fromfilepath", "tool-b"},
         [](const TExternalToolManager& m) {
             EXPECT_EQ(m.CmdLineL2R, QStringLiteral("tool-a $fromfilepath"));
             EXPECT_EQ(m.CmdLineR2L, QStringLiteral("tool-b"));
             // Fields missing from the end of the value take the same path as empty ones: the
             // definition is still valid and these defaults apply.
             EXPECT_EQ(m.FilesPerInvoke, 1);
             EXPECT_EQ(m.Attempts, 1);
             EXPECT_EQ(m.SecondsPer100MB, 6000);
             EXPECT_EQ(m.SecondsPerFile, 10);
             EXPECT_EQ(m.MaxFailures, 5);
             EXPECT_EQ(m.VerifyCopiedFiles, 0);
             EXPECT_EQ(m.MinFileSize, 0);
             EXPECT_FALSE(m.FallBack);
             EXPECT_TRUE(m.Prompts.isEmpty());
             EXPECT_TRUE(m.CmdLineList.isEmpty());
             EXPECT_TRUE(m.CmdLineDelete.isEmpty());
         }},
        {"prompts: two words are two prompts, quoted they are one",
         {"t", "t", "Password: Login:", "\"Pass word:\",second"},
         [](const TExternalToolManager& m) {
             EXPECT_EQ(m.Prompts, (QStringList{QStringLiteral("Password:"), QStringLiteral("Login:")}));
             // A comma parts words just as a blank does, and quotes protect the blank inside:
             // "Pass word:",second gives two replies, the first with its blank and without its
             // quotes.
             EXPECT_EQ(m.Replies, (QStringList{QStringLiteral("Pass word:"), QStringLiteral("second")}));
         }},
        {"every field in place, limits applied",
         {"l", "r", "P:", "x", "2048", "100", "3", "Y", "v1", "v2", "v3", "v4", "v5", "v6", "j", "/opt/tool",
          "QV_X=1 \"QV_Y=a b\"", "1", "n", "0", "0", "0", "3"},
         [](const TExternalToolManager& m) {
             EXPECT_EQ(m.MinFileSize, 2048);
             EXPECT_EQ(m.FilesPerInvoke, 100);
             EXPECT_EQ(m.Attempts, 3);
             // Y, j and 1 all switch a flag on in this case, while n leaves R2LSubfolderCapable
             // off.
             EXPECT_TRUE(m.FallBack);
             EXPECT_EQ(m.Var1Desc, QStringLiteral("v1"));
             EXPECT_EQ(m.Var6Desc, QStringLiteral("v6"));
             EXPECT_TRUE(m.ShowCommandWindow);
             EXPECT_EQ(m.SearchPath, QStringLiteral("/opt/tool"));
             EXPECT_EQ(m.EnvironmentVariables, (QStringList{QStringLiteral("QV_X=1"), QStringLiteral("QV_Y=a b")}));
             EXPECT_TRUE(m.L2RSubfolderCapable);
             EXPECT_FALSE(m.R2LSubfolderCapable);
             // A stored 0 is a valid number but below the lower limit, so it is raised to 1 and
             // does not fall back to the default of 6000. The same holds for the next two values.
             EXPECT_EQ(m.SecondsPer100MB, 1);
             EXPECT_EQ(m.SecondsPerFile, 1);
             EXPECT_EQ(m.MaxFailures, 1);
             // The verify mode is not cut to the nearest allowed value: 3 is out of range and
             // becomes 0, whereas the 2 in the next case is kept.
             EXPECT_EQ(m.VerifyCopiedFiles, 0);
         }},
        {"blanks before a field go, blanks before the separator stay; numbers that are none give defaults",
         {"  left  ", "\tright", "", "", "big", "", "", "N", "", "", "", "", "", "", "", "", "", "", "", "77", "x",
          "-4", "2"},
         [](const TExternalToolManager& m) {
             // Only leading blanks are dropped, so "  left  " keeps the two at its end.
             EXPECT_EQ(m.CmdLineL2R, QStringLiteral("left  "));
             EXPECT_EQ(m.CmdLineR2L, QStringLiteral("right"));
             EXPECT_EQ(m.MinFileSize, 0);
             EXPECT_FALSE(m.FallBack);
             EXPECT_EQ(m.SecondsPer100MB, 77);
             // "x" is no number and gives the default 10. Compare "-4" below, which is a number
             // and is therefore raised to the limit 1 instead of becoming the default 5.
             EXPECT_EQ(m.SecondsPerFile, 10);
             EXPECT_EQ(m.MaxFailures, 1);
             EXPECT_EQ(m.VerifyCopiedFiles, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the definition of the one before, and the fresh manager reads it
        // anew, so nothing carries over between cases.
        store(QStringLiteral("mytool"), c.fields);
        TExternalToolManager m(QStringLiteral("mytool"), QString(), nullptr);
        c.check(m);
    }
}

// A template can give the copy another name only if it names the target file itself. With
// $tofolder alone the tool keeps the source's name, so the flag must stay false unless $tofilename
// follows.
TEST_F(ExternalToolDefinitions, NameChangingTemplateIsRecognisedInItsOwnLetterCaseOnly) {
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"cp $fromfilepath $tofilepath", true},       {"cp $fromfilepath $tofolder$tofilename", true},
        {"cp $fromfilepath $toPOSIXpath", true},      {"cp $fromfilepath $toCygwinpath", true},
        {"cp $fromfilepath $TOFILEPATH", false},      {"cp $fromfilepath $tofolder", false},
    };
    for (const auto& [tpl, capable] : cases) {
        SCOPED_TRACE(tpl.toStdString());
        store(QStringLiteral("t"), {tpl, "x"});
        TExternalToolManager m(QStringLiteral("t"), QString(), nullptr);
        EXPECT_EQ(m.namediffcapableL2R, capable);
    }
    // The other letter case is still filled in.
    store(QStringLiteral("t"), {"cp $fromfilepath $TOFILEPATH", "x"});
    // Recognition and filling in differ on purpose in this check: $TOFILEPATH leaves
    // namediffcapableL2R false, yet it is replaced by /r/b.txt.
    TExternalToolManager m(QStringLiteral("t"), QString(), nullptr);
    TFileQueue q;
    queue(q, QStringLiteral("/l/a.txt"), QStringLiteral("/r/b.txt"));
    EXPECT_EQ(words(m.MakeCommandLine(&q, QString(), true, false, false)),
              (QStringList{QStringLiteral("cp"), QStringLiteral("/l/a.txt"), QStringLiteral("/r/b.txt")}));
}

TEST_F(ExternalToolDefinitions, BuiltInRsyncDefinitions) {
    // The blank in the path checks that the program remains a single word. The path is set before
    // the manager is built because ChildEnvironment is already derived from it by then.
    AppState().SetRsyncExePath(QStringLiteral("/opt/my rsync/bin/rsync"));
    auto p = profile();
    p->ExternalToolVar1 = QStringLiteral("user");
    p->ExternalToolVar2 = QStringLiteral("server");
    p->RSyncPrivateKeyFile = QStringLiteral("/keys/id one");
    // These words open the command line of both built-in definitions, in this order. What differs
    // between the two is added in the loop.
    const QStringList fixed = {QStringLiteral("/opt/my rsync/bin/rsync"), QStringLiteral("-t"),
                               QStringLiteral("--no-perms"),       QStringLiteral("--no-owner"),
                               QStringLiteral("--no-group"),       QStringLiteral("-H"),
                               QStringLiteral("--chmod=u+w,a+rX"), QStringLiteral("-v"),
                               QStringLiteral("-v"),               QStringLiteral("--stats"),
                               QStringLiteral("--progress")};
    for (const bool ssh : {false, true}) {
        SCOPED_TRACE(ssh ? "over SSH" : "rsync daemon");
        TExternalToolManager m(ssh ? QStringLiteral("rsync_ssh_internal") : QStringLiteral("rsync_direct_internal"),
                               QStringLiteral("secret"), p.get());
        EXPECT_EQ(m.Prompts, QStringList{QStringLiteral("Password:")});
        EXPECT_EQ(m.Replies, QStringList{QStringLiteral("secret")});
        EXPECT_EQ(m.FilesPerInvoke, 100);
        EXPECT_EQ(m.Attempts, 2);
        // Zero is allowed here although a stored definition would have it raised to 1, so the
        // limits of stored values do not apply to the built-in ones.
        EXPECT_EQ(m.MaxFailures, 0);
        EXPECT_EQ(m.SecondsPer100MB, 0);
        EXPECT_EQ(m.SecondsPerFile, 0);
        EXPECT_EQ(m.VerifyCopiedFiles, 0);
        EXPECT_FALSE(m.FallBack);
        EXPECT_FALSE(m.namediffcapableL2R);
        // In user@server::module/dir/ the text after the double colon begins with the module's
        // name, so the leading slash has to go. Over SSH the path is an absolute one on the server
        // and keeps it.
        EXPECT_EQ(m.POSIXFoldersWithoutLeadingSlash, !ssh);
        EXPECT_EQ(m.PrivateKeyFile, QStringLiteral("/keys/id one"));
        EXPECT_TRUE(m.KnownHostsFile.endsWith(QLatin1String("/.ssh/known_hosts")));
        // The value is the folder above bin: /opt/my rsync/bin/rsync gives /opt/my rsync.
        EXPECT_TRUE(m.ChildEnvironment.contains(QStringLiteral("CWRSYNCHOME=/opt/my rsync")));

        TFileQueue q;
        // Marked as copied already, so this file must be missing from the list file checked below.
        queue(q, QStringLiteral("/left/dir/a.txt"), QStringLiteral("/module/dir/a.txt"), true);
        queue(q, QStringLiteral("/left/dir/b c.txt"), QStringLiteral("/module/dir/b c.txt"));
        const QString server = ssh ? QStringLiteral("user@server:/module/dir/") : QStringLiteral("user@server::module/dir/");
        QStringList expected = fixed;
        // The whole --rsh value is one word, blanks included, and rsync splits it itself. The
        // single quotes inside it are what keep /keys/id one together at that second split.
        if (ssh)
            expected << QStringLiteral("--rsh='ssh' -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no "
                                       "-o BatchMode=yes -o UserKnownHostsFile='") +
                            m.KnownHostsFile + QStringLiteral("' -i '/keys/id one' -p 22");
        const TCommandText l2r = m.MakeCommandLine(&q, QString(), true, false, false);
        // The pending file is named in the list file, never by a pattern.
        ASSERT_FALSE(m.NameListFile.isEmpty());
        // The length is given because the text holds a zero byte: "./b c.txt" has 9 characters,
        // and the terminator that --from0 expects makes 10.
        EXPECT_EQ(ReadTestFile(m.NameListFile), QByteArray("./b c.txt\0", 10));
        // The names in the list file are relative to the source folder, so the folder and not the
        // file is the source argument here.
        expected << QStringLiteral("--mkpath") << QStringLiteral("--from0") << QStringLiteral("--files-from=") + m.NameListFile
                 << QStringLiteral("/left/dir/") << server;
        EXPECT_EQ(words(l2r), expected);
        EXPECT_TRUE(l2r.Shown().endsWith(QStringLiteral(" --from0 --files-from=") + m.NameListFile +
                                         QStringLiteral(" /left/dir/ \"") + server + u'"'))
            << l2r.Shown().toStdString();

        // A listing names the folder alone; "$fromPOSIXfolder" follows the same slash rule.
        const QStringList list = words(m.MakeCommandLine(nullptr, QStringLiteral("/module/dir/"), false, true, false));
        // With no queue and a path instead, the command ends in -r and the server folder, with no
        // local folder after it.
        EXPECT_EQ(list.mid(list.size() - 2), (QStringList{QStringLiteral("-r"), server}));
    }
}

TEST_F(ExternalToolDefinitions, ListVariableGivesOneWordPerPendingFileWithItsParenthesisedText) {
    // Covers the variable alone, with text in parentheses that is repeated before each file, and
    // with text attached directly on both sides.
    store(QStringLiteral("t"), {"/bin/echo $fromfilename(--include) x$fromfilepath.y $fromfilename --to=$tofolder", "r"});
    TExternalToolManager m(QStringLiteral("t"), QString(), nullptr);
    TFileQueue q;
    // Already copied, so it must not appear at any of the three places where the list is filled
    // in.
    queue(q, QStringLiteral("/l/a.txt"), QStringLiteral("/r/a.txt"), true);
    queue(q, QStringLiteral("/l/b.txt"), QStringLiteral("/r/b.txt"));
    queue(q, QStringLiteral("/l/c d.txt"), QStringLiteral("/r/c d.txt"));
    const TCommandText text = m.MakeCommandLine(&q, QString(), true, false, false);
    // Text attached to a list sticks to its ends only: x joins the first pending file as
    // x/l/b.txt, and .y joins the last as /l/c d.txt.y. With one pending file both would land on
    // the same word. $tofolder is a single value, so --to=/r/ appears once.
    EXPECT_EQ(words(text), (QStringList{QStringLiteral("/bin/echo"), QStringLiteral("--include"), QStringLiteral("b.txt"),
                                        QStringLiteral("--include"), QStringLiteral("c d.txt"), QStringLiteral("x/l/b.txt"),
                                        QStringLiteral("/l/c d.txt.y"), QStringLiteral("b.txt"), QStringLiteral("c d.txt"),
                                        QStringLiteral("--to=/r/")}));
    // The first file is left out, its separating blank stays.
    EXPECT_EQ(text.Shown(), QStringLiteral("/bin/echo  --include \"b.txt\" --include \"c d.txt\" x \"/l/b.txt\" "
                                           "\"/l/c d.txt\".y  \"b.txt\" \"c d.txt\" --to=/r/"));

    // Only b.txt pending: exactly the acceptance form.
    q.clear();
    queue(q, QStringLiteral("/l/a.txt"), QStringLiteral("/r/a.txt"), true);
    queue(q, QStringLiteral("/l/b.txt"), QStringLiteral("/r/b.txt"));
    store(QStringLiteral("u"), {"/bin/echo $fromfilename(--include)", "r"});
    TExternalToolManager u(QStringLiteral("u"), QString(), nullptr);
    const TCommandText one = u.MakeCommandLine(&q, QString(), true, false, false);
    EXPECT_EQ(words(one), (QStringList{QStringLiteral("/bin/echo"), QStringLiteral("--include"), QStringLiteral("b.txt")}));
    // The blank that parts the program from its arguments is not included. The one at the front is
    // the blank left behind by a.txt.
    EXPECT_EQ(one.Split(true, false).ArgumentsShown, QStringLiteral(" --include \"b.txt\""));
}

// Filling in is a single pass over the template, and what was inserted is not searched again.
// Every value here therefore contains the name of another variable or a blank.
TEST_F(ExternalToolDefinitions, ValuesAreNeverReadAgainForVariables) {
    auto p = profile();
    // A second pass would turn this into "two words". The expected result is the literal text
    // $var2.
    p->ExternalToolVar1 = QStringLiteral("$var2");
    p->ExternalToolVar2 = QStringLiteral("two words");
    p->ThisLeftPath = QStringLiteral("/base/$tofolder/");
    p->ThisRightPath = QStringLiteral("/other/");
    store(QStringLiteral("t"), {"/bin/echo $var1 $var2 $frombasefolder $tobasefolder $fromfilepath", "r"});
    TExternalToolManager m(QStringLiteral("t"), QString(), p.get());
    TFileQueue q;
    // The file name itself contains a variable's name and must come through as /base/$var1.txt.
    queue(q, QStringLiteral("/base/$var1.txt"), QStringLiteral("/other/$var1.txt"));
    EXPECT_EQ(words(m.MakeCommandLine(&q, QString(), true, false, false)),
              (QStringList{QStringLiteral("/bin/echo"), QStringLiteral("$var2"), QStringLiteral("two words"),
                           QStringLiteral("/base/$tofolder/"), QStringLiteral("/other/"), QStringLiteral("/base/$var1.txt")}));
}

TEST_F(ExternalToolDefinitions, PathFormsOfTheVariables) {
    // The bars join all forms into one argument, so a single command line checks them together and
    // the result can be split at the bars again.
    store(QStringLiteral("t"),
          {"/bin/echo $fromfolder|$fromPOSIXpath|$fromPOSIXfolder|$fromCygwinpath|$fromCygwinfolder|$tofilepath|$tofolder|"
           "$tofilename|$toPOSIXpath|$toPOSIXfolder|$toCygwinfolder",
           "r"});
    TExternalToolManager m(QStringLiteral("t"), QString(), nullptr);
    TFileQueue q;
    // A Windows source and an sftp address as target, so that drive letters, backslashes and login
    // data all have to be converted or dropped.
    queue(q, QStringLiteral("C:\\data\\x.txt"), QStringLiteral("sftp://u:pw@host/dir/sub/y.txt"));
    const QStringList w = words(m.MakeCommandLine(&q, QString(), true, false, false));
    // The program and one argument: neither the bars nor the backslashes may split the word.
    ASSERT_EQ(w.size(), 2);
    // The POSIX form drops the drive (C:\data\x.txt becomes /data/x.txt), while the Cygwin form
    // keeps it as /cygdrive/C. For the address, the login goes from $tofilepath and $tofolder, and
    // the POSIX forms keep just the path after the host. With no drive there, $toCygwinfolder
    // equals $toPOSIXfolder.
    EXPECT_EQ(w[1].split(u'|'),
              (QStringList{QStringLiteral("C:\\data\\"), QStringLiteral("/data/x.txt"), QStringLiteral("/data/"),
                           QStringLiteral("/cygdrive/C/data/x.txt"), QStringLiteral("/cygdrive/C/data/"),
                           QStringLiteral("sftp://host/dir/sub/y.txt"), QStringLiteral("sftp://host/dir/sub/"),
                           QStringLiteral("y.txt"), QStringLiteral("/dir/sub/y.txt"), QStringLiteral("/dir/sub/"),
                           QStringLiteral("/dir/sub/")}));
}

TEST_F(ExternalToolDefinitions, EitherListOrPath) {
    store(QStringLiteral("t"), {"/bin/echo $fromfilepath", "r"});
    TExternalToolManager m(QStringLiteral("t"), QString(), nullptr);
    TFileQueue q;
    queue(q, QStringLiteral("/l/a"), QStringLiteral("/r/a"));
    // A queue and a path together are refused, since only one of them can say which files are
    // meant.
    EXPECT_THROW(
        {
            try {
                m.MakeCommandLine(&q, QStringLiteral("/x"), true, false, false);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Either list or path"));
                // EXPECT_THROW checks the type alone, so the message is checked first and the
                // exception passed on. If it were swallowed here, the outer check would report
                // that nothing was thrown.
                throw;
            }
        },
        Exception);
}

TEST_F(ExternalToolDefinitions, OddSourceNamesReachRsyncAsOneLiteralArgumentEach) {
    const QString left = dir_.filePath(QStringLiteral("left")), right = dir_.filePath(QStringLiteral("right"));
    QDir().mkpath(left);
    QDir().mkpath(right);
    // Read as syntax, the first name would fall apart into a, --delete and b.txt. The second would
    // become INJECTED.txt if the variable in it were filled in.
    const QStringList names = {QStringLiteral("a\" --delete \"b.txt"), QStringLiteral("$var1.txt")};
    // Each file contains its own name, so comparing contents later proves that the right source
    // was copied and not one of the decoys.
    for (const QString& n : names) WriteTestFile(QDir(left).filePath(n), n.toUtf8());
    // Files whose names the split pieces would make, and one the destination holds already.
    for (const char* decoy : {"a", "b.txt", "INJECTED.txt"}) WriteTestFile(QDir(left).filePath(QLatin1String(decoy)), "decoy");
    // This file has no counterpart on the left, so a --delete that rsync took as an option could
    // remove it.
    WriteTestFile(QDir(right).filePath(QStringLiteral("keep.txt")), "keep");

    auto p = profile();
    p->ExternalToolVar1 = QStringLiteral("INJECTED");
    p->ThisLeftPath = left + u'/';
    p->ThisRightPath = right + u'/';
    store(QStringLiteral("t"), {"/usr/bin/rsync -t $fromfilepath $tofolder", "r"});
    TExternalToolManager m(QStringLiteral("t"), QString(), p.get());
    for (const QString& n : names) {
        SCOPED_TRACE(n.toStdString());
        TFileQueue q;
        queue(q, QDir(left).filePath(n), QDir(right).filePath(n));
        const TCommandText command = m.MakeCommandLine(&q, QString(), true, false, false);
        QString output;
        ASSERT_TRUE(runTool(m, command, output)) << output.toStdString();
        EXPECT_EQ(ReadTestFile(QDir(right).filePath(n)), n.toUtf8());
    }
    // Hidden files are listed as well, so a leftover temporary file of rsync would also fail the
    // comparison.
    QStringList present = QDir(right).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QStringList wanted = names + QStringList{QStringLiteral("keep.txt")};
    wanted.sort();
    EXPECT_EQ(present, wanted);
    EXPECT_EQ(ReadTestFile(QDir(right).filePath(QStringLiteral("keep.txt"))), "keep");
}

TEST_F(ExternalToolDefinitions, EnvironmentReachesTheToolOnlyAndIsLogged) {
    // A precondition: if QV_X were set already, the checks at the end could not show that the
    // manager left this process alone.
    ASSERT_TRUE(qgetenv("QV_X").isEmpty());
    const QString script = dir_.filePath(QStringLiteral("showenv.sh"));
    // Field 6 of /proc/<pid>/stat is the session id. Cutting at blanks works because the script's
    // name, which appears in field 2, contains none. This ties the test to Linux.
    WriteTestFile(script, "#!/bin/sh\necho \"QV_X=[$QV_X] QV_Y=[$QV_Y] PW=[$RSYNC_PASSWORD]\"\necho \"PATH=[$PATH]\"\n"
                          "echo \"SESSION=[$(cut -d' ' -f6 /proc/$$/stat)] PID=[$$]\"\n");
    QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Thirteen empty fields bring the search path to position 16 and the environment to 17.
    // NOEQUALS has no equals sign, so it is no assignment and is expected to be skipped.
    store(QStringLiteral("t"), {script.toUtf8(), "r", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                "/opt/qv tools", "QV_X=1 \"QV_Y=a b\" NOEQUALS RSYNC_PASSWORD=hush"});
    TExternalToolManager m(QStringLiteral("t"), QString(), nullptr);
    TFileQueue q;
    queue(q, QStringLiteral("/l/a"), QStringLiteral("/r/a"));
    const TCommandText command = m.MakeCommandLine(&q, QString(), true, false, false);
    EXPECT_TRUE(m.VarsDone);
    QString output;
    ASSERT_TRUE(runTool(m, command, output)) << output.toStdString();

    EXPECT_TRUE(output.contains(QStringLiteral("QV_X=[1] QV_Y=[a b] PW=[hush]"))) << output.toStdString();
    const QString oldPath = qEnvironmentVariable("PATH");
    // The search path goes in front of the inherited PATH, so the tool's own folder is searched
    // first. The blank in it needs no quoting there.
    EXPECT_TRUE(output.contains(QStringLiteral("PATH=[/opt/qv tools:") + oldPath + u']')) << output.toStdString();
    // The tool leads a session of its own.
    const qsizetype s = output.indexOf(QLatin1String("SESSION=["));
    ASSERT_GE(s, 0);
    // 9 is the length of "SESSION=[", so this takes the digits up to the closing bracket. A
    // process leads its session exactly when the session id equals its process id, hence the
    // search for the same number after PID=.
    const QString session = output.mid(s + 9, output.indexOf(u']', s) - s - 9);
    EXPECT_TRUE(output.contains(QStringLiteral("PID=[") + session + u']')) << output.toStdString();
    // Nothing of it stays in this program.
    EXPECT_TRUE(qgetenv("QV_X").isEmpty());
    EXPECT_TRUE(qgetenv("QV_Y").isEmpty());
    EXPECT_EQ(qEnvironmentVariable("PATH"), oldPath);

    // Read last, because fetching the text closes the log.
    const QByteArray text = log();
    EXPECT_TRUE(text.contains("set QV_X to 1\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("set QV_Y to a b\r\n"));
    EXPECT_TRUE(text.contains("set PATH to /opt/qv tools:" + oldPath.toUtf8() + "\r\n"));
    EXPECT_FALSE(text.contains("NOEQUALS"));
    // A password reaches the tool, never the log.
    EXPECT_TRUE(text.contains("set RSYNC_PASSWORD to ***\r\n"));
    EXPECT_FALSE(text.contains("hush"));
}

// A default manager with just SearchPath set is enough here, as SetEnvVars is called directly. It
// must find the folder in PATH and add no entry, but still mark the variables as done.
TEST_F(ExternalToolDefinitions, SearchPathAlreadyInPathIsNotAddedAgain) {
    const QString path = qEnvironmentVariable("PATH");
    const QString first = path.section(u':', 0, 0);
    ASSERT_FALSE(first.isEmpty());
    TExternalToolManager m;
    m.SearchPath = first;
    m.SetEnvVars();
    EXPECT_TRUE(m.ChildEnvironment.isEmpty());
    EXPECT_TRUE(m.VarsDone);
}

TEST_F(ExternalToolDefinitions, BuiltInDaemonDefinitionListsThroughTheRsyncPathStandIn) {
    testservers::TRsyncDaemonServer daemon;
    ASSERT_TRUE(daemon.Ready());
    QDir(daemon.ModuleFolder()).mkpath(QStringLiteral("dir"));
    WriteTestFile(QDir(daemon.ModuleFolder()).filePath(QStringLiteral("dir/one.txt")), "1");
    // The built-in daemon command line names no port, so the wrapper is given the test daemon's
    // port. It also records the words of each call for the checks below.
    testservers::TRsyncPathWrapper wrapper(daemon.Port(), 0, QString());
    // Has to come before the manager is built: the check on ChildEnvironment below expects the
    // wrapper's folder at the front of PATH straight after construction.
    AppState().SetRsyncExePath(wrapper.Path());
    auto p = profile();
    p->ExternalToolVar1 = QString::fromLatin1(testservers::TRsyncDaemonServer::User);
    p->ExternalToolVar2 = QStringLiteral("127.0.0.1");
    TExternalToolManager m(QStringLiteral("rsync_direct_internal"), QString(), p.get());
    EXPECT_TRUE(m.ChildEnvironment.contains(QStringLiteral("PATH=") + QFileInfo(wrapper.Path()).path() + u':' +
                                            qEnvironmentVariable("PATH")));
    // rsync takes a daemon password from this variable. Adding it after construction is early
    // enough, because runTool passes the list on only when the tool starts.
    m.ChildEnvironment.append(QStringLiteral("RSYNC_PASSWORD=syncpass"));
    const TCommandText command = m.MakeCommandLine(nullptr, QStringLiteral("/data/dir/"), false, true, false);
    QString output;
    ASSERT_TRUE(runTool(m, command, output)) << output.toStdString() << daemon.Log().toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("one.txt"))) << output.toStdString();
    const QList<QStringList> records = wrapper.Records();
    // Exactly one start of rsync: a repeated call would leave a second record.
    ASSERT_EQ(records.size(), 1);
    // /data/dir/ arrives as data/dir/ after the double colon, where data is the module.
    EXPECT_EQ(records[0].mid(records[0].size() - 2),
              (QStringList{QStringLiteral("-r"), QStringLiteral("syncuser@127.0.0.1::data/dir/")}));
}

TEST_F(ExternalToolDefinitions, BuiltInSshDefinitionListsOverSshdWithItsKey) {
    testservers::TSshdServer sshd;
    ASSERT_TRUE(sshd.Ready());
    // The blank in the folder's name checks that the remote path travels as one word all the way
    // to the server.
    const QString remote = QDir(sshd.Folder()).filePath(QStringLiteral("remote dir"));
    QDir().mkpath(remote);
    WriteTestFile(QDir(remote).filePath(QStringLiteral("two.txt")), "2");
    // The built-in SSH command says -p 22 and names the user's own known_hosts file, so the
    // wrapper is given the port and host key file of the test server.
    testservers::TRsyncPathWrapper wrapper(0, sshd.Port(), sshd.KnownHostsFile());
    AppState().SetRsyncExePath(wrapper.Path());
    auto p = profile();
    p->ExternalToolVar1 = sshd.User();
    p->ExternalToolVar2 = QStringLiteral("127.0.0.1");
    p->RSyncPrivateKeyFile = sshd.ClientKeyFile();
    TExternalToolManager m(QStringLiteral("rsync_ssh_internal"), QString(), p.get());
    const TCommandText command = m.MakeCommandLine(nullptr, remote + u'/', false, true, false);
    QString output;
    ASSERT_TRUE(runTool(m, command, output)) << output.toStdString() << sshd.Log().toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("two.txt"))) << output.toStdString();
    const QList<QStringList> records = wrapper.Records();
    ASSERT_EQ(records.size(), 1);
    // Unlike the daemon form, there is a single colon and the absolute path keeps its leading
    // slash. The blank stands in it without any escaping.
    EXPECT_EQ(records[0].last(), sshd.User() + QStringLiteral("@127.0.0.1:") + remote + u'/');
}

// With --delete-missing-args rsync removes at the target each listed name that the source lacks.
// An empty source folder makes every listed name missing, so just x.txt goes and its neighbours
// stay.
TEST_F(ExternalToolDefinitions, DeleteTemplateSendsTheListedNamesFromAnEmptyFolder) {
    auto p = profile();
    p->ExternalToolVar1 = QStringLiteral("u");
    p->ExternalToolVar2 = QStringLiteral("h");
    TExternalToolManager m(QStringLiteral("rsync_direct_internal"), QString(), p.get());
    const QStringList w = words(m.MakeCommandLine(nullptr, QStringLiteral("/module/dir/x.txt"), true, false, true));
    const qsizetype at = w.indexOf(QStringLiteral("--delete-missing-args"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(w.mid(at + 1, 2), (QStringList{QStringLiteral("--from0"), QStringLiteral("--files-from=") + m.NameListFile}));
    // 8 bytes: the 7 characters of "./x.txt" and the zero byte that ends the entry.
    EXPECT_EQ(ReadTestFile(m.NameListFile), QByteArray("./x.txt\0", 8));
    // Counted from the option: +1 and +2 are the list options, +3 is the empty source folder and
    // +4 the target. The folder must really exist and hold nothing, since a file x.txt in it would
    // be copied instead of deleted.
    const QDir empty(w.value(at + 3));
    EXPECT_TRUE(empty.exists()) << w.value(at + 3).toStdString();
    EXPECT_TRUE(empty.isEmpty());
    // The target is the containing folder, as the name to delete appears in the list file alone.
    EXPECT_EQ(w.mid(at + 4), (QStringList{QStringLiteral("u@h::module/dir/")}));
}

TEST_F(ExternalToolDefinitions, NameThatIsNoUtf8ReachesRsyncByteForByte) {
    // Paths are kept as bytes throughout, because the file name below has no valid UTF-8 form.
    const QByteArray left = QFile::encodeName(dir_.filePath(QStringLiteral("left"))),
                     right = QFile::encodeName(dir_.filePath(QStringLiteral("right")));
    QDir().mkpath(QFile::decodeName(left));
    QDir().mkpath(QFile::decodeName(right));
    const QByteArray name = "raw\xff\xfe name.txt";
    // Created with the system call, which takes the bytes as they are; a detour through QString
    // and QFile could replace the two invalid ones.
    const int fd = ::open((left + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "raw", 3), 3);
    ::close(fd);
    store(QStringLiteral("t"), {"/usr/bin/rsync -t $fromfilepath $tofolder", "r"});
    TExternalToolManager m(QStringLiteral("t"), QString(), nullptr);
    TFileQueue q;
    // fsname::Decode gives a QString from which the original bytes can be recovered when the
    // command is started. The plain QFile decoding used for the folders is enough there, as their
    // names are ordinary text.
    queue(q, fsname::Decode(left + '/' + name), fsname::Decode(right + '/' + name));
    QString output;
    ASSERT_TRUE(runTool(m, m.MakeCommandLine(&q, QString(), true, false, false), output)) << output.toStdString();
    // Looks the copy up by its raw bytes, so a file that arrived under a substituted name does not
    // count.
    EXPECT_EQ(::access((right + '/' + name).constData(), F_OK), 0) << output.toStdString();
}

}  // namespace
