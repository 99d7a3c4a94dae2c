// The record of uploads begun in place: what a run that was killed began outlives it, what ended
// is forgotten, names with blanks, line ends and non-ASCII letters come back as they were.
#include "prep/upload_journal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(UploadJournal, BegunUploadsOutliveTheRecordAndEndedOnesAreForgotten) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("P.uploads"));
    const QString odd = QStringLiteral("/sub dir/a\nb %20 caf\u00e9.bin");
    {
        TUploadJournal journal(file);
        journal.Begun(QStringLiteral("/a.bin"), 100);
        journal.Begun(odd, 7);
        journal.Begun(QStringLiteral("/done.bin"), 5);
        journal.Ended(QStringLiteral("/done.bin"));
        journal.Ended(QStringLiteral("/never begun.bin"));
        EXPECT_EQ(journal.Unfinished(QStringLiteral("/a.bin")), 100);
        EXPECT_EQ(journal.Unfinished(QStringLiteral("/done.bin")), -1);
    }
    // A later run reads what is left, and keeps only that in the file.
    TUploadJournal later(file);
    EXPECT_EQ(later.Unfinished(QStringLiteral("/a.bin")), 100);
    EXPECT_EQ(later.Unfinished(odd), 7);
    EXPECT_EQ(later.Unfinished(QStringLiteral("/done.bin")), -1);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("done.bin"));
    f.close();
    later.Ended(QStringLiteral("/a.bin"));
    later.Ended(odd);
    // Nothing unfinished: the file goes.
    TUploadJournal last(file);
    EXPECT_EQ(last.Unfinished(QStringLiteral("/a.bin")), -1);
    EXPECT_FALSE(QFile::exists(file));
}

TEST(UploadJournal, NoFileKeepsNothingAndDamagedLinesAreSkipped) {
    TUploadJournal none{QString()};
    none.Begun(QStringLiteral("/a.bin"), 1);
    EXPECT_EQ(none.Unfinished(QStringLiteral("/a.bin")), -1);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("P.uploads"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("B 12 /ok.bin\nB x /bad.bin\nB -3 /negative.bin\nQ 1 /other\nB 4\n\nB 9 /cut");
    f.close();
    TUploadJournal journal(file);
    EXPECT_EQ(journal.Unfinished(QStringLiteral("/ok.bin")), 12);
    EXPECT_EQ(journal.Unfinished(QStringLiteral("/bad.bin")), -1);
    EXPECT_EQ(journal.Unfinished(QStringLiteral("/negative.bin")), -1);
    EXPECT_EQ(journal.Unfinished(QStringLiteral("/cut")), 9);
}

}  // namespace
