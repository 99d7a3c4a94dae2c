// The run engine's question about a dangerous unattended profile goes to the scheduler's question.
#include "scheduler_test_support.h"

#include "platform/named_mutex.h"
#include "profile/app_state.h"
#include "run/scheduler_question.h"

#include <QDir>

namespace {

// Unlike TSchedTestProfile this class leaves Run alone, so the real run engine decides whether to
// ask. Only the form functions are emptied, as there is no form here.
class TPlainRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    explicit TPlainRun(const QString& Name) : TWindowlessRunHost<tSyncProfileRun>(nullptr, Name) {}
    tSyncProfileRun* CreateNewProfile() override { return new TPlainRun(Name); }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

struct TAsked {
    QString Msg;
    bool DefaultYes, CanCancel;
    int SkipID;
    tSkipTypes SkipType;
};

}  // namespace

TEST_F(SchedulerFixture, DangerousUnattendedRun_AsksTheSchedulerAndCancelStopsTheRun) {
    const QString mutexes = dir_.filePath(QStringLiteral("mutexes"));
    ASSERT_TRUE(QDir().mkpath(mutexes));
    QFile::setPermissions(mutexes, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Has to be in place before Run is called, and is reset afterwards because the setting
    // outlives this test.
    SetNamedMutexFolder(mutexes);
    std::vector<TAsked> asked;
    SetSchedulerQuestion([&](const QString& Msg, bool DefaultYes, bool CanCancel, const QString&, int SkipID,
                             tSkipTypes SkipType) {
        asked.push_back({Msg, DefaultYes, CanCancel, SkipID, SkipType});
        // The answer -1 stands for cancel, on which Run has to return false.
        return -1;
    });
    TPlainRun p(QStringLiteral("Mirror"));
    // Run is called below with Unattended false, so it is this setting of the profile that makes
    // the run unattended. Together with the two mirror settings it brings up the question.
    p.AlwaysUnattended = true;
    p.ExactMirrorDeletes = true;
    p.UA_DeleteFiles = true;
    // Set beforehand to show that a cancelled run clears it on its way out.
    AppState().InRunning = true;
    EXPECT_FALSE(p.Run(false, false, false, false, 1));
    // The callback refers to the local list, so it must be removed before that list goes away.
    SetSchedulerQuestion(nullptr);
    SetNamedMutexFolder(QString());

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].Msg.startsWith(QStringLiteral("This profile is considered dangerous because it uses Exact "
                                                        "Mirror mode \r\nwith some of the confirmations turned off")));
    EXPECT_TRUE(asked[0].Msg.endsWith(QStringLiteral("so that the mirror closely matches the model.")));
    EXPECT_FALSE(asked[0].DefaultYes);
    EXPECT_EQ(asked[0].SkipID, 3);
    EXPECT_EQ(asked[0].SkipType, stReturnTrue);
    EXPECT_FALSE(AppState().InRunning.load());
    // Cancelling ends this run only and does not change the profile's setting.
    EXPECT_TRUE(p.AlwaysUnattended);
}
