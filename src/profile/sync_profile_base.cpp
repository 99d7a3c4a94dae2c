/*
 * Gives a profile its starting values, answers questions about its option bits, turns its relative
 * age filter into dates and records trace markers. A marker passed to CP goes to the profile's own
 * text, which LastCheckPointSnapshot reads, and to the calling thread's text; the program-wide
 * text is separate and changes only through SetGlobalCheckPoint. Locks guard the profile and
 * program-wide texts, while the thread's text needs none.
 */
#include "profile/sync_profile_base.h"

#include "profile/checkpoint_snapshot.h"

#include "profile/deletion_log.h"

#include "foundation/checkpoint_log.h"
#include "foundation/folders.h"
#include "foundation/system_info.h"
#include "platform/code_pages.h"

#include <QDateTime>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

// 31 December 2199: the open upper end of a date range.
constexpr TDateTime kBaseOpenEndDate = 109574;

thread_local QByteArray ThreadCheckPoint;

std::mutex GlobalCheckPointLock;
QByteArray GlobalCheckPointText;

bool BaseBit(int32_t flags, int bit) { return (flags >> bit) & 1; }

}  // namespace

// The cut comes after the conversion, so the limit counts bytes of the 8-bit text, not characters
// of s.
QByteArray ToShortString(const QString& s) { return ToAnsi(s).left(255); }

QByteArray CurrentThreadCheckPoint() { return ThreadCheckPoint; }

void SetGlobalCheckPoint(const QByteArray& s) {
    const QByteArray text = s.left(255);
    {
        std::lock_guard guard(GlobalCheckPointLock);
        GlobalCheckPointText = text;
    }
    // Logging waits until the lock is released, so a slow log does not hold up threads that read
    // or set the marker.
    if (DebugCheckpoints) CheckpointA(text);
}

QByteArray GlobalLastCheckPoint() {
    std::lock_guard guard(GlobalCheckPointLock);
    return GlobalCheckPointText;
}

tSyncProfileBase::tSyncProfileBase() {
    LeftFTPSettings.PassiveMode = true;
    RightFTPSettings.PassiveMode = true;
    TimeWindow.Days = 127;
}

tSyncProfileBase::tSyncProfileBase(const QString& AName) : tSyncProfileBase() { Name = AName; }

tSyncProfileBase::~tSyncProfileBase() { tSyncProfileBase::FreeStuff(false); }

void tSyncProfileBase::FreeStuff(bool /*KeepPrelogBuffer*/) {
    // The field is cleared before the selection is destroyed, so nothing can reach a selection
    // that is half gone.
    TSyncSelectionPtr selection = std::move(Selection);
    selection.reset();
    RunAsUser.clear();
    RunAsPassword.clear();
    RunAsDomain.clear();
}

void tSyncProfileBase::FillComputerAndVolumeFields(bool Overwrite) {
    if (Overwrite || OriginalComputerName.trimmed().isEmpty()) OriginalComputerName = ToAnsi(LocalComputerName);
    if (Overwrite || OriginalDriveCVolID == 0) {
        // The system volume: drive C: of a Windows computer is the root file system here.
        QString label;
        GetVolumeNameAndSerial(QStringLiteral("/"), QString(), QString(), QString(), 0, label);
        // The call hands back only the label, which is not used here; the serial is read from
        // LastVolumeSerial, so this must directly follow the call.
        OriginalDriveCVolID = LastVolumeSerial;
    }
}

// Only the copy bits count: a SecurityFlag of 2, compare owner alone, leaves security processing
// off.
bool tSyncProfileBase::ProcessSecurity() const {
    return BaseBit(SecurityFlag, 0) || BaseBit(SecurityFlag, 2) || BaseBit(SecurityFlag, 4);
}

bool tSyncProfileBase::DetectInheritance() const { return false; }

bool tSyncProfileBase::TranslateSIDs() const { return ProcessSecurity() && BaseBit(SecurityFlag2, 1); }

// Unless BiDiOK is set, exactly one direction must be on; both or neither gives false. The copy
// and compare bits need not belong to the same item: 9 (copy owner, compare group) gives true
// here, while the three item predicates below stay false.
bool tSyncProfileBase::CompareSecurity(bool BiDiOK) const {
    return ProcessSecurity() && (BiDiOK || LeftToRight != RightToLeft) &&
           (BaseBit(SecurityFlag, 1) || BaseBit(SecurityFlag, 3) || BaseBit(SecurityFlag, 5));
}

bool tSyncProfileBase::CompareOwner(bool BiDiOK) const {
    return (BiDiOK || LeftToRight != RightToLeft) && BaseBit(SecurityFlag, 0) && BaseBit(SecurityFlag, 1);
}

bool tSyncProfileBase::CompareGroup(bool BiDiOK) const {
    return (BiDiOK || LeftToRight != RightToLeft) && BaseBit(SecurityFlag, 2) && BaseBit(SecurityFlag, 3);
}

bool tSyncProfileBase::ComparePermissions(bool BiDiOK) const {
    return (BiDiOK || LeftToRight != RightToLeft) && BaseBit(SecurityFlag, 4) && BaseBit(SecurityFlag, 5);
}

bool tSyncProfileBase::CopyOwner() const { return BaseBit(SecurityFlag, 0); }
bool tSyncProfileBase::CopyGroup() const { return BaseBit(SecurityFlag, 2); }
bool tSyncProfileBase::CopyPermissions() const { return BaseBit(SecurityFlag, 4); }

// The mask drops the marker bit above the count: 46 shifted right by 2 is 11, and 11 & 7 gives 3.
int tSyncProfileBase::MaxDenyACEs() const { return (SecurityFlag2 >> 2) & 7; }

bool tSyncProfileBase::CopyShares() const { return IsWin2000OrLater && BaseBit(SharesFlag, 1); }
bool tSyncProfileBase::CompareSharePaths() const { return CopyShares() && BaseBit(SharesFlag, 2); }
bool tSyncProfileBase::CompareSharePermissions() const { return CopyShares() && BaseBit(SharesFlag, 3); }
bool tSyncProfileBase::ShareSelectedFoldersOnly() const { return CopyShares() && BaseBit(SharesFlag, 4); }
bool tSyncProfileBase::ShareTranslatePaths() const { return CopyShares() && BaseBit(SharesFlag, 5); }

bool tSyncProfileBase::SpecialSafetyWarningsCouldApply() const {
    if (ExactMirrorDeletes) return UnattendedSpecialWarnings;
    if (UseReferenceList && (SCAction == scaDelete || SCAction == scaDeletePermanently))
        return UnattendedSpecialWarnings;
    return false;
}

// Deletions count only when the files are not moved into a folder; overwriting newer files counts
// regardless of that setting.
bool tSyncProfileBase::IsDangerousProfile(bool ForSchedule) const {
    return (AlwaysUnattended || ForSchedule) &&
           ((ExactMirrorOverwritesNewerFiles && UA_OverwriteNewer) ||
            (ExactMirrorDeletes && UA_DeleteFiles && !DoMoveDeletedFilesIntoFolder));
}

void tSyncProfileBase::DefaultSSHOptions() {
    SSHOpt.CompressionLevel = 9;
    SSHOpt.AutoAdjustCiphers = true;
    SSHOpt.AutoAdjustTransferBlock = true;
    SSHOpt.EncryptionAlgorithms = 0x77FFEFFF;
    SSHOpt.KeyExchangeAlgorithms = 7;
    SSHOpt.PublicKeyAlgorithms = 255;
    SSHOpt.MACAlgorithms = 16383;
    SSHOpt.DownloadBlockSize = 8192;
    SSHOpt.UploadBlockSize = 32768;
    SSHOpt.SFTPBufferSize = 131072;
    SSHOpt.PipelineLength = 32;
}

void tSyncProfileBase::UpdateDateRange() { UpdateDateRangeAt(LocalNow()); }

// FromDaysOld 365000 together with ToDaysOld 0 means that no day range is set, and then HoursOld
// alone decides. Dates count in days, so hours are divided by 24.
void tSyncProfileBase::UpdateDateRangeAt(TDateTime Now) {
    if (FromDaysOld != 365000 || ToDaysOld != 0) {
        if (HoursOld != 0) {
            const double b = std::fabs(HoursOld) / 24;
            if (FromDaysOld == 365000) {
                MinDate = 0;
                MaxDate = Now - ToDaysOld - b;
            } else {
                MinDate = Now - FromDaysOld - b;
                MaxDate = kBaseOpenEndDate;
            }
        } else {
            // With FromDaysOld 7 and ToDaysOld 2 the range runs from Now - 7 to Now - 2; a zero
            // leaves its end open.
            MinDate = FromDaysOld <= 0 ? 0 : Now - FromDaysOld;
            MaxDate = ToDaysOld > 0 ? Now - ToDaysOld : kBaseOpenEndDate;
        }
    } else if (HoursOld > 0) {
        MinDate = 0;
        MaxDate = Now - HoursOld / 24;
    } else if (HoursOld < 0) {
        // HoursOld is negative here, so adding it goes back in time: -6 gives Now - 0.25, the last
        // six hours.
        MinDate = Now + HoursOld / 24;
        MaxDate = kBaseOpenEndDate;
    }
    // With HoursOld 0 and no relative range the absolute dates stay.
}

namespace {
// The locks of the checkpoint texts, shared out among the profiles by their address: a profile's
// own thread writes its text, other threads (the hub's status replies) read it.
std::mutex& CheckPointLockOf(const tSyncProfileBase* Profile) {
    static std::array<std::mutex, 16> locks;
    // The shift drops the low four address bits, which differ little between objects: 0x1230
    // becomes 291 and picks lock 3. Profiles that share a lock merely wait for each other briefly.
    return locks[(reinterpret_cast<uintptr_t>(Profile) >> 4) % locks.size()];
}
}  // namespace

QByteArray LastCheckPointSnapshot(const tSyncProfileBase& Profile) {
    std::lock_guard guard(CheckPointLockOf(&Profile));
    // The copy is made before the guard is released, so the caller's text cannot change under a
    // later CP.
    return Profile.LastCheckPoint;
}

void tSyncProfileBase::CP(const QByteArray& s) {
    const QByteArray text = s.left(255);
    if (DebugCheckpoints) CheckpointA(text);
    // A marker must never disturb the work it marks: a failure to record it is dropped.
    try {
        {
            std::lock_guard guard(CheckPointLockOf(this));
            LastCheckPoint = text;
        }
        ThreadCheckPoint = text;
    } catch (...) {
    }
}

void tSyncProfileBase::CPS(const QString& s) { CP(ToShortString(s)); }
void tSyncProfileBase::CPW(const QString& s) { CP(ToShortString(s)); }
void tSyncProfileBase::DebugPointS(const QString& s) { CP(ToShortString(s)); }
void tSyncProfileBase::DebugPointW(const QString& s) { CP(ToShortString(s)); }

// The leading :: is needed: the plain name would find this member first and call itself without
// end.
void tSyncProfileBase::LogDeletion(const QString& txt) { ::LogDeletion(txt); }

void tSyncProfileBase::LogLn(const QByteArray& s) { ::LogLn(*this, s); }
