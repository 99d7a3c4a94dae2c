// A further name of a file put in place of what a name holds: the old item goes only when the
// caller accepts it; a folder, a symbolic link or a changed file there stays, and no working name
// is left behind.
#include "platform/file_links.h"

#include "platform/os_error.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Describes the name itself, without following a symbolic link. A name that cannot be read gives
// inode 0, so two missing names would compare as equal.
struct stat lstatOf(const QString& Path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0) st.st_ino = 0;
    return st;
}

class HardLinkReplace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        WriteTestFile(path("source"), "new content");
    }
    QString path(const QString& Rel) const { return tmp_.path() + u'/' + Rel; }
    // System brings in broken links and special files; names that begin with a dot are left out.
    // QDir sorts by name unless told otherwise, so the result can be compared with a fixed list.
    QStringList names() const {
        return QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir tmp_;
};

TEST_F(HardLinkReplace, AnAcceptedFileIsReplacedByTheLink) {
    WriteTestFile(path("name"), "old content");
    QString asked;
    EXPECT_TRUE(ReplaceWithHardLink(path("name"), path("source"), [&](const QString& TakenOut) {
        asked = TakenOut;
        // The old item is judged under its working name, after it was taken out of its place, so
        // what the caller accepts is the very item that goes.
        return ReadTestFile(TakenOut) == "old content";
    }));
    EXPECT_EQ(asked, path("name.$0$"));
    EXPECT_EQ(lstatOf(path("name")).st_ino, lstatOf(path("source")).st_ino);
    // A count of 2 shows that source is there and has a second name, which equal inodes alone
    // would not if both names were missing.
    EXPECT_EQ(lstatOf(path("source")).st_nlink, 2u);
    EXPECT_EQ(names(), (QStringList{"name", "source"}));
}

TEST_F(HardLinkReplace, WhatTheCallerDoesNotAcceptStays) {
    struct TCase {
        const char* Why;
        // ASSERT_TRUE needs a function that returns void, and when it fails it leaves only this
        // function, not the loop.
        std::function<void()> Make;
    };
    const TCase cases[] = {
        {"a file", [&] { WriteTestFile(path("name"), "saved by the user"); }},
        {"a folder", [&] { QDir().mkpath(path("name/inside")); }},
        {"a symbolic link", [&] { ASSERT_TRUE(QFile::link(path("source"), path("name"))); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why);
        // QFile::remove takes away a file or the link itself but fails on a folder, which is left
        // to removeRecursively.
        QFile::remove(path("name"));
        QDir(path("name")).removeRecursively();
        c.Make();
        // The same inode afterwards proves that the item itself stayed or came back, and not a
        // copy of it.
        const struct stat before = lstatOf(path("name"));
        // A working name left by someone else is passed over, never replaced.
        WriteTestFile(path("name.$0$"), "planted");
        EXPECT_FALSE(ReplaceWithHardLink(path("name"), path("source"), [](const QString&) { return false; }));
        EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
        EXPECT_EQ(lstatOf(path("name")).st_ino, before.st_ino);
        EXPECT_EQ(lstatOf(path("source")).st_nlink, 1u);
        EXPECT_EQ(ReadTestFile(path("name.$0$")), "planted");
        // With name.$0$ taken, this is the next working name, and it must be gone again after the
        // refusal.
        EXPECT_FALSE(QFileInfo::exists(path("name.$00$")));
        QFile::remove(path("name.$0$"));
    }
}

TEST_F(HardLinkReplace, ANameOfTheFileAlreadyAndAMissingNameChangeNothing) {
    ASSERT_EQ(::link(QFile::encodeName(path("source")).constData(), QFile::encodeName(path("name")).constData()), 0);
    bool asked = false;
    // The assignment both records the question and accepts it, so a needless question would show
    // in asked.
    EXPECT_TRUE(ReplaceWithHardLink(path("name"), path("source"), [&](const QString&) { return asked = true; }));
    EXPECT_FALSE(asked);
    EXPECT_EQ(lstatOf(path("source")).st_nlink, 2u);

    // The caller would accept, yet the call fails: it replaces an item and does not create a name
    // where there was none.
    EXPECT_FALSE(ReplaceWithHardLink(path("missing"), path("source"), [](const QString&) { return true; }));
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_EQ(names(), (QStringList{"name", "source"}));
}

}  // namespace
