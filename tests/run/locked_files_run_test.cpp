// Whole runs with volume shadows, the fake shadow helper and a source file that is locked: read
// again from a shadow in a second pass, read from a shadow made before the copy phase or before the
// listing, or left with its error when no shadow is made.
#include "copy_phase_test_support.h"

#include "filesystem/volume_shadow_test_support.h"
#include "foundation/temp_folder_fallback.h"
#include "filesystem/zip_component.h"
#include "platform/file_api.h"

#include <QDirIterator>

#include <cerrno>

namespace {

// Only the left folder stands for a local fixed disk: the volume is that folder itself.
QString gShadowedVolume;
bool OnlyTheLeftFolder(const QString& Path, QString& Volume) {
    if (Path != gShadowedVolume && !Path.startsWith(gShadowedVolume + u'/')) return false;
    Volume = gShadowedVolume;
    return true;
}

class TShadowedRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TShadowedRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("S")) {}
    int Passes = 0;
    QStringList* NotifyStartPass() override {
        ++Passes;
        return nullptr;
    }
    tSyncProfileRun* CreateNewProfile() override { return new TShadowedRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

class LockedFilesRun : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        QDir().mkpath(dir_.filePath(QStringLiteral("tmp")));
        SetTempFolderOverride(dir_.filePath(QStringLiteral("tmp")));
        gShadowedVolume = left;
        SetShadowDriveTest(OnlyTheLeftFolder);
    }
    void TearDown() override {
        fileapi::ClearTestSeam();
        SetShadowDriveTest(nullptr);
        SetVSSHelperPath(QString());
        SetTempFolderOverride(QString());
        CopyPhaseFixture::TearDown();
    }
    // Runs a one-way profile unattended; the text of its log.
    QString runProfile(TShadowedRun& p) {
        configureOneWayProfile(p);
        for (const QString& f : logFiles()) QFile::remove(logs() + u'/' + f);
        p.Run(true, false, false, true, 1);
        QString text;
        for (const QString& f : logFiles()) text += QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
        return text;
    }
    int helperRuns() const { return int(QDir(dir_.path()).entryList({QStringLiteral("seen-*")}, QDir::Files).size()); }
    int shadowsHeld() const {
        return int(QDir(dir_.filePath(QStringLiteral("tmp"))).entryList({QStringLiteral("quorvanta-vss-*")}, QDir::Dirs).size());
    }
};

TEST_F(LockedFilesRun, LockedSourceFilesAreReadFromShadows) {
    struct {
        const char* name;
        tVolumeShadowModes mode;
        const char* helper;
        int passes, helperRuns;
        QByteArray locked, free;  // what the right side holds afterwards ("" nothing)
        bool started, couldNot;
    } cases[] = {
        // The first main pass meets the lock; the second reads the file from the shadow.
        {"locked files", vsLocked, "path", 2, 1, "snap", "free", true, false},
        // Every source file is read from the shadow made before the copy phase.
        {"all files", vsAll, "path", 1, 1, "snap", "FREE", true, false},
        // The shadow is made before the listing: both listing and copying read it.
        {"early", vsEarly, "path", 1, 1, "snap", "FREE", true, false},
        {"no shadows", vsNone, "path", 1, 0, "", "free", false, false},
        // The helper fails: logged, and the run goes on without the shadow.
        {"failing helper", vsLocked, "nofile", 1, 2, "", "free", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(right).removeRecursively();
        QDir().mkpath(right);
        for (const QString& f : QDir(dir_.path()).entryList({QStringLiteral("seen-*")}, QDir::Files))
            QFile::remove(dir_.filePath(f));
        file("left/sub/locked.txt", "live", 1500000000);
        file("left/free.txt", "free", 1500000000);
        // The snapshot of the left folder: the same sizes and times, other contents.
        file("shadow/sub/locked.txt", "snap", 1500000000);
        file("shadow/free.txt", "FREE", 1500000000);
        setTime(dir_.filePath(QStringLiteral("shadow/sub")), 1500000000);
        setTime(left + QStringLiteral("/sub"), 1500000000);
        WriteFakeShadowHelper(dir_.path(), c.helper);
        fileapi::ClearTestSeam();
        fileapi::TSeamRule lock;
        lock.Op = fileapi::TSeamOp::Open;
        lock.PathPart = QStringLiteral("/left/sub/locked.txt");
        lock.Errno = EBUSY;
        lock.Times = -1;
        fileapi::AddTestSeamRule(lock);

        TShadowedRun p;
        p.VolumeShadowMode = c.mode;
        const QString log = runProfile(p);
        EXPECT_EQ(p.Passes, c.passes) << log.toStdString();
        EXPECT_EQ(helperRuns(), c.helperRuns);
        const QString copied = right + QStringLiteral("/sub/locked.txt");
        if (c.locked.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(copied)) << log.toStdString();
        else
            EXPECT_EQ(ReadTestFile(copied), c.locked) << log.toStdString();
        EXPECT_EQ(ReadTestFile(right + QStringLiteral("/free.txt")), c.free);
        EXPECT_EQ(log.contains(QStringLiteral("\r\nVolume shadow copying started for ") + left + QStringLiteral(".\r\n")),
                  c.started)
            << log.toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("\r\nCould not use volume shadow copying for ") + left +
                               QStringLiteral(", error: Helper stopped (")),
                  c.couldNot)
            << log.toStdString();
        if (c.locked.isEmpty()) {
            EXPECT_TRUE(log.contains(QStringLiteral("locked.txt"))) << log.toStdString();
        }
        // The live file is untouched, and no shadow is held after the run.
        EXPECT_EQ(ReadTestFile(left + QStringLiteral("/sub/locked.txt")), QByteArray("live"));
        EXPECT_EQ(shadowsHeld(), 0);
        ++n;
    }
    EXPECT_EQ(n, 5);
}

// A package profile: the files packed in the first pass go to the destination in a package that
// is closed and complete while the locked file waits, even when no shadow can be made for it.
TEST_F(LockedFilesRun, APackageOfTheFirstPassIsClosedCompleteWhileALockedFileWaits) {
    file("left/sub/locked.txt", "live", 1500000000);
    file("left/free.txt", "free", 1500000000);
    file("left/sub/other.txt", "other", 1500000000);
    WriteFakeShadowHelper(dir_.path(), "nofile");
    fileapi::TSeamRule lock;
    lock.Op = fileapi::TSeamOp::Open;
    lock.PathPart = QStringLiteral("/left/sub/locked.txt");
    lock.Errno = EBUSY;
    lock.Times = -1;
    fileapi::AddTestSeamRule(lock);

    TShadowedRun p;
    p.VolumeShadowMode = vsLocked;
    p.UseZIPPackages = true;
    const QString log = runProfile(p);

    QStringList packages;
    for (QDirIterator it(right, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        packages << it.next();
    ASSERT_EQ(packages.size(), 1) << log.toStdString();
    TZipComponent zip;
    ASSERT_TRUE(zip.Open(packages.first(), false)) << packages.first().toStdString();
    QStringList names;
    for (int i = 0; i < zip.Count(); ++i) {
        TZipItemInfo info;
        ASSERT_TRUE(zip.Item(i, info));
        if (info.IsFolder) continue;
        names << info.Name;
        QByteArray data;
        ASSERT_TRUE(zip.ReadItem(i, [&](const char* d, int64_t n) {
            data.append(d, qsizetype(n));
            return true;
        })) << info.Name.toStdString();
        EXPECT_EQ(data, info.Name.endsWith(QLatin1String("free.txt")) ? QByteArray("free") : QByteArray("other"));
    }
    zip.Discard();
    names.sort();
    ASSERT_EQ(names.size(), 2) << names.join(u',').toStdString() << "\n" << log.toStdString();
    EXPECT_TRUE(names[0].endsWith(QLatin1String("free.txt"))) << names[0].toStdString();
    EXPECT_TRUE(names[1].endsWith(QLatin1String("sub/other.txt"))) << names[1].toStdString();
    // The locked file is reported, and no working file of the package is left behind.
    EXPECT_TRUE(log.contains(QStringLiteral("locked.txt"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Error zipping"))) << log.toStdString();
    EXPECT_EQ(shadowsHeld(), 0);
}

}  // namespace
