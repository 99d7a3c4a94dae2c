// The program's run threads build the program's own profiles: while the main block's installer
// lives a run thread holds a tProfile read from the store; without it no profile can be made.
#include "app/app_profile.h"
#include "app/quorvanta_app.h"
#include "run/multi_com_channel.h"
#include "scheduler/run_thread.h"
#include "test_settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <mutex>

namespace {

class TCompletionRecorder : public IMultiComChannel {
public:
    void SendCommandW(const TMultiComMessage& Message) override {
        std::lock_guard<std::mutex> guard(Lock);
        if (Message.ProfileCompleted) Completions << Message.ProgressText;
    }
    void WaitUntilMessagesDelivered() override {}
    QStringList completions() {
        std::lock_guard<std::mutex> guard(Lock);
        return Completions;
    }
    std::mutex Lock;
    QStringList Completions;
};

// The program's profile class as a test supplies it: its run notes what the run thread holds.
std::atomic<int> gHeldKind{0};  // 1: a tProfile read from the store, 2: something else
class TRunProbeProfile : public tProfile {
public:
    explicit TRunProbeProfile(const QString& Name) : tProfile(nullptr, Name) {}
    bool Run(bool, bool, bool, bool, int) override {
        TRunThread* thread = CurrentRunThread();
        const bool real = thread && dynamic_cast<tProfile*>(thread->theProfile) == this && ExecuteBefore == QStringLiteral("stored");
        gHeldKind = real ? 1 : 2;
        LastRunReport = QStringLiteral("Probed");
        return true;
    }
};

}  // namespace

TEST(RunThreadProfiles, RunThreadsHoldTheProgramsProfileOnlyWhileInstalled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto settings = UseTestSettings(dir);
    {
        tProfile stored(nullptr, QStringLiteral("Probe"));
        stored.ExecuteBefore = QStringLiteral("stored");
        QString error;
        ASSERT_TRUE(stored.SaveToRegistry(&error)) << error.toStdString();
    }
    TCompletionRecorder channel;
    SetMultiComChannel(&channel);
    struct TCase {
        bool Installed;
        int HeldKind;
        QString Completion;
    };
    const TCase cases[] = {
        {true, 1, QStringLiteral("Probed")},
        {false, 0, QStringLiteral("Cannot read profile Probe")},
    };
    int runID = 500;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Installed);
        gHeldKind = 0;
        channel.Completions.clear();
        {
            std::optional<TRunThreadProfiles> installed;
            if (c.Installed)
                installed.emplace([](const QString& Name) { return std::make_unique<TRunProbeProfile>(Name); });
            ASSERT_TRUE(StartProfileInThread(QStringLiteral("Probe"), false, ++runID));
            WaitForRunThreads();
        }
        FreeAllRunThreads();
        EXPECT_EQ(gHeldKind.load(), c.HeldKind);
        ASSERT_FALSE(channel.completions().isEmpty());
        EXPECT_EQ(channel.completions().first(), c.Completion);
    }
    SetMultiComChannel(nullptr);
    DropTestSettings();
}
