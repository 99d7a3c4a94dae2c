// Hard-link groups copied by several copier threads: a run whose own thread falls behind its copiers
// (a busy machine) still gives every group one file with all of its names at the destination.
#include "copy_phase_test_support.h"

#include "copy/file_copy_class.h"

#include <QDirIterator>
#include <chrono>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The engine without windows; before it looks for a name's partners it lets every copier finish
// what it holds, as a run slowed down by the machine does, without taking the copiers' results.
class TSlowLinkingRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TSlowLinkingRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("H")) {}
    tSyncProfileRun* CreateNewProfile() override { return new TSlowLinkingRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}

    // Whether some copier was found finished with a result not yet taken when a name was linked.
    bool SawFinishedCopier = false;
    bool CopiersFinished = true;

    bool ProcessHardLink(const QString& SrcPath, const QString& DstPath, int32_t RecNum, PFileListEntry PFileRec,
                         bool isRight, bool DestExists) override {
        const auto busy = [this] {
            for (TFileCopyClass* c : Copiers)
                if (c && c->CopierState.load() == csBusy) return true;
            return false;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (busy()) {
            if (std::chrono::steady_clock::now() > end) {
                CopiersFinished = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (TFileCopyClass* c : Copiers)
            if (c && c->CopierState.load() == csDone) SawFinishedCopier = true;
        return tSyncProfileRun::ProcessHardLink(SrcPath, DstPath, RecNum, PFileRec, isRight, DestExists);
    }
};

class HardLinksInThePool : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        // The run is carried out by a run thread, not the GUI thread.
        IsGuiThread = false;
        slow_ = std::make_unique<TSlowLinkingRun>();
        configureOneWayProfile(*slow_);
        slow_->DetectHardLinks = true;
        slow_->MaxParallelCopiers = 4;
    }
    void TearDown() override {
        slow_.reset();
        IsGuiThread = wasGuiThread_;
        CopyPhaseFixture::TearDown();
    }

    static struct stat statOf(const QString& Path) {
        struct stat st {};
        ::stat(QFile::encodeName(Path).constData(), &st);
        return st;
    }

    std::unique_ptr<TSlowLinkingRun> slow_;
    const bool wasGuiThread_ = IsGuiThread;
};

TEST_F(HardLinksInThePool, EveryGroupArrivesAsOneFileWithAllItsNamesWhenTheRunFallsBehind) {
    // Groups of three names, two in one folder and one in a subfolder, between plain files.
    constexpr int kGroups = 12;
    for (int g = 0; g < kGroups; ++g) {
        const QString folder = QStringLiteral("left/g%1").arg(g, 2, 10, QChar(u'0'));
        const QString first = file(folder + QStringLiteral("/a"), "group " + QByteArray::number(g), 1650000000 + g);
        for (const QString& name : {folder + QStringLiteral("/b"), folder + QStringLiteral("/other/c")}) {
            QDir().mkpath(QFileInfo(dir_.filePath(name)).path());
            ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(dir_.filePath(name)).constData()),
                      0);
        }
        for (int f = 0; f < 3; ++f) file(folder + QStringLiteral("/plain%1.txt").arg(f), "plain " + QByteArray::number(f));
    }

    EXPECT_TRUE(slow_->Run(true, false, false, true, 1)) << slow_->LastRunReport.toStdString();
    ASSERT_TRUE(slow_->CopiersFinished) << "the copiers did not finish within a minute";
    EXPECT_TRUE(slow_->SawFinishedCopier);

    for (int g = 0; g < kGroups; ++g) {
        SCOPED_TRACE(g);
        const QString folder = right + QStringLiteral("/g%1").arg(g, 2, 10, QChar(u'0'));
        const struct stat a = statOf(folder + QStringLiteral("/a"));
        EXPECT_EQ(a.st_nlink, 3u);
        for (const QString& name : {QStringLiteral("/b"), QStringLiteral("/other/c")}) {
            const struct stat other = statOf(folder + name);
            EXPECT_EQ(other.st_ino, a.st_ino) << name.toStdString();
            EXPECT_EQ(ReadTestFile(folder + name), "group " + QByteArray::number(g));
        }
        EXPECT_EQ(ReadTestFile(folder + QStringLiteral("/plain2.txt")), "plain 2");
    }
}

}  // namespace
