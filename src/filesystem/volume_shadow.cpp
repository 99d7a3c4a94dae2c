/*
 * Finds the volume a path lies on and tries the ways of starting the snapshot helper until one
 * works, remembering the outcome for the next run. CreateShadowForVolume turns the path into a
 * mount point, takes the order from WayOrder and hands each way to RunVssHelper. Success and
 * failure change FavoriteWay and FailedWays, which WriteFlags stores as five characters and the
 * constructor reads back. CloseShadow must delete the keep-alive file before the private folder,
 * because the folder is left alone while that file is still named. The drive test and the clock
 * can be replaced, so reach them through ShadowVolumeOf and ShadowNow.
 */
#include "filesystem/volume_shadow.h"

#include "foundation/basics.h"
#include "foundation/date_format.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/zq_thread.h"
#include "platform/pipe_client.h"
#include "platform/volumes.h"
#include "platform/file_names.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sysmacros.h>

std::function<bool()> ShadowProgressHook;

namespace {

const QString kMain = QStringLiteral("Main");
const QString kFlagsKey = QStringLiteral("VSSFlags");
const QString kShadowListWriters = QStringLiteral("LISTWRITERS");
// Thirty seconds as a fraction of a day, the unit in which two TDateTime values differ.
constexpr double kCancelGraceDays = 30.0 / 86400.0;
// Block-device majors of optical drives (SCSI CD-ROM and the old IDE and proprietary ones).
constexpr unsigned kOpticalMajors[] = {11, 15, 16, 17, 18, 20, 23, 24, 25, 26, 29, 32};

TShadowDriveTest gDriveTest = nullptr;
TShadowClock gClock = nullptr;

// The flag characters 2 to 5 in their stored order.
constexpr tVSSWays kFlagOrder[] = {vwExternalWithSelectedWriters, vwInternal, vwExternal, vwExternalNoWriter};

// A set holds one bit per way: 0x14 has bits 2 and 4, so it contains vwExternalNoWriter and
// vwExternal.
bool inSet(tVSSWaysSet set, tVSSWays way) { return (set >> way) & 1u; }
void addTo(tVSSWaysSet& set, tVSSWays way) { set = tVSSWaysSet(set | (1u << way)); }

// One failed write closes the log for good: RunLogOpen turns false and later calls return at the
// first line.
void shadowRunLogLine(const QString& line) {
    if (!ThreadRunLogFile || !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    if (IOResult() != 0) RunLogOpen = false;
}

// An unreadable file gives an empty text, which IsLocalFixedDisk takes as the cue to ask the
// folder above.
QString readSysText(const QByteArray& path) {
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(f.readAll()).trimmed();
}

}  // namespace

QString VSSWayName(tVSSWays Way) {
    switch (Way) {
    case vwExternalWithSelectedWriters: return QStringLiteral("External with selected writers");
    case vwExternalNoWriter: return QStringLiteral("External with default writers");
    case vwInternal: return QStringLiteral("Internal");
    case vwExternal: return QStringLiteral("External with standard writers");
    default: return QStringLiteral("Unknown");
    }
}

bool IsLocalFixedDisk(const QString& Path, QString& Volume) {
    TMountEntry mount;
    if (!FindMountOfPath(Path, mount)) return false;
    // A volume of its own needs a block device behind it; tmpfs, network and fuse mounts have none.
    struct stat info {};
    if (!mount.Source.startsWith(u'/') || ::stat(fsname::Encode(mount.Source).constData(), &info) != 0 ||
        !S_ISBLK(info.st_mode))
        return false;
    const unsigned major = ::major(info.st_rdev);
    for (unsigned optical : kOpticalMajors)
        if (major == optical) return false;
    // A partition tells nothing itself; its disk (the folder above) says whether it is removable.
    const QByteArray sys = "/sys/dev/block/" + QByteArray::number(major) + ':' +
                           QByteArray::number(::minor(info.st_rdev));
    // When neither file can be read the text stays empty and the device counts as fixed; only a
    // clear 1 rules it out.
    QString removable = readSysText(sys + "/removable");
    if (removable.isEmpty()) removable = readSysText(sys + "/../removable");
    if (removable == u'1') return false;
    Volume = mount.MountPoint;
    return true;
}

void SetShadowDriveTest(TShadowDriveTest Test) { gDriveTest = Test; }
bool ShadowVolumeOf(const QString& Path, QString& Volume) {
    return gDriveTest ? gDriveTest(Path, Volume) : IsLocalFixedDisk(Path, Volume);
}
void SetShadowClock(TShadowClock Clock) { gClock = Clock; }
TDateTime ShadowNow() { return gClock ? gClock() : LocalNow(); }

// An empty or non-numeric setting gives 10; a number is clamped, so 0 becomes 1 and 5000 becomes
// 3600.
int VSSTimeoutMinutes() {
    bool ok = false;
    const int value = ReadSetting(QStringLiteral("VSSTimeoutMinutes"), kMain).trimmed().toInt(&ok);
    if (!ok) return 10;
    return value < 1 ? 1 : (value > 3600 ? 3600 : value);
}

// Reads the text FlagsText writes: the favourite's digit, then one 0 or 1 per way in kFlagOrder.
// "20010" means favourite vwExternalNoWriter and a failed vwExternal. Any other length leaves the
// defaults, and a first character that is no digit from 0 to 4 leaves the favourite unknown.
tZQVolumeShadowService::tZQVolumeShadowService(bool AnisQuorvanta) : IsQuorvanta(AnisQuorvanta) {
    const QString flags = ReadSetting(kFlagsKey, kMain);
    if (flags.size() != 5) return;
    const int favourite = flags.at(0).digitValue();
    if (favourite >= 0 && favourite <= 4) FavoriteWay = tVSSWays(favourite);
    for (int i = 0; i < 4; ++i)
        if (flags.at(i + 1) == u'1') addTo(FailedWays, kFlagOrder[i]);
}

tZQVolumeShadowService::~tZQVolumeShadowService() {
    CloseShadow(nullptr);
    if (PC) FreePipeClient();
}

QString tZQVolumeShadowService::FlagsText() const {
    QString text = QString::number(int(FavoriteWay));
    for (tVSSWays way : kFlagOrder) text += inSet(FailedWays, way) ? u'1' : u'0';
    return text;
}

void tZQVolumeShadowService::WriteFlags() { WriteSetting(kFlagsKey, FlagsText(), kMain); }

QList<tVSSWays> tZQVolumeShadowService::WayOrder(const QString& WritersList, bool NeedToElevate) {
    // This platform has no shadow copies inside the process, so the internal way is never one.
    tVSSWaysSet candidates = 0;
    addTo(candidates, vwExternalNoWriter);
    addTo(candidates, vwExternal);
    if (!WritersList.trimmed().isEmpty()) addTo(candidates, vwExternalWithSelectedWriters);
    // Only the candidates' own bits count here. Once each of them has failed, the marks say
    // nothing about which to prefer, so the history is dropped.
    if ((candidates & FailedWays) == candidates) {
        FailedWays = 0;
        FavoriteWay = vwUnknown;
    }
    QList<tVSSWays> order;
    // Filters out non-candidates and duplicates, so the loops below can run over 1 to 4 blindly.
    auto add = [&](tVSSWays way) {
        if (inSet(candidates, way) && !order.contains(way)) order.append(way);
    };
    if (FavoriteWay != vwUnknown && !inSet(FailedWays, FavoriteWay)) add(FavoriteWay);
    if (!inSet(FailedWays, vwExternal) && NeedToElevate) add(vwExternal);
    for (int w = 1; w <= 4; ++w)
        if (!inSet(FailedWays, tVSSWays(w))) add(tVSSWays(w));
    // Failed ways are still tried, but last. With no writers, favourite 2 and way 4 failed, the
    // order is 2, 4; with no history and NeedToElevate it is 4, 2.
    for (int w = 1; w <= 4; ++w)
        if (inSet(FailedWays, tVSSWays(w))) add(tVSSWays(w));
    return order;
}

bool tZQVolumeShadowService::CreateShadowForVolume(const QString& TheVolume, QString& TheShadow,
                                                   const std::function<void(const QString&)>& StatusLabel,
                                                   const std::atomic<bool>* pbCancel, bool NeedToElevate,
                                                   const QString& WritersList) {
    TimeoutError = false;
    // Listing the writers concerns no volume, so it skips the drive test and leaves the history
    // untouched.
    if (TheVolume == kShadowListWriters)
        return RunVssHelper(vwUnknown, kShadowListWriters, TheShadow, StatusLabel, pbCancel, NeedToElevate, WritersList);

    QString volume;
    if (!ShadowVolumeOf(TheVolume, volume)) {
        ErrorMessage = QStringLiteral("Volume Shadowing is only supported for local hard drives");
        return false;
    }
    const QList<tVSSWays> order = WayOrder(WritersList, NeedToElevate);
    for (tVSSWays way : order) {
        const TDateTime started = ShadowNow();
        shadowRunLogLine(QString());
        shadowRunLogLine(DateTimeToStr(ShadowNow()) + QStringLiteral(" Starting volume snapshot for ") + volume +
                   QStringLiteral(" (method: ") + VSSWayName(way) + u')');
        if (RunVssHelper(way, volume, TheShadow, StatusLabel, pbCancel, NeedToElevate, WritersList)) {
            FavoriteWay = way;
            // A way that works again clears the marks of the others too, giving them a fresh
            // chance.
            if (inSet(FailedWays, way)) FailedWays = 0;
            WriteFlags();
            return true;
        }
        const bool canceled = pbCancel && pbCancel->load();
        // A cancel within the grace time says nothing against the way. A later cancel, a time-out
        // or a plain failure marks it.
        if (!(canceled && ShadowNow() - started <= kCancelGraceDays)) addTo(FailedWays, way);
        // Given up (cancelled, or waited past the limit): no other way is tried.
        if (canceled || TimeoutError) break;
    }
    // Written after failure as well, so that new marks and a reset made by WayOrder survive the
    // run.
    WriteFlags();
    return false;
}

bool tZQVolumeShadowService::CloseShadow(const std::atomic<bool>* /*pbCancel*/) {
    TimeoutError = false;
    ShadowStartedAt = ShadowNow();
    DeleteKeepAlive();
    RemovePrivateFolder();
    MyProcessHandle = 0;
    UsingExternal = false;
    return true;
}

void tZQVolumeShadowService::DeleteKeepAlive() {
    if (KeepAliveFile.isEmpty()) return;
    const QByteArray name = fsname::Encode(KeepAliveFile);
    // Linux answers EISDIR when unlink meets a folder, which rmdir can remove if it is empty. The
    // name is forgotten whatever the result.
    if (::unlink(name.constData()) != 0 && errno == EISDIR) ::rmdir(name.constData());
    KeepAliveFile.clear();
}

void tZQVolumeShadowService::RemovePrivateFolder() {
    // rmdir removes only an empty folder, so the keep-alive file has to be gone first.
    if (PrivateFolder.isEmpty() || !KeepAliveFile.isEmpty()) return;
    ::rmdir(fsname::Encode(PrivateFolder).constData());
    PrivateFolder.clear();
}

void tZQVolumeShadowService::PumpMessages() {
    // Replies of the helper service reach the GUI thread through the synchronisation queue.
    if (!IsGuiThread) return;
    CheckSynchronizeQueue(0);
    QuestionHost().ProcessMessages();
}
