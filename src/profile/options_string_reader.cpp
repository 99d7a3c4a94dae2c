// tSyncProfileBase::LoadOptions: the options string of the current layout or of any older one
// back into the profile. Each generation (the code at 1168) added settings to the one before;
// settings a generation did not have get fixed values. A damaged item never stops the load: it
// takes its field's default, and its position goes to the checkpoint and run logs.
#include "profile/options_string.h"
#include "profile/options_string_layout.h"
#include "profile/profile_storage.h"
#include "profile/sync_profile_base.h"

#include "foundation/ansi_strings.h"
#include "foundation/date_format.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "foundation/system_info.h"
#include "foundation/xchars.h"
#include "platform/code_pages.h"

#include <algorithm>
#include <cmath>

using namespace options_layout;

namespace {

// Upper limit that MaxDate receives when neither the number at 1683 nor the older date text at
// 1324 can be read, so that a profile without a limit filters out no recent file.
constexpr TDateTime kOpenEndDate = 109574;

// Bits count from 0. A blank is 32, which is bit 5 alone, so a flag item that skips bit 5 reads as
// "everything off" from padding. Flags stored in the opposite sense rely on this to come out as
// on.
bool Bit(int code, int n) { return (code >> n) & 1; }

// AfterProxySides uses this group of FTPMethod values to decide which sides need an SSH
// authentication default and which lose their old command number.
bool IsSftpOrSsh(int method) { return method == 3 || method == 11 || method == 12; }

// One load: the padded string, its original length L and generation G.
class TOptionsReader {
public:
    // S is a copy that grows by padding, while L keeps the length as it was passed in. Code that
    // asks how old a short string is must test L, because S is long enough after Pad for most
    // items.
    TOptionsReader(tSyncProfileBase& profile, const QByteArray& from)
        : p(profile), S(from), L(int(from.size())) {
        Pad();
        // Read after Pad, so the position exists even in a short string. A blank there counts as
        // generation 32, the code of the blank itself.
        G = C(OptionsStringGenerationPos);
    }

    void ReadAll();

private:
    // ---- Position readers.
    int C(int pos) const { return CodeAt(S, pos); }
    // Positions count from 1, as in the stored layout: the field at 2099 with 30 characters ends
    // at 2128, which is the length ReadAll asks for before reading it.
    bool YN(int pos) const { return YNAt(S, pos); }
    QByteArray Trim(int pos, int len) const { return TrimmedAt(S, pos, len); }
    // Trims first and resolves the escaping afterwards, so blanks that pad the field are gone
    // before the text becomes wide.
    QString Ini(int pos, int len) const { return IniValueToWide(Trim(pos, len)); }
    // Blanks are removed before parsing because the number fields have a fixed width and are
    // filled up with them. Text that is no integer gives def.
    int32_t IntText(int pos, int len, int32_t def) const { return StrToIntDefA(RemoveSpacesA(Chars(S, pos, len)), def); }
    int64_t Int64Text(int pos, int len, int64_t def) const {
        return StrToInt64DefA(RemoveSpacesA(Chars(S, pos, len)), def);
    }
    // An item of this kind takes three positions, which is why neighbours such as 1758, 1761 and
    // 1764 lie three apart.
    int32_t XInt(int pos) const { return XCharsToInt(Chars(S, pos, 3)); }
    // The caller states the legal range and the default next to the position, and XCharsToInt64
    // receives both. A new range therefore has to be set at the call that reads the field.
    int64_t XInt64(int pos, int width, int64_t min, int64_t max, int64_t def) const {
        return XCharsToInt64(Chars(S, pos, width), width, min, max, def);
    }
    // XDate and XSpan read the same five characters and differ in the last argument alone: true
    // asks for a length of time, as for DeletionDelay, false for a point in time.
    TDateTime XDate(int pos) const { return XCharsToDateTime(Chars(S, pos, 5), false); }
    TDateTime XSpan(int pos) const { return XCharsToDateTime(Chars(S, pos, 5), true); }
    bool BlankAt(int pos, int len) const { return Trim(pos, len).isEmpty(); }
    // The last n characters of the unscrambled field, blanks removed.
    QByteArray Unscramble(int pos, int width, int n) const { return TrimA(UnscrambleSquare(Chars(S, pos, width), n)); }
    // Leaves value untouched when the character is no decimal digit, so callers must test the
    // result and supply their own fallback.
    bool Digit(int pos, int& value) const {
        const int c = C(pos);
        if (c < '0' || c > '9') return false;
        value = c - '0';
        return true;
    }

    // A damaged item: the field keeps its default, the position is noted.
    void Damaged(int pos, const char* field, const QByteArray& found) {
        // This method only reports; the caller has to leave the field alone or assign the default
        // itself. A code 5 at 609 gives "position 609 (CPStrategy) holds 5, default used".
        const QByteArray text = "Options string of profile " + ToAnsi(p.Name) + ": position " + QByteArray::number(pos) +
                                " (" + field + ") holds " + found + ", default used";
        p.CP(text);
        p.LogLn(text);
    }

    void Pad();
    void ReadYNItems();
    void ReadProxySide(bool left);
    void AfterProxySides();

    // A reference to the profile being loaded, not a copy: fields change one after another while
    // ReadAll runs, and later steps read what earlier steps have put there.
    tSyncProfileBase& p;
    QByteArray S;
    // Length before padding. Tests such as L < 1857 tell whether a field was really stored or
    // consists of filler.
    const int L;
    int G = 0;
};

// Brings a short string up to 2045 characters, with fillers chosen so that missing items read as
// their defaults. The steps must stay in ascending order, because each one fills from the present
// end up to its own size.
void TOptionsReader::Pad() {
    // Does nothing when the string already reaches the size, so stored characters are not
    // overwritten. A string of 1335 characters gets a 'J' at 1336 and 1337 and keeps its own 1334
    // and 1335.
    auto padTo = [this](int size, char c) {
        if (S.size() < size) S.append(QByteArray(size - S.size(), c));
    };
    padTo(1333, ' ');
    // Positions 1334 to 1337 are WarnReadOnly, WarnLarger, WarnNewer and WarnDeletions. Filling
    // them with 'J' instead of blanks turns these warnings on for strings that end before them.
    padTo(1337, 'J');
    padTo(1662, ' ');
    // Position 1663 holds the weekdays of the time window. Before generation 40 the mask is the
    // code minus 1, so 128 gives 127, all seven days.
    if (S.size() < 1663) S.append(char(128));
    padTo(1698, ' ');
    // Positions 1699 to 1701 are WarnMoving, RemoveEmptyFolders and SelectSameFoldersOnBothSides,
    // which are on when the string does not reach them.
    padTo(1701, 'J');
    padTo(2045, ' ');
}

void TOptionsReader::ReadYNItems() {
    // The n-th position belongs to the n-th entry of fields below. A new item must be inserted at
    // the same index in both lists, or the settings after it are read from their neighbours'
    // positions.
    static constexpr int kPositions[] = {709,  710,  711,  712,  713,  714,  986,  993,  1012, 1021, 1022, 1024, 1025,
                                         1060, 1066, 1067, 1068, 1069, 1071, 1085, 1108, 1109, 1110, 1111, 1112, 1117,
                                         1118, 1213, 1214, 1215, 1216, 1254, 1255, 1260, 1277, 1286, 1313, 1324, 1326,
                                         1328, 1330, 1331, 1333, 1334, 1335, 1336, 1337, 1359, 1362, 1364, 1365, 1366,
                                         1367, 1368, 1369, 1371, 1373, 1375, 1654, 1665, 1666, 1667, 1698, 1699, 1700,
                                         1701, 1735, 1736, 1754, 1792, 1858, 2043, 2044, 2045, 2046};
    bool* const fields[] = {&p.NoEmail,
                            &p.NoLogFileAttach,
                            &p.EmailOnlyWhenError,
                            &p.PartialFileUpdating,
                            &p.UseRemoteMD5Service,
                            &p.PartialFastMode,
                            &p.WarnDeletingFolder,
                            &p.HandleMissedJobs,
                            &p.Monthly,
                            &p.IgnoreSmallTimeDifferences,
                            &p.IgnoreExactHourDifferences,
                            &p.ScheduledNormally,
                            &p.RepeatAfter,
                            &p.DatabaseSafe,
                            &p.Subfolders,
                            &p.AlwaysUnattended,
                            &p.RightToLeft,
                            &p.LeftToRight,
                            &p.UseSubfolderSelection,
                            &p.NoDriveMissingEmail,
                            &p.RecycleOverwrittenFiles,
                            &p.RecycleDeletedFiles,
                            &p.HiddenFiles,
                            &p.HiddenFolders,
                            &p.MultipleVersions,
                            &p.UseVersionsFolder,
                            &p.OlderSubfolder,
                            &p.Connection1.Reconnect,
                            &p.Connection2.Reconnect,
                            &p.Connection1.Disconnect,
                            &p.Connection2.Disconnect,
                            &p.ZipDirectlyToDest,
                            &p.CheckDestWriteable,
                            &p.UnzipAll,
                            &p.ObeySpeedLimit,
                            &p.FilterSizes,
                            &p.FilterTimestamps,
                            &p.UseFolderMasks,
                            &p.AdjustCase,
                            &p.VerifyResults,
                            &p.CopyBackupFiles,
                            &p.AdjustFolderTimes,
                            &p.CreateNewFolderEachDay,
                            &p.WarnReadOnly,
                            &p.WarnLarger,
                            &p.WarnNewer,
                            &p.WarnDeletions,
                            &p.ExclusiveDateRange,
                            &p.MakeSourceFolder,
                            &p.MindAttributes,
                            &p.maNone,
                            &p.maHidden,
                            &p.maArchive,
                            &p.maSystem,
                            &p.maReadOnly,
                            &p.AddFiles,
                            &p.DetectDateConflicts,
                            &p.DetectStructConflicts,
                            &p.KeepOnlyBackupFiles,
                            &p.DCActionConfirmed,
                            &p.SCActionConfirmed,
                            &p.MVActionConfirmed,
                            &p.OlderTree,
                            &p.WarnMoving,
                            &p.RemoveEmptyFolders,
                            &p.SelectSameFoldersOnBothSides,
                            &p.SourceDestSwapped,
                            &p.OnMovingRemoveBaseSourceFolder,
                            &p.DontMirrorTimestamps,
                            &p.CompressIndividuallyR,
                            &p.DecryptR2L,
                            &p.DoMoveDeletedFilesIntoFolder,
                            &p.NeedArchiveFlags,
                            &p.ResetArchiveFlags,
                            &p.UseRemoteUnzipService};
    // Catches a missing or surplus entry at compile time. It compares the counts alone, so two
    // swapped entries would still compile.
    static_assert(std::size(kPositions) == std::size(fields));
    // Some of these values are provisional: ReadAll later replaces WarnDeletingFolder,
    // RepeatAfter, ScheduledNormally or PartialFileUpdating where the generation or another item
    // demands it.
    for (size_t i = 0; i < std::size(kPositions); ++i) *fields[i] = YN(kPositions[i]);
}

// The order of the blocks matters. Several items are decided by fields read earlier, and several
// positions have changed their meaning over the generations, so G has to be checked before such a
// position is interpreted.
void TOptionsReader::ReadAll() {
    // ---- Items the others depend on.
    p.DatabaseMustBeOutdated = G < 75 ? true : Bit(C(1372), 6);
    // One letter carries two settings: 'J' means packages, 'K' means packages named after the
    // profile, and other codes mean neither.
    const int zip = C(1767);
    p.UseZIPPackages = zip == 'J' || zip == 'K';
    p.UseProfileNameForPackage = zip == 'K';
    // The default of position 2046, UseRemoteUnzipService, follows UseZIPPackages, so Pad cannot
    // supply it. S has at least 2045 characters here, hence one append is enough, and it must
    // happen before ReadYNItems reads that position.
    if (S.size() < 2046) S.append(p.UseZIPPackages ? 'J' : 'N');
    // Has to precede the rest of the method, which consults MultipleVersions,
    // CompressIndividuallyR, ScheduledNormally, FilterTimestamps and the two directions, and which
    // overrides some of the values set here.
    ReadYNItems();
    // The position has three states: 'N' turns the timestamp in the name off, another code turns
    // it on, and the yes letter also sets FilenameEncodingEvenIfNotSynthetic in the next
    // statement.
    p.StoreTimestampInFileNameR = C(1791) != 'N';
    p.FilenameEncodingEvenIfNotSynthetic = YN(1791);
    // Must be known before ReadProxySide runs, because this flag decides whether a stored user
    // name and password go to the network connection or to the proxy settings.
    p.Connection1.MakeConnection = G < 35 ? false : YN(1217);
    p.Connection2.MakeConnection = G < 35 ? false : YN(1218);

    // ---- Base paths and masks of the oldest layouts.
    p.StoredLeftPath = BasePathAt(S, 1);
    p.StoredRightPath = BasePathAt(S, 256);
    // L is tested because S has already been padded beyond 2045. Masks that the profile holds
    // already take precedence. In newer layouts the area from 511 on contains scrambled user
    // names, which must not be taken for masks.
    if (L < 2045) {
        if (p.StoredFileMasks.isEmpty()) p.StoredFileMasks = FromAnsi(Trim(511, 255));
        if (p.StoredExcludeFileMasks.isEmpty()) p.StoredExcludeFileMasks = FromAnsi(Trim(766, 255));
    }

    // ---- 609-615: checkpoints of partial updating.
    if (G < 73) {
        // Generations before 73 stored none of these settings; up to 70 the positions from 609 on
        // held the e-mail recipients, which are read further down.
        p.CPStrategy = cpRelativeToPrevHigherOneMaxMonth;
        p.NewCPInterval = cWeek;
        p.CompleteCopyIf = true;
        p.RemoveOldIncrementals = false;
        p.BuildAllIncrementalsAgainstCheckpoints = false;
        p.KeepOnlyXIfAllBlocksChange = false;
        p.CompleteCopyThreshold = 90;
        p.RemoveIncrementalsOlderThanDays = 90;
        p.RemoveCheckpoints = rcDWMQ;
        // Uses CompressIndividuallyR and MultipleVersions from ReadYNItems. Before generation 72,
        // either of them switches partial updating off, whatever position 712 says.
        if (G < 72 && (p.CompressIndividuallyR || p.MultipleVersions)) p.PartialFileUpdating = false;
    } else {
        // Enumerations are stored as value plus 32, so a blank means the first value and 34 means
        // 2. A code below 32 would give a negative value; it is reported and the field keeps what
        // it had.
        if (C(609) < 32) Damaged(609, "CPStrategy", QByteArray::number(C(609)));
        else p.CPStrategy = tCPStrategies(C(609) - 32);
        if (C(610) < 32) Damaged(610, "NewCPInterval", QByteArray::number(C(610)));
        else p.NewCPInterval = tDWMQY(C(610) - 32);
        // Bits 0 to 2 and 6 are flags, bits 3 and 4 together form RemoveCheckpoints. For code 57
        // (32+16+8+1), CompleteCopyIf is true and (57 >> 3) & 3 is 3; the mask drops bit 5.
        const int c = C(611);
        p.CompleteCopyIf = Bit(c, 0);
        p.RemoveOldIncrementals = Bit(c, 1);
        p.BuildAllIncrementalsAgainstCheckpoints = Bit(c, 2);
        p.RemoveCheckpoints = tRemoveCheckpoints((c >> 3) & 3);
        p.KeepOnlyXIfAllBlocksChange = Bit(c, 6);
        p.CompleteCopyThreshold = C(612) - 32;
        p.RemoveIncrementalsOlderThanDays = XInt(613);
    }

    // ---- Time-zone offsets and their detection times.
    if (G < 77) {
        // Old offsets are whole hours around code 124: 125 gives 60 minutes and 122 gives -120.
        // Codes below 100, the blank among them, mean no offset.
        auto oldOffset = [this](int pos) { return G >= 32 && C(pos) >= 100 ? (C(pos) - 124) * 60 : 0; };
        p.LeftFTPSettings.ListingTimezoneOffsetMinutes = oldOffset(1031);
        p.RightFTPSettings.ListingTimezoneOffsetMinutes = oldOffset(1032);
        p.LeftFTPSettings.SettingTimezoneOffsetMinutes = 0;
        p.RightFTPSettings.SettingTimezoneOffsetMinutes = 0;
    } else {
        // Stored with 2000 added so that negative offsets can be written as non-negative numbers:
        // a stored 1940 is -60 minutes.
        p.RightFTPSettings.SettingTimezoneOffsetMinutes = XInt(616) - 2000;
        p.LeftFTPSettings.ListingTimezoneOffsetMinutes = XInt(1758) - 2000;
        p.RightFTPSettings.ListingTimezoneOffsetMinutes = XInt(1761) - 2000;
        p.LeftFTPSettings.SettingTimezoneOffsetMinutes = XInt(1764) - 2000;
    }
    if (G >= 78) {
        p.LeftFTPSettings.LastTimezoneDetectedAt = XDate(619);
        p.RightFTPSettings.LastTimezoneDetectedAt = XDate(624);
    }

    // ---- Versions folder.
    if (G >= 84) p.StoredVersionsFolder = QString::fromUtf8(TrimA(Chars(S, 1119, 49) + Chars(S, 629, 80)));
    else if (G >= 68) p.StoredVersionsFolder = QString::fromUtf8(Trim(1119, 49));
    else p.StoredVersionsFolder = FromAnsi(Trim(1119, 49));

    // ---- Network paths, run-as user, target domain and date.
    p.Connection1.NetworkPath.clear();
    // Cleared before the generation test, so that loading an older string into a profile that is
    // already in use leaves no path from its previous settings.
    p.Connection2.NetworkPath.clear();
    if (G >= 35) {
        p.Connection1.NetworkPath = Ini(715, 100);
        p.Connection2.NetworkPath = Ini(815, 100);
    }
    p.DoRunAsUser = false;
    if (G < 49) {
        p.RunAsUser.clear();
        p.RunAsPassword.clear();
        p.RunAsDomain.clear();
        // Generations 35 to 48 kept the scrambled user, password and domain in the string. Fewer
        // than two non-blank characters count as no user, and a name that is empty after
        // unscrambling leaves DoRunAsUser off.
        if (G >= 35 && RemoveSpacesA(Chars(S, 915, 25)).size() >= 2) {
            p.RunAsUser = IniValueToWide(Unscramble(915, 25, 24));
            p.RunAsPassword = IniValueToWide(Unscramble(940, 25, 24));
            p.RunAsDomain = IniValueToWide(Unscramble(1993, 25, 24));
            p.DoRunAsUser = !p.RunAsUser.isEmpty();
        }
    } else {
        // From generation 49 on, position 915 is a plain flag. The space behind it, once part of
        // the user and password fields, now holds the target domain, the target date and SSH
        // options.
        p.DoRunAsUser = YN(915);
    }
    if (G < 51) p.TargetDomain.clear();
    else p.TargetDomain = Ini(916, 32);
    if (G < 54) {
        p.TargetDate = 0;
        p.UseTargetDate = false;
    } else {
        p.TargetDate = XDate(948);
        // The code at 1059 is shared: bit 3 is taken here, and its other flags are read further
        // down together with the package options.
        p.UseTargetDate = Bit(C(1059), 3);
    }

    // ---- SSH options.
    if (G < 57) {
        p.DefaultSSHOptions();
    } else {
        TSSHOptions& o = p.SSHOpt;
        // The low four bits are the level and bits 4 and 6 are flags. Code 54 (32+16+6) gives
        // level 6 with AutoAdjustCiphers on and AutoAdjustTransferBlock off.
        o.CompressionLevel = uint8_t(C(953) & 15);
        o.AutoAdjustCiphers = Bit(C(953), 4);
        o.AutoAdjustTransferBlock = Bit(C(953), 6);
        o.EncryptionAlgorithms = int32_t(XInt64(954, 5, 1, 2147483647, 2013261823));
        o.DownloadBlockSize = int32_t(XInt64(959, 3, 512, 1073741823, 8192));
        o.UploadBlockSize = int32_t(XInt64(962, 3, 512, 1073741823, 32768));
        // Stored with 32 added. A result of 0 would name no algorithm and 64 or more lies outside
        // the accepted mask, so both become 7; a code below 32 also gives 7 but is logged as
        // damaged.
        const int kex = C(1198) - 32;
        if (kex < 0) {
            Damaged(1198, "SSHOpt.KeyExchangeAlgorithms", QByteArray::number(C(1198)));
            o.KeyExchangeAlgorithms = 7;
        } else {
            o.KeyExchangeAlgorithms = uint8_t(kex == 0 || kex >= 64 ? 7 : kex);
        }
        o.PublicKeyAlgorithms = uint8_t(XInt64(1199, 2, 1, 255, 255));
        o.MACAlgorithms = int32_t(XInt64(1201, 2, 1, 16383, 16383));
        o.SFTPBufferSize = int32_t(XInt64(1203, 4, 1024, 1073741823, 131072));
        o.PipelineLength = int32_t(XInt64(1207, 2, 1, 16383, 32));
        // One empty algorithm mask is enough to call DefaultSSHOptions for the whole set, the same
        // call that generations before 57 get, instead of mending the single field.
        if (o.EncryptionAlgorithms == 0 || o.KeyExchangeAlgorithms == 0 || o.MACAlgorithms == 0 ||
            o.PublicKeyAlgorithms == 0)
            p.DefaultSSHOptions();
    }

    if (G >= 36) p.RightFTPSettings.CertificateName = Trim(965, 20);
    // Applies at every generation, so after a load the name is either the stored one or "none",
    // but not empty.
    if (p.RightFTPSettings.CertificateName.isEmpty()) p.RightFTPSettings.CertificateName = "none";

    // ---- Warnings.
    if (G < 38) {
        p.WarnDeleting = 10;
        // Replaces the value that ReadYNItems took from position 986, which does not count before
        // generation 38.
        p.WarnDeletingFolder = true;
        p.WarnDeletingFolderPerc = 40;
        p.UnattendedSpecialWarnings = true;
    } else {
        // Code 132 stands for 0, which leaves room for negative values: 142 gives 10 and 122 gives
        // -10.
        p.WarnDeleting = C(985) - 132;
        p.WarnDeletingFolderPerc = C(987) - 132;
        p.UnattendedSpecialWarnings = YN(1270);
        // Up to generation 51 a stored 0 is turned into -10 or -40, the negatives of the fixed
        // values that generations before 38 receive.
        if (G <= 51) {
            if (p.WarnDeleting == 0) p.WarnDeleting = -10;
            if (p.WarnDeletingFolderPerc == 0) p.WarnDeletingFolderPerc = -40;
        }
    }
    p.MaxSecondsDiff = IntText(988, 5, 2);

    // ---- Schedule.
    p.NextDateTime = NextRunAt(S);
    // A blank field means that no separate time of day was stored; the next run then supplies it,
    // so NextDateTime must have been read before.
    if (G >= 32) p.OrigTimeOfDay = BlankAt(994, 5) ? p.NextDateTime : XSpan(994);
    p.RandomDelay = IntText(999, 5, 0);
    // The text holds seconds while the field holds hours: 5400 becomes 1.5.
    p.HoursOld = IntText(1015, 6, 0) / 3600.0;
    // Stored as 32 plus the seconds, so code 62 gives 30. A blank or lower code gives 0, and
    // larger codes are cut to 59.
    p.Secs = C(1023) < 33 ? 0 : std::min(C(1023) - 32, 59);
    // Bit 0 counts from generation 79 on. Up to generation 76 the same position was the right
    // side's time-zone offset, read above.
    p.ExcludeMasksIgnoreTotally = G < 79 ? true : Bit(C(1032), 0);
    // Two fallbacks apply: unreadable text gives 5242880, while a readable size below 4096 is
    // replaced by 524288000. Before generation 72 a profile without packages ignores the stored
    // text and gets 2 to the power of 40 bytes.
    if (p.UseZIPPackages || G >= 72) {
        p.MaxPackageSize = Int64Text(1033, 13, 5242880);
        if (p.MaxPackageSize < 4096) p.MaxPackageSize = 524288000;
    } else {
        p.MaxPackageSize = 1099511627776LL;
    }
    p.Days = IntText(1046, 4, 0);
    p.Hours = IntText(1050, 4, 0);
    p.Mins = IntText(1054, 4, 0);
    // A repeat interval of 401 days or 1201 hours and more is taken as invalid. Days and Hours are
    // zeroed and RepeatAfter, which ReadYNItems may have set, is switched off.
    if (p.Days >= 401 || p.Hours >= 1201) {
        p.Days = 0;
        p.Hours = 0;
        p.RepeatAfter = false;
    }

    // ---- 1058-1087.
    if (G < 41) {
        p.CheckExistenceDuringCopying = true;
    } else {
        // Three states again: 'N' switches the check off, 'K' adds the second comparison, and
        // other codes mean the check alone.
        p.CheckExistenceDuringCopying = C(1058) != 'N';
        p.CompareAgainDuringCopying = C(1058) == 'K';
    }
    // Cleared at every generation: the older layouts that stored no such flag mean "off".
    p.DontTimestampZIPs = false;
    p.ReplaceZIPPackages = false;
    p.TimeWindow.IgnoreOnWeekends = false;
    if (G >= 50) {
        const int c = C(1059);
        p.DontTimestampZIPs = Bit(c, 0);
        p.ReplaceZIPPackages = Bit(c, 1);
        p.TimeWindow.IgnoreOnWeekends = Bit(c, 2);
        p.UseDBPaths = Bit(c, 4);
        p.DBPathsVerified = Bit(c, 6);
    } else if (G >= 43) {
        // Generations 43 to 49 stored a letter here, which must not be decoded as flags: 'J' is
        // 74, with bits 1, 3 and 6 set, and would turn on ReplaceZIPPackages instead of
        // DontTimestampZIPs.
        p.DontTimestampZIPs = YN(1059);
    }
    {
        const int c = C(1061);
        p.Remove12Versioning = G < 64 ? false : Bit(c, 0);
        p.TolerateDisconnections = Bit(c, 1);
        // Stored in the opposite sense, so that a blank position means waiting is on.
        p.Wait = !Bit(c, 2);
        p.RemoveParenthesizedVersions = G < 55 ? false : Bit(c, 3);
        p.UseCheckboxesInPreview = G < 55 ? false : Bit(c, 4);
        p.IntervalIsIdleTimeBetweenRuns = G < 55 ? false : Bit(c, 6);
    }
    p.WaitMinutes = IntText(1062, 4, 0);
    if (G < 65) {
        p.DetectMovedFiles = YN(1070);
        p.DetectRenamedFiles = false;
        p.Disabled = false;
        p.EmailAlways = false;
        p.DeleteNonMatchingFilters = false;
        p.CheckFreeSpace = true;
    } else {
        // From generation 65 on, the former letter became a set of flags. CheckFreeSpace is stored
        // inverted, so a blank gives true, the same as the fixed value for older generations.
        const int c = C(1070);
        p.DetectMovedFiles = Bit(c, 0);
        p.DetectRenamedFiles = Bit(c, 1);
        p.Disabled = Bit(c, 2);
        p.EmailAlways = Bit(c, 3);
        p.DeleteNonMatchingFilters = Bit(c, 4);
        p.CheckFreeSpace = !Bit(c, 6);
        // Generations 65 to 73 keep this deletion option only if the setting
        // AllowDeleteNonMatching in Main is "1"; from 74 on the stored bit is taken as it is.
        if (G <= 73 && p.DeleteNonMatchingFilters)
            p.DeleteNonMatchingFilters = ReadSettingAnsi("AllowDeleteNonMatching", "Main") == "1";
    }
    // The four letters spell out the combinations of two settings: 'D' deletes, 'F' overwrites
    // newer files, 'J' does both and 'N' neither. Another code leaves both fields as they were.
    switch (C(1072)) {
        case 'D':
            p.ExactMirrorDeletes = true;
            p.ExactMirrorOverwritesNewerFiles = false;
            break;
        case 'F':
            p.ExactMirrorDeletes = false;
            p.ExactMirrorOverwritesNewerFiles = true;
            break;
        case 'J':
            p.ExactMirrorDeletes = true;
            p.ExactMirrorOverwritesNewerFiles = true;
            break;
        case 'N':
            // A reload into a live object must not keep an exact mirror the stored profile no
            // longer has.
            p.ExactMirrorDeletes = false;
            p.ExactMirrorOverwritesNewerFiles = false;
            break;
        default:
            break;
    }
    // Has to come after the switch, whose result it corrects. It relies on MultipleVersions from
    // ReadYNItems and on StoreTimestampInFileNameR from position 1791.
    if (G < 62 && p.MultipleVersions && p.StoreTimestampInFileNameR) p.ExactMirrorDeletes = false;
    if (G < 88) {
        // Before generation 88 these five settings took one letter each at 1073 to 1077. Later
        // they share the code at 1073, which frees 1074 to 1077 for another item.
        p.CreateEmptyFolders = YN(1073);
        p.UA_OverwriteReadOnly = YN(1074);
        p.UA_OverwriteLarger = YN(1075);
        p.UA_OverwriteNewer = YN(1076);
        p.UA_DeleteFiles = YN(1077);
    } else {
        const int c = C(1073);
        p.CreateEmptyFolders = Bit(c, 0);
        p.UA_OverwriteReadOnly = Bit(c, 1);
        p.UA_OverwriteLarger = Bit(c, 2);
        p.UA_OverwriteNewer = Bit(c, 3);
        p.UA_DeleteFiles = Bit(c, 4);
        p.RealtimeFolderMode = Bit(c, 6);
        p.RightFTPSettings.CacheControlSeconds = int32_t(XInt64(1074, 4, 0, 0, 0));
    }
    p.CopyOnly = G < 42 ? 0 : XInt(1078);
    p.StoredUseWindowsAPIForProfile = G < 45 ? false : YN(1082);
    p.LeftDriveCheckedForUSB = char(C(1083));
    p.RightDriveCheckedForUSB = char(C(1084));
    {
        const int c = C(1086);
        p.RestrictLeftToRight = Bit(c, 0);
        p.RestrictRightToLeft = Bit(c, 1);
        // Bits 2 and 3 hold the state counted backwards from 2: a blank gives 2, stored 1 gives 1
        // and stored 2 gives 0. A stored 3 would give -1 and is reported as damaged.
        const int state = 2 - ((c >> 2) & 3);
        if (state < 0) {
            Damaged(1086, "EmailFilesOverride", QByteArray(1, char(c)));
            p.EmailFilesOverride = cbGrayed;
        } else {
            p.EmailFilesOverride = TCheckBoxState(state);
        }
        p.AddRecipients = Bit(c, 6);
    }
    if (G < 45) {
        p.CacheDestination = false;
        p.DoubleCheckCacheHoles = false;
        p.CacheSource = false;
        p.HasSeparateNameForDatabase = false;
        p.DBReadOnly = false;
    } else {
        const int c = C(1087);
        p.CacheDestination = Bit(c, 0);
        p.DoubleCheckCacheHoles = Bit(c, 1);
        p.CacheSource = Bit(c, 2);
        // The NeverShareDatabase switch overrules the stored bit, so the profile may load with a
        // different value than its string contains.
        p.HasSeparateNameForDatabase = Bit(c, 3) && !NeverShareDatabase.load();
        p.DBReadOnly = Bit(c, 6);
    }
    p.LastRun = LastRunAt(S);
    p.OriginalLastRun = p.LastRun;
    p.MaxVersions = IntText(1113, 4, 2);

    // ---- 1169-1212: time window, cache, HTML source, command numbers, additional times.
    if (G < 31) {
        p.AlwaysAppend = false;
        p.TimeWindow.Enabled = false;
        p.TimeWindow.InterruptRunning = false;
        p.LargerMeansNewer = false;
        p.CleanUpVersions = false;
        p.AutoResume = false;
        p.MangleUTC = false;
        p.TimeWindow.MinTime = 0;
        p.TimeWindow.MaxTime = 0;
    } else {
        p.TimeWindow.MinTime = XCharsToTime(Chars(S, 1169, 3));
        p.TimeWindow.MaxTime = XCharsToTime(Chars(S, 1172, 3));
        // This kind of flag item counts from 65 instead of 32, which makes bit 5 usable as well.
        // 'C' is 67, so v is 2 and only TimeWindow.Enabled is set; a blank lies below 65 and gives
        // no flags.
        const int v = C(1175) < 65 ? 0 : C(1175) - 65;
        p.AlwaysAppend = Bit(v, 0);
        p.TimeWindow.Enabled = Bit(v, 1);
        p.TimeWindow.InterruptRunning = Bit(v, 2);
        p.LargerMeansNewer = Bit(v, 3);
        // Bit 4 has changed its meaning. Before generation 70 it is the demangling flag for both
        // sides, from 74 on it is CleanUpVersions, and in between it is ignored here.
        p.CleanUpVersions = G < 74 ? false : Bit(v, 4);
        p.AutoResume = Bit(v, 5);
        p.MangleUTC = Bit(v, 6);
        if (G < 70) {
            p.DoNotDemangleLeft = Bit(v, 4);
            p.DoNotDemangleRight = Bit(v, 4);
        }
    }
    if (G < 45) {
        p.RefreshCacheEvery = 0;
        p.CacheNotRefreshedCounter = 0;
        p.SecurityFlag2 = 32;
    } else {
        p.RefreshCacheEvery = C(1176) - 32;
        p.CacheNotRefreshedCounter = C(1177) - 32;
        // Every stored value carries the marker bit 5; a code without it is damaged and would be
        // written back with the marker, so it reads as the marker alone, as a blank does.
        const int c = C(1178);
        // Code 37 (32+5) is kept as 37, while 65 lacks bit 5 and becomes 32.
        p.SecurityFlag2 = c == 0 || !Bit(c, 5) ? 32 : c;
    }
    if (G < 46) {
        p.HTMLParseAll = true;
        p.HTMLDownloadIndexPages = true;
        p.HTMLHEAD = true;
        p.HTMLPreciseData = true;
        p.HTMLAssumeLocalFilesExist = true;
        p.HTMLAvoidDynamic = true;
        p.HTMLPreferLocalCopy = false;
        p.HTMLParseLimit = 1000;
        p.HTMLAboveBaseFolder = laIgnore;
        p.HTMLOtherDomains = laIgnore;
    } else {
        p.HTMLParseLimit = XInt(1180);
        const int v = C(1179) < 65 ? 0 : C(1179) - 65;
        p.HTMLParseAll = Bit(v, 0);
        p.HTMLHEAD = Bit(v, 1);
        p.HTMLPreciseData = Bit(v, 2);
        p.HTMLPreferLocalCopy = Bit(v, 3);
        p.HTMLAvoidDynamic = Bit(v, 4);
        p.HTMLDownloadIndexPages = Bit(v, 5);
        p.HTMLAssumeLocalFilesExist = Bit(v, 6);
        const int c = C(1184);
        // Two link actions of two bits each share the code: 38 (32+4+2) gives 2 for
        // HTMLAboveBaseFolder and 1 for HTMLOtherDomains. Bit 6 is unrelated to them and carries
        // DelayDeletions.
        p.HTMLAboveBaseFolder = TLinkAction(c & 3);
        p.HTMLOtherDomains = TLinkAction(((c - 32) >> 2) & 3);
        p.DelayDeletions = Bit(c, 6);
    }
    if (G < 47) {
        // Before generation 47 the string had no command number. It is derived from the settings
        // store: 5 if an FTPCommand is configured there, otherwise 0. AfterProxySides may still
        // replace it.
        const int n = ReadSettingAnsi("FTPCommand", "Main").isEmpty() ? 0 : 5;
        p.LeftFTPSettings.FTPCommandNumber = n;
        p.RightFTPSettings.FTPCommandNumber = n;
    } else {
        p.LeftFTPSettings.FTPCommandNumber = C(1183) & 15;
        // The left number is the low half of the code, the right one the upper half after the
        // offset 32 is taken off. Code 115 gives 3 on the left and (83 >> 4) = 5 on the right;
        // without the subtraction it would be 7.
        p.RightFTPSettings.FTPCommandNumber = ((C(1183) - 32) >> 4) & 15;
    }
    p.SizeUnit = C(1185) >= '0' && C(1185) <= '3' ? C(1185) - '0' : 2;
    for (int k = 1; k <= 4; ++k) {
        bool used = false;
        // The array is used from index 1, with three characters per slot at 1186, 1189, 1192 and
        // 1195. Whether a slot is in use is reported separately through used, which is reset for
        // each slot.
        p.AdditionalTimes[k] = XCharsToTime(Chars(S, 1186 + 3 * (k - 1), 3), &used);
        p.UseAdditionalTimes[k] = used;
    }
    p.RealTimeDeletionsSafetyDelay = G < 60 ? 10 : C(1209) - 32;
    p.MaximumReruns = G < 61 ? 1 : XInt(1210);
    p.MustBeVol = FromAnsi(Trim(1219, 30));
    p.LastRunNoError = XDate(1249);

    // ---- 1256-1377.
    if (G < 59) {
        p.CheckNetwork = YN(1256);
        p.RealTimeDeletionsSafetyDelay = 10;
    } else {
        const int c = C(1256);
        p.CheckNetwork = Bit(c, 0);
        p.MonitorChanges = Bit(c, 1);
        p.RunCompletelyOnce = Bit(c, 2);
        p.UseMinimumPause = Bit(c, 3);
        p.EmailIfNothing = Bit(c, 4);
        p.RealTimeDeletions = Bit(c, 6);
        if (G <= 62) {
            // Must be computed before ScheduledNormally is cleared below. In generations 59 to 62
            // the two monitoring flags count only together with ScheduledNormally and on NT 4 or
            // later.
            const bool keep = p.ScheduledNormally && IsWinNT4OrLater;
            p.CheckNetwork = p.CheckNetwork && keep;
            p.MonitorChanges = p.MonitorChanges && keep;
            p.ScheduledNormally = false;
        }
    }
    p.PauseHours = C(1257) - 32;
    p.PauseMinutes = C(1258) - 32;
    // Stored as 97 plus the percentage, so 187 gives 90. A blank gives -65, falls outside 0 to 100
    // and becomes 90 too.
    p.UnattendedDeleteMaxPercent = C(1259) - 97;
    if (p.UnattendedDeleteMaxPercent < 0 || p.UnattendedDeleteMaxPercent > 100) p.UnattendedDeleteMaxPercent = 90;
    if (G < 83) {
        p.AttributeComparison = YN(1261);
    } else {
        const int c = C(1261);
        p.AttributeComparison = Bit(c, 0);
        p.ExtendedAttributeComparison = Bit(c, 1);
        p.EnforceHardLinks = Bit(c, 2);
        p.TakeOwnershipAllowed = Bit(c, 3);
        p.DetectHardLinks = Bit(c, 4);
        p.IgnoreGlobalLimits = Bit(c, 6);
    }
    // Reads mode, version and authentication from three adjacent positions, so one start position
    // per side is enough. Characters outside the accepted range give 0; from generation 45 on,
    // versions above '3' are accepted.
    auto tls = [this](int pos, TFTPSettings& f) {
        const int mode = C(pos), version = C(pos + 1), auth = C(pos + 2);
        f.SecurityMode = mode >= '0' && mode <= '2' ? mode - '0' : 0;
        f.SSLVersion = version >= '0' && (G >= 45 || version <= '3') ? version - '0' : 0;
        f.SSLAuthCmd = auth >= '0' && auth <= '4' ? auth - '0' : 0;
    };
    tls(1262, p.LeftFTPSettings);
    tls(1265, p.RightFTPSettings);
    // Keeps the whole code, not a single flag, provided bit 0 is set and the code is below 64.
    // Code 33 stays 33; a blank is even and becomes 1.
    p.SharesFlag = (C(1268) & 1) && C(1268) < 64 ? C(1268) : 1;
    if (G < 39) {
        // Before generation 39 one character covered both settings: 'N' or '0' means no retry, '2'
        // means retries without limit, and other codes mean a limited retry.
        p.RetryFileList = C(1271) != 'N' && C(1271) != '0';
        p.InfiniteReruns = C(1271) == '2';
        p.RetryProfile = false;
        p.ContinueAfterInterimIncomplete = false;
    } else {
        const int c = C(1271);
        p.RetryFileList = Bit(c, 0);
        p.RetryProfile = Bit(c, 1);
        p.InfiniteReruns = Bit(c, 2);
        p.ContinueAfterInterimIncomplete = Bit(c, 3);
        p.RealTimeRenames = Bit(c, 6);
    }
    p.RetryAfterSeconds = IntText(1272, 5, 30);
    {
        double v = 0;
        p.SpeedLimit = NumberAt(S, 1278, 8, v) ? v : 1;
    }
    p.MinSize = Int64Text(1287, 13, 0);
    p.MaxSize = Int64Text(1300, 13, 68719476736LL);
    // Codes below 65 come from strings without these flags and set the comparison mode alone.
    // Otherwise the code counts from 65: 'A' gives bcmNone and 'B' bcmStandard.
    if (C(1325) < 65) {
        p.BinaryCompMode = bcmNone;
    } else {
        const int v = C(1325) - 65;
        p.BinaryCompMode = Bit(v, 0) ? bcmStandard : bcmNone;
        p.PreserveLastAccess = Bit(v, 3);
        p.LeftRemoteListing = Bit(v, 4);
        p.RightRemoteListing = Bit(v, 5);
    }
    // The letters belong to the older form and must be sorted out first. Read as flags, 'J' (74)
    // would set DontScanDest, AlwaysCopy and RedownloadServerModifiedUploads and leave
    // DontReplaceFiles off.
    if (C(1327) == 'J' || C(1327) == 'N') {
        p.DontReplaceFiles = YN(1327);
        p.DontAddFiles = false;
        p.AlwaysCopy = false;
        p.RedownloadServerModifiedUploads = false;
    } else {
        const int c = C(1327);
        p.DontReplaceFiles = Bit(c, 0);
        p.DontScanDest = Bit(c, 1);
        p.DontAddFiles = Bit(c, 2);
        p.AlwaysCopy = Bit(c, 3);
        p.RedownloadServerModifiedUploads = Bit(c, 6);
    }
    // Overrides the value read from 1073 and needs DontAddFiles, hence its place after both.
    if (G < 82 && p.DontAddFiles) p.CreateEmptyFolders = false;
    {
        const int v = C(1329) < 65 ? 0 : C(1329) - 65;
        p.ScanWholeTreeForFolderMasks = Bit(v, 0);
        p.IncludeAllSubfoldersOfMatchingFolders = Bit(v, 1);
        // The bit has an effect only together with FilterTimestamps, which ReadYNItems has already
        // loaded.
        p.TimeFilterFolders = Bit(v, 2) && p.FilterTimestamps;
        p.FollowJunctionPoints = Bit(v, 3);
        p.SplitResourceForks = Bit(v, 4);
        p.DetectServerSizeMods = Bit(v, 5);
    }
    // The generation is part of the test here: from 65 on, codes equal to 'J' or 'N' are decoded
    // as flags like any other.
    if (G < 65 && (C(1332) == 'N' || C(1332) == 'J')) {
        p.FlatRightSide = YN(1332);
        p.RealTimeIgnoreTempFiles = true;
        p.FlatRightCopyLatest = false;
        p.ZeroMeansOlder = false;
        p.SpecifyVSSWriters = false;
        p.UseDifferentRemoteServicePaths = false;
    } else {
        const int c = C(1332);
        p.FlatRightSide = Bit(c, 0);
        p.FlatRightCopyLatest = Bit(c, 1);
        p.ZeroMeansOlder = Bit(c, 2);
        // Stored inverted, so a blank gives true, in agreement with the fixed value for the older
        // letter form.
        p.RealTimeIgnoreTempFiles = !Bit(c, 3);
        p.SpecifyVSSWriters = Bit(c, 4);
        p.UseDifferentRemoteServicePaths = Bit(c, 6);
    }
    p.VolumeShadowMode = G >= 37 && C(1338) >= '0' && C(1338) <= '3' ? tVolumeShadowModes(C(1338) - '0') : vsLocked;
    // SpecifyNextRun is the opposite of the letter at every generation. Before 54 the letter
    // itself is also kept in V3UseSimplChecked, which later generations leave false.
    if (G < 54) {
        p.V3UseSimplChecked = YN(1339);
        p.SpecifyNextRun = !p.V3UseSimplChecked;
    } else {
        p.SpecifyNextRun = !YN(1339);
        p.V3UseSimplChecked = false;
    }
    p.ImageNumber = IntText(1340, 2, 1);
    p.FromDaysOld = IntText(1342, 8, 365000);
    p.ToDaysOld = IntText(1350, 8, 0);
    {
        const int c = C(1358);
        // The digits name the mode directly. 'J' means a normal move, and anything else, including
        // 'N' and a blank, falls back to copying, so an unreadable code does not turn a copy into
        // a move.
        p.MoveFilesMode = c >= '0' && c <= '4' ? tMoveModes(c - '0') : (c == 'J' ? mmMoveNormal : mmCopy);
    }
    if (C(1360) == 'J' || C(1360) == 'N') {
        p.RunUponShutDown = YN(1360);
        p.RunUponStartUp = false;
        p.SizeConflictAction = scaAsk;
        p.AvoidLockedFilesRerun = false;
    } else {
        const int c = C(1360);
        p.RunUponShutDown = Bit(c, 0);
        p.RunUponStartUp = Bit(c, 1);
        // Bits 2 to 4 hold the action: code 40 (32+8) gives 2. Three bits can hold more values
        // than the enumeration has, so results above scaCopyLargerFile are reported and become
        // scaAsk.
        const int action = (c >> 2) & 7;
        if (action > scaCopyLargerFile) {
            Damaged(1360, "SizeConflictAction", QByteArray(1, char(c)));
            p.SizeConflictAction = scaAsk;
        } else {
            p.SizeConflictAction = TSizeConflictAction(action);
        }
        p.AvoidLockedFilesRerun = Bit(c, 6);
    }
    p.FolderMappingMode =
        C(1363) >= 'A' && C(1363) <= 'D' ? TFolderMappingModes(C(1363) - 'A') : sfmWholePath;
    {
        int digit = 0;
        p.FileSizeUnitCode = Digit(1370, digit) ? digit : 1;
    }
    // The letter form has to be recognised before the flags are decoded. Bit 6 of this code was
    // already used at the start of the method for DatabaseMustBeOutdated.
    if (C(1372) == 'J' || C(1372) == 'N') {
        p.UseReferenceList = YN(1372);
    } else {
        const int c = C(1372);
        p.UseReferenceList = Bit(c, 0);
        p.ShutDownWhenRunViaScheduler = Bit(c, 1);
        p.ShutDownWhenRunUnattended = Bit(c, 2);
        p.ShutDownWhenRunAttended = Bit(c, 3);
        p.ConflictsAddDollar = Bit(c, 4);
    }
    if (G < 44) {
        if (C(1374) >= '0' && C(1374) <= '5') {
            p.DCAction = TDCActions(C(1374) - '0');
            p.MaxBothNewPercentage = 1;
        } else {
            p.DCAction = dcaTakeNewest;
        }
        p.BothNewConflictCheckArchiveFlagAndTimestamp = true;
    } else {
        // Counts from 48, so an older plain digit and the newer code agree in the action. '9' is
        // 57: v is 9, which gives action 1 with BothNewConflict set.
        const int v = C(1374) - 48;
        if ((v & 7) > dcaPrompt) {
            Damaged(1374, "DCAction", QByteArray(1, char(C(1374))));
            p.DCAction = dcaTakeNewest;
        } else {
            p.DCAction = TDCActions(v & 7);
        }
        p.BothNewConflict = Bit(v, 3);
        p.BothNewConflictCheckArchiveFlagAndTimestamp = Bit(v, 4);
        p.DetectUnchangedLeft = Bit(v, 5);
        p.DetectUnchangedRight = Bit(v, 6);
        p.MaxBothNewPercentage = C(1081) - 32;
        if (p.MaxBothNewPercentage < 0 || p.MaxBothNewPercentage > 100) p.MaxBothNewPercentage = 1;
    }
    {
        const int c = C(1376);
        // '2' is mapped to scaDelete by name, while the other digits are converted by value. '4'
        // exists from generation 58 on; in an older string it counts as unreadable and gives
        // scaNothing.
        if (c >= '0' && c <= '4' && !(G < 58 && c == '4')) p.SCAction = c == '2' ? scaDelete : TSCActions(c - '0');
        else p.SCAction = scaNothing;
    }
    if (G < 82) {
        p.MakeBackupFile = YN(1377);
    } else {
        const int c = C(1377);
        p.MakeBackupFile = Bit(c, 0);
        p.DontDeleteFiles = Bit(c, 1);
        p.FilterByCreation = Bit(c, 2);
        p.PartialRemoteOneByOne = Bit(c, 3);
        p.MoveByCopying = Bit(c, 4);
        p.BypassOSFileBuffering = Bit(c, 6);
    }

    // ---- Block D.
    if (G < 62) {
        p.DeletionDelay = 14;
        p.OVDeletionDelay = 14;
    } else {
        p.DeletionDelay = XSpan(1378);
        p.OVDeletionDelay = XSpan(1383);
    }
    {
        const int c = C(1388);
        p.DeleteOlderVersionsPermanently = G < 62 ? true : Bit(c, 0);
        // Before generation 70 both demangling flags came from bit 4 at 1175, so they must not be
        // overwritten from this position.
        if (G >= 70) {
            p.DoNotDemangleLeft = Bit(c, 1);
            p.DoNotDemangleRight = Bit(c, 2);
        }
        p.DontDoubleCheckDeletions = G < 71 ? false : Bit(c, 3);
        p.DeleteNonMatchingMasks = G < 74 ? false : Bit(c, 4);
        p.DeleteDeselected = G < 74 ? false : Bit(c, 6);
    }
    p.NextFullRun = G < 64 ? 0 : XDate(1389);
    if (G < 67) {
        // Older strings get a derived value: an interruption inside a file needs an active window
        // that interrupts, AutoResume and a remote path. AutoResume still has its stored value
        // here; AfterProxySides may clear it later.
        p.TimeWindow.InterruptMiddleOfFile = p.TimeWindow.Enabled && p.TimeWindow.InterruptRunning && p.AutoResume &&
                                             (IsRemotePath(p.StoredLeftPath) || IsRemotePath(p.StoredRightPath));
        p.DontFallBackFromPartial = false;
    } else {
        const int c = C(1400);
        p.TimeWindow.InterruptMiddleOfFile = Bit(c, 0);
        p.DontFallBackFromPartial = Bit(c, 1);
        p.LeftFolderSelExcludesBasePath = Bit(c, 2);
        p.RightFolderSelExcludesBasePath = Bit(c, 3);
        p.VersioningOnlyRight = Bit(c, 4);
        p.LabelTargetVolume = Bit(c, 6);
    }
    // The recipients moved in generation 71, and later generations use 609 to 708 for checkpoint,
    // time-zone and versions folder items. Reading the old place at a newer generation would turn
    // those into an address.
    p.OverrideRecipients = G < 71 ? Trim(609, 100) : Trim(1401, 253);
    // A text without '@' cannot be a mail address, so it is dropped instead of replacing the usual
    // recipients.
    if (!p.OverrideRecipients.isEmpty() && !p.OverrideRecipients.contains('@')) p.OverrideRecipients.clear();
    p.KeepHowManyBackupFiles = IntText(1655, 8, 3);
    if (p.KeepHowManyBackupFiles == 0) p.KeepHowManyBackupFiles = 3;
    {
        int days = 0;
        if (G < 40) {
            days = C(1663) - 1;
            if (days < 0) {
                Damaged(1663, "TimeWindow.Days", QByteArray::number(C(1663)));
                days = 0;
            }
        } else {
            // From generation 40 on the mask is stored in a printable form, so the subtraction of
            // 1 no longer applies.
            days = PrintableCharToByte(Chars(S, 1663, 1));
        }
        // One bit per weekday: bits beyond the seventh name no day and would not be written back.
        days &= 127;
        // A mask without any day would mean a window that does not open, so it is read as all
        // seven days.
        p.TimeWindow.Days = uint8_t(days == 0 ? 127 : days);
    }
    // A blank at 1330 marks a string without a stored action. The direction then decides: left to
    // right alone gives mvaAdjustOnRight, any other combination mvaAdjustOnLeft.
    if (C(1330) == ' ') {
        p.MVAction = p.LeftToRight && !p.RightToLeft ? mvaAdjustOnRight : mvaAdjustOnLeft;
    } else {
        const int c = C(1664);
        p.MVAction = c >= '0' && c <= '4' ? TMVActions(c - '0') : mvaSmartAdjust;
    }
    {
        double v = 0;
        // The number is tried first and the older date text second, because later layouts use 1314
        // to 1323 for the two FTP ports. trunc puts the lower limit at the beginning of its day.
        if (NumberAt(S, 1668, 15, v)) {
            p.MinDate = v;
        } else {
            TDateTime d = 0;
            p.MinDate = TryStrToDate(FromAnsi(Trim(1314, 10)), d) ? std::trunc(d) : 2;
        }
        if (NumberAt(S, 1683, 15, v)) {
            p.MaxDate = v;
        } else {
            TDateTime d = 0;
            // The text names a whole day, so nearly one day is added; otherwise files changed
            // during the last day would fall outside the range.
            p.MaxDate = TryStrToDate(FromAnsi(Trim(1324, 10)), d) ? d + 0.9999999 : kOpenEndDate;
        }
    }
    // Called when MinDate, MaxDate, FromDaysOld and ToDaysOld have been loaded; moving it up would
    // let it work with values from before the load.
    p.UpdateDateRange();
    p.MaxParallelCopiers = G < 56 || C(1702) < '1' ? 1 : C(1702) - 48;
    p.OriginalComputerName = Trim(1703, 16);
    {
        // Read as 64 bits because the ID is unsigned and can reach 4294967295, beyond a signed
        // 32-bit number. The wider type also lets negative and oversized texts be noticed before
        // the cast.
        const int64_t serial = Int64Text(1719, 16, 0);
        if (serial < 0 || serial > int64_t(UINT32_MAX)) {
            Damaged(1719, "OriginalDriveCVolID", Trim(1719, 16));
            p.OriginalDriveCVolID = 0;
        } else {
            p.OriginalDriveCVolID = uint32_t(serial);
        }
    }
    {
        double v = 0;
        p.LastModified = NumberAt(S, 1737, 16, v) ? v : 0;
    }
    p.IncludeTimeInCreatedFolderNames = C(1753) == 'J' || C(1753) == 'N' ? YN(1753) : true;
    {
        const int c = C(1756);
        // Bit 6 is the marker of a valid code here. 'A' (65) is kept, while a blank, a digit or
        // another code without that bit becomes the marker alone, 64.
        int flag = c == ' ' || (c >= '0' && c <= '9') || !Bit(c, 6) ? 0 : c;
        p.SecurityFlag = flag == 0 ? 64 : flag;
    }
    if (G >= 74) {
        const int c = C(1757);
        p.VerifyAfterCopy = Bit(c, 0);
        p.RetryOnFailedVerification = Bit(c, 1);
        p.LeftFTPSettings.ReducedRedundancy = Bit(c, 2);
        p.RightFTPSettings.ReducedRedundancy = Bit(c, 3);
        p.RemoteMD5VerificationLeft = Bit(c, 4);
        p.RemoteMD5VerificationRight = Bit(c, 6);
    }
    p.FilesPerPackage = IntText(1768, 5, 250);
    if (p.FilesPerPackage < 1) p.FilesPerPackage = 250;
    // Together with the line above this keeps the number between 1 and 32767: values that are too
    // small get the default, values that are too large the maximum.
    if (p.FilesPerPackage >= 32768) p.FilesPerPackage = 32767;
    p.MaxSizeForPackage = Int64Text(1773, 13, 5242880);
    if (p.MaxSizeForPackage < 100) p.MaxSizeForPackage = 5242880;
    p.MaxExactHourDiff = IntText(1786, 4, 1);
    // As a set of flags 'J' would have bit 0 clear and bit 1 set and turn on IgnoreSeconds instead
    // of IgnoreTimestamp, so the letter form is tested first.
    if (C(1790) == 'J' || C(1790) == 'N') {
        p.IgnoreTimestamp = YN(1790);
    } else {
        p.IgnoreTimestamp = Bit(C(1790), 0);
        p.IgnoreSeconds = Bit(C(1790), 1);
    }
    {
        int digit = 0;
        p.EncryptionLevel = Digit(1793, digit) ? digit : 0;
        // The stored levels 1 and 2 are both loaded as 6.
        if (p.EncryptionLevel == 1 || p.EncryptionLevel == 2) p.EncryptionLevel = 6;
    }
    // The field occupies 1794 to 1857, so a shorter string does not hold it completely. Up to
    // generation 68 the unscrambled text is ANSI, later it carries the escaping that
    // IniValueToWide resolves.
    if (L < 1857) p.EncryptionPassword.clear();
    else if (G < 69) p.EncryptionPassword = FromAnsi(Unscramble(1794, 64, 63));
    else p.EncryptionPassword = IniValueToWide(Unscramble(1794, 64, 63));

    // ---- Proxy and connection block of each side.
    ReadProxySide(true);
    ReadProxySide(false);
    // Needs the FTP method of both sides and therefore runs after both calls. It also uses the
    // base paths, the directions and AutoResume.
    AfterProxySides();

    // ---- 2047 to the end: items that later generations appended.
    if (G < 89) {
        p.RealtimeDelaySeconds = 5;
    } else {
        p.FullRunBasedOnTimeSeconds = XInt(2047);
        p.FullRunBasedOnItemCount = XInt(2050);
    }
    // Padding ends at 2046, so from here on S.size() tells what was really stored. These items are
    // recognised by length, not by generation.
    if (S.size() >= 2128) {
        p.Connection1.IdentifyByVolumeSize = XInt64(2053, 8, 0, INT64_MAX, 0);
        p.Connection2.IdentifyByVolumeSize = XInt64(2061, 8, 0, INT64_MAX, 0);
        p.Connection1.IdentifyByFilename = Ini(2069, 30);
        p.Connection2.IdentifyByFilename = Ini(2099, 30);
    }
    if (S.size() >= 2131) {
        p.RealtimeDelaySeconds = XInt(2129);
        // A delay outside 0 to 36000 seconds, which is ten hours, is taken as unreadable and
        // becomes 5.
        if (p.RealtimeDelaySeconds < 0 || p.RealtimeDelaySeconds > 36000) p.RealtimeDelaySeconds = 5;
    } else {
        p.RealtimeDelaySeconds = 5;
    }
    if (S.size() >= 2139) p.ExternalCopyingTool = Trim(2132, 8);
    else p.ExternalCopyingTool.clear();
    if (S.size() >= 2332) {
        p.ExternalToolVar1 = Ini(2140, 64);
        p.ExternalToolVar2 = Ini(2204, 64);
        p.ExternalToolVar3 = Ini(2268, 64);
    }
    if (S.size() >= 2524) {
        p.ExternalToolVar4 = Ini(2332, 64);
        p.ExternalToolVar5 = Ini(2396, 64);
        p.ExternalToolVar6 = Ini(2460, 64);
    }
    if (S.size() >= 2525) p.ExternalToolMaxParallel = C(2524) - 48;
    // Also applies when the string is too short for the item, so a value that the profile already
    // held is brought into the range 1 to 10 too.
    p.ExternalToolMaxParallel = std::clamp(p.ExternalToolMaxParallel, 1, 10);
    if (S.size() >= 2527) {
        p.MonitoringIntervalSeconds = XInt(2525);
    } else {
        // A profile that only polls the network used its repeat interval for this: 5 minutes and
        // 30 seconds become 330. It relies on the three flags as corrected for generations up to
        // 62.
        p.MonitoringIntervalSeconds =
            p.CheckNetwork && !p.ScheduledNormally && !p.MonitorChanges ? p.Mins * 60 + p.Secs : 20;
    }
    if (S.size() >= 2529) {
        const int c = C(2528);
        p.ConflictsAddNumber = Bit(c, 0);
        p.ConflictsAddUser = Bit(c, 1);
        p.ConflictsAddTime = Bit(c, 2);
        p.ConflictsIfExistsAddNumber = Bit(c, 3);
    } else {
        p.ConflictsAddNumber = true;
        p.ConflictsAddUser = false;
        p.ConflictsAddTime = false;
        p.ConflictsIfExistsAddNumber = true;
    }
}

// Reads the same items for either side. Inside the block the right side's positions lie 92 after
// the left side's, as with 1859 and 1951; items outside the block have their own pairs of
// positions.
void TOptionsReader::ReadProxySide(bool left) {
    TFTPSettings& f = left ? p.LeftFTPSettings : p.RightFTPSettings;
    TNetworkConnection& connection = left ? p.Connection1 : p.Connection2;
    // L == 2047 is handled like a string that ends before the block. Fields not listed here, such
    // as FTPMethod and ProxyType, keep their present value.
    if (L < 1857 || L == 2047) {
        f.ProxyHost.clear();
        f.ProxyUser.clear();
        f.ProxyPassword.clear();
        f.ProxyPort = 21;
        f.FTPPort = 21;
        f.PassiveMode = true;
        f.ASCIIMode = false;
        f.AbsolutePath = false;
        f.FTPSetTimestamp = 0;
        f.SSHAuth = 4;
        f.FTPFlags = 0;
        return;
    }
    int digit = 0;
    f.ProxyType = Digit(left ? 1859 : 1951, digit) ? digit : 0;
    f.ProxyHost = Unscramble(left ? 1860 : 1952, 36, 35);
    f.ProxyPort = IntText(left ? 1896 : 1988, 5, 21);
    if (f.ProxyPort < 1) f.ProxyPort = 21;
    if (!left && G >= 34) {
        // Written at 1901 by every later generation; reading it back keeps the certificate
        // password from being lost at the first load.
        f.CertificatePassword = Unscramble(1901, 25, 24);
    }
    // Generation 34 moved the user name out of the block to the wider fields at 511 and 560, the
    // area that held the file masks in the oldest layouts.
    if (G < 34) {
        f.ProxyUser = Unscramble(left ? 1901 : 1993, 25, 24);
    } else if (connection.MakeConnection) {
        connection.Username = IniValueToWide(Unscramble(left ? 511 : 560, 49, 48));
    } else {
        f.ProxyUser = Unscramble(left ? 511 : 560, 49, 48);
    }
    const int passwordPos = left ? 1926 : 2018;
    // Follows the same choice as the user name: with MakeConnection the password belongs to the
    // network connection and is converted to wide text, otherwise it goes to the proxy settings as
    // bytes.
    if (connection.MakeConnection) connection.Password = IniValueToWide(Unscramble(passwordPos, 25, 24));
    else f.ProxyPassword = Unscramble(passwordPos, 25, 24);
    f.FTPPort = IntText(left ? 1314 : 1319, 5, 21);
    // Both sides share this code, with separate bits for left and right. Bit 6 is expected in it,
    // so a value below 64 means that nothing was stored and the defaults apply.
    const int flags = C(1755);
    if (flags < 64) {
        f.PassiveMode = true;
        f.ASCIIMode = false;
        f.FTPMethod = 0;
        f.AbsolutePath = false;
        f.FTPSetTimestamp = 0;
        f.SSHAuth = 4;
        f.FTPFlags = 0;
    } else {
        f.PassiveMode = Bit(flags, left ? 0 : 1);
        const int method = C(left ? 1008 : 1009);
        // Codes 128 to 142 give the methods 0 to 14. Any other code means the older form, with two
        // bits per side in flags: for 72 (64+8) the left method is 2 and the right one 0.
        if (method >= 128 && method <= 142) {
            f.FTPMethod = method - 128;
            f.ASCIIMode = Bit(flags, left ? 2 : 3);
            f.FTPCanRenameFolders = Bit(flags, left ? 4 : 5);
            if (G < 48 && f.FTPMethod == 6) f.ASCIIMode = false;
        } else {
            f.FTPMethod = (flags >> (left ? 2 : 4)) & 3;
            f.ASCIIMode = false;
        }
        f.AbsolutePath = YN(left ? 1013 : 1014);
        // A yes/no letter before generation 53, a digit afterwards; the letter is mapped to 1 or 0
        // so that both forms fill the same field.
        f.FTPSetTimestamp = G < 53 ? (YN(left ? 1010 : 1011) ? 1 : 0) : C(left ? 1010 : 1011) - 48;
        f.SSHAuth = C(left ? 1006 : 1007) - 32;
        // The flags outgrew a single character: from generation 66 on they take three, at 1394 for
        // the left side and 1397 for the right.
        f.FTPFlags = G < 66 ? C(left ? 1004 : 1005) - 32 : XInt(left ? 1394 : 1397);
    }
    if (f.FTPPort < 1) f.FTPPort = 21;
}

// Adjusts combinations that older generations stored differently. It works on the loaded fields
// alone and reads no positions.
void TOptionsReader::AfterProxySides() {
    TFTPSettings& l = p.LeftFTPSettings;
    TFTPSettings& r = p.RightFTPSettings;
    if (l.SSHAuth == 0 && IsSftpOrSsh(l.FTPMethod)) l.SSHAuth = 4;
    for (TFTPSettings* f : {&l, &r}) {
        if (G < 77) f->FTPFlags |= 1024;
        // This line and the next concern different methods, 6 against 3, 11 and 12, so they do not
        // affect each other. Both replace the command number set in ReadAll.
        if (G < 55 && f->FTPMethod == 6) f->FTPCommandNumber = 2;
        if (G < 76 && IsSftpOrSsh(f->FTPMethod)) f->FTPCommandNumber = 0;
        // Before generation 87, bit 7 counts only together with bit 4: 128 alone is cleared, while
        // 144 (128+16) stays.
        if (G < 87 && Bit(f->FTPFlags, 7) && !Bit(f->FTPFlags, 4)) f->FTPFlags &= ~128;
    }
    if (G < 86 && p.AutoResume) {
        auto resumable = [](const TFTPSettings& f) { return f.FTPMethod >= 4 && f.FTPMethod <= 12; };
        // What matters is the side being written to: the right one for left to right, the left one
        // for right to left. A remote target with a method from 4 to 12 switches AutoResume off.
        if ((p.LeftToRight && IsRemotePath(p.StoredRightPath) && resumable(r)) ||
            (p.RightToLeft && IsRemotePath(p.StoredLeftPath) && resumable(l)))
            p.AutoResume = false;
    }
}

}  // namespace

// A string below the minimum length is refused before any field is touched, so the profile stays
// as it was. In the other case the result is true, even if single items were damaged.
bool tSyncProfileBase::LoadOptions(const QByteArray& From, bool /*CanAskQuestion*/) {
    if (From.size() < OptionsStringMinLength) return false;
    // The writer stores every NUL as a blank; reading them the same way keeps a damaged string's
    // texts what they will be once it is written again.
    QByteArray text = From;
    // Replaces one character by one, so the positions and the length stay the same; the caller's
    // string is not changed.
    text.replace('\0', ' ');
    // The constructor has already padded the string and found the generation, so ReadAll can
    // follow directly. The reader holds a reference to this profile and exists only for this call.
    TOptionsReader reader(*this, text);
    reader.ReadAll();
    return true;
}
