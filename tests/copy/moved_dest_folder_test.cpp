// A destination folder moved away, or replaced, while the copier keeps it open: the files of the
// next batch fail with a line naming the folder, and none of them lands in the moved folder or in
// a folder made anew at its path. Files into a folder that stays where it is all arrive.
#include "copy_test_support.h"

#include "platform/item_path.h"

namespace {

// Files the copier takes before the folder is looked at again (its batch of new names).
constexpr int kBatch = 16;

struct TMovedFolderCase {
    const char* Name;
    // A new, empty folder takes the moved folder's name.
    bool Replaced;
};

class MovedDestFolderTest : public CopyFlowTest, public ::testing::WithParamInterface<TMovedFolderCase> {
protected:
    void SetUp() override {
        CopyFlowTest::SetUp();
        QDir().mkpath(Path(QStringLiteral("left/sub")));
        QDir().mkpath(Path(QStringLiteral("right/sub")));
        for (int i = 0; i < 3 * kBatch; ++i) WriteTestFile(source(i), QByteArray("file ") + QByteArray::number(i));
        // The run's two sides, as a run registers them.
        LeftSide = sides::TSideScope(Path(QStringLiteral("left")));
        RightSide = sides::TSideScope(Path(QStringLiteral("right")));
    }
    void TearDown() override {
        LeftSide = sides::TSideScope();
        RightSide = sides::TSideScope();
        CopyFlowTest::TearDown();
    }
    QString source(int i) const { return Path(QStringLiteral("left/sub/f%1.txt").arg(i)); }
    QString dest(int i) const { return Path(QStringLiteral("right/sub/f%1.txt").arg(i)); }
    QStringList filesIn(const QString& Rel) const {
        return QDir(Path(Rel)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    sides::TSideScope LeftSide, RightSide;
};

INSTANTIATE_TEST_SUITE_P(Cases, MovedDestFolderTest,
                         ::testing::Values(TMovedFolderCase{"MovedAway", false}, TMovedFolderCase{"Replaced", true}),
                         [](const ::testing::TestParamInfo<TMovedFolderCase>& info) { return info.param.Name; });

TEST_P(MovedDestFolderTest, TheNextBatchFailsNamingTheFolderAndNothingLandsInTheMovedOne) {
    for (int i = 0; i < kBatch; ++i) ASSERT_EQ(Copier->Copy(source(i), dest(i)), 0) << i;
    ASSERT_EQ(filesIn(QStringLiteral("right/sub")).size(), kBatch);

    // Someone moves the folder outside both sides.
    ASSERT_TRUE(QDir().rename(Path(QStringLiteral("right/sub")), Path(QStringLiteral("moved"))));
    if (GetParam().Replaced) {
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("right/sub"))));
    }

    // The batch under way may still end in the folder it began in (a batch is 16 files or a tenth
    // of a second, whichever ends first); every file after it fails.
    QList<int64_t> codes;
    for (int i = kBatch; i < 3 * kBatch; ++i) codes << Copier->Copy(source(i), dest(i));
    const qsizetype late = codes.indexOf(3);
    ASSERT_GE(late, 0) << "every file went into the moved folder";
    EXPECT_LT(late, kBatch);
    for (qsizetype i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], i < late ? 0 : 3) << kBatch + i;
    EXPECT_EQ(filesIn(QStringLiteral("moved")).size(), kBatch + late)
        << filesIn(QStringLiteral("moved")).join(u' ').toStdString();
    EXPECT_TRUE(filesIn(QStringLiteral("right/sub")).isEmpty())
        << filesIn(QStringLiteral("right/sub")).join(u' ').toStdString();
    EXPECT_EQ(QFileInfo::exists(Path(QStringLiteral("right/sub"))), GetParam().Replaced);
    const QString line = QStringLiteral("The folder ") + Path(QStringLiteral("right/sub")) +
                         QStringLiteral(" was moved away or replaced during the run: not copied: ");
    EXPECT_EQ(LogText().count(line), codes.size() - late) << LogText().toStdString();
    EXPECT_TRUE(LogText().contains(line + dest(kBatch + int(late)))) << LogText().toStdString();
}

TEST_F(CopyFlowTest, FilesIntoAFolderThatStaysWhereItIsAllArrive) {
    QDir().mkpath(Path(QStringLiteral("left/sub")));
    QDir().mkpath(Path(QStringLiteral("right/sub")));
    const sides::TSideScope left(Path(QStringLiteral("left"))), right(Path(QStringLiteral("right")));
    for (int i = 0; i < 3 * kBatch + 1; ++i) {
        const QString from = Path(QStringLiteral("left/sub/f%1.txt").arg(i));
        WriteTestFile(from, QByteArray::number(i));
        ASSERT_EQ(Copier->Copy(from, Path(QStringLiteral("right/sub/f%1.txt").arg(i))), 0) << i;
    }
    EXPECT_EQ(QDir(Path(QStringLiteral("right/sub"))).entryList(QDir::Files).size(), 3 * kBatch + 1);
    EXPECT_FALSE(LogText().contains(QStringLiteral("was moved away"))) << LogText().toStdString();
}

}  // namespace
