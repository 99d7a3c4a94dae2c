// The real helper on a btrfs (and an ext4) image mounted through a loop device. Needs root, loop
// devices and the file-system tools; without them the tests are skipped and say why.
#include "filesystem/volume_shadow.h"

#include "volume_shadow_test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <csignal>

namespace {

// Returns the program's exit code, or -1 when it did not start, crashed or took longer than 60
// seconds. The output is trimmed because the name printed by losetup ends in a line break that
// would spoil the later commands.
int Run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) return -1;
    if (out) *out = p.readAllStandardOutput().trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A file-system image of one type mounted on a folder for the life of the object.
class LoopMount {
public:
    // Goes step by step and leaves at the first failure with the reason set. Each member is filled
    // as soon as its step has succeeded, so the destructor undoes just what was reached.
    LoopMount(const QString& folder, const QString& type) {
        if (::geteuid() != 0) {
            reason = "needs root";
            return;
        }
        // With folders given, findExecutable searches only these and not PATH.
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.") + type, {"/usr/sbin", "/sbin"});
        if (mkfs.isEmpty()) {
            reason = "mkfs." + type.toStdString() + " is not installed (scripts/setup --tests)";
            return;
        }
        image_ = folder + QStringLiteral("/volume.img");
        mountPoint = folder + QStringLiteral("/mnt");
        QDir().mkpath(mountPoint);
        QFile f(image_);
        // resize() sets the length of the image, 128 MiB, without writing that much data.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(128LL * 1024 * 1024)) {
            reason = "cannot make the image file";
            return;
        }
        f.close();
        if (Run(mkfs, {QStringLiteral("-q"), image_}) != 0) {
            reason = "mkfs." + type.toStdString() + " failed";
            return;
        }
        QByteArray device;
        // -f takes the first free loop device and --show prints its name, the only way to learn
        // which one was taken.
        if (Run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image_}, &device) != 0 ||
            device.isEmpty()) {
            reason = "no loop device available (losetup -f failed; modprobe loop may help)";
            return;
        }
        // Stored before the mount is tried, so that the device is detached even if mounting fails.
        device_ = QString::fromLocal8Bit(device);
        if (Run(QStringLiteral("mount"), {device_, mountPoint}) != 0) {
            reason = "cannot mount " + device_.toStdString();
            return;
        }
        mounted_ = true;
    }
    ~LoopMount() {
        // Unmounting comes first, since a mounted device is still in use and would not be
        // released.
        if (mounted_) Run(QStringLiteral("umount"), {mountPoint});
        if (!device_.isEmpty()) Run(QStringLiteral("losetup"), {QStringLiteral("-d"), device_});
    }
    bool Ready() const { return mounted_; }
    std::string reason;
    QString mountPoint;

private:
    QString image_;
    QString device_;
    bool mounted_ = false;
};

class RealHelperTest : public ShadowTest {
protected:
    void SetUp() override {
        ShadowTest::SetUp();
        // Follows the base setup so that a drive test or clock set there does not remain: these
        // tests need the real ones.
        SetShadowDriveTest(nullptr);
        SetShadowClock(nullptr);
        SetVSSHelperPath(QStringLiteral(QUORVANTA_VSS_HELPER));
    }
};

TEST_F(RealHelperTest, Btrfs_ShadowKeepsTheOldContentUntilClosed) {
    // Declared before the service, hence destroyed after it: the volume must stay mounted until
    // the service is gone.
    LoopMount volume(dir.path(), QStringLiteral("btrfs"));
    if (!volume.Ready()) GTEST_SKIP() << "real shadow-copy helper not tested: " << volume.reason;
    QDir().mkpath(volume.mountPoint + QStringLiteral("/data"));
    const QString live = volume.mountPoint + QStringLiteral("/data/file.txt");
    WriteTestFile(live, "hello");

    tZQVolumeShadowService svc;
    QString shadow;
    // A path to a file is enough; the shadow covers the whole volume, and the file is found in it
    // under its path from the mount point.
    ASSERT_TRUE(svc.CreateShadowForVolume(live, shadow, nullptr, nullptr, false, QString())) << svc.ErrorMessage.toStdString();
    ASSERT_TRUE(shadow.startsWith(volume.mountPoint + u'/'));
    WriteTestFile(live, "changed");
    EXPECT_EQ(ReadTestFile(shadow + QStringLiteral("/data/file.txt")), QByteArray("hello"));
    EXPECT_EQ(ReadTestFile(live), QByteArray("changed"));
    // Read-only: the shadow cannot be written.
    QFile write(shadow + QStringLiteral("/data/file.txt"));
    // The test runs as root, whom permission bits would not stop, so the refusal comes from the
    // snapshot itself.
    EXPECT_FALSE(write.open(QIODevice::WriteOnly));

    // The shadow's name ends in a hyphen and the helper's process id. Text that is no number gives
    // 0, which the check below must catch: kill() with 0 would address the test's own process
    // group.
    const pid_t helper = pid_t(shadow.mid(shadow.lastIndexOf(u'-') + 1).toInt());
    ASSERT_GT(helper, 0);
    svc.CloseShadow(nullptr);
    bool gone = false;
    bool ended = false;
    // The helper cleans up in its own time after the close, so both conditions are polled every
    // 100 ms for up to 30 seconds.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !(gone && ended) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = !QFileInfo::exists(shadow);
        // Signal 0 delivers nothing and only asks whether the process exists.
        ended = ::kill(helper, 0) != 0;
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(ended);
}

TEST_F(RealHelperTest, Ext4_EveryWayFailsWithTheHelpersReason) {
    LoopMount volume(dir.path(), QStringLiteral("ext4"));
    if (!volume.Ready()) GTEST_SKIP() << "real shadow-copy helper not tested: " << volume.reason;
    tZQVolumeShadowService svc;
    QString shadow;
    EXPECT_FALSE(svc.CreateShadowForVolume(volume.mountPoint, shadow, nullptr, nullptr, false, QString()));
    const QString reason = QStringLiteral("Snapshots are only supported on btrfs volumes (") + volume.mountPoint +
                           QStringLiteral(" is ext4)");
    // The helper's own text reaches the caller unchanged; only the log lines add the method.
    EXPECT_EQ(svc.ErrorMessage, reason);
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Error: ") + reason +
                                     QStringLiteral(" (method: External with default writers)")));
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Error: ") + reason +
                                     QStringLiteral(" (method: External with standard writers)")));
    // The last digit stands for the way with default writers and the one before it for the way
    // with standard writers. Both failed, and the leading 0 says that there is no favourite.
    EXPECT_EQ(Get("VSSFlags"), QStringLiteral("00011"));
}

}  // namespace
