// A small new file takes the source's status from the very file the copy opened: a source
// replaced after the listing arrives with the time of the bytes that were copied, never with the
// time of a file that was looked at by name before and is gone.
#include "copy_test_support.h"

#include <cstdio>

namespace {

class SourceStatusByCopy : public CopyFlowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        CopyFlowTest::SetUp();
        Run->UseWindowsAPIForProfile = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(BothWays, SourceStatusByCopy, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("SystemCopy") : std::string("OwnCopy");
                         });

TEST_P(SourceStatusByCopy, AReplacedSourceArrivesWithTheTimeOfTheBytesCopied) {
    MakeSource(3000);
    const QString replacement = Path(QStringLiteral("left/replacement.dat"));
    WriteTestFile(replacement, QByteArray(2000, 'r'));
    {
        QFile f(replacement);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC),
                                  QFileDevice::FileModificationTime));
    }
    const TFileTime replacementTime = ModificationTime(replacement);
    ASSERT_NE(replacementTime, ModificationTime(Source));

    // Another program puts the replacement in the source's place just as the copy opens it.
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::Open;
    rule.PathPart = QStringLiteral("left/file.dat");
    rule.Before = [&] {
        std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(Source).constData());
    };
    const int swapped = fileapi::AddTestSeamRule(rule);

    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    ASSERT_EQ(fileapi::TestSeamHits(swapped), 1);
    EXPECT_EQ(ReadTestFile(Dest), QByteArray(2000, 'r'));
    EXPECT_EQ(ModificationTime(Dest), replacementTime);
}

}  // namespace
