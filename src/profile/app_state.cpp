/*
 * Keeps the program-wide settings in one object, which AppState() creates on its first call and
 * hands out by reference. Texts and lists are read and written under FLock, and the getters return
 * copies, so a caller can go on using a value while another thread replaces it. Flags and numbers
 * are set without that lock. Reset brings the settings it covers back to their start values, and a
 * hook installed at program start lets the buffered copy ask this object whether to hide its
 * progress.
 */
#include "profile/app_state.h"

#include "foundation/question_host.h"

#include "filesystem/buffered_copy.h"

#include <algorithm>

namespace {

// The buffered copy hides its progress while the run is invisible or runs in thread-run mode.
const bool kCopyProgressHook = [] {
    // The constant exists so that the assignment runs during program start. The flags are read
    // each time the hook is called, so a later change of either one takes effect.
    CopyProgressHidden = [] { return AppState().RunIsInvisible || AppState().ThreadRunMode; };
    return true;
}();

}  // namespace

QString TAppState::GlobalExcludeMasks() const {
    std::lock_guard guard(FLock);
    return FGlobalExcludeMasks;
}

void TAppState::SetGlobalExcludeMasks(const QString& masks) {
    std::lock_guard guard(FLock);
    FGlobalExcludeMasks = masks;
}

QString TAppState::NotToZipMasks() const {
    std::lock_guard guard(FLock);
    return FNotToZipMasks;
}

void TAppState::SetNotToZipMasks(const QString& masks) {
    std::lock_guard guard(FLock);
    FNotToZipMasks = masks;
}

QString TAppState::ForPartialMasks() const {
    std::lock_guard guard(FLock);
    return FForPartialMasks;
}

void TAppState::SetForPartialMasks(const QString& masks) {
    std::lock_guard guard(FLock);
    FForPartialMasks = masks;
}

QString TAppState::NotForPartialMasks() const {
    std::lock_guard guard(FLock);
    return FNotForPartialMasks;
}

void TAppState::SetNotForPartialMasks(const QString& masks) {
    std::lock_guard guard(FLock);
    FNotForPartialMasks = masks;
}

QString TAppState::ProductNameText() const {
    std::lock_guard guard(FLock);
    return FProductNameText;
}

void TAppState::SetProductNameText(const QString& name) {
    std::lock_guard guard(FLock);
    FProductNameText = name;
}

QString TAppState::RsyncExePath() const {
    std::lock_guard guard(FLock);
    return FRsyncExePath;
}

void TAppState::SetRsyncExePath(const QString& Path) {
    std::lock_guard guard(FLock);
    // An empty path selects the default, so after this call the getter never returns an empty one;
    // Reset restores the same default.
    FRsyncExePath = Path.isEmpty() ? QStringLiteral("/usr/bin/rsync") : Path;
}

QString TAppState::ShutdownProfileName() const {
    std::lock_guard guard(FLock);
    return FShutdownProfileName;
}

void TAppState::SetShutdownProfileName(const QString& Name) {
    std::lock_guard guard(FLock);
    FShutdownProfileName = Name;
}

void TAppState::SetMemSizeMB(int32_t Megabytes) {
    // Calculated in 64 bits, since the product can exceed an int32_t. A request for 10, or a
    // negative one, is raised to 50 and gives 52428800 bytes; 2048 would give 2147483648 and is
    // cut to 2147483647.
    const int64_t bytes = std::max<int64_t>(Megabytes, 50) * 1024 * 1024;
    MemSize = int32_t(std::min<int64_t>(bytes, INT32_MAX));
}

QString TAppState::LeftPathOverride() const {
    std::lock_guard guard(FLock);
    return FLeftPathOverride;
}

QString TAppState::RightPathOverride() const {
    std::lock_guard guard(FLock);
    return FRightPathOverride;
}

// Both sides change under one lock. An empty text means that the side has no override, which is
// how MakeTraversers tests it before storing typed credentials.
void TAppState::SetPathOverrides(const QString& Left, const QString& Right) {
    std::lock_guard guard(FLock);
    FLeftPathOverride = Left;
    FRightPathOverride = Right;
}

QStringList TAppState::RemoveFromFileNames() const {
    std::lock_guard guard(FLock);
    return FRemoveFromFileNames;
}

void TAppState::SetRemoveFromFileNames(const QStringList& Fragments) {
    std::lock_guard guard(FLock);
    FRemoveFromFileNames = Fragments;
}

// Unpacks one 64-bit word into the separate mail settings, counting bits from 0 at the low end.
// Each call overwrites all of these fields, so the caller must pass the complete word.
void TAppState::SetEmailOptions(uint64_t Options) {
    const auto bit = [Options](int n) { return (Options >> n & 1) != 0; };
    // Shifts the field down and masks it to its width: bits(11, 5) keeps five bits with the mask
    // 31, so a word of 6144, which is 3 << 11, gives 3.
    const auto bits = [Options](int First, int Count) { return int32_t(Options >> First & ((1ULL << Count) - 1)); };
    Email = bit(0);
    ScheduledEmail = bit(1);
    ManualEmail = bit(2);
    EmailLogfile = bit(3);
    EmailEmpty = bit(4);
    EmailOnErrorOnly = bit(5);
    EmailWhenFileReplaced = bit(6);
    EmailConflict = bit(7);
    EmailFiles = bit(8);
    NoEmailIfVolumeMissing = bit(9);
    SchedulerCanPromptForVolumes = bit(10);
    const int32_t retries = bits(11, 5);
    // Zero in the word stands for mode 8, so a word that never had these bits set still yields a
    // usable mode.
    EmailModeForRetries = retries == 0 ? 8 : retries;
    NoEmailIfRerunSucceeds = bit(16);
    DigestInterval = bits(17, 6);
    // Minutes become a fraction of a day: 480 / 1440 is 0.333, eight in the morning. The 11 bits
    // can hold up to 2047, and values of 1440 or more are not cut off here.
    FirstDigestTime = bits(23, 11) / 1440.0;
    // Stored inverted: a word without this bit means HTML mail is on.
    HTMLEmail = !bit(34);
    ErrorsNotInDigest = bit(35);
    DailySummaryTime = bits(36, 11) / 1440.0;
    EmailDailySummary = bit(47);
    EmailFilteredItems = bit(48);
}

void TAppState::Reset() {
    parRunAndExit = false;
    parParallel = false;
    parRunUnattended = false;
    DetailedLogging = false;
    RunIsInvisible = false;
    ThreadRunMode = false;
    parNoErrorMessage = false;
    parRun = false;
    ShuttingDown = false;
    InRunning = false;
    // A zero word does not clear everything: HTMLEmail becomes true and EmailModeForRetries
    // becomes 8.
    SetEmailOptions(0);
    NotificationOptionsLoaded = false;
    parRunProfilesEmpty = true;
    BrandedPartnerMode = false;
    EmailDelayUnits = 4;
    HideProgressWindows = false;
    NeedToShutdownNow = 0;
    RunningInvisibly = false;
    ProgramVisible = false;
    NoInteraction = false;
    CheckPasswordMode = false;
    ProfileEditingLocked = false;
    NoDemangle = false;
    LogShares = false;
    LogDatabase = false;
    LogSorting = false;
    UseWindowsAPI = false;
    NeverSplitJobs = false;
    MemSize = INT32_MAX;
    GlobalSettings = 0;
    GlobalExcludeIgnoreTotally = false;
    // From here to the end the lock is held, so the texts are cleared directly; their setters
    // would try to take FLock a second time.
    std::lock_guard guard(FLock);
    FGlobalExcludeMasks.clear();
    FNotToZipMasks.clear();
    MinPartialSize = 0;
    S3PartSize = 536870912;
    FForPartialMasks.clear();
    FNotForPartialMasks.clear();
    FLeftPathOverride.clear();
    FRightPathOverride.clear();
    FRemoveFromFileNames.clear();
    FShutdownProfileName.clear();
    FProductNameText = DefaultProductName();
    FRsyncExePath = QStringLiteral("/usr/bin/rsync");
}

TAppState& AppState() {
    static TAppState state;
    // A process that runs jobs in threads for another one ("/T") shows no progress dialogs.
    static const bool linked = (SetNoProgressDialogsSwitch(&state.ThreadRunMode), true);
    (void)linked;
    return state;
}
