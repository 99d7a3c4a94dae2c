/*
 * Runs copy, move, rename and delete on real files in a temporary folder and checks both the
 * resulting tree and the error raised. Each test builds its files with MakeFile, fills the
 * sources, destinations and options of a TFyFileOperation, calls one action and reads the outcome
 * through Content. Failures arrive as FyLibException, with the reason in the last OS error. The
 * trash is redirected into the same temporary folder, so deletes can be inspected there.
 */
#include "filesystem/shell_file_ops.h"

#include "platform/os_error.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

class ShellFileOpsTest : public ::testing::Test {
protected:
    ShellFileOpsTest() : data_("XDG_DATA_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("xdg")))) {}

    QString P(const QString& relative) const { return dir_.filePath(relative); }
    // Creates parent folders as needed. The file is closed when the function returns, so its
    // content is on disk before the caller uses the path.
    QString MakeFile(const QString& relative, const QByteArray& content = "x") {
        const QString path = P(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QByteArray Content(const QString& relative) const {
        QFile f(P(relative));
        // The marker keeps an absent file apart from an empty one, so a comparison with expected
        // content fails clearly.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QString TrashFiles() const { return P(QStringLiteral("xdg/Trash/files")); }

    // Must be declared before data_: members are built in this order, and the constructor takes
    // the value of XDG_DATA_HOME from dir_.
    QTemporaryDir dir_;
    EnvVarScope data_;
};

TEST(JoinWithSeparatorTest, JoinsAndTerminates) {
    // An empty list still yields the terminator, without any separator.
    EXPECT_EQ(JoinWithSeparator({}, u';', u'.'), QStringLiteral("."));
    EXPECT_EQ(JoinWithSeparator({QStringLiteral("a"), QStringLiteral("b")}, u';', u'.'), QStringLiteral("a;b."));
    // With NUL as both separator and terminator the result is "/x", NUL, "/y", NUL. QString
    // compares its full length, so the embedded NULs are checked too.
    const QString shell = JoinWithSeparator({QStringLiteral("/x"), QStringLiteral("/y")}, QChar(0), QChar(0));
    EXPECT_EQ(shell, QStringLiteral("/x") + QChar(0) + QStringLiteral("/y") + QChar(0));
}

TEST(FyFileOperationTest, NewOperationAllowsUndo) {
    QObject owner;
    auto* op = new TFyFileOperation(&owner);
    EXPECT_EQ(op->fOptions, fopAllowUndo);
    EXPECT_FALSE(op->fWantMappingHandle);
    op->SetSources({QStringLiteral("/a")});
    op->SetDestinations({QStringLiteral("/b")});
    op->Clear();
    EXPECT_TRUE(op->fSources.isEmpty());
    EXPECT_TRUE(op->fDestinations.isEmpty());
}

TEST_F(ShellFileOpsTest, DeleteToRecycleBinCreatesTrashEntryWithOriginalPath) {
    const QString path = MakeFile(QStringLiteral("docs/report.txt"), "report");
    EXPECT_TRUE(ShellDeleteToRecycleBin(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    QFile trashed(TrashFiles() + QStringLiteral("/report.txt"));
    ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
    EXPECT_EQ(trashed.readAll(), "report");
    QFile info(P(QStringLiteral("xdg/Trash/info/report.txt.trashinfo")));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    // The stored path is percent-encoded except for its slashes. The newlines on both sides make
    // the match cover the whole line, not just a part of a longer path.
    EXPECT_TRUE(info.readAll().contains("\nPath=" + QFile::encodeName(path).toPercentEncoding("/") + "\n"));
}

TEST_F(ShellFileOpsTest, DeleteToRecycleBinOfMissingPathRaises) {
    try {
        ShellDeleteToRecycleBin(P(QStringLiteral("missing")));
        // Reached only if nothing was thrown; without it the test would pass silently, as the
        // checks sit in the catch block.
        ADD_FAILURE() << "no exception";
    } catch (const FyLibException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("File operation failed"));
        EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
    }
}

TEST_F(ShellFileOpsTest, DeleteWithoutUndoRemovesTreeForGood) {
    MakeFile(QStringLiteral("tree/a/b"));
    MakeFile(QStringLiteral("tree/c"));
    TFyFileOperation op;
    // The assignment drops the default fopAllowUndo, so the tree is removed outright. The last
    // check shows that not even a trash folder was made.
    op.fOptions = fopNoConfirmation;
    op.SetSources({P(QStringLiteral("tree"))});
    op.Delete();
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("tree"))));
    EXPECT_FALSE(QFileInfo::exists(TrashFiles()));
}

TEST_F(ShellFileOpsTest, CopyIntoFolderAndOntoNewName) {
    MakeFile(QStringLiteral("src/one.txt"), "1");
    MakeFile(QStringLiteral("src/sub/two.txt"), "2");
    QDir().mkpath(P(QStringLiteral("dest")));
    TFyFileOperation op;
    op.SetSources({P(QStringLiteral("src"))});
    op.SetDestinations({P(QStringLiteral("dest"))});
    // The destination exists as a folder, so the source lands inside it as dest/src. In the second
    // copy renamed.txt does not exist, and the path is taken as the new name.
    op.Copy();
    EXPECT_EQ(Content(QStringLiteral("dest/src/one.txt")), "1");
    EXPECT_EQ(Content(QStringLiteral("dest/src/sub/two.txt")), "2");
    op.SetSources({P(QStringLiteral("src/one.txt"))});
    op.SetDestinations({P(QStringLiteral("renamed.txt"))});
    op.Copy();
    EXPECT_EQ(Content(QStringLiteral("renamed.txt")), "1");
    EXPECT_EQ(Content(QStringLiteral("src/one.txt")), "1");
}

TEST_F(ShellFileOpsTest, MultipleDestinationsPairWithSources) {
    MakeFile(QStringLiteral("a"), "A");
    MakeFile(QStringLiteral("b"), "B");
    TFyFileOperation op;
    op.SetSources({P(QStringLiteral("a")), P(QStringLiteral("b"))});
    // With as many destinations as sources, each source goes to the destination at its own index:
    // a to out/x and b to out/y.
    op.SetDestinations({P(QStringLiteral("out/x")), P(QStringLiteral("out/y"))});
    QDir().mkpath(P(QStringLiteral("out")));
    op.Move();
    EXPECT_EQ(Content(QStringLiteral("out/x")), "A");
    EXPECT_EQ(Content(QStringLiteral("out/y")), "B");
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("a"))));
}

TEST_F(ShellFileOpsTest, CollisionReplacesOrRenamesAsAsked) {
    MakeFile(QStringLiteral("src/f.txt"), "new");
    MakeFile(QStringLiteral("dest/f.txt"), "old");
    TFyFileOperation op;
    op.SetSources({P(QStringLiteral("src/f.txt"))});
    op.SetDestinations({P(QStringLiteral("dest"))});
    op.fOptions = fopRenameOnCollision;
    op.fWantMappingHandle = true;
    op.Copy();
    // The second run finds both f.txt and "f - Copy.txt" taken and goes on to "(2)". The single
    // mapping expected below shows that each run starts its list afresh.
    op.Copy();
    EXPECT_EQ(Content(QStringLiteral("dest/f.txt")), "old");
    EXPECT_EQ(Content(QStringLiteral("dest/f - Copy.txt")), "new");
    EXPECT_EQ(Content(QStringLiteral("dest/f - Copy (2).txt")), "new");
    ASSERT_EQ(op.fNameMappings.size(), 1);
    EXPECT_EQ(op.fNameMappings[0].second, P(QStringLiteral("dest/f - Copy (2).txt")));
    // Without fopRenameOnCollision the same copy overwrites f.txt, and fopNoConfirmation lets it
    // do so without asking.
    op.fOptions = fopNoConfirmation;
    op.Copy();
    EXPECT_EQ(Content(QStringLiteral("dest/f.txt")), "new");
}

TEST_F(ShellFileOpsTest, WildcardsWithFilesOnlySkipFolders) {
    MakeFile(QStringLiteral("w/a.log"), "a");
    MakeFile(QStringLiteral("w/b.log"), "b");
    MakeFile(QStringLiteral("w/dir.log/inner"), "i");
    MakeFile(QStringLiteral("w/c.txt"), "c");
    TFyFileOperation op;
    op.fOptions = fopFilesOnly;
    // The pattern also matches the folder dir.log; fopFilesOnly is what keeps it out of the move.
    // The target folder logs does not exist yet and is created by the operation.
    op.SetSources({P(QStringLiteral("w/*.log"))});
    op.SetDestinations({P(QStringLiteral("logs"))});
    op.Move();
    EXPECT_EQ(Content(QStringLiteral("logs/a.log")), "a");
    EXPECT_EQ(Content(QStringLiteral("logs/b.log")), "b");
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("logs/dir.log"))));
    EXPECT_TRUE(QFileInfo::exists(P(QStringLiteral("w/dir.log/inner"))));
    EXPECT_TRUE(QFileInfo::exists(P(QStringLiteral("w/c.txt"))));
}

TEST_F(ShellFileOpsTest, RenameNeverReplaces) {
    MakeFile(QStringLiteral("old"), "o");
    MakeFile(QStringLiteral("taken"), "t");
    TFyFileOperation op;
    op.SetSources({P(QStringLiteral("old"))});
    op.SetDestinations({P(QStringLiteral("taken"))});
    EXPECT_THROW(op.Rename(), FyLibException);
    EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
    // The object stays usable after the exception: only the destination changes, and the source is
    // still in place because the refused rename moved nothing.
    op.SetDestinations({P(QStringLiteral("fresh"))});
    op.Rename();
    EXPECT_EQ(Content(QStringLiteral("fresh")), "o");
    EXPECT_EQ(Content(QStringLiteral("taken")), "t");
}

// Copying a folder tree over another: a real folder in the way of an item is never deleted to
// make room, whatever the item is; a file or a link in the way is replaced.
TEST_F(ShellFileOpsTest, CopyReplacesFileOrLinkButRefusesRealFolder) {
    enum class Kind { File, Link, Folder };
    struct Case {
        const char* what;
        Kind source, target;
        // The expected last OS error, or 0 when the copy must succeed.
        int code;
    };
    const Case cases[] = {
        {"file over folder", Kind::File, Kind::Folder, oserr::AlreadyExists},
        {"link over folder", Kind::Link, Kind::Folder, oserr::AlreadyExists},
        {"link over file", Kind::Link, Kind::File, 0},
        {"link over link", Kind::Link, Kind::Link, 0},
        {"file over link", Kind::File, Kind::Link, 0},
    };
    // Gives every case a tree of its own, c1, c2 and so on, so that no case meets files left by
    // another.
    int n = 0;
    for (const Case& c : cases) {
        const QString base = QStringLiteral("c%1/").arg(++n);
        const QString linkTo = MakeFile(base + QStringLiteral("pointed"), "pointed");
        auto make = [&](const QString& relative, Kind kind, const QByteArray& content) {
            const QString path = P(relative);
            QDir().mkpath(QFileInfo(path).path());
            if (kind == Kind::File) {
                MakeFile(relative, content);
            } else if (kind == Kind::Link) {
                // Source and target links alike lead to the "pointed" file, whose content is
                // checked at the end. A copy that wrote through a link in the way, instead of
                // replacing it, would change that file to "new".
                EXPECT_TRUE(QFile::link(linkTo, path));
            } else {
                // Puts a file two levels down, so that the folder is not empty and its loss would
                // be noticed.
                MakeFile(relative + QStringLiteral("/deep/kept.txt"), content);
            }
            return path;
        };
        make(base + QStringLiteral("src/tree/item"), c.source, "new");
        const QString to = make(base + QStringLiteral("dest/tree/item"), c.target, "old");
        TFyFileOperation op;
        op.fOptions = fopNoConfirmation;
        op.SetSources({P(base + QStringLiteral("src/tree"))});
        // dest already holds a folder named tree, so the copy merges into it and the two items
        // meet at dest/tree/item.
        op.SetDestinations({P(base + QStringLiteral("dest"))});
        if (c.code != 0) {
            EXPECT_THROW(op.Copy(), FyLibException) << c.what;
            EXPECT_EQ(GetLastOSError(), c.code) << c.what;
            // A refusal is not enough by itself: the old file inside the folder must have
            // survived, so nothing may be deleted before the check.
            EXPECT_EQ(Content(base + QStringLiteral("dest/tree/item/deep/kept.txt")), "old") << c.what;
            continue;
        }
        EXPECT_NO_THROW(op.Copy()) << c.what;
        if (c.source == Kind::Link) {
            EXPECT_EQ(QFileInfo(to).symLinkTarget().toStdString(), linkTo.toStdString()) << c.what;
        } else {
            EXPECT_FALSE(QFileInfo(to).isSymLink()) << c.what;
        }
        // Reading follows links, so a copied link shows the text of the file it leads to, while a
        // copied file shows "new".
        EXPECT_EQ(Content(base + QStringLiteral("dest/tree/item")), c.source == Kind::Link ? "pointed" : "new") << c.what;
        EXPECT_EQ(Content(base + QStringLiteral("pointed")), "pointed") << c.what;
    }
}

TEST_F(ShellFileOpsTest, FailuresRaiseWithCode) {
    MakeFile(QStringLiteral("tree/x"));
    struct Case {
        const char* what;
        QStringList sources, destinations;
        int code;
    };
    const Case cases[] = {
        {"no sources", {}, {P(QStringLiteral("d"))}, oserr::InvalidParameter},
        {"no destination", {P(QStringLiteral("tree"))}, {}, oserr::InvalidParameter},
        {"missing source", {P(QStringLiteral("nothing"))}, {P(QStringLiteral("d"))}, oserr::FileNotFound},
        {"folder into itself", {P(QStringLiteral("tree"))}, {P(QStringLiteral("tree/sub"))}, oserr::InvalidParameter},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps sources and options of one case out of the next.
        TFyFileOperation op;
        op.SetSources(c.sources);
        op.SetDestinations(c.destinations);
        EXPECT_THROW(op.Copy(), FyLibException) << c.what;
        EXPECT_EQ(GetLastOSError(), c.code) << c.what;
    }
}

}  // namespace
