#include "platform/trash.h"

#include "platform/os_error.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

class TrashTest : public ::testing::Test {
protected:
    TrashTest() : data_("XDG_DATA_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("data")))) {}

    QString MakeFile(const QString& relative, const QByteArray& content) {
        const QString path = dir_.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QString Trash() const { return dir_.filePath(QStringLiteral("data/Trash")); }
    QByteArray Info(const QString& name) const {
        QFile f(Trash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    EnvVarScope data_;
};

TEST_F(TrashTest, HomeTrashFollowsXdgDataHome) {
    EXPECT_EQ(trash::HomeTrashFolder(), Trash());
    EnvVarScope unset("XDG_DATA_HOME", "");
    EnvVarScope home("HOME", "/home/someone");
    EXPECT_EQ(trash::HomeTrashFolder(), QStringLiteral("/home/someone/.local/share/Trash"));
}

TEST_F(TrashTest, FileGoesToFilesWithInfoNamingOriginalPath) {
    const QString path = MakeFile(QStringLiteral("work/a b%.txt"), "payload");
    QString trashed;
    ASSERT_TRUE(trash::MoveToTrash(path, &trashed));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(trashed, Trash() + QStringLiteral("/files/a b%.txt"));
    QFile f(trashed);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "payload");
    const QByteArray info = Info(QStringLiteral("a b%.txt"));
    const QByteArray expectedPath = QFile::encodeName(path).toPercentEncoding("/");
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + expectedPath + "\nDeletionDate=")) << info.constData();
    EXPECT_TRUE(expectedPath.contains("a%20b%25.txt"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\n$"))
                    .match(QString::fromLatin1(info))
                    .hasMatch());
}

TEST_F(TrashTest, NameCollisionsGetNumberedNames) {
    const char* expected[] = {"same.txt", "same.2.txt", "same.3.txt"};
    for (const char* name : expected) {
        const QString path = MakeFile(QStringLiteral("w/same.txt"), name);
        QString trashed;
        ASSERT_TRUE(trash::MoveToTrash(path, &trashed));
        EXPECT_EQ(QFileInfo(trashed).fileName(), QString::fromLatin1(name));
        EXPECT_FALSE(Info(QString::fromLatin1(name)).isEmpty()) << name;
        QFile f(trashed);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(name));
    }
}

TEST_F(TrashTest, FolderIsTrashedWhole) {
    MakeFile(QStringLiteral("tree/sub/x"), "1");
    QString trashed;
    ASSERT_TRUE(trash::MoveToTrash(dir_.filePath(QStringLiteral("tree")), &trashed));
    EXPECT_TRUE(QFileInfo::exists(trashed + QStringLiteral("/sub/x")));
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("tree"))));
}

TEST_F(TrashTest, MissingItemFailsAndLeavesNoInfo) {
    EXPECT_FALSE(trash::MoveToTrash(dir_.filePath(QStringLiteral("nothing"))));
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
    EXPECT_TRUE(QDir(Trash() + QStringLiteral("/info")).entryList(QDir::Files).isEmpty());
}

TEST_F(TrashTest, TrashFolderItselfIsRefused) {
    MakeFile(QStringLiteral("data/Trash/files/keep"), "k");
    EXPECT_FALSE(trash::MoveToTrash(dir_.filePath(QStringLiteral("data"))));
    EXPECT_EQ(GetLastOSError(), oserr::InvalidParameter);
    EXPECT_TRUE(QFileInfo::exists(Trash() + QStringLiteral("/files/keep")));
}

}  // namespace
