/*
 * Carries the settings of a sync profile into the wizard's controls and back again.
 * WriteOptionsToWizard fills the controls from the profile, and ReadOptionsFromWizard builds the
 * profile from them. Values that the wizard does not keep in a control of its own, such as URL
 * credentials, FTP settings, folder selections and a split-off path prefix, wait in TFSyncMain
 * between the two calls. Writing therefore has to come before reading for the same profile, or the
 * values left from another one end up in it. Both directions also tidy values on the way, such as
 * times, masks and bare drive paths.
 */
#include "app/wizard_transfer.h"

#include "app/sync_main.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "profile/sync_profile_base.h"

#include <cmath>

using W = TWizardControl;

namespace {

// A time whose seconds are 59 moves up to the next full minute, one whose seconds are 1 down to
// the full minute; the date stays. Pickers that round differ by one second otherwise.
void snapTimeOfDay(TDateTime& T) {
    if (!std::isfinite(T)) return;
    const double day = std::floor(T);
    // Rounding to whole seconds absorbs the error of the day fraction. 14:29:59 gives 52199, whose
    // remainder by 60 is 59, so the time becomes 52200 seconds, or 14:30:00.
    const int64_t secs = std::llround((T - day) * 86400.0);
    const int s = int(secs % 60);
    if (s == 59)
        T = day + double(secs + 1) / 86400.0;
    else if (s == 1)
        T = day + double(secs - 1) / 86400.0;
}

// Blanks around the number are accepted. Empty text or anything else that is not a whole int
// yields Default, while negative numbers pass through.
int number(const QString& Text, int Default) {
    bool ok = false;
    const int v = Text.trimmed().toInt(&ok);
    return ok ? v : Default;
}

// A radio button is set by checking the one that holds.
void setRadio(IWizardControls& C, W Button, bool Value) {
    if (Value) C.SetChecked(Button, true);
}

}  // namespace

QString WizardMaskLine(const QString& Masks) {
    QString s = Masks;
    // The pair goes first so that a Windows line break becomes one separator. "a\r\n\r\nb" turns
    // into "a;;b" here and "a;b" below; replacing the characters singly would give four separators
    // and leave two.
    s.replace(QStringLiteral("\r\n"), QStringLiteral(";"));
    s.replace(u'\r', u';');
    s.replace(u'\n', u';');
    // One pass: a run of three separators leaves two.
    s.replace(QStringLiteral(";;"), QStringLiteral(";"));
    while (s.endsWith(u';')) s.chop(1);
    return s;
}

// Fields that neither the controls nor M supply keep what P already held, so P should be the
// profile being edited, not a blank one.
void ReadOptionsFromWizard(tSyncProfileBase& P, TFSyncMain& M, IWizardControls& C) {
    // Paths, as the profile dialog reads them.
    P.StoredLeftPath =
        WithDriveBackslash(InsertCredentialsIntoURL(TrimBlanks(C.Text(W::edWizardLeftPath)), M.LFTPCredentials));
    // The prefix was split off when the wizard was filled. It is dropped if the user typed it
    // again, so it is not doubled, and it gets a slash only if neither side brings one: "abc" with
    // "docs" goes on as "abc/", with "/docs" as "abc".
    QString prefix = M.StoreHiddenPrefixR;
    const QString rightText = C.Text(W::edWizardRightPath);
    if (!prefix.isEmpty() && rightText.startsWith(prefix)) prefix.clear();
    if (!prefix.isEmpty() && !prefix.endsWith(u'/') && !rightText.startsWith(u'/')) prefix += u'/';
    const QString right = TrimBlanks(NormalizePath(CombinePath(prefix, rightText, u'/'), u' '));
    P.StoredRightPath = WithDriveBackslash(InsertCredentialsIntoURL(right, M.RFTPCredentials));

    C.ReadCommonStoredSettings(P);
    // Needs the finished paths from above, because the method chosen for each side depends on the
    // scheme in its path.
    ReadRemoteSideSettings(P.LeftFTPSettings, M.LFTPSettingsStorage, P.StoredLeftPath);
    ReadRemoteSideSettings(P.RightFTPSettings, M.RFTPSettingsStorage, P.StoredRightPath);

    P.LeftToRight = C.Checked(W::cbEasyLeftToRight);
    P.RightToLeft = C.Checked(W::cbEasyRightToLeft);

    // Selected subfolders is a special case of including subfolders, so either button sets the
    // general flag and only the second one sets the selection flag.
    P.Subfolders = C.Checked(W::rbWizAllSubfolders) || C.Checked(W::rbWizSelectedSubfolders);
    P.UseSubfolderSelection = C.Checked(W::rbWizSelectedSubfolders);
    P.SubfolderSelections = M.CurrentBaseFolderSelections;
    P.LeftFolderSelExcludesBasePath = M.StoreLeftFolderSelExcludesBasePath;
    P.RightFolderSelExcludesBasePath = M.StoreRightFolderSelExcludesBasePath;

    // Time stamps in file names are encoded only on a remote right side, whatever the hidden box says.
    const bool rightRemote = IsRemotePath(P.StoredRightPath);
    P.StoreTimestampInFileNameR = C.Checked(W::cbStoreTimeStampsInNameR) && rightRemote;
    P.FilenameEncodingEvenIfNotSynthetic = C.Checked(W::cbStoreTimeStampsInNameR) && rightRemote;

    P.DetectMovedFiles = C.Checked(W::cbEasyDetectMoved);
    C.ReadVestrelSettings(P, C.Checked(W::rbWizVestrel));

    // The boxes below count only while the exact mirror button is chosen. They may be ticked as
    // mere defaults under another mode, and must not cause deletions then.
    const bool exact = C.Checked(W::rbWizExactMirror);
    P.ExactMirrorDeletes = exact && C.Checked(W::cbExactMirrorDeletes);
    P.ExactMirrorOverwritesNewerFiles = exact && C.Checked(W::cbExactMirrorOverwritesNewerFiles);
    P.DeleteNonMatchingFilters = exact && C.Checked(W::cbRemoveNonMatchingFilters);
    P.DeleteDeselected = exact && C.Checked(W::cbRemoveDeselected);
    P.DeleteNonMatchingMasks = exact && C.Checked(W::cbRemoveNonMatchingMasks);

    P.DoMoveDeletedFilesIntoFolder = C.Checked(W::cbMoveDeletedInto);
    P.MoveDeletedFilesIntoFolderL = M.StoreMoveDeletedFilesIntoFolderL;
    P.MoveDeletedFilesIntoFolderR = M.StoreMoveDeletedFilesIntoFolderR;

    // With the version controls on show, this branch replaces the two exact mirror flags set
    // above, so it has to stay after them.
    if (C.Exists(W::edWizVersions) && C.Visible(W::gbWizExactMirrorOptions)) {
        // Unreadable text counts as 2 versions, while an entered 0 switches multiple versions off.
        P.MaxVersions = number(C.Text(W::edWizVersions), 2);
        P.MultipleVersions = P.MaxVersions > 0;
        P.ExactMirrorOverwritesNewerFiles = true;
        if (C.Checked(W::rbWizDeleteFilesAfter)) {
            P.ExactMirrorDeletes = true;
            // The delay is a number of days: 30 gives 30.0 and turns the delay on, whereas 0 or
            // unreadable text leaves deletions on without a delay.
            P.DeletionDelay = number(C.Text(W::edWizRemDays), 0);
            snapTimeOfDay(P.DeletionDelay);
            P.DelayDeletions = P.DeletionDelay > 0;
        } else {
            P.ExactMirrorDeletes = false;
            P.DelayDeletions = false;
        }
    } else {
        C.ReadExactMirrorSettings(P, exact);
    }

    P.StoredFileMasks = C.Text(W::edEasyMasks);
    P.StoredExcludeFileMasks = C.Text(W::edEasyExclusions);

    P.RepeatAfter = true;
    P.ScheduledNormally = C.Checked(W::cbEasySchedule);
    P.SpecifyNextRun = false;
    P.UA_OverwriteNewer = C.Checked(W::cbEasyUA_OverwriteNewer);
    P.UA_DeleteFiles = C.Checked(W::cbEasyUA_DeleteFiles);
    P.RunUponShutDown = C.Checked(W::cbEasyRunUponShutdown);
    P.RunUponStartUp = C.Checked(W::cbEasyRunUponStartup);

    // The whole part of a TDateTime is the day and the fraction the time. If the control holds
    // 45000.75 and today is 45210, the next run becomes 45210.75, today at 18:00, even if that has
    // already passed.
    const TDateTime timeOfDay = C.EasyTime() - std::floor(C.EasyTime());
    P.NextDateTime = std::floor(LocalNow()) + timeOfDay;
    P.OrigTimeOfDay = P.NextDateTime;
    // The interval is either one day or a number of minutes. Hours and seconds are zeroed so that
    // an older interval in the profile does not add to it.
    P.Days = C.Checked(W::rbEasyRunDaily) ? 1 : 0;
    P.Hours = 0;
    P.Mins = C.Checked(W::rbEasyRunEvery) ? number(C.Text(W::edEasyMinutes), 0) : 0;
    P.Secs = 0;

    // Where the control does not exist, the profile's monitoring settings stay as they are.
    if (C.Exists(W::cbEasyRealTime)) {
        if (!C.Checked(W::cbEasyRealTime)) {
            P.MonitorChanges = false;
        } else if (!P.MonitorChanges) {
            // A profile that starts monitoring gets the wizard's real-time defaults; one that
            // already monitors keeps its own.
            P.MonitorChanges = true;
            P.RunCompletelyOnce = true;
            P.RealTimeDeletions = false;
            P.RealTimeRenames = true;
            P.RealTimeIgnoreTempFiles = true;
            P.RealTimeDeletionsSafetyDelay = 223;
            P.FullRunBasedOnItemCount = 0;
            P.FullRunBasedOnTimeSeconds = 0;
            P.RealtimeDelaySeconds = 5;
        }
    }

    P.NextFullRun = P.NextDateTime;
    P.Name = C.Text(W::edEasyProfileName);

    // These have no control here and are set on every read, whatever the profile held before.
    P.WarnMoving = true;
    P.UA_OverwriteReadOnly = true;
    P.UA_OverwriteLarger = true;
    P.RemoveEmptyFolders = true;
    P.IgnoreSmallTimeDifferences = true;
    P.IgnoreExactHourDifferences = true;
}

namespace {

// Clears SilentChange on every way out.
struct TSilent {
    // The destructor sets the flag to false instead of restoring its former value, so a second
    // guard inside the first would end the silence early.
    TFSyncMain& M;
    explicit TSilent(TFSyncMain& Main) : M(Main) { M.SilentChange = true; }
    ~TSilent() { M.SilentChange = false; }
};

}  // namespace

// Changes the profile as well as the controls: its times are snapped and its masks rewritten as
// single lines.
void WriteOptionsToWizard(tSyncProfileBase& P, TFSyncMain& M, IWizardControls& C) {
    snapTimeOfDay(P.OrigTimeOfDay);
    {
        // Unlike the profile dialog, a past time is only moved out of a closed time window.
        TDateTime next = P.NextDateTime;
        P.RestoreOrigTimeOfDayIfDaily(next, true, 0);
        P.NextDateTime = next;
    }
    // Snapped after the call above, since that may have put a different time into it.
    snapTimeOfDay(P.NextDateTime);
    snapTimeOfDay(P.TimeWindow.MinTime);
    snapTimeOfDay(P.TimeWindow.MaxTime);

    // Without this control only the times in P have been adjusted; neither M nor the controls are
    // touched.
    if (!C.Exists(W::FExactMirror)) return;
    TSilent silent(M);

    {
        QString credentials, rest;
        SplitCredentialsFromURL(P.StoredLeftPath, credentials, rest);
        C.SetText(W::edWizardLeftPath, rest);
        M.LFTPCredentials = credentials;
        SplitCredentialsFromURL(P.StoredRightPath, credentials, rest);
        // Both splits share the same two variables, so the left results must be stored before this
        // point. From here on, rest holds the right path.
        M.RFTPCredentials = credentials;
        // A destination-type prefix is split off only by a branding that shows the combo.
        M.StoreHiddenPrefixR.clear();
        if (C.Exists(W::cbDestinationType) && C.Visible(W::cbDestinationType))
            C.SplitDestinationTypePrefix(rest, M.StoreHiddenPrefixR, credentials);
        C.SetText(W::edWizardRightPath, rest);
    }

    C.SetChecked(W::cbStoreTimeStampsInNameR, P.StoreTimestampInFileNameR);
    M.LFTPSettingsStorage = P.LeftFTPSettings;
    M.RFTPSettingsStorage = P.RightFTPSettings;
    C.WriteCommonStoredSettings(P);

    C.SetChecked(W::cbEasyLeftToRight, P.LeftToRight);
    C.SetChecked(W::cbEasyRightToLeft, P.RightToLeft);
    if (!P.Subfolders)
        C.SetChecked(W::rbWizNoSubfolders, true);
    else if (P.UseSubfolderSelection)
        C.SetChecked(W::rbWizSelectedSubfolders, true);
    else
        C.SetChecked(W::rbWizAllSubfolders, true);
    M.CurrentBaseFolderSelections = P.SubfolderSelections;
    M.StoreLeftFolderSelExcludesBasePath = P.LeftFolderSelExcludesBasePath;
    M.StoreRightFolderSelExcludesBasePath = P.RightFolderSelExcludesBasePath;

    C.SetChecked(W::cbEasyDetectMoved, P.DetectMovedFiles);
    setRadio(C, W::rbWizVestrel, P.UseReferenceList);
    C.WriteVestrelSettings(P, M.LastAdjustValue);

    // There is no stored flag for the mode; either of the two options implies it. If both are off,
    // both boxes are ticked as a preset for a user who switches to exact mirror.
    const bool exact = P.ExactMirrorDeletes || P.ExactMirrorOverwritesNewerFiles;
    setRadio(C, W::rbWizExactMirror, exact);
    // Looks at the buttons themselves, so it must follow the two calls that set them.
    setRadio(C, W::rbWizStandardCopying, !C.Checked(W::rbWizExactMirror) && !C.Checked(W::rbWizVestrel));
    C.SetChecked(W::cbExactMirrorDeletes, P.ExactMirrorDeletes || !exact);
    C.SetChecked(W::cbExactMirrorOverwritesNewerFiles, P.ExactMirrorOverwritesNewerFiles || !exact);
    C.WriteExactMirrorSettings(P, exact);

    C.SetChecked(W::cbMoveDeletedInto, P.DoMoveDeletedFilesIntoFolder);
    M.StoreMoveDeletedFilesIntoFolderL = P.MoveDeletedFilesIntoFolderL;
    M.StoreMoveDeletedFilesIntoFolderR =
        P.MoveDeletedFilesIntoFolderR.isEmpty() ? P.MoveDeletedFilesIntoFolderL : P.MoveDeletedFilesIntoFolderR;

    if (C.Exists(W::edWizVersions) && C.Visible(W::gbWizExactMirrorOptions)) {
        // Zero stands for no multiple versions, and reading it back clears the flag again.
        C.SetText(W::edWizVersions, P.MultipleVersions ? QString::number(P.MaxVersions) : QStringLiteral("0"));
        if (P.ExactMirrorDeletes) {
            snapTimeOfDay(P.DeletionDelay);
            C.SetChecked(W::rbWizDeleteFilesAfter, true);
            // Only whole days are shown, so a delay of 7.5 appears as 7 and is saved as 7.
            C.SetText(W::edWizRemDays, P.DelayDeletions ? QString::number(int64_t(std::floor(P.DeletionDelay)))
                                                         : QStringLiteral("0"));
        } else {
            C.SetChecked(W::rbWizNeverDelete, true);
        }
    }

    P.StoredFileMasks = WizardMaskLine(P.StoredFileMasks);
    C.SetText(W::edEasyMasks, P.StoredFileMasks);
    P.StoredExcludeFileMasks = WizardMaskLine(P.StoredExcludeFileMasks);
    C.SetText(W::edEasyExclusions, P.StoredExcludeFileMasks);

    C.SetChecked(W::cbEasySchedule, P.ScheduledNormally);
    C.SetChecked(W::cbEasyUA_OverwriteNewer, P.UA_OverwriteNewer);
    C.SetChecked(W::cbEasyUA_DeleteFiles, P.UA_DeleteFiles);
    C.SetChecked(W::cbEasyRunUponShutdown, P.RunUponShutDown);
    C.SetChecked(W::cbEasyRunUponStartup, P.RunUponStartUp);

    // Filters out unset or absurd dates, such as 0. The time shown comes from the next run, else
    // from the next full run of a monitoring profile, else from the clock.
    const auto inRange = [](TDateTime T) { return T > 30000 && T < 400000; };
    if (inRange(P.NextDateTime))
        C.SetEasyTime(P.NextDateTime - std::floor(P.NextDateTime));
    else if (P.MonitorChanges && inRange(P.NextFullRun))
        C.SetEasyTime(P.NextFullRun - std::floor(P.NextFullRun));
    else {
        const TDateTime now = LocalNow();
        C.SetEasyTime(now - std::floor(now));
    }

    // An interval of, say, 3 days with no minutes checks neither button here.
    setRadio(C, W::rbEasyRunDaily, P.Days == 1);
    setRadio(C, W::rbEasyRunEvery, P.Mins != 0);
    // The 10 is only a suggestion in the field; reading ignores it unless the button for running
    // every few minutes is checked.
    C.SetText(W::edEasyMinutes, P.Mins == 0 ? QStringLiteral("10") : QString::number(P.Mins));
    if (C.Exists(W::cbEasyRealTime)) C.SetChecked(W::cbEasyRealTime, P.MonitorChanges);
    C.SetText(W::edEasyProfileName, P.Name);

    // Comes last, when the controls hold their final values, and still runs with SilentChange set.
    C.WizardDependencies();
}

// "C:" becomes "C:\". Only a path whose first colon is its last character changes, so "C:\data"
// and an empty path come back as they are.
QString WithDriveBackslash(const QString& Path) {
    const qsizetype colon = Path.indexOf(u':');
    if (colon >= 0 && colon == Path.size() - 1) return Path + u'\\';
    return Path;
}

void ReadRemoteSideSettings(TFTPSettings& Side, const TFTPSettings& Stored, const QString& Path) {
    Side = Stored;
    Side.LastTimezoneDetectedAt = 0;
    const int m = Side.FTPMethod;
    if (Path.toUpper().contains(QStringLiteral("HTTP://")) && m != 4 && m != 5 && m != 7 && m != 10)
        Side.FTPMethod = 4;
}
