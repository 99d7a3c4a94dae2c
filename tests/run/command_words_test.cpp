/*
 * Checks how a written command is divided into a program, its arguments and a working folder,
 * using real files in a temporary folder. Each test builds a TCommandText from a text and its
 * variables, then compares what Split returns; its first flag turns splitting on, its second the
 * expansion of environment variables. Values are filled in without being read again as command
 * text, so blanks and quotes inside them do not divide words. Shown and Joined give the same text
 * back as one string, with and without the added quotes.
 */
#include "run/command_words.h"

#include "test_helpers.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

class CommandWords : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The folder has a blank in its name, so an unquoted path to its program can only be found
        // by trying more than one word.
        ASSERT_TRUE(QDir(dir_.path()).mkpath(u"my tool"_qs));
        executable(u"my tool/run"_qs);
        executable(u"run.sh"_qs);
        WriteTestFile(path(u"notes.txt"_qs), "not a program");
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    void executable(const QString& name) const {
        WriteTestFile(path(name), "#!/bin/sh\n");
        // The search for a program asks for an executable file, so the owner's execute permission
        // is needed; notes.txt is not given it.
        QFile(path(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QTemporaryDir dir_;
};

TEST_F(CommandWords, ProgramIsTakenFromTheFrontUntilItNamesAProgram) {
    struct Case {
        QString text;
        bool split;
        QString program;
        QStringList arguments;
        QString folder;
    };
    const QString d = dir_.path();
    // For "my tool/run -a" without quotes, the text up to "my" names no program, the text up to
    // "run" does, and "-a" is left as the argument. The working folder is the part of the program
    // before its last "/", and is empty when there is none. The cases with "sleep" and "true" rely
    // on both being in PATH.
    const Case cases[] = {
        // A quoted program ends at the next double quote.
        {u"\""_qs + d + u"/my tool/run\" -a \"b c\""_qs, true, d + u"/my tool/run"_qs, {u"-a"_qs, u"b c"_qs},
         d + u"/my tool"_qs},
        // Unquoted, words are added one at a time until they name an executable file.
        {d + u"/my tool/run -a"_qs, true, d + u"/my tool/run"_qs, {u"-a"_qs}, d + u"/my tool"_qs},
        // A name without "/" is looked up in PATH and has no working folder.
        {u"sleep  60"_qs, true, u"sleep"_qs, {u"60"_qs}, QString()},
        // A file that exists but is no program does not end the search.
        {d + u"/notes.txt a"_qs, true, d + u"/notes.txt a"_qs, {}, d},
        // Nothing names a program: the whole text is the program.
        {u"nosuch a"_qs, true, u"nosuch a"_qs, {}, QString()},
        // The extensions of other systems end the search in any case.
        {u"C:\\Tools\\x.Exe /q"_qs, true, u"C:\\Tools\\x.Exe"_qs, {u"/q"_qs}, QString()},
        {u"job.cmd a b"_qs, true, u"job.cmd"_qs, {u"a"_qs, u"b"_qs}, QString()},
        // Double quotes group inside a word; three stand for a literal one; "" is an empty word.
        {u"true a\"b c\"d \"\"\"q\"\"\" \"\""_qs, true, u"true"_qs, {u"ab cd"_qs, u"\"q\""_qs, QString()},
         QString()},
        // Without splitting, the whole text is the program.
        {d + u"/my tool/run -a"_qs, false, d + u"/my tool/run -a"_qs, {}, d + u"/my tool"_qs},
        {u"/run.sh x"_qs, false, u"/run.sh x"_qs, {}, u"/"_qs},
    };
    for (const Case& c : cases) {
        const TCommandWords w = TCommandText(c.text, {}).Split(c.split, false);
        EXPECT_EQ(w.Program, c.program) << c.text.toStdString();
        EXPECT_EQ(w.Arguments, c.arguments) << c.text.toStdString();
        EXPECT_EQ(w.WorkingFolder, c.folder) << c.text.toStdString();
    }
}

TEST_F(CommandWords, VariableValuesStayWholeInsideTheirWord) {
    const QString left = dir_.path();
    // The value of $RIGHT holds blanks, quotes and shell characters to show that it still arrives
    // as one word. The third field of $MSG makes Shown put its value in double quotes.
    const TCommandVariables vars{{u"$LEFT"_qs, left},
                                 {u"$RIGHT"_qs, u"x \"y\" z; $(touch pwned)"_qs},
                                 {u"$MSG"_qs, u"3 copied"_qs, true}};
    // Names match in any case, so $left and $Right are replaced. A letter following the name
    // prevents the match, as in $LEFTX, but an underscore does not: $left_x becomes the value and
    // "_x". $LOGFILE is not among the variables and stays as written.
    const TCommandText text(u"$left/run.sh $LOGFILE $RIGHT --to=$Right $LEFTX $left_x \"$MSG\" $msg"_qs, vars);
    const TCommandWords w = text.Split(true, false);
    EXPECT_EQ(w.Program, left + u"/run.sh"_qs);
    EXPECT_EQ(w.WorkingFolder, left);
    EXPECT_EQ(w.Arguments, (QStringList{u"$LOGFILE"_qs, u"x \"y\" z; $(touch pwned)"_qs,
                                        u"--to=x \"y\" z; $(touch pwned)"_qs, u"$LEFTX"_qs, left + u"_x"_qs,
                                        u"3 copied"_qs, u"3 copied"_qs}));
    // Logs show the values written in, the report in double quotes.
    EXPECT_EQ(TCommandText(u"args.sh $msg"_qs, vars).Shown(), u"args.sh \"3 copied\""_qs);
    EXPECT_EQ(TCommandText(u"args.sh $msg"_qs, vars).Joined(), u"args.sh 3 copied"_qs);
}

TEST_F(CommandWords, ProgramCandidatesAreTestedWithTheValuesIn) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath(u"a b"_qs));
    executable(u"a b/run.sh"_qs);
    const TCommandVariables vars{{u"$LEFT"_qs, dir_.filePath(u"a b"_qs)}};
    // The blank comes from the value, not from the text, so the first word alone already names the
    // program and "one" is its only argument.
    const TCommandWords w = TCommandText(u"$LEFT/run.sh one"_qs, vars).Split(true, false);
    EXPECT_EQ(w.Program, dir_.filePath(u"a b/run.sh"_qs));
    EXPECT_EQ(w.Arguments, QStringList{u"one"_qs});
}

TEST_F(CommandWords, EnvironmentIsExpandedOnlyInTheWrittenProgram) {
    // This changes the environment of the whole test process, so the variable is removed again at
    // the end.
    qputenv("QV_WORDS_DIR", QFile::encodeName(dir_.path()));
    qunsetenv("QV_WORDS_UNSET");
    // The value itself looks like an environment reference, to show that a filled-in value is not
    // expanded in turn.
    const TCommandVariables vars{{u"$LEFT"_qs, u"$QV_WORDS_DIR"_qs}};
    struct Case {
        QString text;
        bool expand;
        QString program;
        QStringList arguments;
    };
    const QString d = dir_.path();
    const Case cases[] = {
        {u"$QV_WORDS_DIR/run.sh $QV_WORDS_DIR ${QV_WORDS_DIR}"_qs, true, d + u"/run.sh"_qs,
         {u"$QV_WORDS_DIR"_qs, u"${QV_WORDS_DIR}"_qs}},
        {u"${QV_WORDS_DIR}/run.sh"_qs, true, d + u"/run.sh"_qs, {}},
        {u"$QV_WORDS_DIR/run.sh"_qs, false, u"$QV_WORDS_DIR/run.sh"_qs, {}},
        // Unset names stay as written.
        {u"$QV_WORDS_UNSET/x ${QV_WORDS_UNSET}"_qs, true, u"$QV_WORDS_UNSET/x ${QV_WORDS_UNSET}"_qs, {}},
        // A value is never read again, also when it looks like a reference.
        {u"$LEFT/run.sh"_qs, true, u"$QV_WORDS_DIR/run.sh"_qs, {}},
    };
    for (const Case& c : cases) {
        // Even with expansion on, references in the arguments reach the program unexpanded.
        const TCommandWords w = TCommandText(c.text, vars).Split(true, c.expand);
        EXPECT_EQ(w.Program, c.program) << c.text.toStdString();
        EXPECT_EQ(w.Arguments, c.arguments) << c.text.toStdString();
    }
    qunsetenv("QV_WORDS_DIR");
    // A lone dollar sign, empty braces, a name starting with a digit and an unclosed brace are no
    // references and come back unchanged.
    EXPECT_EQ(ExpandShellVariables(u"$ ${} $1x ${QV_WORDS_DIR"_qs), u"$ ${} $1x ${QV_WORDS_DIR"_qs);
}

TEST_F(CommandWords, EditingTheFrontKeepsVariablesInPlace) {
    const TCommandVariables vars{{u"$LEFT"_qs, u"!#x"_qs}};
    TCommandText text(u"  #$LEFT  "_qs, vars);
    text = text.Trimmed();
    EXPECT_TRUE(text.StartsWith(u"#"));
    // After trimming, the text is "#" and the variable; removing one character leaves the variable
    // alone. It counts as one position, so Length is 1 although its value has three characters,
    // and At gives a null character for it.
    text.Remove(0, 1);
    // The value's own "!" and "#" are no characters of the text.
    EXPECT_EQ(text.At(0), QChar());
    EXPECT_FALSE(text.StartsWith(u"!"));
    EXPECT_EQ(text.Length(), 1);
    EXPECT_EQ(text.Shown(), u"!#x"_qs);
    // "HTTP GET " is nine characters long, so Mid(9) begins at "x".
    EXPECT_EQ(TCommandText(u"HTTP GET x"_qs, {}).Mid(9).Joined(), u"x"_qs);
}

TEST_F(CommandWords, ListVariableGivesOneWordPerItem) {
    struct Case {
        const char* what;
        QString text;
        QStringList items;
        bool leadingBlank;
        QStringList arguments;
        QString shown;
    };
    // The items contain a blank, quotes and something like an option, all of which would divide or
    // change the words if read as command text.
    const QStringList two = {u"a b"_qs, u"\"c\" --x"_qs};
    const Case cases[] = {
        {"alone", u"$L"_qs, two, false, two, u"\"a b\" \"\"c\" --x\""_qs},
        {"text around joins the first and the last item", u"pre$L.post"_qs, two, false,
         {u"prea b"_qs, u"\"c\" --x.post"_qs}, u"pre\"a b\" \"\"c\" --x\".post"_qs},
        {"parenthesised text before every item, at the first place only", u"$L(-i) $L"_qs, two, false,
         {u"-i"_qs, u"a b"_qs, u"-i"_qs, u"\"c\" --x"_qs, u"a b"_qs, u"\"c\" --x"_qs},
         u"-i \"a b\" -i \"\"c\" --x\" \"a b\" \"\"c\" --x\""_qs},
        {"a first item left out keeps its blank in the shown text", u"$L(--include) z"_qs, {u"b.txt"_qs}, true,
         {u"--include"_qs, u"b.txt"_qs, u"z"_qs}, u" --include \"b.txt\" z"_qs},
        {"no items: no words, the text around stays one word", u"x$L(-i)y"_qs, {}, false, {u"xy"_qs}, u"xy"_qs},
        {"within double quotes too", u"\"$L\""_qs, two, false, two, u"\"\"a b\" \"\"c\" --x\"\""_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A quoted program ends at its closing quote whether or not the file exists, so everything
        // in c.text is arguments.
        const TCommandText text(u"\"/nonexistent/q\" "_qs + c.text, {{u"$L"_qs, c.items, c.leadingBlank}});
        const TCommandWords w = text.Split(true, false);
        EXPECT_EQ(w.Arguments, c.arguments);
        // The shown form puts quotes around each item but does not escape quotes inside it, so it
        // is compared apart from the argument words.
        EXPECT_EQ(w.ArgumentsShown, c.shown);
    }
}

}  // namespace
