// The archiver's progress of the file it packs, shown in the copying window's file label when
// the copier works on the GUI thread, and nowhere when it works in a thread of its own.
#include "copy_test_support.h"

#include "foundation/temp_folder_fallback.h"

#include <thread>

namespace {

// The run with the texts its file label was given.
class TFileLabelRun : public TTestRun {
public:
    // Guards FileLabels against the copier thread appending to it. The test reads the list without
    // the lock, which holds because the worker has been joined by then.
    std::mutex Lock;
    QStringList FileLabels;
    void NotifyFileProgressCaption(const QString& Text) override {
        const std::lock_guard guard(Lock);
        FileLabels << Text;
    }
};

class ZipFileLabel : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        auto run = std::make_unique<TFileLabelRun>();
        LRun = run.get();
        Run = std::move(run);
        // Copy gets its surroundings from this run object, so the results, the folders and the
        // flags have to be in place before the first copier is built.
        Run->SR = std::make_unique<tSyncResults>();
        Run->RunningUnattended = true;
        Run->ThisLeftPath = Path(QStringLiteral("left"));
        Run->ThisRightPath = Path(QStringLiteral("right"));
        Run->CompressIndividuallyR = true;
        for (const char* folder : {"left", "right", "temp"}) QDir().mkpath(Path(QString::fromLatin1(folder)));
        SetTempFolderOverride(Path(QStringLiteral("temp")));
        Source = Path(QStringLiteral("left/report.dat"));
        WriteTestFile(Source, QByteArray(200000, 'q'));
    }
    // The override is set through a free function and does not go away with the fixture, so it is
    // taken back here before the base class tears down.
    void TearDown() override {
        SetTempFolderOverride(QString());
        CopyTest::TearDown();
    }
    // Borrowed view of the object that Run owns, kept because FileLabels is not reachable through
    // the base type.
    TFileLabelRun* LRun = nullptr;
    QString Source;
};

TEST_F(ZipFileLabel, PackingAFileOnTheGuiThreadNamesItInTheFileLabel) {
    struct TCase {
        const char* Name;
        bool OwnThread;
    } cases[] = {{"the GUI thread", false}, {"a copier thread", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LRun->FileLabels.clear();
        // The bool formats as 0 or 1, which gives report-0.dat and report-1.dat. The second case
        // therefore does not meet the first one's target.
        const QString dest = Path(QStringLiteral("right/report-%1.dat").arg(c.OwnThread));
        // Starts as a failure, so a copy that did not assign its result could not pass the check
        // for 0.
        int64_t code = -1;
        auto copy = [&] {
            TClockedCopier copier(Run.get());
            code = copier.Copy(Source, dest);
        };
        if (c.OwnThread) {
            std::thread worker(copy);
            // Joining before the checks makes code and FileLabels complete and free of a
            // concurrent writer.
            worker.join();
        } else {
            copy();
        }
        ASSERT_EQ(code, 0);
        if (c.OwnThread) {
            EXPECT_TRUE(LRun->FileLabels.isEmpty()) << LRun->FileLabels.join(u'|').toStdString();
        } else {
            // Without this check an empty list would pass the loop below unseen.
            ASSERT_FALSE(LRun->FileLabels.isEmpty());
            for (const QString& text : LRun->FileLabels)
                EXPECT_TRUE(text.endsWith(QStringLiteral("Zipping report.dat"))) << text.toStdString();
        }
    }
}

}  // namespace
