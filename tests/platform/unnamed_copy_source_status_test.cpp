// The unnamed copy tells the status of the source it opened (times and attributes as a look by
// name gives them, without the kept bits), so that its caller needs no look of its own.
#include "platform/unnamed_copy.h"

#include "platform/listing_options.h"

#include "test_helpers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TStatusCase {
    const char* Name;
    mode_t Mode;
};

class UnnamedCopySourceStatus : public ::testing::TestWithParam<TStatusCase> {};

// The four sources pair a name with or without a leading dot with a mode with or without the
// owner's write bit.
INSTANTIATE_TEST_SUITE_P(Sources, UnnamedCopySourceStatus,
                         ::testing::Values(TStatusCase{"plain.txt", 0644}, TStatusCase{".hidden", 0600},
                                           TStatusCase{"locked.txt", 0444}, TStatusCase{".locked", 0400}),
                         [](const ::testing::TestParamInfo<TStatusCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // index stands in for names such as ".hidden".
                             return "Case" + std::to_string(info.index);
                         });

TEST_P(UnnamedCopySourceStatus, IsWhatALookByNameGives) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QString::fromLatin1(GetParam().Name));
    WriteTestFile(source, QByteArray(5000, 'x'));
    const QByteArray native = QFile::encodeName(source);
    // Access time first, then modification time. The nanoseconds are multiples of 100, so they
    // convert to 100 ns units without a remainder.
    struct timespec times[2] = {{1500000000, 700}, {1400000000, 123456700}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    // Follows the writing of the content, as a mode such as 0444 could refuse the open for
    // writing.
    ASSERT_EQ(::chmod(native.constData(), GetParam().Mode), 0);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("out"))));

    // Taken before the copy, because reading the source may move its access time.
    TWin32FindDataW byName;
    ASSERT_TRUE(fileapi::GetFindDataWithoutKeptBits(source, byName));
    fileapi::TCopiedSourceStatus status;
    ASSERT_TRUE(fileapi::CopyUnnamed(source, dir.filePath(QStringLiteral("out/copy")), nullptr, nullptr, nullptr,
                                     nullptr, &status));
    // 13044473600 seconds since 1601 and 1234567 units of 100 ns give 130444736001234567. The
    // fixed number catches an error that both ways of looking would share.
    EXPECT_EQ(status.LastWriteTime, (1400000000LL + 11644473600LL) * 10000000LL + 1234567);
    EXPECT_EQ(status.LastWriteTime, byName.ftLastWriteTime);
    EXPECT_EQ(status.LastAccessTime, byName.ftLastAccessTime);
    EXPECT_EQ(status.CreationTime, byName.ftCreationTime);
    EXPECT_EQ(status.Attributes, byName.dwFileAttributes);
}

}  // namespace
