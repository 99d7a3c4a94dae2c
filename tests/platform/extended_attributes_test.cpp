/*
 * Checks the calls that write, read, list, size and remove a file's extended attributes, and the
 * error code each refusal leaves behind. Every test gets a new file in a temporary folder, and the
 * fixture first tries one attribute so that a file system without them skips the tests. The error
 * code is read straight after the failing call, before another call can change it.
 */
#include "platform/extended_attributes.h"

#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

class ExtendedAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("item"));
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("main content");
        f.close();
        // Only NotSupported skips the test; after any other write error the setup goes on to the
        // removal check.
        if (!xattrs::Write(file_, QStringLiteral("user.probe"), "x") && GetLastOSError() == oserr::NotSupported)
            GTEST_SKIP() << "the test folder's file system keeps no user attributes";
        ASSERT_TRUE(xattrs::Remove(file_, QStringLiteral("user.probe")));
    }

    // The largest value this file system takes for one attribute of this file, found by trying.
    int64_t ValueLimit(const QString& name) {
        // A binary search that keeps good as a size that fits and bad as one that does not. Linux
        // takes at most 65536 bytes for a value, so 65537 is a sure upper end. With a limit of
        // 4000 the first try, 32768, fails and becomes bad; the loop ends when the two are
        // neighbours, at 4000 and 4001.
        int64_t good = 0, bad = 65537;
        while (bad - good > 1) {
            const int64_t mid = (good + bad) / 2;
            if (xattrs::Write(file_, name, QByteArray(mid, 'v'))) good = mid;
            else bad = mid;
        }
        // The trial value goes, so that it takes no room from what the caller writes next.
        xattrs::Remove(file_, name);
        return good;
    }

    QTemporaryDir dir_;
    QString file_;
};

TEST_F(ExtendedAttributesTest, WriteReadListRemoveRoundTrip) {
    // The length is given because the value starts with a zero byte, at which a plain C string
    // would end.
    const QByteArray binary("\0\x01\xff text", 8);
    ASSERT_TRUE(xattrs::Write(file_, QStringLiteral("user.one"), binary));
    ASSERT_TRUE(xattrs::Write(file_, QStringLiteral("user.two"), QByteArray()));
    QStringList names;
    ASSERT_TRUE(xattrs::List(file_, names));
    EXPECT_TRUE(names.contains(QStringLiteral("user.one")));
    EXPECT_TRUE(names.contains(QStringLiteral("user.two")));
    QByteArray value;
    ASSERT_TRUE(xattrs::Read(file_, QStringLiteral("user.one"), value));
    EXPECT_EQ(value, binary);
    EXPECT_EQ(xattrs::Size(file_, QStringLiteral("user.one")), binary.size());
    // An empty value is still an attribute: it is listed and has size 0.
    EXPECT_EQ(xattrs::Size(file_, QStringLiteral("user.two")), 0);
    ASSERT_TRUE(xattrs::Remove(file_, QStringLiteral("user.one")));
    EXPECT_FALSE(xattrs::Read(file_, QStringLiteral("user.one"), value));
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
}

TEST_F(ExtendedAttributesTest, CreateOnlyRefusesExistingAttribute) {
    ASSERT_TRUE(xattrs::Write(file_, QStringLiteral("user.once"), "a", true));
    EXPECT_FALSE(xattrs::Write(file_, QStringLiteral("user.once"), "b", true));
    EXPECT_EQ(GetLastOSError(), oserr::FileExists);
}

TEST_F(ExtendedAttributesTest, NamesOutsideUserNamespaceAreRefused) {
    // The third name has the right prefix but nothing after it.
    for (const char* name : {"trusted.x", "security.x", "user.", "plain"}) {
        EXPECT_FALSE(xattrs::Write(file_, QString::fromLatin1(name), "v")) << name;
        EXPECT_EQ(GetLastOSError(), oserr::InvalidName) << name;
    }
}

TEST_F(ExtendedAttributesTest, ValueOverTheLimitIsRefusedNotCut) {
    const QString name = QStringLiteral("user.big");
    const int64_t limit = ValueLimit(name);
    ASSERT_GT(limit, 0);
    ASSERT_TRUE(xattrs::Write(file_, name, QByteArray(limit, 'a')));
    EXPECT_FALSE(xattrs::Write(file_, name, QByteArray(limit + 1, 'b')));
    EXPECT_EQ(GetLastOSError(), oserr::FileTooLarge);
    QByteArray value;
    // The refused write must leave the earlier value whole, neither replaced nor shortened.
    ASSERT_TRUE(xattrs::Read(file_, name, value));
    EXPECT_EQ(value, QByteArray(limit, 'a'));
}

TEST_F(ExtendedAttributesTest, MissingFileReportsNotFound) {
    QStringList names;
    EXPECT_FALSE(xattrs::List(dir_.filePath(QStringLiteral("missing")), names));
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
}

}  // namespace
