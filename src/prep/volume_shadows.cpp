// Volume shadows of a run: locked files of a source side are read from a frozen snapshot of its
// volume. The shadows are made before the listing (early shadows), before the copy phase (all
// files) or after a first pass that met locked files; from then on ProcessSourcePath maps every
// path of a shadowed volume into its shadow, until FreeVolumeShadows releases them.
//
// A volume is the mount point of a local fixed disk (filesystem/volume_shadow.h); the shadow is the
// root of its snapshot, so a path below the mount point is found at the same place below the
// shadow. A file system mounted below a shadowed volume is not part of its snapshot: paths there
// are read in place.
//
// Failure contract: nothing raises out of the creation; a shadow that cannot be made is logged and
// its side is read in place.
#include "prep/sync_profile_prep.h"

#include "filesystem/volume_shadow.h"
#include "foundation/basics.h"
#include "foundation/name_path_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/zq_thread.h"
#include "platform/file_names.h"
#include "platform/volumes.h"
#include "prep/prep_log_lines.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

// The shadow service reports its waiting through one program-wide hook: one creation at a time.
std::mutex gShadowCreationLock;

constexpr double kSecondsPerDay = 86400.0;
constexpr int64_t kGiveUpSeconds = 600;

// Writes Text into the thread's run log as it is (its line ends included).
void logText(const QString& Text, bool LineEnd) {
    if (!PrepLogOpen()) return;
    const QByteArray bytes = fsname::DisplayUtf8(Text);
    if (LineEnd)
        ThreadRunLogFile->Writeln(QByteArrayView(bytes));
    else
        ThreadRunLogFile->Write(QByteArrayView(bytes));
}

// Path lies within the folder Volume (or is it): Rest := the part after it, without a leading
// separator. Volume may be "/" or end in a separator.
bool withinFolder(const QString& Path, const QString& Volume, QString& Rest) {
    QString base = Volume;
    while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
    if (base == QStringLiteral("/")) {
        if (!Path.startsWith(u'/')) return false;
        Rest = Path.mid(1);
        return true;
    }
    if (!Path.startsWith(base)) return false;
    if (Path.size() == base.size()) {
        Rest.clear();
        return true;
    }
    if (Path.at(base.size()) != u'/') return false;
    Rest = Path.mid(base.size() + 1);
    return true;
}

// The mount points that lie strictly below Volume now.
QStringList mountsBelow(const QString& Volume) {
    QStringList below;
    QList<TMountEntry> mounts;
    if (!ReadMountTable(mounts)) return below;
    for (const TMountEntry& m : mounts) {
        QString rest;
        if (withinFolder(m.MountPoint, Volume, rest) && !rest.isEmpty()) below.append(m.MountPoint);
    }
    return below;
}

// Path through the shadow Shadow of Volume, or empty when the path is not on that volume (outside
// it, or below a file system mounted within it).
QString throughShadow(const QString& Path, const QString& Volume, const QString& Shadow, const QStringList& Nested) {
    if (Volume.isEmpty() || Shadow.isEmpty()) return QString();
    QString rest;
    if (!withinFolder(Path, Volume, rest)) return QString();
    for (const QString& mount : Nested) {
        QString below;
        if (withinFolder(Path, mount, below)) return QString();
    }
    return rest.isEmpty() ? NormalizePath(Shadow, u'/') : NormalizePath(Shadow + u'/' + rest, u'/');
}

}  // namespace

void tSyncProfilePrep::CreateVolumeShadows(const TShadowLabel& ProgressLabel, bool DoLeft, bool DoRight,
                                           std::atomic<int>* pbCancel, int32_t PrepStep) {
    if (MoveFilesMode != mmCopy) return;
    // While another creation runs, the GUI thread goes on serving the threads that synchronise
    // with it (a run thread's shadow service makes its pipe client there).
    std::unique_lock creation(gShadowCreationLock, std::try_to_lock);
    while (!creation.owns_lock()) {
        if (pbCancel && pbCancel->load() != 0) return;
        if (IsGuiThread) {
            CheckSynchronizeQueue(0);
            QuestionHost().ProcessMessages();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        creation.try_lock();
    }

    // The hook and the current object belong to this call only, however it ends.
    struct TDuringCreation {
        tSyncProfilePrep& P;
        explicit TDuringCreation(tSyncProfilePrep& Prep, std::atomic<int>* Cancel) : P(Prep) {
            P.ShadowCancelFlag = Cancel;
            P.ShadowCanceled = Cancel && Cancel->load() != 0;
            ShadowProgressHook = [Owner = &Prep] { return Owner->ShadowProgressFunc(); };
        }
        ~TDuringCreation() {
            ShadowProgressHook = nullptr;
            P.CurrentShadowObject = nullptr;
            P.ShadowProgressLabel = nullptr;
            P.ShadowCancelFlag = nullptr;
        }
    } during(*this, pbCancel);

    const auto shadowFor = [&](const QString& Path, bool Right) {
        if (Path.isEmpty() || IsRemotePath(Path) || (Right ? RightIsFTP : LeftisFTP)) return;
        QString volume;
        if (!ShadowVolumeOf(Path, volume) || volume.isEmpty()) return;
        if (volume == SnapshotVol1 || volume == SnapshotVol2) return;

        QString& snapshotVol = Right ? SnapshotVol2 : SnapshotVol1;
        QString& shadow = Right ? Shadow2 : Shadow1;
        tZQVolumeShadowService*& object = Right ? ShadowObject2 : ShadowObject1;
        QStringList& nested = Right ? ShadowNestedMounts2 : ShadowNestedMounts1;
        // A side holds one shadow: one it still holds (of another volume) is released first.
        delete object;
        object = nullptr;
        shadow.clear();
        nested.clear();

        CurrentShadowVolume = volume;
        snapshotVol = volume;
        object = new tZQVolumeShadowService(true);
        CurrentShadowObject = object;
        ShadowProgressLabel = ProgressLabel;
        ShadowPrepStep = PrepStep;
        NotifyPreparatoryStep(PrepStep, TotalSteps, 0, QStringLiteral("Creating Shadow For ") + volume, false, false,
                              true);
        Status(QStringLiteral("Creating Shadow"));

        QString made;
        const bool ok = object->CreateShadowForVolume(volume, made, ProgressLabel, &ShadowCanceled, false,
                                                      SpecifyVSSWriters ? VSSWriters : QString());
        if (ok) {
            shadow = made;
            nested = mountsBelow(volume);
            logText(QStringLiteral("\r\nVolume shadow copying started for ") + volume + QStringLiteral(".\r\n"), false);
        } else {
            logText(QStringLiteral("\r\nCould not use volume shadow copying for ") + volume +
                        QStringLiteral(", error: ") + object->ErrorMessage,
                    true);
            snapshotVol.clear();
            shadow.clear();
            CurrentShadowObject = nullptr;
            delete object;
            object = nullptr;
        }
        CurrentShadowObject = nullptr;
        ShadowProgressLabel = nullptr;
        NotifyPreparatoryStep(PrepStep, TotalSteps, 0, QStringLiteral("Shadow Complete For ") + volume, false, false,
                              true);
    };
    if (DoLeft) shadowFor(ThisLeftPath, false);
    if (DoRight) shadowFor(ThisRightPath, true);
}

bool tSyncProfilePrep::CreateCopyPhaseShadows(bool DoLeft, bool DoRight) {
    std::atomic<int>* abort = EnquireAbortFlag();
    // A run already stopping makes no shadows.
    if (abort && abort->load() != 0) return ShadowObject1 || ShadowObject2;
    if (IsGuiThread) NotifyCopyingCancelCaption(QStringLiteral("Skip"));
    struct TCancelAgain {
        tSyncProfilePrep& P;
        ~TCancelAgain() {
            if (IsGuiThread) P.NotifyCopyingCancelCaption(QStringLiteral("Cancel"));
        }
    } cancelAgain{*this};
    CreateVolumeShadows([this](const QString& Caption) { NotifyFileProgressCaption(Caption); }, DoLeft, DoRight, abort,
                        TotalSteps + 1);
    // The button only skipped the shadows: the run goes on.
    if (IsGuiThread && abort) abort->store(0);
    return ShadowObject1 || ShadowObject2;
}

bool tSyncProfilePrep::ShadowProgressFunc() {
    // The caller's cancel flag reaches the waiting loop of the shadow service.
    if (ShadowCancelFlag && ShadowCancelFlag->load() != 0) ShadowCanceled = true;
    tZQVolumeShadowService* object = CurrentShadowObject;
    if (!object) return false;
    const int64_t n = std::llround((ShadowNow() - object->ShadowStartedAt) * kSecondsPerDay);
    const QString seconds = QString::number(n) + QStringLiteral("s)");
    NotifyPreparatoryStep(ShadowPrepStep, TotalSteps, 0, QStringLiteral("Creating Shadow (") + seconds, false, false,
                          true);
    if (ShadowProgressLabel)
        ShadowProgressLabel(QStringLiteral("Creating Volume Shadow For ") + CurrentShadowVolume + QStringLiteral("  (") +
                            seconds);
    Status(QStringLiteral("Shadow (") + seconds);
    if (IsGuiThread) QuestionHost().ProcessMessages();
    if (n > kGiveUpSeconds) {
        object->TimeoutError = true;
        return true;
    }
    return false;
}

void tSyncProfilePrep::FreeVolumeShadows() {
    // Freeing a shadow object releases its shadow; the paths are read in place from now on.
    tZQVolumeShadowService* first = ShadowObject1;
    tZQVolumeShadowService* second = ShadowObject2;
    ShadowObject1 = nullptr;
    ShadowObject2 = nullptr;
    if (CurrentShadowObject == first || CurrentShadowObject == second) CurrentShadowObject = nullptr;
    SnapshotVol1.clear();
    Shadow1.clear();
    SnapshotVol2.clear();
    Shadow2.clear();
    ShadowNestedMounts1.clear();
    ShadowNestedMounts2.clear();
    delete first;
    delete second;
}

QString tSyncProfilePrep::ProcessSourcePath(const QString& path, bool OK, bool isRight, bool isFolder) const {
    QString result = path;
    if (OK && (!Shadow1.isEmpty() || !Shadow2.isEmpty())) {
        // Where the path leads, without ".." steps that would leave the shadow.
        const QString normal = NormalizePath(path, u'/');
        // The longer volume first: a volume mounted within the other one holds its own paths.
        const bool secondFirst = SnapshotVol2.size() > SnapshotVol1.size();
        const QString first = secondFirst ? throughShadow(normal, SnapshotVol2, Shadow2, ShadowNestedMounts2)
                                          : throughShadow(normal, SnapshotVol1, Shadow1, ShadowNestedMounts1);
        const QString mapped = !first.isEmpty() ? first
                               : secondFirst    ? throughShadow(normal, SnapshotVol1, Shadow1, ShadowNestedMounts1)
                                                : throughShadow(normal, SnapshotVol2, Shadow2, ShadowNestedMounts2);
        if (!mapped.isEmpty()) result = mapped;
    }
    return ProcessDestPath(result, OK, isRight, isFolder);
}

QString tSyncProfilePrep::ProcessDestPath(const QString& path, bool, bool isRight, bool isFolder) const {
    if (isFolder) return path;
    const QString& code = isRight ? RightReplacementCode : LeftReplacementCode;
    if (code.isEmpty()) return path;
    QString result = path;
    ApplyReplacementCode(result, code, false);
    return result;
}
