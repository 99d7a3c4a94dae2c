// The permission bits of unnamed copies made one after the other: each copy has its own source's
// bits, whatever the umask or a folder's default ACL took from the files before it, and whatever
// another folder let through.
#include "platform/item_path.h"
#include "platform/unnamed_copy.h"

#include "test_helpers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace unnamed_copy_modes_test {

// A default ACL of owner rwx, owning group r-x and others nothing, in the kernel's own format.
bool GiveDefaultAclWithoutOthers(const QString& Folder) {
    struct Entry {
        uint16_t Tag, Perm;
        uint32_t Id;
    };
    struct {
        uint32_t Version = 2;
        Entry Entries[3] = {{0x01, 7, 0xffffffffu}, {0x04, 5, 0xffffffffu}, {0x20, 0, 0xffffffffu}};
    } acl;
    return ::setxattr(QFile::encodeName(Folder).constData(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

mode_t ModeOfCopy(const QString& Path) {
    struct stat st {};
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0) return mode_t(-1);
    return st.st_mode & 07777;
}

// Without and with the folders below a registered side (reached through folders held open).
class UnnamedCopyModes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        OldMask = ::umask(022);
        for (const char* name : {"plain", "acl"}) ASSERT_TRUE(QDir().mkpath(Dir.filePath(QString::fromLatin1(name))));
        WithAcl = GiveDefaultAclWithoutOthers(Dir.filePath(QStringLiteral("acl")));
        if (GetParam()) Side = sides::TSideScope(Dir.path());
    }
    void TearDown() override { ::umask(OldMask); }

    QTemporaryDir Dir;
    mode_t OldMask = 0;
    bool WithAcl = false;
    sides::TSideScope Side;
};

INSTANTIATE_TEST_SUITE_P(BelowASideOrNot, UnnamedCopyModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "BelowASide" : "Plain"; });

TEST_P(UnnamedCopyModes, EveryCopyHasItsSourcesBitsWhatTheFolderTookBefore) {
    struct Step {
        const char* Folder;
        mode_t Mode;
    };
    // The umask takes 022 in "plain", the default ACL takes the owning group's write bit and the
    // others' bits in "acl". The same bits asked again, bits another folder let through and bits
    // never asked before all come out as the source has them.
    const Step steps[] = {{"plain", 0666}, {"plain", 0666}, {"plain", 0644}, {"plain", 0604}, {"acl", 0604},
                          {"acl", 0604},   {"acl", 0640},   {"plain", 0640}, {"plain", 0777}, {"acl", 0750},
                          {"acl", 0777},   {"plain", 0600}, {"acl", 0666},   {"plain", 0755}};
    int n = 0;
    for (const Step& step : steps) {
        if (!WithAcl && QLatin1String(step.Folder) == QLatin1String("acl")) continue;
        const QString source = Dir.filePath(QStringLiteral("source%1").arg(n));
        WriteTestFile(source, QByteArray(100 + n, 'm'));
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), step.Mode), 0);
        const QString target = Dir.filePath(QString::fromLatin1(step.Folder) + QStringLiteral("/copy%1").arg(n));
        ASSERT_TRUE(fileapi::CopyUnnamed(source, target, nullptr, nullptr, nullptr)) << n;
        EXPECT_EQ(ModeOfCopy(target), step.Mode) << "step " << n << " in " << step.Folder;
        ++n;
    }
    if (!WithAcl) GTEST_SKIP() << "the temporary folder's file system takes no default ACL";
}

}  // namespace unnamed_copy_modes_test
