/*
 * Checks how the security of two files is turned into a copy mode, how attributes and times are
 * copied, and how a volume label at the start of a path gives way to a mount point. The file tests
 * compare real files that differ in owner, group, permissions or access lists. The volume tests
 * steer the lookup through global switches, and two of them register a host that records questions
 * and refuses them. Those two save the switches they change and put them back at the end, since
 * later tests read the same globals.
 */
#include "filesystem/item_compare.h"
#include "foundation/long_path.h"
#include "foundation/basics.h"
#include "foundation/question_host.h"
#include "foundation/system_info.h"
#include "platform/file_api.h"
#include "security_test_support.h"

#include <QFileInfo>
#include <fcntl.h>

namespace {

// Name also becomes the last part of the test's name, so it must be unique and made of characters
// that GoogleTest accepts there.
struct TCompareCase {
    const char* Name;
    uid_t Uid;
    gid_t Gid;
    mode_t Mode;
    TCopyMode Expected;
};

// SecurityFiles already brings the GoogleTest fixture, so only the parameter half is added.
// Deriving from TestWithParam instead would bring in a second ::testing::Test.
class ItemSecurityComparison : public SecurityFiles, public ::testing::WithParamInterface<TCompareCase> {};

}  // namespace

// A is root:root 0644; B differs by owner, group and permissions as the case says.
TEST_P(ItemSecurityComparison, ChoosesTheSecurityCopyMode) {
    const TCompareCase& c = GetParam();
    const QString a = file(QStringLiteral("a"), 0, 0, 0644);
    const QString b = file(QStringLiteral("b"), c.Uid, c.Gid, c.Mode);
    for (const bool leftToRight : {true, false}) {
        TFileListEntry entry;
        // The entry starts as a plain copy to the right. A difference in security replaces that
        // mode, and the "Equal" case expects it to survive.
        entry.CopyMode = cmLeftToRight;
        // The flag starts out opposite to the direction passed in, so the check below holds only
        // if the call sets it for true and clears it for false.
        entry.ActionFlags = leftToRight ? 0 : afSecurityLeftToRight;
        ZQFileSecurityObject parent;
        ReadItemAttributesAndSecurity(a, b, entry, true, true, true, false, false, leftToRight, parent, 0, QString());
        EXPECT_EQ(entry.CopyMode, c.Expected) << c.Name;
        EXPECT_EQ((entry.ActionFlags & afSecurityLeftToRight) != 0, leftToRight);
    }
}

// The first two cases change owner and group together and still expect the owner modes, so a
// different owner outranks a different group. Permissions are combined with either of them: 0600
// against 0644 turns cmOwner into cmOwnPerm, and 0640 turns cmGroup into cmGrpPerm.
INSTANTIATE_TEST_SUITE_P(
    Differences, ItemSecurityComparison,
    ::testing::Values(TCompareCase{"Owner", kNobody, kNogroup, 0644, cmOwner},
                      TCompareCase{"OwnerAndPermissions", kNobody, kNogroup, 0600, cmOwnPerm},
                      TCompareCase{"Group", 0, kNogroup, 0644, cmGroup},
                      TCompareCase{"GroupAndPermissions", 0, kNogroup, 0640, cmGrpPerm},
                      TCompareCase{"Permissions", 0, 0, 0600, cmPermissions},
                      TCompareCase{"Equal", 0, 0, 0644, cmLeftToRight}),
    [](const auto& info) { return std::string(info.param.Name); });

class ItemCompareFiles : public SecurityFiles {};

TEST_F(ItemCompareFiles, AnUnreadableSideIsLoggedAndNothingChanges) {
    const QString a = file(QStringLiteral("a"));
    TFileListEntry entry;
    entry.CopyMode = cmLeftToRight;
    ZQFileSecurityObject parent;
    openLog();
    ReadItemAttributesAndSecurity(a, path(QStringLiteral("missing")), entry, true, true, true, false, false, true,
                                  parent, 0, QString());
    const QString log = closeLog();
    EXPECT_EQ(entry.CopyMode, cmLeftToRight);
    // 2 is ENOENT, the system's error for a missing file.
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to read attributes for ") + path(QStringLiteral("missing")) +
                             QStringLiteral("\r\nError Code = 2, Msg=")))
        << log.toStdString();
}

TEST_F(ItemCompareFiles, InheritanceDetectionReadsTheParentFolderOnce) {
    const QString left = folder(QStringLiteral("left")), right = folder(QStringLiteral("right"));
    // The -d option sets default entries, which apply to files created in the folder from then on.
    // The right x must therefore be written after this line to inherit one.
    SetFacl({QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("group:users:r-x"), right});
    WriteTestFile(right + QStringLiteral("/x"), "x");
    WriteTestFile(left + QStringLiteral("/x"), "x");
    // The left folder was given no default entry, so its x gets the users entry directly.
    SetFacl({QStringLiteral("-m"), QStringLiteral("group:users:r--"), left + QStringLiteral("/x")});
    TFileListEntry entry;
    // Left and right are folders in this test and the entry supplies the name. The tests above
    // pass full file paths, leave the entry unnamed and set the first two flags to true.
    entry.SetName(QStringLiteral("x"));
    entry.CopyMode = cmLeftToRight;
    ZQFileSecurityObject parent;
    // The left file's explicit users entry is what the right folder passes down anyway.
    ReadItemAttributesAndSecurity(left, right, entry, false, false, true, false, true, true, parent, 0, QString());
    EXPECT_FALSE(parent.IsEmpty());
    EXPECT_EQ(parent.ItemPath, right);
    // A filled cache is used as it is for the next entry of the folder.
    parent.ItemPath = QStringLiteral("cached");
    ReadItemAttributesAndSecurity(left, right, entry, false, false, true, false, true, true, parent, 0, QString());
    // Reading the folder again would have put its real path back over the marker.
    EXPECT_EQ(parent.ItemPath, QStringLiteral("cached"));
}

TEST_F(ItemCompareFiles, CopyAttributesAndTimesAndTheArchiveBit) {
    const QString a = file(QStringLiteral("a")), b = file(QStringLiteral("b"));
    ASSERT_EQ(LongFileSetAttr(a, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY), 0);
    // The first element is the access time and the second the modification time, both in seconds
    // since 1970. That is why 1300000000 is looked for in b.
    struct timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(a).constData(), times, 0), 0);
    EXPECT_TRUE(CopyAttributesAndTimes(a, b, true));
    EXPECT_EQ(StatOf(b).st_mtim.tv_sec, 1300000000);
    // The source is read-only, yet the copy has to stay writable.
    EXPECT_FALSE(LongFileGetAttr(b) & FILE_ATTRIBUTE_READONLY);

    const QString c = file(QStringLiteral("c"));
    EXPECT_TRUE(CopyAttributesAndTimes(a, c, false));
    EXPECT_TRUE(LongFileGetAttr(c) & FILE_ATTRIBUTE_ARCHIVE);
    ClearArchiveAttribute(c);
    EXPECT_FALSE(LongFileGetAttr(c) & FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(CopyAttributesAndTimes(path(QStringLiteral("missing")), path(QStringLiteral("gone")), true));
}

// ---- Volume labels.

namespace {

// Plays the question host and the window host at once and records what it is asked. The
// constructor registers the object and the destructor empties both slots, so two of these must not
// be alive together: the first to go would also unregister the other. Both kinds of question get a
// refusal, which lets a lookup end without a volume.
class CountingHosts : public TWindowlessQuestionHost, public IAppWindowHost {
public:
    CountingHosts() {
        SetQuestionHost(this);
        SetAppWindowHost(this);
    }
    ~CountingHosts() override {
        SetQuestionHost(nullptr);
        SetAppWindowHost(nullptr);
    }
    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override {
        ++Boxes;
        LastText = Text;
        LastCaption = Caption;
        return IDCANCEL;
    }
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override {
        ++Dialogs;
        LastText = Msg;
        LastTimeOut = TimeOut;
        // The switch is captured while the question is open, because by the time the lookup
        // returns it is set again.
        NoDialogsWhileAsked = NoDialogs;
        return TDecisionOutcome::No;
    }
    intptr_t AppWindowHandle() override { return 1; }
    bool IsMinimized() override { return false; }
    bool IsShown() override { return true; }
    void Restore() override {}
    // The window calls are joined into one string so that their order can be compared along with
    // their number.
    void RememberVisibility() override { Calls += QStringLiteral("remember;"); }
    void MakeProgramVisible(bool UpdateList) override {
        Calls += UpdateList ? QStringLiteral("visible(1);") : QStringLiteral("visible(0);");
    }
    void RestoreRememberedVisibility() override { Calls += QStringLiteral("restore;"); }
    bool HasApplicationObject() override { return true; }
    QString ApplicationTitle() override { return QStringLiteral("Quorvanta"); }

    int Boxes = 0;
    int Dialogs = 0;
    int LastTimeOut = 0;
    // Starts as true, so a test that expects false passes only if a dialog was really shown with
    // the switch off.
    bool NoDialogsWhileAsked = true;
    QString LastText, LastCaption, Calls;
};

struct TLoopVolume {
    QString Image, Device, MountPoint;
    bool Mounted = false;
    QString Why;
};

}  // namespace

TEST(FindVolumeByLabel, PathsWithoutALabelStay) {
    // Three of these contain a colon and must still not be taken for a label, whose form in the
    // other tests is QVNONE:/x.
    for (const QString& p : {QStringLiteral("C:\\data"), QStringLiteral("/plain/path"), QStringLiteral("ftp://h/x"),
                             QStringLiteral("a:b")}) {
        QString path = p;
        FindVolumeByLabel(path, false, false);
        EXPECT_EQ(path, p);
    }
}

TEST(FindVolumeByLabel, AMissingLabelRaisesAndIsAskedForOnce) {
    const bool gui = IsGuiThread;
    IsGuiThread = true;
    const bool remember = RememberMissingVolume;
    RememberMissingVolume = true;
    // A QVNONE left here by an earlier test would count as already asked for, and the first pass
    // would show no box.
    LastMissingVolume.clear();
    CountingHosts hosts;
    // Both passes must raise the exception, but only the first may ask: the label is remembered
    // after the refusal.
    for (int i = 0; i < 2; ++i) {
        QString path = QStringLiteral("QVNONE:/x");
        try {
            FindVolumeByLabel(path, true, false);
            ADD_FAILURE() << "no exception";
        } catch (const EVolumeNotFound& e) {
            // The two blanks before the label belong to the message.
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Could not find a volume named  QVNONE"));
        }
    }
    EXPECT_EQ(hosts.Boxes, 1);
    EXPECT_EQ(hosts.LastText, QStringLiteral("Please insert the volume named\r\nQVNONE"));
    EXPECT_EQ(hosts.LastCaption, QStringLiteral("Quorvanta"));
    EXPECT_EQ(hosts.Calls, QStringLiteral("remember;visible(0);restore;"));
    EXPECT_EQ(LastMissingVolume, QStringLiteral("QVNONE"));
    RememberMissingVolume = remember;
    IsGuiThread = gui;
}

TEST(FindVolumeByLabel, AskedFromAThreadTheQuestionCountsDown) {
    const bool gui = IsGuiThread, inThread = AskForVolumeInThread, remember = RememberMissingVolume,
               noDialogs = NoDialogs;
    IsGuiThread = true;
    AskForVolumeInThread = true;
    RememberMissingVolume = false;
    // Dialogs are switched off on purpose. The lookup has to lift that for its own question and
    // set it again afterwards, which the two NoDialogs checks below confirm.
    NoDialogs = true;
    CountingHosts hosts;
    QString path = QStringLiteral("QVNONE:/x");
    // With the last argument true and AskForVolumeInThread set, the question goes to
    // DecisionDialog with a time limit of 60 instead of to MessageBox.
    EXPECT_THROW(FindVolumeByLabel(path, true, true), EVolumeNotFound);
    EXPECT_EQ(hosts.Dialogs, 1);
    EXPECT_EQ(hosts.Boxes, 0);
    EXPECT_EQ(hosts.LastTimeOut, 60);
    EXPECT_FALSE(hosts.NoDialogsWhileAsked);
    EXPECT_TRUE(NoDialogs);
    EXPECT_EQ(hosts.LastText,
              QStringLiteral("Please insert the volume named\r\nQVNONE\r\n\r\nWould you like to continue?"));
    IsGuiThread = gui;
    AskForVolumeInThread = inThread;
    RememberMissingVolume = remember;
    NoDialogs = noDialogs;
}

TEST(FindVolumeByLabel, WithoutAnApplicationObjectNobodyIsAsked) {
    LastMissingVolume.clear();
    QString path = QStringLiteral("QVNONE:/x");
    EXPECT_THROW(FindVolumeByLabel(path, true, true), EVolumeNotFound);
    // A failed lookup leaves the caller's path as it was.
    EXPECT_EQ(path, QStringLiteral("QVNONE:/x"));
}

TEST(FindVolumeByLabel, ALabelledLoopVolumeResolvesToItsMountPoint) {
    // Without a file to attach, losetup -f only prints the first free device, so this is a probe
    // that changes nothing.
    if (RunProgram(QStringLiteral("losetup"), {QStringLiteral("-f")}).Code != 0)
        GTEST_SKIP() << "no free loop device here (losetup -f fails)";
    QTemporaryDir dir(QStringLiteral("/tmp/qv-label-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    TLoopVolume v;
    v.Image = dir.filePath(QStringLiteral("volume.img"));
    v.MountPoint = dir.filePath(QStringLiteral("mnt"));
    ASSERT_TRUE(QDir().mkpath(v.MountPoint));
    {
        // The inner block closes the image before mkfs.ext4 opens it. Its size is 16 * 1024 * 1024
        // = 16777216 bytes.
        QFile img(v.Image);
        ASSERT_TRUE(img.open(QIODevice::WriteOnly));
        ASSERT_TRUE(img.resize(16 * 1024 * 1024));
    }
    ASSERT_EQ(RunProgram(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-L"),
                                                       QStringLiteral("QVLABEL"), v.Image})
                  .Code,
              0);
    const TRunResult attach = RunProgram(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), v.Image});
    if (attach.Code != 0) GTEST_SKIP() << "loop devices cannot be attached here: " << attach.Err.toStdString();
    // With --show, losetup prints the device it chose followed by a line break, which has to go
    // before the name is used as an argument.
    v.Device = attach.Out.trimmed();
    const TRunResult mount = RunProgram(QStringLiteral("mount"), {v.Device, v.MountPoint});
    if (mount.Code != 0) {
        // GTEST_SKIP leaves the test at once, so the device is detached first; otherwise it would
        // stay attached to the image.
        RunProgram(QStringLiteral("losetup"), {QStringLiteral("-d"), v.Device});
        GTEST_SKIP() << "the loop volume cannot be mounted here: " << mount.Err.toStdString();
    }
    QString found = QStringLiteral("QVLABEL:/Data");
    // An exception must not leave the test from here, or the unmount and detach below would not
    // run.
    try {
        FindVolumeByLabel(found, false, false);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    RunProgram(QStringLiteral("umount"), {v.MountPoint});
    RunProgram(QStringLiteral("losetup"), {QStringLiteral("-d"), v.Device});
    // No Data folder was made on the volume, so this checks the rewritten text and not that the
    // path exists.
    EXPECT_EQ(found, v.MountPoint + QStringLiteral("/Data"));
}
