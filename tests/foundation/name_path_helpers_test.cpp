/*
 * Checks text-only helpers that step a path up one level, swap the beginning of its last
 * component, and recognise or remove a version suffix such as ";12". The first two edit the
 * caller's string and report success by their return value, so the tests check both the result and
 * the text left behind. None of the paths needs to exist.
 */
#include "foundation/name_path_helpers.h"

#include <QStringList>

TEST(NamePathHelpers, PathToParentFolder_GoesUpOneLevel) {
    struct Case {
        QString path;
        char delimiter;
        QString expected;
        bool result;
    };
    const Case cases[] = {
        {"C:\\a\\b", '\\', "C:\\a", true},
        {"C:\\a\\b\\", '\\', "C:\\a", true},  // a trailing separator is an empty last component
        {"FTP://host/dir", '/', "FTP://host", true},
        {"FTP://host", '/', "FTP://host", false},  // the root of a URL has no parent
        {"GDOCS://folder", '/', "GDOCS://", true},
        {"GDOCS://", '/', "GDOCS://", true},
        {"/home/user/docs", '/', "/home/user", true},
        {"/home", '/', "", false},
        {"name", '/', "", false},
        {"", '/', "", false},
        {"/data/a\\b/c", '/', "/data/a\\b", true},  // '\' is a character of a Linux name
    };
    for (const Case& c : cases) {
        // The table is const and the function writes into its argument, so each case works on a
        // copy.
        QString path = c.path;
        EXPECT_EQ(PathToParentFolder(path, QChar(c.delimiter)), c.result) << c.path.toStdString();
        EXPECT_EQ(path, c.expected) << c.path.toStdString();
    }
}

TEST(NamePathHelpers, PathToParentFolder_StepsUpToTheUrlRoot) {
    QString path = QStringLiteral("ftp://host/a/b");
    QStringList seen;
    while (PathToParentFolder(path, u'/')) seen << path;
    // The call that returns false adds nothing, so the root appears once although the loop asks
    // about it again.
    EXPECT_EQ(seen, QStringList({"ftp://host/a", "ftp://host"}));
    EXPECT_EQ(path, "ftp://host");
}

TEST(NamePathHelpers, ApplyReplacementCode_ReplacesTheBeginningOfTheLastComponent) {
    struct Case {
        const char* what;
        QString path;
        QString code;
        bool reverse;
        QString expected;
        bool result;
    };
    // A code reads "old=new", and reverse swaps the two sides. What follows the matched beginning
    // is kept: "Backup2020" loses "Backup", gains "Archive" and ends as "Archive2020".
    const Case cases[] = {
        {"drive path", "C:\\data\\Backup2020", "Backup=Archive", false, "C:\\data\\Archive2020", true},
        {"drive path reversed", "C:\\data\\Archive2020", "Backup=Archive", true, "C:\\data\\Backup2020", true},
        {"case is ignored", "/data/backup2020", "BACKUP=Archive", false, "/data/Archive2020", true},
        {"only the last component", "/Backup/x2020", "Backup=Archive", false, "/Backup/x2020", false},
        {"no match", "/data/Old", "Backup=Archive", false, "/data/Old", false},
        {"URL", "ftp://host/dir/Backup1", "Backup=B", false, "ftp://host/dir/B1", true},
        {"no '=' is no code", "/data/Backup", "Backup", false, "/data/Backup", false},
        {"'=' first is no code", "/data/Backup", "=Backup", false, "/data/Backup", false},
        {"empty new side removes", "/data/Backup2020", "Backup=", false, "/data/2020", true},
        {"bare name", "Backup.txt", "Backup=Copy", false, "Copy.txt", true},
    };
    for (const Case& c : cases) {
        QString path = c.path;
        EXPECT_EQ(ApplyReplacementCode(path, c.code, c.reverse), c.result) << c.what;
        EXPECT_EQ(path, c.expected) << c.what;
    }
}

TEST(NamePathHelpers, ApplyReplacementCode_CutsEachSideTo1000Characters) {
    const QString longOld = QString(1001, u'a');
    // The old side has 1001 letters and the folder name only 1000 before its "b", so the match
    // succeeds only after the cut. The '=' stands behind the 1001 letters, so the code must be
    // split before its sides are cut.
    QString path = QStringLiteral("/d/") + QString(1000, u'a') + QStringLiteral("b");
    EXPECT_TRUE(ApplyReplacementCode(path, longOld + QStringLiteral("=x"), false));
    EXPECT_EQ(path, QStringLiteral("/d/xb"));
}

TEST(NamePathHelpers, VersionNumberSuffix_AtMostFiveCharactersAfterTheSemicolon) {
    struct Case {
        QString name;
        bool has;
        QString stripped;
    };
    // One to five digits must follow the last semicolon, and a sign or letter disqualifies the
    // suffix. Only one suffix goes at a time: "a;1;2" becomes "a;1". A name without a valid suffix
    // comes back unchanged.
    const Case cases[] = {
        {"file.txt;12", true, "file.txt"},
        {"file.txt;0", true, "file.txt"},
        {"file.txt;12345", true, "file.txt"},
        {"file.txt;123456", false, "file.txt;123456"},
        {"file.txt;", false, "file.txt;"},
        {"file.txt;x1", false, "file.txt;x1"},
        {"file.txt;-1", false, "file.txt;-1"},
        {"a;1;2", true, "a;1"},
        {"file.txt", false, "file.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasVersionNumberSuffix(c.name), c.has) << c.name.toStdString();
        EXPECT_EQ(StripVersionNumberSuffix(c.name), c.stripped) << c.name.toStdString();
    }
}
