// The one place where the run interprets the result code of an entry's action: successes are
// counted, failures recorded in the run window's lists, the run log and the entry, access problems
// (locked files, candidates for a volume shadow copy) told apart from other failures, and the run
// stopped when the code means "aborted" or too many files failed.
#include "run/sync_profile_run.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/error_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/shell_execute.h"
#include "foundation/status_words.h"
#include "platform/errno_text.h"
#include "platform/os_error.h"
#include "run/run_log_lines.h"

namespace {

// The page about network errors that the run points the user to.
QString networkErrorHelpPage() { return ProductWebSite + QStringLiteral("help/network-errors"); }

// Bit 28 of a code travels into the entry's error-code word with its low byte.
constexpr uint32_t kErrorCodeBit28 = 0x10000000;

// The two CopyBoth modes answer true here and in isCopyToLeft, because such an entry is copied in
// both directions. Callers must therefore treat the two answers as independent and not as
// opposites.
bool isCopyToRight(TCopyMode m) {
    return m == cmLeftToRight || m == cmLeftToRightAfterRename || m == cmRenameLeftCopyBoth || m == cmRenameRightCopyBoth;
}
bool isCopyToLeft(TCopyMode m) {
    return m == cmRightToLeft || m == cmRightToLeftAfterRename || m == cmRenameLeftCopyBoth || m == cmRenameRightCopyBoth;
}

// The system's text of a code; codes beyond 32 bits have none.
QString systemText(int64_t Code) {
    // The bounds are tested on the full 64 bits, so a negative or oversized code yields an empty
    // string instead of the text of some other code it would narrow to. CheckIfError relies on the
    // empty result to skip its notification.
    if (Code < 0 || Code > int64_t(UINT32_MAX)) return QString();
    return ErrorCodeText(QString(), QString(), true, Code);
}
// The system's text of a code after the number of the errno it belongs to and Separator; the text
// alone when it is no errno's. The stored code is never shown with it.
QString numberedSystemText(int64_t Code, const QString& Separator) {
    const QString text = systemText(Code);
    // ErrnoOfErrorText takes an int, hence the range test before the narrowing. Its 0 means "no
    // errno". If it returns 13 and Separator is ":", the result starts with "13:".
    const int err = Code > 0 && Code <= INT32_MAX ? ErrnoOfErrorText(int(Code)) : 0;
    return err != 0 ? QString::number(err) + Separator + text : text;
}
// HandleResultCode searches LastErrorMsg for these texts. QString::contains is true for an empty
// argument, so pass only codes that have a text; an empty result would match every message.
QString systemTextWithoutPoint(int64_t Code) {
    if (Code < 0 || Code > int64_t(UINT32_MAX)) return QString();
    return ErrorCodeText(QString(), QString(), true, Code, true);
}

QString shortPath(const TFileListEntry& E) { return E.GetRelativePath(true); }

QString sidePath(const TFileListEntry& E, bool isRight) {
    const QString base = PathForLog(isRight ? E.GetRightAW() : E.GetLeftAW(), true);
    return NormalizePath(base + u'/' + E.GetRelativeFolder() + u'/' + E.GetName(), u' ');
}

// Replaces the low byte and keeps the other flags. Code 0x10000005 stores 05 in the byte and also
// sets bit 28. That bit is only set here, never cleared, so a later code without it leaves it
// standing.
void setErrorCodeByte(TFileListEntry& E, int64_t Code) {
    E.Flags2 = (E.Flags2 & ~uint32_t(0xFF)) | (uint32_t(uint64_t(Code)) & 0xFF);
    if (uint64_t(Code) & kErrorCodeBit28) E.Flags2 |= kErrorCodeBit28;
}

// Setting CopyMode also keeps the general failure branch of HandleResultCode from reporting the
// same entry twice, since that branch logs only while CopyMode is not yet cmUnsuccessful.
void markUnsuccessful(TFileListEntry& E, int64_t Code) {
    E.CopyMode = cmUnsuccessful;
    E.DoneCopyMode = cmUnsuccessful;
    setErrorCodeByte(E, Code);
}

}  // namespace

// The notification goes out for every call, while the permanent list is filled on request. The
// list is created at its first message, so other code has to test permerrorlist for null before
// reading it.
void tSyncProfileRun::DoLogFatalError(const QString& Msg, bool CanUseLastError, int64_t AlternateErrorCode,
                                      bool PutInPermErrorsList) {
    NotifyLogFatalError(Msg, CanUseLastError, AlternateErrorCode);
    if (!PutInPermErrorsList) return;
    if (!permerrorlist) permerrorlist = std::make_unique<QStringList>();
    permerrorlist->append(Msg);
}

// Without MemoLines the line is dropped. A list holding just one empty line counts as blank, and
// that line is overwritten so that the window doesn't begin with a gap.
void tSyncProfileRun::MemoLinesAdd(const QString& Line) {
    if (!MemoLines) return;
    try {
        if (MemoLines->size() == 1 && MemoLines->first().isEmpty())
            (*MemoLines)[0] = Line;
        else
            MemoLines->append(Line);
    } catch (...) {
        // A full list only loses the line.
    }
}

void tSyncProfileRun::ExplainNetworkError(int64_t Code) {
    if (Code != 55 && Code != 64 && Code != 121 && Code != 1231) return;
    if (NetworkErrorExplained) return;
    // Set before the question is asked, so a further network error that arrives while the user is
    // still deciding returns at once instead of asking again.
    NetworkErrorExplained = true;
    // An unattended run skips the question through the short circuit. The log lines below are
    // written whatever the answer was.
    if (!RunningUnattended &&
        GetDecision(QStringLiteral("A network error has occurred. More information is available on the Microsoft "
                                   "support web site.\r\nWould you like to see the information from Microsoft now?"),
                    false, false, true, 0))
        ShellOpen(networkErrorHelpPage());
    if (!OpenRunLog()) return;
    RunLogLine(QString());
    RunLogLine(QString(72, u'*'));
    RunLogLine(QStringLiteral("A network error has occurred.\r\nPlease see the following support page from Microsoft:"));
    RunLogLine(networkErrorHelpPage());
    RunLogLine(QString(72, u'*'));
}

// Does the counting and the limit check for a failed copy; Copier must not be null.
// HandleResultCode does not raise FilesWithErrors itself, and for codes 98 and 99 it reads the
// LastErrorMsg that this method leaves alone.
void tSyncProfileRun::CheckIfError(PFileListEntry Entry, TFileCopyClass* Copier) {
    const int64_t code = Copier->ResultCode;
    if (code == 0) return;
    tSyncResults& results = CurrentSR ? *CurrentSR : *SR;
    ++results.FilesWithErrors;
    // For these codes LastErrorMsg keeps what was stored before. Any other nonzero code overwrites
    // it, with an empty string if the system has no text for it.
    static const int64_t kQuiet[] = {2, 98, 99, 100, 101, 103, 107, 108, 109, 217, 218};
    if (std::find(std::begin(kQuiet), std::end(kQuiet), code) == std::end(kQuiet)) {
        LastErrorMsg = systemText(code);
        if (!LastErrorMsg.isEmpty()) NotifyCopyingErrorMsg(LastErrorMsg + QStringLiteral(" (") + Entry->GetName() + u')');
    }
    // These two codes come with their message already in LastErrorMsg, so it is shown as it
    // stands, without the file name.
    if (code == 98 || code == 99) NotifyCopyingErrorMsg(LastErrorMsg);
    if (!SuppressReadErrors && results.FilesWithErrors > 0)
        NotifyErrorsText(QStringLiteral("Errors with ") + QString::number(results.FilesWithErrors) + u' ' +
                         QStringLiteral("File(s)"));
    FilesWithErrorsDisplayed = results.FilesWithErrors;
    // The comparison is strict: with a limit of 10 the eleventh failure stops the run. Code 55
    // stops it at the first occurrence, whatever the count.
    if (results.FilesWithErrors > EnquireMaxFileErrors() || code == 55) {
        // Nothing is thrown here. The stop is passed on through Failed and AbortedTooManyErrors,
        // and the method returns normally.
        Failed = true;
        const QString canceling = QStringLiteral("Canceling - too many errors");
        MemoLinesAdd(canceling);
        if (!errorlist) errorlist = std::make_unique<QStringList>();
        errorlist->append(canceling);
        AbortedTooManyErrors = true;
        RunLogLine(canceling + QStringLiteral(", ") + QStringLiteral("Last message") + QStringLiteral(": ") +
                   numberedSystemText(code, QStringLiteral(", ")));
    }
}

// Returns false for 217 alone; every other code that returns normally gives true, failures
// included, so true does not mean success. Copier may be null, and each use of it below has to
// allow for that.
bool tSyncProfileRun::HandleResultCode(PFileListEntry Entry, TFileCopyClass* Copier, int64_t Code) {
    tSyncResults& results = CurrentSR ? *CurrentSR : *SR;
    // Must exist before the lambdas below run, because they use errorlist without a test.
    if (!errorlist) errorlist = std::make_unique<QStringList>();
    TFileListEntry& e = *Entry;
    // Taken before anything changes e.CopyMode, so later decisions still see the mode that was
    // carried out. The copier's mode can differ from the entry's when it did only one step of it.
    const TCopyMode done = Copier ? Copier->TheCopyMode : e.CopyMode;
    // Made only for the lines of a failure: a copy that succeeded needs no text.
    const auto shortText = [&e] { return shortPath(e); };

    // The access problems of a pass clear the lists of the pass before it.
    const auto firstAccessProblem = [&](bool ShowPending) {
        // The zero count marks the first problem, so callers must call this before they raise
        // FilesWithAccessProblems. In the reverse order the old lines would never be cleared.
        if (results.FilesWithAccessProblems != 0) return;
        MightProcessMessages();
        if (MemoLines) MemoLines->clear();
        errorlist->clear();
        if (ShowPending) NotifyShowPendingErrors();
    };
    // Left and Right are independent: a CopyBoth mode writes a line for each side. The memo gets
    // the bare path, errorlist the path with the detail in parentheses.
    const auto sideLines = [&](const QString& Detail, bool Left, bool Right) {
        if (Left) {
            MemoLinesAdd(sidePath(e, false));
            errorlist->append(sidePath(e, false) + QStringLiteral(" (") + Detail + u')');
        }
        if (Right) {
            MemoLinesAdd(sidePath(e, true));
            errorlist->append(sidePath(e, true) + QStringLiteral(" (") + Detail + u')');
        }
    };

    // The switch looks at the low 32 bits, so -32 matches whether it arrives sign-extended or as
    // 4294967264. The comparisons after the switch use the full Code.
    switch (int32_t(uint32_t(uint64_t(Code)))) {
    case 0: {
        // Folders leave before the file counters, and their CopyMode stays as it was.
        if (e.GetIsFolder()) {
            e.DoneCopyMode = e.CopyMode;
            return true;
        }
        // A copier whose mode differs from the entry's did part of the work and adds 0.5, so two
        // such steps make one file. A null copier adds 1.0, and a continuing ZIP sequence adds
        // nothing yet.
        if (!(Copier && Copier->ContinuingZipSequence))
            FileNumCompleted += Copier && Copier->TheCopyMode != e.CopyMode ? 0.5 : 1.0;
        if (e.GetFlag5() && (done == cmMove || done == cmRename)) {
            const TResultsChanging changing(results);
            if (done == cmMove) {
                // The side where the file exists gets the count and supplies the size; if the left
                // has none, the right is taken.
                if (e.GetLeftExists()) {
                    ++results.FilesMovedL;
                    results.BytesMovedL += e.LeftSize;
                } else {
                    ++results.FilesMovedR;
                    results.BytesMovedR += e.RightSize;
                }
            } else if (e.GetLeftExists()) {
                ++results.FilesRenamedL;
            } else {
                ++results.FilesRenamedR;
            }
        }
        // Equal modes mean the entry's whole action is finished. Otherwise CopyMode stays, because
        // it still describes the entry's full action and not just this step.
        if (e.CopyMode == done) e.CopyMode = cmUndetermined;
        e.DoneCopyMode = done;
        // A copy in one direction: counted unless the copier did not copy (a ZIP sequence not yet
        // complete only counts for copies to the right).
        const auto countCopy = [&](bool toRight) {
            const TResultsChanging changing(results);
            if (!(Copier && ((toRight && Copier->IncompleteZip) || Copier->DontCopy))) {
                ++(toRight ? results.FilesCopiedL2R : results.FilesCopiedR2L);
                (toRight ? results.BytesCopiedL2R : results.BytesCopiedR2L) += toRight ? e.LeftSize : e.RightSize;
            }
            // Outside the condition above, so compressed bytes are added even when the copy itself
            // isn't counted.
            if (Copier) {
                (toRight ? results.CompressedBytesCopiedL2R : results.CompressedBytesCopiedR2L) +=
                    Copier->ThisFilesCompressedSize;
                Copier->Stage = 0;
            }
            // When files are moved, the source's size also counts as deleted on the source side.
            // Only the two plain directions qualify, not the rename variants.
            if (done == (toRight ? cmLeftToRight : cmRightToLeft) && MoveFilesMode != mmCopy)
                (toRight ? results.BytesDeletedL : results.BytesDeletedR) += toRight ? e.LeftSize : e.RightSize;
        };
        // With a copier, its direction selects one of the two calls. Without one, a CopyBoth mode
        // passes both tests and is counted once each way.
        if ((!Copier || Copier->WeAreCopyingL2R) && isCopyToRight(done)) countCopy(true);
        if ((!Copier || !Copier->WeAreCopyingL2R) && isCopyToLeft(done)) countCopy(false);
        if (done == cmLeftToRightAfterRename || done == cmRightToLeftAfterRename)
            e.DoneCopyMode = cmNot;
        else if (done == cmRenameLeftCopyBoth)
            e.DoneCopyMode = cmRightToLeft;
        else if (done == cmRenameRightCopyBoth)
            e.DoneCopyMode = cmLeftToRight;
        return true;
    }
    case 2:
    case 3:
        NotifyErrorSound();
        // The log gets code 2 for both cases, while the entry keeps the actual code through
        // markUnsuccessful.
        DoLogFatalError(shortText() + QStringLiteral(" (") + QStringLiteral("File or drive/device/network no longer exists") +
                            u')',
                        false, 2, true);
        markUnsuccessful(e, Code);
        ++results.FilesThatNoLongerExist;
        return true;
    case 19:
        NotifyErrorSound();
        DoLogFatalError(shortText() + QStringLiteral(" (") + QStringLiteral("write-protected") + u')', true, 19, true);
        markUnsuccessful(e, Code);
        return true;
    case 98:
    case 99: {
        NotifyErrorSound();
        DoLogFatalError(shortText() + QStringLiteral(" (") + LastErrorMsg + u')', true, 0, true);
        // Only the code is stored at this point. CopyMode must survive for now, since an access
        // problem found further down leaves the entry's mode unchanged.
        setErrorCodeByte(e, Code);
        if (LastErrorMsg.contains(QStringLiteral("Your WebDAV storage space is full.")) && !e.GetIsFolder()) {
            // Lowers the limit to one byte below the file that did not fit: a failed file of 5000
            // bytes gives 4999. Zero means no limit yet, and a smaller existing limit is kept.
            if (Copier && (Copier->MaxSizeToTry == 0 || Copier->MaxSizeToTry > Copier->TheOriginalCurrentFileSize - 1))
                Copier->MaxSizeToTry = Copier->TheOriginalCurrentFileSize - 1;
            InsufficientSpace = true;
        }
        // Codes 98 and 99 don't tell the cause, so it is recognised by finding the system's own
        // texts inside the message.
        if (LastErrorMsg.contains(systemTextWithoutPoint(2)) || LastErrorMsg.contains(systemTextWithoutPoint(3)))
            ++results.FilesThatNoLongerExist;
        // A message with none of these three texts is a final failure. With one of them the entry
        // goes on to the access problem lists.
        if (!LastErrorMsg.contains(systemTextWithoutPoint(5)) && !LastErrorMsg.contains(systemTextWithoutPoint(32)) &&
            !LastErrorMsg.contains(systemTextWithoutPoint(33))) {
            e.CopyMode = cmUnsuccessful;
            e.DoneCopyMode = cmUnsuccessful;
            return true;
        }
        ++results.FilesForVolumeShadowing;
        firstAccessProblem(!SuppressReadErrors);
        ++results.FilesWithAccessProblems;
        sideLines(LastErrorMsg, isCopyToRight(done), isCopyToLeft(done));
        return true;
    }
    case 101:
        // Once IncompleteDiskFull is set, further files get just a short log line, with no sound
        // and no entry in the permanent list.
        if (!IncompleteDiskFull) {
            NotifyErrorSound();
            DoLogFatalError(shortText() + QStringLiteral(" (") + QStringLiteral("dest. R/O, missing or full") + u')', true,
                            0, true);
            RunLogLine(QStringLiteral("dest. R/O, missing or full: ") + shortText());
        } else {
            RunLogLine(QStringLiteral("ERROR: ") + shortText());
        }
        if (TTextFile* log = OpenRunLog()) {
            RunLogLine(QStringLiteral("  -  ") + LastErrorText(false));
            log->Flush();
        }
        markUnsuccessful(e, Code);
        return true;
    // The entry, the counters and the lists stay untouched.
    case 217:
        return false;
    case -32:
        NotifyErrorSound();
        firstAccessProblem(true);
        ++results.FilesWithAccessProblems;
        // Names MoveFrom and not the entry, whose modes and error byte are left alone.
        MemoLinesAdd(QStringLiteral("Cannot move or rename folder ") + MoveFrom);
        errorlist->append(QStringLiteral("Cannot move or rename folder ") + MoveFrom);
        return true;
    default:
        break;
    }

    static const int64_t kAccessProblems[] = {5, 32, 33, 100, 107, 108, 183};
    // A destination error takes even these codes to the general failure below, where the entry is
    // marked unsuccessful.
    if (!(Copier && Copier->DstError) &&
        std::find(std::begin(kAccessProblems), std::end(kAccessProblems), Code) != std::end(kAccessProblems)) {
        // SuppressReadErrors silences the sound and the window notifications only; the lists and
        // counters are still updated.
        if (!SuppressReadErrors) NotifyErrorSound();
        firstAccessProblem(!SuppressReadErrors);
        if (Code == 107 || Code == 32 || Code == 33 || Code == 5) {
            GotExclusiveAccessProblems = true;
            if (!SuppressReadErrors) NotifyShowDatabaseModeOffButton(DatabaseSafe);
        }
        // The range test depends on the order of TCopyMode: every value between the two bounds has
        // to be a copy mode, so take care when inserting one there.
        const bool copyMode = done == cmLeftToRight || done == cmRightToLeft ||
                              (done >= cmLeftToRightAfterRename && done <= cmRenameRightCopyBoth);
        // A shadow copy can help only with reading, so the failure must have been on the source
        // side. Code 107 is left out here although it counts as an exclusive access problem above.
        if ((Code == 32 || Code == 33 || Code == 5) && copyMode && Copier && Copier->ErrorWas == ewSource)
            ++results.FilesForVolumeShadowing;
        try {
            const QString detail = numberedSystemText(Code, QStringLiteral(":"));
            sideLines(detail, isCopyToRight(done), isCopyToLeft(done));
            // Moves and renames are neither copies to the right nor to the left, so the call above
            // wrote nothing for them. One line is written, for the side that has the file.
            if ((done == cmMove || done == cmRename) && e.GetFlag5())
                sideLines(detail, e.GetLeftExists(), !e.GetLeftExists());
            else if (done == cmDelete) {
                // A deletion names the right side first.
                sideLines(detail, false, e.GetRightExists());
                // A separate call, because a single one with both flags would write the left side
                // first.
                sideLines(detail, e.GetLeftExists(), false);
            }
        } catch (const std::exception&) {
            RunLogWrite(QStringLiteral("\r\nWay too many errors.\r\n"));
            // In an attended GUI run the exception leaves before the problem is counted. Otherwise
            // the run carries on and counts it below, possibly with lines absent from the lists.
            if (IsGuiThread && !RunningUnattended) {
                ESCWarning(QStringLiteral("Too many errors"), false);
                throw ERunException(QStringLiteral("Too many errors"));
            }
        }
        MightProcessMessages();
        ++results.FilesWithAccessProblems;
        return true;
    }

    NotifyErrorSound();
    // An entry already marked unsuccessful is not logged again; it only receives the new code at
    // the end.
    if (e.CopyMode != cmUnsuccessful) {
        if (Code != 218) {
            const bool numbered = Code > 0 && Code <= INT32_MAX && ErrnoOfErrorText(int(Code)) != 0;
            const QString detail = (numbered ? QStringLiteral("error ") : QString()) +
                                   numberedSystemText(Code, QStringLiteral(":"));
            // The line carries the code's own text: the thread's last error, which may belong to
            // another call, is not added. A destination folder that could not be made gets one
            // line; its files are counted with the files with errors.
            if (Copier && Copier->OurSpecialErrorReport == QStringLiteral("Error creating folder on the destination volume.")) {
                const QString line = e.GetRelativeFolder() + QStringLiteral(" (folder could not be created: ") + detail + u')';
                // Files of one folder failing with the same code build the same line, so only the
                // first is logged. A different error text for that folder gives a second line.
                if (!permerrorlist || !permerrorlist->contains(line)) DoLogFatalError(line, false, Code, true);
            } else {
                DoLogFatalError(shortText() + QStringLiteral(" (") + detail + u')', false, Code, true);
            }
        } else {
            QString text;
            if (RunningUnattended) {
                // The copier's own problem kind takes precedence over the run's. A kind without a
                // case leaves the text empty, and the parentheses in the log line are then empty
                // too.
                switch (Copier ? Copier->LastProblemKind : LastProblemKind) {
                case pkReadOnly:
                    text = QStringLiteral("confirmation to overwrite read-only files is missing in profile's "
                                          "Safety/Unattended settings");
                    break;
                case pkLarger:
                    text = QStringLiteral("confirmation to overwrite larger files is missing in profile's "
                                          "Safety/Unattended settings");
                    break;
                case pkNewer:
                    text = QStringLiteral("confirmation to overwrite newer files with older ones is missing in "
                                          "profile's Safety/Unattended settings");
                    break;
                case pkDeletion:
                    text = QStringLiteral("confirmation to delete files is missing in profile's Safety settings");
                    break;
                case pkReadOnlyFolder:
                    text = QStringLiteral("confirmation missing");
                    break;
                }
            } else {
                text = QStringLiteral("confirmation denied by user");
            }
            DoLogFatalError(shortText() + QStringLiteral(" (") + text + u')', false, 0, true);
            const TResultsChanging changing(results);
            ++results.ConfirmationsMissing;
        }
    }
    MightProcessMessages();
    // Has to follow the report above: marking the entry earlier would make the CopyMode test fail
    // and suppress its line.
    markUnsuccessful(e, Code);
    return true;
}
