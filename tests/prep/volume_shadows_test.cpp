// Volume shadows of a run: one shadow per volume with the fake helper, the log lines of success
// and failure, giving up after 600 seconds of waiting, the cancel flag, and the paths read through
// a shadow.
#include "prep_test_profile.h"

#include "filesystem/volume_shadow_test_support.h"

#include "platform/volumes.h"

namespace {

// Folders of the test that stand for local fixed disks: a path below one of them is on that
// volume; every other path is on no local fixed disk.
QStringList gVolumes;
bool TestVolumes(const QString& Path, QString& Volume) {
    for (const QString& v : gVolumes)
        if (Path == v || Path.startsWith(v + u'/')) {
            Volume = v;
            return true;
        }
    return false;
}

// A preparation that records its step texts and can act on them.
class TShadowPrep : public TTestPrep {
public:
    QStringList Steps;
    std::function<void(const QString&)> OnStep;
    void NotifyPreparatoryStep(int32_t NumStep, int32_t, int64_t, const QString& Msg, bool CancelIsSkip, bool,
                               bool CanSkip) override {
        Steps << QString::number(NumStep) + u' ' + Msg + (CancelIsSkip ? QString() : QStringLiteral(" noskip")) +
                     (CanSkip ? QStringLiteral(" canskip") : QString());
        if (OnStep) OnStep(Msg);
    }
};

// ... and the captions the copying window would show.
class TCopyWindowPrep : public TShadowPrep {
public:
    QStringList CancelCaptions, FileLabels;
    void NotifyCopyingCancelCaption(const QString& Caption) override { CancelCaptions << Caption; }
    void NotifyFileProgressCaption(const QString& Text) override { FileLabels << Text; }
};

class PrepShadows : public ShadowTest {
protected:
    void SetUp() override {
        ShadowTest::SetUp();
        vol = Path("vol");
        vol2 = Path("vol2");
        QDir().mkpath(vol + QStringLiteral("/left"));
        QDir().mkpath(vol + QStringLiteral("/right"));
        QDir().mkpath(vol2);
        gVolumes = {vol, vol2};
        SetShadowDriveTest(TestVolumes);
        prep.ThisLeftPath = vol + QStringLiteral("/left");
        prep.ThisRightPath = vol + QStringLiteral("/right");
        prep.TotalSteps = 4;
    }
    void TearDown() override {
        prep.FreeVolumeShadows();
        gVolumes.clear();
        ShadowTest::TearDown();
    }
    // The run log's text so far (the file stays open).
    QString LogText() {
        LogLines();
        return QString::fromUtf8(ReadTestFile(Path("run.log")));
    }

    QString vol, vol2;
    TCopyWindowPrep prep;
    std::atomic<int> cancel{0};
};

TEST_F(PrepShadows, OneShadowPerVolumeOfTheSidesAsked) {
    struct {
        const char* name;
        QString right;  // relative to the test folder; empty: an address of a remote side
        bool doLeft, doRight;
        tMoveModes moveMode;
        int helperRuns;
        bool leftShadowed, rightShadowed;
    } cases[] = {
        {"both sides on one volume", "vol/right", true, true, mmCopy, 1, true, false},
        {"sides on two volumes", "vol2", true, true, mmCopy, 2, true, true},
        {"right side only", "vol2", false, true, mmCopy, 1, false, true},
        {"right side on no fixed disk", "other", true, true, mmCopy, 1, true, false},
        {"remote right side", "", false, true, mmCopy, 0, false, false},
        {"moving files", "vol2", true, true, mmMoveNormal, 0, false, false},
    };
    WriteFakeHelper("path");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int runsBefore = HelperRuns();
        prep.Steps.clear();
        prep.MoveFilesMode = c.moveMode;
        prep.ThisRightPath = c.right.isEmpty() ? QStringLiteral("ftp://127.0.0.1/x") : Path(c.right.toUtf8().constData());
        prep.CreateVolumeShadows(nullptr, c.doLeft, c.doRight, &cancel, 5);
        EXPECT_EQ(HelperRuns() - runsBefore, c.helperRuns);
        EXPECT_EQ(prep.ShadowObject1 != nullptr, c.leftShadowed);
        EXPECT_EQ(prep.ShadowObject2 != nullptr, c.rightShadowed);
        EXPECT_EQ(prep.SnapshotVol1, c.leftShadowed ? vol : QString());
        EXPECT_EQ(prep.Shadow1, c.leftShadowed ? Path("shadow") : QString());
        EXPECT_EQ(prep.SnapshotVol2, c.rightShadowed ? vol2 : QString());
        EXPECT_FALSE(ShadowProgressHook);
        EXPECT_EQ(prep.CurrentShadowObject, nullptr);
        if (c.helperRuns > 0) {
            EXPECT_EQ(prep.Steps.first(), QStringLiteral("5 Creating Shadow For ") + (c.leftShadowed ? vol : vol2) +
                                              QStringLiteral(" noskip canskip"));
            EXPECT_TRUE(prep.Steps.last().startsWith(QStringLiteral("5 Shadow Complete For ")));
        }
        prep.FreeVolumeShadows();
    }
    const QString log = LogText();
    const QString started = QStringLiteral("\r\nVolume shadow copying started for ") + vol + QStringLiteral(".\r\n");
    EXPECT_EQ(log.count(started), 3) << log.toStdString();
    EXPECT_EQ(ReadTestFile(Path("volume-0")), QFile::encodeName(vol));
}

TEST_F(PrepShadows, PathsOnAShadowedVolumeAreReadFromTheShadow) {
    WriteFakeHelper("path");
    prep.LeftReplacementCode = QStringLiteral("Old=New");
    prep.CreateVolumeShadows(nullptr, true, false, &cancel, 1);
    ASSERT_EQ(prep.Shadow1, Path("shadow"));
    const QString shadow = Path("shadow");
    struct {
        QString path;
        bool ok, isFolder;
        QString read;
    } cases[] = {
        {vol + "/left/a/Old.txt", true, false, shadow + "/left/a/New.txt"},
        {vol + "/left/Old", true, true, shadow + "/left/Old"},
        {vol, true, true, shadow},
        {vol + "//left//b.txt", true, false, shadow + "/left/b.txt"},
        {vol + "/left/../../vol2/b.txt", true, false, vol + "/left/../../vol2/b.txt"},
        {vol2 + "/left/b.txt", true, false, vol2 + "/left/b.txt"},
        {vol + "x/b.txt", true, false, vol + "x/b.txt"},
        {vol + "/left/b.txt", false, false, vol + "/left/b.txt"},
        {vol + "/left/Old.txt", false, false, vol + "/left/New.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prep.ProcessSourcePath(c.path, c.ok, false, c.isFolder), c.read) << c.path.toStdString();
    // What is written is never redirected.
    EXPECT_EQ(prep.ProcessDestPath(vol + "/left/Old.txt", true, false, false), vol + "/left/New.txt");

    prep.FreeVolumeShadows();
    EXPECT_EQ(prep.ShadowObject1, nullptr);
    EXPECT_EQ(prep.ProcessSourcePath(vol + "/left/b.txt", true, false, false), vol + "/left/b.txt");
    prep.FreeVolumeShadows();
    // The shadow is let go: the helper's keep-alive file is gone.
    EXPECT_EQ(PrivateFoldersLeft(), 0);
}

TEST_F(PrepShadows, ShadowOfTheRootAndOfAVolumeWithAnotherMountedBelowIt) {
    // The mount table: the test folder's "vol" holds another file system at "vol/left/disk".
    const QString mounts = Path("mountinfo");
    WriteTestFile(mounts, "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "21 20 8:2 / " + QFile::encodeName(vol) + "/left/disk rw - ext4 /dev/sdb1 rw\n");
    SetMountInfoPath(mounts);
    WriteFakeHelper("path");
    prep.CreateVolumeShadows(nullptr, true, false, &cancel, 1);
    SetMountInfoPath(QString());
    const QString shadow = Path("shadow");
    EXPECT_EQ(prep.ProcessSourcePath(vol + "/left/a.txt", true, false, false), shadow + "/left/a.txt");
    EXPECT_EQ(prep.ProcessSourcePath(vol + "/left/disk/a.txt", true, false, false), vol + "/left/disk/a.txt");
    EXPECT_EQ(prep.ProcessSourcePath(vol + "/left/diskette", true, false, true), shadow + "/left/diskette");

    // A shadow of the whole root.
    prep.SnapshotVol1 = QStringLiteral("/");
    prep.ShadowNestedMounts1.clear();
    EXPECT_EQ(prep.ProcessSourcePath(QStringLiteral("/a/b.txt"), true, false, false), shadow + "/a/b.txt");
    EXPECT_EQ(prep.ProcessSourcePath(QStringLiteral("/"), true, false, true), shadow);
}

TEST_F(PrepShadows, AFailingHelperIsLoggedAndTheSideIsReadInPlace) {
    const QString helper = WriteFakeHelper("nofile");
    prep.CreateVolumeShadows(nullptr, true, false, &cancel, 1);
    EXPECT_GT(HelperRuns(), 0);
    EXPECT_EQ(prep.ShadowObject1, nullptr);
    EXPECT_TRUE(prep.SnapshotVol1.isEmpty());
    EXPECT_TRUE(prep.Shadow1.isEmpty());
    EXPECT_FALSE(ShadowProgressHook);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nCould not use volume shadow copying for ") + vol +
                             QStringLiteral(", error: Helper stopped (") + helper + u')'))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Volume shadow copying started")));
    EXPECT_EQ(prep.ProcessSourcePath(vol + "/left/a.txt", true, false, false), vol + "/left/a.txt");
}

TEST_F(PrepShadows, WaitingMoreThanTenMinutesGivesUp) {
    WriteFakeHelper("hang");
    // The helper's own limit lies far beyond: only the preparation gives up.
    Set("VSSTimeoutMinutes", QStringLiteral("60"));
    QStringList captions;
    prep.OnStep = [&](const QString& Msg) {
        if (!Msg.startsWith(QStringLiteral("Creating Shadow ("))) return;
        // Every second of waiting takes five minutes of the shadow object's clock.
        gShadowClockOffsetSeconds = gShadowClockOffsetSeconds.load() + 300;
    };
    prep.CreateVolumeShadows([&](const QString& Caption) { captions << Caption; }, true, false, &cancel, 2);
    EXPECT_EQ(prep.ShadowObject1, nullptr);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nCould not use volume shadow copying for ") + vol +
                             QStringLiteral(", error: Timeout")))
        << log.toStdString();
    // Waited 0, 300 and 600 seconds and a little: the third report passes 600 seconds.
    const QStringList waits = prep.Steps.filter(QStringLiteral("Creating Shadow ("));
    ASSERT_EQ(waits.size(), 3) << prep.Steps.join(u'|').toStdString();
    // The label shows the seconds waited (the shadow service writes the bare caption itself).
    const QStringList timed = captions.filter(QStringLiteral("  ("));
    ASSERT_EQ(timed.size(), 3) << captions.join(u'|').toStdString();
    EXPECT_TRUE(timed.last().startsWith(QStringLiteral("Creating Volume Shadow For ") + vol + QStringLiteral("  (6")))
        << timed.last().toStdString();
    EXPECT_TRUE(prep.CurrentStatus.startsWith(QStringLiteral("Shadow (6"))) << prep.CurrentStatus.toStdString();
}

TEST_F(PrepShadows, TheCancelFlagStopsTheWaiting) {
    WriteFakeHelper("hang");
    prep.OnStep = [&](const QString& Msg) {
        if (Msg.startsWith(QStringLiteral("Creating Shadow ("))) cancel = 1;
    };
    prep.CreateVolumeShadows(nullptr, true, false, &cancel, 2);
    EXPECT_EQ(prep.ShadowObject1, nullptr);
    EXPECT_TRUE(LogText().contains(QStringLiteral(", error: Canceled")));
    EXPECT_EQ(HelperRuns(), 1);
    EXPECT_FALSE(ShadowProgressHook);
}

TEST_F(PrepShadows, CopyPhaseShadowsAreSkippedByARunAlreadyStopping) {
    WriteFakeHelper("path");
    prep.FullAbort = -1;
    EXPECT_FALSE(prep.CreateCopyPhaseShadows(true, true));
    EXPECT_EQ(HelperRuns(), 0);
    EXPECT_EQ(prep.FullAbort.load(), -1);
    prep.FullAbort = 0;
    EXPECT_TRUE(prep.CreateCopyPhaseShadows(true, false));
    EXPECT_EQ(HelperRuns(), 1);
}

TEST_F(PrepShadows, CancelDuringACopyPhaseShadowSkipsOnlyTheShadow) {
    WriteFakeHelper("hang");
    // Only the GUI thread relabels the button and clears the flag after the shadows.
    const bool wasGui = IsGuiThread;
    IsGuiThread = true;
    QString captionWhileWaiting;
    prep.OnStep = [&](const QString& Msg) {
        if (!Msg.startsWith(QStringLiteral("Creating Shadow ("))) return;
        captionWhileWaiting = prep.CancelCaptions.isEmpty() ? QString() : prep.CancelCaptions.last();
        // The user presses the button that reads "Skip".
        prep.FullAbort = 1;
    };
    const bool made = prep.CreateCopyPhaseShadows(true, false);
    IsGuiThread = wasGui;
    EXPECT_FALSE(made);
    EXPECT_EQ(prep.ShadowObject1, nullptr);
    EXPECT_EQ(captionWhileWaiting, QStringLiteral("Skip"));
    EXPECT_EQ(prep.CancelCaptions, (QStringList{QStringLiteral("Skip"), QStringLiteral("Cancel")}));
    // The shadow gave up and the run's flag is clear again: the copying goes on without it.
    EXPECT_TRUE(LogText().contains(QStringLiteral(", error: Canceled")));
    EXPECT_EQ(prep.FullAbort.load(), 0);
    EXPECT_FALSE(prep.DoEnquireAborting(false, false));
    // The file progress label showed what was waited for.
    EXPECT_FALSE(prep.FileLabels.filter(QStringLiteral("Creating Volume Shadow For ") + vol).isEmpty())
        << prep.FileLabels.join(u'|').toStdString();

    // A second side whose shadow is made is read through it, with the same captions around it.
    prep.CancelCaptions.clear();
    prep.OnStep = nullptr;
    WriteFakeHelper("path");
    IsGuiThread = true;
    EXPECT_TRUE(prep.CreateCopyPhaseShadows(true, false));
    IsGuiThread = wasGui;
    EXPECT_EQ(prep.CancelCaptions, (QStringList{QStringLiteral("Skip"), QStringLiteral("Cancel")}));
}

}  // namespace
