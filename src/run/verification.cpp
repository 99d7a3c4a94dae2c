// Three reports of the run engine: the verification that lists and compares both sides again after
// a run and tells how far they match, the summary of the profile's configuration, and the time
// estimate of a running copy.
#include "run/sync_profile_run.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/config_locations.h"
#include "foundation/date_texts.h"
#include "foundation/date_time.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/status_words.h"
#include "prep/merge_level.h"
#include "profile/app_state.h"
#include "profile/profile_export.h"
#include "profile/sync_selection.h"
#include "run/run_log_lines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// A listing of one side's items stops after this many entries.
constexpr int kMaxListedEntries = 1001;
// Messages are processed (and the progress shown) every this many entries of the file list.
constexpr qsizetype kListStep = 100;
// Time differences in this code count in days, so a number of seconds is divided by this before it
// is compared or added: 10.0 / 86400.0 is ten seconds.
constexpr double kVerificationSecondsPerDay = 86400.0;

// A number wider than the column is kept whole and pushes the rest of its row to the right,
// because rightJustified does not cut here. Rows that begin with a sign pass 8 instead of 9, so
// that the sign and the number together fill the same nine places.
QString intPad(int64_t n, int width) { return QString::number(n).rightJustified(width, u' '); }
QString fit(const QString& t) { return t.leftJustified(45, u' '); }

// The 17 dashes and two blanks put the bar after 19 characters, as in the count rows, where nine
// places of number are followed by a label padded to ten. A change to one of these widths has to
// be made in all the rows.
const QString kSeparatorLine = QStringLiteral("-----------------  |  -----------------");
const QString kDashes32 = QString(32, u'-');

// The reason an entry of the verification's list was skipped, as the lists show it after its name.
QString SkipReasonText(const TFileListEntry& E) {
    // The low bits hold a skip reason only when the top four bits equal StatusCodes. With another
    // tag they mean something else, and the entry gets no text.
    if ((E.Flags2 & 0xF0000000u) != StatusCodes) return {};
    // The remainder is compared as a whole value, not bit by bit: 2 gives the mask text and 4 the
    // deselected text, but 6 would match no case and give an empty text.
    switch (E.Flags2 & ~StatusCodes) {
    case 0: return QStringLiteral("(skipped)");
    case 1: return QStringLiteral("(empty ZIP file)");
    case 2: return QStringLiteral("(filtered by mask)");
    case 4: return QStringLiteral("(deselected)");
    case 8: return QStringLiteral("(skipped/other)");
    case 16: return QStringLiteral("(older version file)");
    case 32: return QStringLiteral("(empty, orphaned)");
    default: return {};
    }
}

// A text that may hold line breaks, as the lines of a window or log.
void addLines(QStringList& Lines, const QString& Text) {
    // Only the pair of carriage return and line feed separates lines; a line feed on its own stays
    // inside its line.
    QStringList parts = Text.split(QStringLiteral("\r\n"));
    // A closing line break leaves an empty last part, which is dropped, so two lines that each end
    // in a break give two entries and not three. The size test keeps an empty text as one blank
    // line.
    if (parts.size() > 1 && parts.last().isEmpty()) parts.removeLast();
    Lines << parts;
}

// The program's own file name, as a command line starts with it.
QString programFileName() {
    // The configured program file has priority. Without one, Qt is asked, but applicationFilePath
    // needs an existing application object, so the link under /proc serves when there is none.
    QString program = ConfigLocations().ProgramFile;
    if (program.isEmpty())
        program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                               : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(program).fileName();
}

}  // namespace

// ---- Verification

void tSyncProfileRun::VerifySync(bool RunUnattended, bool MustShowSomething, QStringList* EmailBody) {
    // 1. The run's state as a run of its own would set it.
    DetermineRealPaths(true);
    // A stop left over from an earlier run would otherwise suppress the lists after the first one
    // in step 6.
    Aborted = 0;
    AppState().InRunning = true;
    if (IsGuiThread) AppState().RunningInvisibly = !EnquireRunningVisible();
    // Either the profile's own setting or the caller's argument asks for an unattended run, and
    // the enquiry has the last word. The lines below and the window at the end go by its result,
    // so it must be set before them.
    RunningUnattended = EnquireRunningUnattended(AlwaysUnattended || RunUnattended);
    ShowIniWriteErrors = !RunningUnattended;
    DefaultQuestionTimeout = RunningUnattended ? 60 : 0;
    Verifying = true;

    // 2. The run log takes the report when the profile logs and its file is there; a closed log is
    // opened for appending for it and closed again afterwards.
    bool logUsable = false, logOpenedHere = false;
    if (EnquireLogging() && !RunLog.Name.trimmed().isEmpty() && QFileInfo::exists(RunLog.Name)) {
        // Only a log that was closed is opened here, and logOpenedHere becomes true only if that
        // succeeded. If it failed, the verification goes on without the log.
        if (RunLog.Mode == fmClosed) {
            RunLog.Append();
            logOpenedHere = IOResult() == 0;
            if (logOpenedHere) ThreadRunLogFile = &RunLog;
            logUsable = logOpenedHere;
        } else {
            // A log that is already open is used only if it is open for writing, and it stays open
            // afterwards.
            logUsable = RunLog.Mode == fmOutput;
        }
        RunLogOpen = logUsable;
    }

    // 3. Listing and comparison only.
    try {
        // The counts, the list of differing files and FileList are read only after this call. The
        // subfolder selection counts only if it is switched on and its text is not blank.
        BuildFileList(Subfolders, UseSubfolderSelection && !SubfolderSelections.trimmed().isEmpty(), false, 0,
                      RunningUnattended, false);
    } catch (...) {
        // The same tidying as on the normal path has to happen before the exception leaves. A log
        // opened here is closed too, and the thread's pointer to it is cleared so that it does not
        // go on naming a closed file.
        CleanUpUnusedRemoteListingPartsOfBothSides();
        if (logOpenedHere) {
            RunLog.Close();
            // The result is fetched only to clear it, so that an error from closing is not taken
            // for the result of a later file operation.
            IOResult();
            ThreadRunLogFile = nullptr;
        }
        throw;
    }
    CleanUpUnusedRemoteListingPartsOfBothSides();

    // 4. and 5. The totals table, which is also what the e-mail gets.
    QStringList lines;
    lines << QStringLiteral("Verification Results for Profile ") + Name;
    lines << QStringLiteral("Left Base Folder  : ") + PathForLog(RealLeftPath, false);
    lines << QStringLiteral("Right Base Folder : ") + PathForLog(RealRightPath, false) << QString();
    lines << QStringLiteral("  TOTALS: Left                  Right") << kSeparatorLine;
    lines << intPad(LeftTotalFileCount, 9) + QStringLiteral(" Files    |  ") + intPad(RightTotalFileCount, 9) +
                 QStringLiteral(" Files");
    lines << u'-' + intPad(LeftFilteredFileCount, 8) + QStringLiteral(" skipped  |  -") +
                 intPad(RightFilteredFileCount, 8) + QStringLiteral(" skipped");
    // The synced figure is worked out here: 120 files with 20 skipped show as 100.
    lines << u'=' + intPad(LeftTotalFileCount - LeftFilteredFileCount, 8) + QStringLiteral(" synced   |  =") +
                 intPad(RightTotalFileCount - RightFilteredFileCount, 8) + QStringLiteral(" synced");
    lines << kSeparatorLine;
    lines << intPad(LeftFolderCount, 9) + QStringLiteral(" Folders  |  ") + intPad(RightFolderCount, 9) +
                 QStringLiteral(" Folders");
    lines << u'-' + intPad(LeftFilteredFolderCount, 8) + QStringLiteral(" skipped  |  -") +
                 intPad(RightFilteredFolderCount, 8) + QStringLiteral(" skipped");
    lines << u'-' + intPad(LeftOrphanedEmptyFolderCount, 8) + QStringLiteral(" orph/empt|  -") +
                 intPad(RightOrphanedEmptyFolderCount, 8) + QStringLiteral(" orph/empt");
    // Folders lose two groups, the skipped ones and the orphaned or empty ones: 50 folders with 5
    // and 3 of these leave 42 synced.
    lines << u'=' + intPad(LeftFolderCount - LeftFilteredFolderCount - LeftOrphanedEmptyFolderCount, 8) +
                 QStringLiteral(" synced   |  =") +
                 intPad(RightFolderCount - RightFilteredFolderCount - RightOrphanedEmptyFolderCount, 8) +
                 QStringLiteral(" synced");
    lines << kSeparatorLine << QString();
    lines << QStringLiteral("orph/empt = folder contains no files or only files that are skipped/filtered") << QString();
    lines << fit(QStringLiteral("Folders found only on left-hand side:")) + QString::number(LeftFolderCountToCopy);
    lines << fit(QStringLiteral("Folders found only on right-hand side:")) + QString::number(RightFolderCountToCopy);
    lines << fit(QStringLiteral("Files found only on left-hand side:")) + QString::number(LeftFileCountToCopy);
    lines << fit(QStringLiteral("Files found only on right-hand side:")) + QString::number(RightFileCountToCopy);
    lines << QString();
    lines << fit(QStringLiteral("Differing files (not identical):")) + QString::number(DifferingFileCountForStatisticsMode);
    if (BinaryCompMode != bcmNone)
        lines << fit(QStringLiteral("Binary Comparison Failures:")) + QString::number(BinaryCompFailures);
    lines << QString();
    // The copy is taken before the details are added, so lines appended later reach the log and
    // the window but not the e-mail.
    const QStringList emailPart = lines;

    // 6. The details: the differing files, then the items found on one side only.
    if (DifferingFileCountForStatisticsMode > 0 && InvalidFiles) {
        lines << QStringLiteral("DIFFERING FILES") << *InvalidFiles << QString();
    }
    // Outside the GUI thread there is no progress object, so each use of it below is guarded and
    // FullAbort takes the place of its cancel button.
    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    bool cancelled = false;
    // One row for each of the four lists. Count decides whether the list appears and stands in its
    // heading; Folders and Left choose which entries go into it.
    struct TList {
        int32_t Count;
        const char* Heading;
        bool Folders, Left;
    };
    const TList lists[] = {
        {LeftFolderCountToCopy, "Folders found only on left-hand side", true, true},
        {RightFolderCountToCopy, "Folders found only on right-hand side", true, false},
        {LeftFileCountToCopy, "Files found only on left-hand side", false, true},
        {RightFileCountToCopy, "Files found only on right-hand side", false, false},
    };
    for (int k = 0; k < 4; ++k) {
        const TList& list = lists[k];
        if (list.Count <= 0) continue;
        // The first list is exempt from this test. A cancel during one list also drops the later
        // ones, since the flag lives outside the loop.
        if (k > 0 && (cancelled || Aborted != 0 || FullAbort != 0)) continue;
        const QString heading =
            QString::fromLatin1(list.Heading) + QStringLiteral(" (") + QString::number(list.Count) + u')';
        lines << heading;
        if (progress) progress->Start(heading, EntryCount);
        int listed = 0;
        const qsizetype n = FileList ? FileList->size() : 0;
        for (qsizetype i = 0; i < n; ++i) {
            // Entry 0 passes this test as well, so a cancel that is already pending ends the list
            // before its first entry.
            if (i % kListStep == 0) {
                MightProcessMessages();
                if (progress) {
                    progress->Report(i);
                    if (progress->Canceling()) cancelled = true;
                } else if (FullAbort != 0) {
                    cancelled = true;
                }
                // This leaves only the scan: the progress is still stopped and the blank line
                // added, and the lines found so far remain in the report.
                if (cancelled) break;
            }
            const TFileListEntry& e = *(*FileList)[i];
            // An entry belongs here when it has data on the wanted side and none on the other. The
            // choice does not look at Count or the skip flags, so skipped entries are listed too,
            // with their reason.
            const bool here = list.Left ? e.GetHasLeftData() && !e.GetHasRightData()
                                        : e.GetHasRightData() && !e.GetHasLeftData();
            if (!here || e.GetIsFolder() != list.Folders) continue;
            // A file a.txt in docs that the mask excluded reads "docs/a.txt (filtered by mask)".
            // Without a reason the line ends in a blank.
            lines << e.GetRelativeFolder() + u'/' + e.GetName() + u' ' + SkipReasonText(e);
            if (++listed == kMaxListedEntries) {
                lines << (list.Folders ? QStringLiteral("** too many folders, rest is being skipped **")
                                       : QStringLiteral("** too many files, rest is being skipped **"));
                break;
            }
        }
        if (progress) progress->Stop();
        lines << QString();
    }

    // 7. The run log.
    if (logUsable) {
        const QString rule(66, u'-');
        RunLogLine(QString());
        RunLogLine(rule);
        // The log gets the full report, details included.
        for (const QString& line : lines) RunLogLine(line);
        RunLogLine(rule);
        RunLogLine(QString());
        if (logOpenedHere) {
            RunLog.Close();
            IOResult();
            ThreadRunLogFile = nullptr;
        }
    }

    // 8. The e-mail.
    if (EmailBody) *EmailBody << QString() << emailPart << QString();

    // 9. The window.
    if (IsGuiThread && (!RunningUnattended || MustShowSomething))
        ShowTextWindow(QStringLiteral("Verification Results"), lines, false);

    // An exception from the listing never gets this far, while a cancelled list of details still
    // does.
    ResultsVerified = true;
}

// ---- Configuration summary

QStringList tSyncProfileRun::SummaryLines() {
    DetermineRealPaths(true);
    QStringList lines;
    lines << QStringLiteral("Profile Name      : ") + Name << QString();
    lines << QStringLiteral("Left Base Folder  : ") + PathForLog(RealLeftPath, false);
    lines << QStringLiteral("Right Base Folder : ") + PathForLog(RealRightPath, false) << QString();
    // RightToLeft is looked at only when LeftToRight is set: both together mean bidirectional, and
    // without LeftToRight the text is right to left whatever the other flag says.
    if (!LeftToRight)
        lines << QStringLiteral("Copying Direction : Right To Left");
    else if (RightToLeft)
        lines << QStringLiteral("Copying Direction : Bidirectional (Left To Right And Right To Left)");
    else
        lines << QStringLiteral("Copying Direction : Left To Right");
    lines << QString();

    PrepareFolderAndFileSelection(false);
    // Selection and its two side lists may each be null, so every level is tested before the
    // count. An empty list is treated like a missing one and gets no section.
    const bool leftSel = Selection && Selection->LeftSel && Selection->LeftSel->Count() > 0;
    const bool rightSel = Selection && Selection->RightSel && Selection->RightSel->Count() > 0;
    if (leftSel) {
        addLines(lines, QStringLiteral("Folder Selections On Left Side:\r\n-------------------------------"));
        addLines(lines, tSyncSelection::GetFolderSelectionsInfo(RealLeftPath, *Selection->LeftSel, Selection->LRecursive,
                                                                Selection->LObsolete, Selection->LSelFiles));
    }
    if (rightSel) {
        addLines(lines, QStringLiteral("Folder Selections On Right Side:\r\n-------------------------------"));
        addLines(lines, tSyncSelection::GetFolderSelectionsInfo(RealRightPath, *Selection->RightSel,
                                                                Selection->RRecursive, Selection->RObsolete,
                                                                Selection->RSelFiles));
    }
    if (leftSel && rightSel)
        lines << QStringLiteral("Note: folder selections made on one side are also applied to the other side.");

    ClearGlobalExportFieldsNeeded();
    lines << QString() << kDashes32 << QStringLiteral("Profile Settings") << kDashes32 << QString();
    lines << ExportProfile(zqefINIStyle);
    lines << QString() << kDashes32 << QStringLiteral("Profile XML") << kDashes32 << QString();
    lines << ExportProfile(zqefXML);
    lines << QString() << QString();
    lines << kDashes32 << QStringLiteral("Profile Command Line") << kDashes32 << QString();
    const QString program = programFileName();
    // Each exported line becomes a complete command of its own, with the program name and ADD in
    // front.
    for (const QString& line : ExportProfile(zqefCmdLine)) lines << program + QStringLiteral(" ADD ") + line;
    lines << QString() << QStringLiteral("Alternatives to ADD");
    lines << QStringLiteral("   RUN (creates & runs a job without creating a permanent profile)");
    lines << QStringLiteral("   DELETE \"Profile Name\"   (deletes a profile)");
    lines << QStringLiteral("   CHANGE \"Profile Name\"   (changes an existing profile, keeping any existing settings "
                            "which are not set on the command line)");
    lines << QStringLiteral("   RENAME \"Old Profile Name\" \"New Profile Name\"") << QString();
    lines << QStringLiteral("   ADD can be used to completely replace an existing profile with new settings.") << QString();
    // This program has no branding customiser that would hide the address.
    QString site = ProductWebSite;
    while (site.endsWith(u'/')) site.chop(1);
    // Slashes at the end of the site were removed above, because the page name brings its own.
    lines << QStringLiteral("   For additional parameters, such as /M (minimized) and /U (unattended), see ") + site +
                 QStringLiteral("/docprofi.htm");
    return lines;
}

void tSyncProfileRun::ShowSummary() {
    ShowTextWindow(QStringLiteral("Profile Configuration Summary"), SummaryLines(), true);
}

// ---- Time estimate

TDateTime tSyncProfileRun::EstimateNow() { return LocalNow(); }

void tSyncProfileRun::UpdateETA(int64_t TotalPosition) {
    // An empty text replaces the last estimate once the run is aborted.
    if (Aborted != 0) {
        NotifyUpdateETA(QString());
        return;
    }
    const TDateTime now = EstimateNow();
    // The first estimate of a copy only marks its start.
    if (StartedCopyingTime == 0) {
        // Elapsed time is measured from this first call, not from the start of the run, and
        // nothing is shown yet. The next copy needs the value at 0 again, or its estimate would
        // include the earlier one.
        StartedCopyingTime = now;
        return;
    }
    // The estimate is only for display, so a standard exception in it ends in a checkpoint entry
    // and does not reach the copy.
    try {
        if (TotalPosition > 0 && now - EnquireLastCPTime() > 10.0 / kVerificationSecondsPerDay)
            Status(QStringLiteral("File Progress: ") + QString::number(TotalPosition) + QStringLiteral(" Bytes"));
        const TDateTime elapsed = now - StartedCopyingTime;
        const QString elapsedText = DurationToStr(elapsed);

        double fileFraction = 0, byteFraction = 0;
        // Without SR both fractions stay 0, and the text shows the elapsed time alone.
        if (SR) {
            // One operand is widened first so that the sum is formed in 64 bits and cannot
            // overflow the counters' type.
            const int64_t filesDone = int64_t(SR->FilesCopiedL2R) + SR->FilesCopiedR2L;
            const int64_t filesPlanned = int64_t(SR->LeftFileCountToCopy) + SR->RightFileCountToCopy;
            if (filesDone > 0 && filesPlanned > 0) fileFraction = double(filesDone) / double(filesPlanned);
            // Bytes skipped by resuming took no copying time, so they come off both sides:
            // position 600 of 1000 with 200 resumed gives 400 / 800 = 0.5. The test below also
            // keeps the divisor above zero.
            const int64_t resumed = SR->TotalSkippedViaResume;
            if (TotalPosition > resumed && SR->TotalBytesToCopy > resumed)
                byteFraction = double(TotalPosition - resumed) / double(SR->TotalBytesToCopy - resumed);
        }
        // A fraction of 0 or 1 says nothing about what is left: the other one decides then.
        const auto open = [](double f) { return f > 0 && f < 1; };
        // While the first file is still being copied the file fraction is 0, so the bytes decide.
        // With 0.25 of the files and 0.75 of the bytes done, the mean 0.5 is used.
        const double done = !open(fileFraction) ? byteFraction
                            : !open(byteFraction) ? fileFraction
                                                  : (fileFraction + byteFraction) / 2;

        QString text = QStringLiteral("Elapsed: ") + elapsedText;
        if (done > 0) {
            // The total time is projected from the part done: 10 minutes at 0.25 give 40 in all
            // and 30 remaining. 0.99 of a second is added on top.
            const QString remaining = DurationToStrRounded(elapsed / done - elapsed + 0.99 / kVerificationSecondsPerDay);
            // The long label is used only while both times together stay under 21 characters; two
            // times of 8 make 16 and still get it.
            if ((elapsedText + remaining).size() < 21)
                text += QStringLiteral("      ") + QStringLiteral("Remaining") + QStringLiteral(": ");
            else
                text += u' ' + QStringLiteral("ETA") + QStringLiteral(": ");
            // A value that came twice in a row is shown once more before a new one replaces it,
            // so that the display does not jump at every change.
            text += PrevEstimate != PPrevEstimate ? remaining : PrevEstimate;
            // The older value must be moved on before the newer one is overwritten. After "5", "5"
            // a new "4" still shows "5"; the stored values then differ, so the next call shows its
            // own result.
            PPrevEstimate = PrevEstimate;
            PrevEstimate = remaining;
        }
        NotifyUpdateETA(text);
    } catch (const std::exception& E) {
        RunCheckpoint(QStringLiteral("ETAEX:") + ExceptionMessage(E));
    }
}
