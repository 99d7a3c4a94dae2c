#include "filesystem/path_variables.h"

#include "filesystem/file_list_entry.h"
#include "foundation/basics.h"
#include "foundation/ini_file.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/shell_folders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace path_variables_test {

using namespace Qt::Literals::StringLiterals;

namespace {

TDateTime At(int y, int m, int d, int h = 0, int n = 0) {
    TDateTime t = 0;
    TryEncodeDateTime(y, m, d, h, n, 0, 0, t);
    return t;
}

class PathVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ini = std::make_shared<TZQMemIniFile>(dir.filePath(u"settings.ini"_s));
        ZQUseIniWrite.store(ini);
        ZQUseIniRead = ini;
        SetSettingsIniPath(ini->FileName());
        ClearPathVarChoices();
        PathVarDate = 0;
    }
    void TearDown() override {
        ZQUseIniWrite.store(nullptr);
        ZQUseIniRead.reset();
        SetSettingsIniPath(SettingsRegistryMark);
        ClearPathVarChoices();
        PathVarDate = 0;
    }
    void SetVariable(const QString& name, const QString& value) { WriteSetting(name, value, u"Variables"_s); }

    QTemporaryDir dir;
    TZQIniPtr ini;
};

// Wednesday 4 March 2026, 14:05; yesterday is Tuesday 3 March.
TDateTime Wednesday() { return At(2026, 3, 4, 14, 5); }

TEST_F(PathVariablesTest, DateVariablesResolve) {
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {u"/b/$WEEKDAY"_s, u"/b/Wednesday"_s},
        {u"/b/$WEEKDAYNUM"_s, u"/b/3"_s},
        {u"/b/$weekdaynum"_s, u"/b/3"_s},
        {u"/b/$YEAR/$YEAR"_s, u"/b/2026/2026"_s},
        {u"/b/$MONTHNUM-$MONTHNUMSD"_s, u"/b/03-3"_s},
        {u"/b/$MONTH"_s, u"/b/March"_s},
        {u"/b/$DAYOFMONTH.$DAYOFMONTHSD.$MONTHDAY"_s, u"/b/04.4.04"_s},
        {u"/b/$YESTERDAY.$YESTERDAYSD.$YDMONTHNUM.$YDMONTHNUMSD.$YDYEAR"_s, u"/b/03.3.03.3.2026"_s},
        {u"/b/$YDWEEKDAY"_s, u"/b/Tuesday"_s},
        {u"/b/$HOUR"_s, u"/b/14"_s},
        {u"/b/$WEEKOFYEAR"_s, u"/b/10"_s},
        {u"/b/$DATE"_s, u"/b/2026-03-04"_s},
        {u"/b/$YEARS"_s, u"/b/$YEARS"_s},
        // Both days fall in the week of Monday 2 March, the first Monday of March.
        {u"/b/$MONTHWEEKNUM"_s, u"/b/1"_s},
        {u"/b/$YDMONTHWEEKNUM"_s, u"/b/1"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplacePathVariables(c.path, Wednesday()), c.expected) << c.path.toStdString();
}

TEST_F(PathVariablesTest, TimeIsMadeValidAsFileName) {
    const QString resolved = ReplacePathVariables(u"/b/$TIME"_s, Wednesday());
    EXPECT_FALSE(resolved.contains(u':'));
    EXPECT_FALSE(resolved.contains(u"$TIME"_s));
}

TEST_F(PathVariablesTest, PathVarDateWinsOverTheArgument) {
    PathVarDate = At(2020, 1, 2);
    EXPECT_EQ(ReplacePathVariables(u"/$YEAR"_s, Wednesday()), u"/2020"_s);
}

TEST_F(PathVariablesTest, FolderVariablesReplaceOnlyTheFirstOccurrence) {
    const QString docs = GetMyDocumentsFolder();
    EXPECT_EQ(ReplacePathVariables(u"$MYDOCUMENTS/x/$MYDOCUMENTS"_s, Wednesday()), docs + u"/x/$MYDOCUMENTS"_s);
    MainUserName = u"ann"_s;
    EXPECT_EQ(ReplacePathVariables(u"/home/$MAINUSERNAME/$MAINUSERNAME"_s, Wednesday()), u"/home/ann/$MAINUSERNAME"_s);
}

TEST_F(PathVariablesTest, UserVariables) {
    SetVariable(u"disk"_s, u"/mnt/usb"_s);
    SetVariable(u"empty"_s, QString());
    SetVariable(u"self"_s, u"#self#"_s);
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {u"#disk#/data"_s, u"/mnt/usb/data"_s},
        {u"#disk#/#disk#"_s, u"/mnt/usb//mnt/usb"_s},
        {u"#missing#/#disk#"_s, u"#missing#//mnt/usb"_s},
        {u"##disk#"_s, u"##disk#"_s},
        {u"/a#disk"_s, u"/a#disk"_s},
        {u"#empty#"_s, u"#empty#"_s},
        {u"#self#/x"_s, u"#self#/x"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplacePathVariables(c.path, Wednesday()), c.expected) << c.path.toStdString();
}

TEST_F(PathVariablesTest, ChoiceVariableTakesTheRememberedChoice) {
    SetVariable(u"target"_s, u"?/mnt/a,/mnt/b,/mnt/c"_s);
    // Off the GUI thread the first choice is taken and remembered.
    EXPECT_EQ(ReplacePathVariables(u"#target#/x"_s, Wednesday()), u"/mnt/a/x"_s);
    EXPECT_EQ(PathVarChoice(u"TARGET"_s), 1);
    SetPathVarChoice(u"target"_s, 3);
    EXPECT_EQ(ReplacePathVariables(u"#target#/x"_s, Wednesday()), u"/mnt/c/x"_s);
    EXPECT_EQ(PathVarChoice(u"target"_s), 3);
}

// A user who first closes the dialog without a choice and then picks the second item.
class ChoosingHost : public TWindowlessQuestionHost {
public:
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                    int Default) override {
        ++calls;
        lastMsg = Msg;
        lastChoices = Choices;
        lastCancel = AllowCancel;
        lastDefault = Default;
        return calls == 1 ? 0 : 2;
    }
    int calls = 0;
    QString lastMsg;
    QStringList lastChoices;
    bool lastCancel = true;
    int lastDefault = 0;
};

TEST_F(PathVariablesTest, ChoiceVariableAsksOnceOnTheGuiThread) {
    SetVariable(u"target"_s, u"?/mnt/a,/mnt/b"_s);
    ChoosingHost host;
    SetQuestionHost(&host);
    const bool wasGui = IsGuiThread;
    IsGuiThread = true;
    const QString first = ReplacePathVariables(u"#target#/x"_s, Wednesday());
    const QString second = ReplacePathVariables(u"#target#/y"_s, Wednesday());
    IsGuiThread = wasGui;
    SetQuestionHost(nullptr);
    EXPECT_EQ(first, u"/mnt/b/x"_s);
    EXPECT_EQ(second, u"/mnt/b/y"_s);
    EXPECT_EQ(host.calls, 2);  // the dialog came back once without a choice, then the question was settled
    EXPECT_EQ(host.lastMsg, u"Please choose target"_s);
    EXPECT_EQ(host.lastChoices, (QStringList{u"/mnt/a"_s, u"/mnt/b"_s}));
    EXPECT_FALSE(host.lastCancel);
    EXPECT_EQ(host.lastDefault, 1);
}

TEST_F(PathVariablesTest, DriveRotationPicksTheLetterAndNamesTheSlot) {
    // A Wednesday is its own rotation slot: the third letter of the list.
    EXPECT_EQ(ReplacePathVariables(u"E:\\b\\$DWMQ[E:,F:,G:,H:]"_s, Wednesday()), u"G:\\b\\Wednesday"_s);
    EXPECT_EQ(ReplacePathVariables(u"E:\\b\\$DWMQ"_s, Wednesday()), u"E:\\b\\Wednesday"_s);
    // A malformed list is left as it is.
    EXPECT_EQ(ReplacePathVariables(u"E:\\$DWMQ[E,F]"_s, Wednesday()), u"E:\\Wednesday[E,F]"_s);
}

TEST_F(PathVariablesTest, EnvironmentReferencesExpand) {
    qputenv("QV_PATHVAR_TEST", "/srv");
    EXPECT_EQ(ReplacePathVariables(u"%QV_PATHVAR_TEST%/x"_s, Wednesday()), u"/srv/x"_s);
}

TEST_F(PathVariablesTest, CredentialsAreLeftAlone) {
    SetVariable(u"pw"_s, u"secret"_s);
    const QString resolved = ReplacePathVariables(u"ftp://joe:#pw#$YEAR@host/#pw#/$YEAR"_s, Wednesday());
    EXPECT_TRUE(resolved.contains(u"joe:#pw#$YEAR"_s)) << resolved.toStdString();
    EXPECT_TRUE(resolved.endsWith(u"host/secret/2026"_s)) << resolved.toStdString();
}

TEST(ProfileMutexNameTest, ReservedCharactersAreShifted) {
    EXPECT_EQ(ProfileMutexName(u"Daily"_s), u"Global\\quorvanta$qarn$profilerunningmutex$Daily"_s);
    EXPECT_EQ(ProfileMutexName(u"a/b:c"_s),
              u"Global\\quorvanta$qarn$profilerunningmutex$a"_s + QChar(0x62F) + u"b"_s + QChar(0x63A) + u"c"_s);
}

}  // namespace

}  // namespace path_variables_test
