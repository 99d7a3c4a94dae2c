// The progress window's counts, sizes and times as a person reads them: units on every number,
// digits grouped as the locale groups them, and no label cut at the window's size.
#include "dialogs_test_support.h"

#include "dialogs/copying_status.h"
#include "foundation/format_settings.h"
#include "prep/sync_results.h"

#include <QLabel>

namespace {

// The number settings of one locale for the length of a test.
class TScopedNumberMarks {
public:
    TScopedNumberMarks(QChar Decimal, QChar Thousands) : FSaved(FormatSettings()) {
        FormatSettings().DecimalSeparator = Decimal;
        FormatSettings().ThousandSeparator = Thousands;
    }
    ~TScopedNumberMarks() { FormatSettings() = FSaved; }

private:
    TFormatSettings FSaved;
};

class ProgressLabelsTest : public TRunWindowsTest {
protected:
    TFCopyingStatus& setUp(int64_t Bytes) {
        Profile.LeftFileBytes = Bytes;
        Profile.NotifySetupCopyingStatusWindow();
        TFCopyingStatus* window = Profile.windows().FCopyingStatus;
        EXPECT_NE(window, nullptr);
        return *window;
    }
};

TEST(ProgressFileNumberText, CountsCarryAUnitAndTheLocalesGrouping) {
    struct TCase {
        QChar Decimal, Thousands;
        int64_t Number, Count;
        const char* Text;
    };
    const TCase cases[] = {
        {u'.', u',', 1, 1, "1 of 1 file"},
        {u'.', u',', 3, 10, "3 of 10 files"},
        {u'.', u',', 0, 0, "0 of 0 files"},
        {u'.', u',', 999, 1000, "999 of 1,000 files"},
        {u'.', u',', 1135, 1135, "1,135 of 1,135 files"},
        {u'.', u',', 99999, 123456, "99,999 of 123,456 files"},
        {u'.', u',', 1234567, 12345678, "1,234,567 of 12,345,678 files"},
        // A locale that writes 1.135,5 groups with points; one that groups with blanks, with blanks.
        {u',', u'.', 1135, 1135, "1.135 of 1.135 files"},
        {u',', QChar(0x202F), 1135, 21135, "1\u202F135 of 21\u202F135 files"},
        // A thousands mark that is also the decimal mark would make 1.135 read as a fraction.
        {u'.', u'.', 1135, 1135, "1135 of 1135 files"},
    };
    for (const TCase& c : cases) {
        TScopedNumberMarks marks(c.Decimal, c.Thousands);
        EXPECT_EQ(TFCopyingStatus::FileNumberText(c.Number, c.Count), QString::fromUtf8(c.Text)) << c.Text;
    }
}

// Six-digit counts, sizes in the terabytes and a long remaining time: every label of the counts
// and sizes shows its whole text at the window's own size, and the two labels of the file row
// do not cover each other.
TEST_F(ProgressLabelsTest, LargeCountsSizesAndTimesAreNotCut) {
    TScopedNumberMarks marks(u'.', u',');
    const int64_t total = 1319413953331LL;  // 1.2 TB
    struct TCase {
        int32_t Number, Count;
        const char* Time;
        const char* FileNumber;
    };
    const TCase cases[] = {
        {99999, 123456, "Elapsed: 00:12:34      Remaining: 00:01:23", "99,999 of 123,456 files"},
        {123456, 999999, "Elapsed: 123:12:34 ETA: 4567:01:23", "123,456 of 999,999 files"},
        {7, 12, "Elapsed: 00:00:01", "7 of 12 files"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FileNumber);
        Profile.FileCountSelected = c.Count;
        TFCopyingStatus& w = setUp(total);
        Profile.SR->TotalBytesToCopy = total;
        Profile.NotifyProgressTextFileNumber(c.Number);
        Profile.NotifyUpdateETA(QString::fromUtf8(c.Time));
        Profile.NotifyUpdateFileCopyingProgress(19992576, 142823424);
        Profile.NotifyUpdateTotalCopyingProgress(Profile.SR.get(), total / 3);
        QApplication::processEvents();

        EXPECT_EQ(w.lbFileNumber->text(), QString::fromUtf8(c.FileNumber));
        EXPECT_EQ(w.lbTime->text(), QString::fromUtf8(c.Time));
        EXPECT_TRUE(w.lbBytes->text().startsWith(QStringLiteral("19.1 MB of 136.2 MB ("))) << w.lbBytes->text().toStdString();
        EXPECT_TRUE(w.lbTotalBytes->text().startsWith(QStringLiteral("409.6 GB of 1.2 TB ("))) << w.lbTotalBytes->text().toStdString();

        const QRect inside = w.Panel1->rect();
        for (QLabel* label : {w.lbFileNumber, w.lbTime, w.lbBytes, w.lbTotalBytes}) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_FALSE(label->isHidden());
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
            EXPECT_LE(label->sizeHint().height(), label->height());
            EXPECT_TRUE(inside.contains(label->geometry())) << label->x() << "," << label->width();
        }
        EXPECT_TRUE(QRect(QPoint(0, 0), w.size()).contains(w.Panel1->geometry()));
        EXPECT_LE(w.lbFileNumber->geometry().right(), w.lbTime->x());
        // The time keeps the right edge of the row.
        EXPECT_EQ(w.lbTime->geometry().right(), w.pbFileNumber->geometry().right());
    }
}

}  // namespace
