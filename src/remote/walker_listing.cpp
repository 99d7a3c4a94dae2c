// Starting the enumeration of one remote folder: fetching its listing from the back-end (or
// reusing a recursive listing that already covers it) and handing out the first entry. Around the
// back-end call sits what the walker knows about unreliable servers: retries keyed to the kind of
// failure, the table that turns failures into the error codes of the walker interface, and
// fall-backs for servers that mishandle listings with a file mask or recursive listings.
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/date_texts.h"
#include "foundation/date_time.h"
#include "foundation/generic_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/wide_mask.h"
#include "platform/file_names.h"
#include "prep/sync_profile_prep.h"
#include "remote/remote_settings.h"

#include <algorithm>
#include <exception>

using walkerlog::logTime;
using walkerlog::protocolLine;
using walkerlog::runLogLine;
using walkerlog::runLogExceptionLine;

namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Where an exception object lives, for telling failures apart in the protocol log.
QString addressOf(const void* p) {
    // Pads to at least eight hex digits, so 0x1A2B becomes "$00001A2B"; a longer address keeps all
    // its digits, as the padding does not cut.
    return QStringLiteral("$") + QString::number(quintptr(p), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString yesNo(bool b) { return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

// The comparison is case-sensitive. Callers either pass upper-cased text with upper-case words, or
// raw text with words spelled exactly as the message has them.
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

}  // namespace

// Returns true even when there is no back-end and nothing was read, so the result does not tell a
// caller whether the names were fetched.
bool tSyncFTPTraverser::ReadSomeSpecificFiles(const QByteArray& theItems, bool ClearBuffers, bool AllFilesAreLate) {
    // A name stays the name it is: a '\' in it is no separator.
    if (dmSyncFTP) dmSyncFTP->FTPReadSpecificFiles(theItems, ClearBuffers, AllFilesAreLate);
    return true;
}

bool tSyncFTPTraverser::ReadSomeSpecificFiles(const QStringList& theItems, bool ClearBuffers, bool AllFilesAreLate) {
    if (dmSyncFTP) dmSyncFTP->FTPReadSpecificFiles(theItems, ClearBuffers, AllFilesAreLate);
    return true;
}

// Splits Path into folder and mask, obtains the listing and lets FindNext deliver the first entry.
// F must be null or own its object on entry, because it is deleted at once; after a non-zero
// result it is null. The result is 0 or an error code, and InOutRes gets the same value. The
// fall-backs near the end call this method again, so every member reset here is reset by those
// nested calls too.
int32_t tSyncFTPTraverser::FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                                     bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                                     uint32_t Attempt) {
    // ---- Start.
    LastFolderReturned.clear();
    // Counts the fetches started by this call, both the immediate second tries and the later
    // rounds; the retry loop compares it with FTPRetries.
    int32_t counter = 0;
    delete F;
    F = nullptr;
    EnumerationMask.clear();
    FileIndex = 0;
    NowListingFolders = false;
    protocolLine(QStringLiteral("FTPFindFirst ") + Path);
    if (SubfoldersReturned) SubfoldersReturned->clear();
    else SubfoldersReturned = std::make_unique<QStringList>();
    ErrorMsg.clear();
    if (!dmSyncFTP) {
        // Everything below dereferences dmSyncFTP without a further test, so a missing back-end
        // has to leave here.
        ErrorMsg = QStringLiteral("not connected");
        InOutRes = 55;
        return 55;
    }
    const bool ftpBackend = UseFTPLibrary >= 0 && UseFTPLibrary <= 2;
    if (ftpBackend) {
        // This flag is worked out anew on each call, while AutoSwitchedToNonRecursive is only ever
        // set here and so carries over from earlier calls.
        NeedToListFoldersForServURecursive = dmSyncFTP->ServerGreeting.contains(QLatin1String("Serv-U"));
        if (dmSyncFTP->FTPSettings.FTPCommandNumber == 0 && dmSyncFTP->ServerGreeting.contains(QLatin1String("Microsoft")))
            AutoSwitchedToNonRecursive = true;
    }

    // Clamping comes before the cast: a negative timeout would otherwise turn into a huge unsigned
    // number. A setting of 30 is passed on as 30000.
    dmSyncFTP->SetFTPTimeout(uint32_t(std::max<int32_t>(FTPTimeout, 0)) * 1000u);
    const QString callLine = QStringLiteral("FindFirst(") + Path + QStringLiteral(",Attempt:") + QString::number(Attempt) +
                             QStringLiteral(",MaxAttempts:") + QString::number(MaxAttempts) + QLatin1Char(')');
    if (Profile && RunLogOpen && ThreadLogActive()) {
        runLogLine(callLine);
        // The flag makes the log file name appear once per walker and not with every folder.
        if (!WriteIndyLogPath) {
            WriteIndyLogPath = true;
            runLogLine(QStringLiteral("FTP Log File Name: ") + ThreadLog.Name);
        }
    }
    protocolLine(logTime() + QLatin1Char(' ') + callLine);

    // Only the first call fills this; later and nested calls find it set and leave it alone.
    if (TopFindFirstFolder.isEmpty()) TopFindFirstFolder = Path;
    QString server, pathPart = Path;
    if (Path.contains(QLatin1String("//"))) {
        QString protocol, user, password;
        ParseURL(Path, false, protocol, server, pathPart, user, password);
    }
    WithFolders = (Attr & 0x10) != 0;
    {
        const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
        EnumerationFolder = slash < 0 ? QString() : Path.left(slash);
    }

    // ---- The folder to list and the mask.
    QString listPath;
    if (server == QLatin1String(".")) listPath = QStringLiteral(".");
    else if (dmSyncFTP->FTPSettings.AbsolutePath || ServerBaseHasBeenHandled) listPath = QStringLiteral("/");
    QString mask = pathPart;
    for (qsizetype slash = mask.indexOf(QLatin1Char('/')); slash >= 0; slash = mask.indexOf(QLatin1Char('/'))) {
        const QString piece = mask.left(slash + 1);
        if (piece != QLatin1String("/")) listPath += piece;
        mask.remove(0, slash + 1);
    }
    // The size test keeps a lone "/" intact; chopping it would turn the root into an empty path.
    if (listPath.size() > 1 && listPath.endsWith(QLatin1Char('/'))) listPath.chop(1);
    if (UseFTPLibrary == 6 && listPath == QLatin1String("/")) listPath.clear();
    // getTheListing rewrites mask, clearing it or replacing spaces, so the fall-backs and the
    // final result code need this untouched copy.
    const QString givenMask = mask;

    int32_t result = 0;
    QString maskCopy;
    bool filterAfterwards = false, switchedInThisCall = false;

    // A name that is not text cannot be asked for where the protocol carries text: it would be
    // another name on the server.
    if (!ServerTakesRawBytes() && fsname::HasRawBytes(Path)) {
        ErrorMsg = QStringLiteral("The name cannot be sent to this server without changing it: ") + PathForLog(fsname::ForDisplay(Path), false);
        protocolLine(QStringLiteral(" FindFirst: ") + Path + QStringLiteral(": ") + ErrorMsg);
        runLogLine(QStringLiteral("FindFirst: ") + PathForLog(fsname::ForDisplay(Path), false) + QStringLiteral(": ") + ErrorMsg);
        // Any non-zero result from here on skips the missed-folder lookup, the fetch and the step
        // that hands out the first entry.
        result = 3;
    }

    // ---- A folder that an earlier recursive listing could not list.
    if (result == 0)
        if (TFTPListItems* listing = dmSyncFTP->FTPDirectoryListing(); listing && !listing->MissedFolders.empty()) {
            // Missed folders are compared as complete paths, so listPath, which may be relative,
            // has to be completed first.
            const QString full = CompleteFTPPath(listPath);
            for (const TMissedFolder& missed : listing->MissedFolders)
                if (missed.Error && SameRemoteName(missed.Folder, full)) {
                    ErrorMsg = *missed.Error;
                    // Code 59 is not one of the codes the fall-backs react to, so the stored error
                    // goes back to the caller without another round trip.
                    result = 59;
                    break;
                }
        }

    // ---- Fetching the listing.
    const auto getTheListing = [&](bool CheckConn) {
        // Both checks come before the counter is raised, so a cancelled run or a lost server does
        // not count as a fetch.
        if (RunAborting()) throw EZQFTPCanceled(txtOperationCanceled());
        // A run that found its server gone lists nothing more on it.
        RaiseWhenRunServerLost();
        ++counter;
        protocolLine(logTime() + QStringLiteral(" GetTheListing(CheckConn:") + yesNo(CheckConn) + QLatin1Char(')'));
        if (CheckConn) {
            try {
                CheckConnection();
            } catch (const std::exception&) {
                // The listing itself tells whether the connection works.
            }
        }
        QString folder;
        if (listPath == QLatin1String(".")) folder = FTPToWideCharSet(dmSyncFTP->FTPCurrentDir);
        else if (ServerBaseHasBeenHandled && ContainsServerBasePath(listPath)) folder = listPath;
        else folder = CompleteFTPPath(listPath);
        // The folder is recorded as current even when the shortcut below returns early. The server
        // has not been told about it yet, which is why the second flag is cleared.
        dmSyncFTP->FTPCurrentDir = WideToFTPCharSet(VaxMode ? MakeVAXPath(folder, false) : folder);
        dmSyncFTP->FTPCurrentDirSetOnServer = false;

        // A recursive listing that covers the folder serves it without a round trip.
        if (dmSyncFTP->FTPListingIsRecursive() && !ForceFreshRead && !AutoSwitchedToNonRecursive) {
            QString base = FTPToWideCharSet(dmSyncFTP->DirListingBase);
            while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
            const Qt::CaseSensitivity cs = VaxMode ? Qt::CaseInsensitive : Qt::CaseSensitive;
            // The slash added to the base keeps similar names apart: base "/pub" covers "/pub" and
            // "/pub/docs" but not "/public". An empty base or "/" covers every folder.
            const bool within = base.isEmpty() || base == QLatin1String("/") || SameRemoteName(folder, base) ||
                                folder.startsWith(base + QLatin1Char('/'), cs);
            // An empty recursive listing is reused only if the back-end marks it as definitely
            // empty; otherwise the folder is fetched again.
            const TFTPListItems* listing = dmSyncFTP->FTPDirectoryListing();
            if (within && listing && (listing->Count() > 0 || dmSyncFTP->RecursivelyDefinitelyEmpty)) return;
        }

        // The index belongs to the listing that is about to be replaced. Once it is dropped,
        // FindFirst builds a new one if the new listing is recursive.
        FolderIndex.reset();
        FolderIndexItems.clear();
        // This stands outside the try block below, so a failed change of folder leaves as an
        // exception even with a 550 reply, whereas a 550 from the listing itself is absorbed.
        DoFTPChangeDir(folder, int32_t(MaxAttempts));
        if (mask == QLatin1String("*")) mask.clear();
        // Taken before the mask is cleared or rewritten, because this is the text the entries are
        // filtered with afterwards.
        maskCopy = mask;
        if (avoidLISTwithfilespec && !mask.isEmpty()) {
            mask.clear();
            filterAfterwards = true;
        } else if (dmSyncFTP->FTPNeedQuestionmarksForSpaces()) {
            // A question mark matches any character, so "my file.txt" is sent as "my?file.txt" and
            // may also bring back "my_file.txt"; filtering with the saved mask removes such
            // extras.
            mask.replace(QLatin1Char(' '), QLatin1Char('?'));
            filterAfterwards = true;
        }
        if (!FindFirstFromInside) InListDirectory = true;
        protocolLine(logTime() + QStringLiteral(" GetTheListing calling FTPListDirectory(") + mask + QLatin1Char(')'));
        // This writes to the back-end's settings and stays in force after the call. The tests that
        // switch modes look for command number 0, so they no longer apply while it is 7.
        if (AutoSwitchedToNonRecursive) dmSyncFTP->FTPSettings.FTPCommandNumber = 7;
        try {
            dmSyncFTP->FTPListDirectory(WideToFTPCharSet(mask), Attr, true, true, PrepareRecursive);
            protocolLine(logTime() + QStringLiteral(" FTPListDirectory returned"));
            InListDirectory = false;
        } catch (const std::exception& e) {
            protocolLine(logTime() + QStringLiteral(" FTPListDirectory returned"));
            InListDirectory = false;
            const QString message = ExceptionMessage(e);
            protocolLine(logTime() + QStringLiteral(" FTPListDirectory exception: ") + message);
            // "No files found": the folder counts as listed with what the back-end holds.
            if (!message.contains(QLatin1String("550 "))) {
                // With command number 0 the switch was still off, since the assignment above would
                // otherwise have made it 7. The toggle therefore turns it on, and the next fetch
                // in the retry loop already lists without recursion. switchedInThisCall keeps the
                // fall-back below from switching a second time.
                if (ftpBackend && dmSyncFTP->FTPSettings.FTPCommandNumber == 0 && !RunAborting()) {
                    AutoSwitchedToNonRecursive = !AutoSwitchedToNonRecursive;
                    switchedInThisCall = true;
                }
                throw;
            }
        }
        // VaxMode stays set for later calls, where it converts paths with MakeVAXPath and makes
        // the folder comparison ignore case.
        if (dmSyncFTP->FListParserClass == lpkVMS) {
            VaxMode = true;
            UsingBlockSize = 512;
        }
    };

    const auto retryingLine = [&](const std::exception& e, const QString& className) {
        protocolLine(logTime() + QStringLiteral(" FindFirst: ") + Path + QStringLiteral(": retrying after ") + className +
                     QLatin1Char(' ') + quoted(ExceptionMessage(e)));
    };

    // Used for protocol, closed-connection, timeout and socket errors. Denied access is tested
    // first because its message may also contain "550", which would otherwise be reported as 3, a
    // missing path. Text that matches neither group, such as "426 Connection closed", gives 59.
    const auto listingErrorCode = [&](const std::exception& e, const QString& className) {
        const QString message = ExceptionMessage(e);
        LastFTPError = message;
        // The caller reports the server's own words with the failure.
        ErrorMsg = message;
        int32_t code;
        QString name;
        const QString upper = message.toUpper();
        if (IsAccessDeniedError(message)) {
            code = 5;
            name = QStringLiteral("ERROR_ACCESS_DENIED");
        } else if (containsAny(upper, {"NO SUCH", "NOT FOUND", "404", "550"})) {
            code = 3;
            name = QStringLiteral("ERROR_PATH_NOT_FOUND");
        } else {
            code = 59;
            name = QStringLiteral("ERROR_UNEXP_NET_ERR");
        }
        const QString line = QStringLiteral("FindFirst: ") + Path + QStringLiteral(": Exception ") + className +
                             QStringLiteral(": ") + quoted(message) + QStringLiteral("     -> returning ") + name +
                             QStringLiteral(" (") + QString::number(code) + QLatin1Char(')');
        protocolLine(logTime() + QLatin1Char(' ') + line);
        if (Profile && RunLogOpen) runLogLine(line);
        return code;
    };

    if (result == 0) {
        std::exception_ptr failure;
        // Each round makes one fetch and, depending on the failure, an immediate second one.
        // Whatever is thrown inside the inner handlers, by Reconnect as well, lands in the outer
        // handler, which decides whether another round follows.
        for (;;) {
            try {
                try {
                    getTheListing(false);
                } catch (const EZQFTPConnClosedGracefully& e) {
                    retryingLine(e, QStringLiteral("EZQFTPConnClosedGracefully"));
                    getTheListing(true);
                } catch (const EZQFTPNotConnected& e) {
                    retryingLine(e, QStringLiteral("EZQFTPNotConnected"));
                    getTheListing(true);
                } catch (const EZQFTPProtocolReplyError& e) {
                    // The words are matched with their case: "Unable" is found but "unable" is
                    // not. Other replies are passed to the outer handler without an immediate
                    // second try.
                    if (containsAny(e.Message(), {"connection", "Unable", "understood", "no transfer", "timeout"})) {
                        retryingLine(e, QStringLiteral("EZQFTPProtocolReplyError"));
                        getTheListing(true);
                    } else {
                        protocolLine(logTime() + QStringLiteral(" FindFirst: ") + Path +
                                     QStringLiteral(": re-raising exception EZQFTPProtocolReplyError ") +
                                     quoted(e.Message()));
                        throw;
                    }
                } catch (const EZQFTPReadTimeout& e) {
                    retryingLine(e, QStringLiteral("EZQFTPReadTimeout"));
                    // After a timeout or socket error the connection is rebuilt first; the
                    // handlers above only ask getTheListing to check it.
                    Reconnect();
                    getTheListing(true);
                } catch (const EZQFTPSocketError& e) {
                    retryingLine(e, QStringLiteral("EZQFTPSocketError"));
                    Reconnect();
                    getTheListing(true);
                } catch (const EZQFTPAccessDenied&) {
                    // Without this clause the general handler below would catch the denial and
                    // might reconnect and try again at once.
                    throw;
                } catch (const std::exception& e) {
                    const QString message = ExceptionMessage(e);
                    if (RunAborting() || IsPermanentFTPError(message)) {
                        // Lifts the counter over the limit, so that the outer handler ends the
                        // loop and does not start another round.
                        counter = FTPRetries + 1;
                        protocolLine(logTime() + QStringLiteral(" FindFirst: ") + Path +
                                     QStringLiteral(": re-raising Exception ") + quoted(message) + QStringLiteral(" @") +
                                     addressOf(&e));
                        throw;
                    }
                    protocolLine(logTime() + QStringLiteral(" FindFirst: ") + Path +
                                 QStringLiteral(": retrying after Exception ") + quoted(message) + QStringLiteral(" @") +
                                 addressOf(&e));
                    // Only this general handler honours the single-attempt setting; the typed
                    // handlers above make their second try regardless of MaxAttempts.
                    if (MaxAttempts <= 1 || DetectingTimezone) throw;
                    Reconnect();
                    getTheListing(true);
                }
                break;
            } catch (const std::exception& e) {
                const QString message = ExceptionMessage(e);
                // Since a round can use two fetches, the limit counts fetches and not rounds. With
                // FTPRetries at 3 and two fetches per round, the counter is 2 after the first
                // round and 4 after the second, where the loop ends.
                if (IsPermanentFTPError(message) || MaxAttempts <= 1 || DetectingTimezone || counter > FTPRetries ||
                    RunAborting() || RunServerLost()) {
                    // Keeps the exception alive beyond this handler, so that its type can be
                    // examined once the loop is over.
                    failure = std::current_exception();
                    break;
                }
                // The wait grows with the fetches made and stops growing at ten: a counter of 2
                // passes 8, a counter of 12 passes 40.
                RetryWait(std::min(counter, 10) * 4, false);
                try {
                    CheckConnection();
                } catch (const std::exception&) {
                    // The next listing attempt reconnects if it must.
                }
            }
        }

        // ---- What a failure means to the caller.
        if (failure) {
            // Rethrowing lets the catch clauses sort the stored failure by type. The general
            // clause has to stay last, as it would otherwise take the typed ones.
            try {
                std::rethrow_exception(failure);
            } catch (const EZQFTPProtocolReplyError& e) {
                result = listingErrorCode(e, QStringLiteral("EZQFTPProtocolReplyError"));
            } catch (const EZQFTPConnClosedGracefully& e) {
                result = listingErrorCode(e, QStringLiteral("EZQFTPConnClosedGracefully"));
            } catch (const EZQFTPReadTimeout& e) {
                result = listingErrorCode(e, QStringLiteral("EZQFTPReadTimeout"));
            } catch (const EZQFTPSocketError& e) {
                result = listingErrorCode(e, QStringLiteral("EZQFTPSocketError"));
            } catch (const EZQFTPNotConnected& e) {
                result = 55;
                ErrorMsg = e.Message();
                protocolLine(logTime() + QStringLiteral(" FindFirst: ") + Path + QStringLiteral(": Exception EZQFTPNotConnected") +
                             quoted(e.Message()) + QStringLiteral("\r\n     -> returning ERROR_DEV_NOT_EXIST (55)"));
            } catch (const EZQFTPAccessDenied& e) {
                result = 5;
                ErrorMsg = e.Message();
            } catch (const std::exception& e) {
                const QString message = ExceptionMessage(e);
                protocolLine(logTime() + QStringLiteral(" FindFirst: ") + Path + QStringLiteral(": Exception ") + quoted(message));
                if (Profile && RunLogOpen)
                    runLogExceptionLine(QStringLiteral("FindFirst: ") + Path + QStringLiteral(": Exception ") + quoted(message));
                // A message with none of the words below stays at 3, and so does any failure while
                // the run is aborting. "Transfer truncated" becomes 59.
                result = 3;
                ErrorMsg = message;
                const QString upper = message.toUpper();
                if (!RunAborting() &&
                    (containsAny(upper, {"UNABLE", "UNDERSTOOD", "TIMEOUT", "REDIRECTION", "CANCEL", "ABORT", "STREAM",
                                         "TRUNCATED", "FAILED", "ERROR", "ILLEGAL", "CONNECTION"}) ||
                     IsAccessDeniedError(message))) {
                    result = IsAccessDeniedError(message) ? 5 : 59;
                    // One more try outside the loop, whatever the counter says. If it succeeds,
                    // result returns to 0 and the first entry is handed out as usual; if it
                    // throws, the code and message already set remain.
                    if (!IsPermanentFTPError(message) && MaxAttempts > 1 && !RunServerLost()) {
                        protocolLine(logTime() + QStringLiteral(" FindFirst: ") + Path +
                                     QStringLiteral(": retrying after Exception ") + quoted(message) +
                                     QStringLiteral(" @") + addressOf(&e));
                        try {
                            Reconnect();
                            getTheListing(true);
                            result = 0;
                            ErrorMsg.clear();
                            protocolLine(logTime() + QStringLiteral(" FindFirst: ") + Path +
                                         QStringLiteral(": retry successful after Exception ") + quoted(message));
                        } catch (const std::exception&) {
                            // The first failure stands.
                        }
                    }
                }
            }
        }
    }

    // ---- The first entry.
    if (result == 0) {
        FileIndex = 0;
        FolderNum = 0;
        GotExactFolder = false;
        NowListingFolders = false;
        // A recursive listing holds entries of many folders, so the walk has to start at the
        // position of the current one. The index survives from an earlier call when the listing
        // was reused.
        if (dmSyncFTP->FTPListingIsRecursive()) {
            if (!FolderIndex) CreateFolderIndex();
            FileIndex = FindCurrentFolderInIndex();
        }
        // Has to be set before FindNext picks the first entry. When the server did the filtering
        // itself, the mask stays empty as it was reset at the start.
        if (filterAfterwards) EnumerationMask = maskCopy;
        result = FindNext(F);
    }
    if (Profile && RunLogOpen && ThreadLogActive())
        runLogLine(QStringLiteral("FindFirst Result: ") + QString::number(result) + QStringLiteral(", IsMainThread: ") +
                   yesNo(IsGuiThread));

    // ---- Fall-backs for FTP servers.
    bool wholeFolderWasEmpty = false;
    if (ftpBackend && result != 0) {
        protocolLine(QStringLiteral(": not found: ") + listPath + QLatin1Char('/') + givenMask);
        const bool nothing = result == 18 || result == 3;
        if (nothing && !givenMask.isEmpty() && givenMask != QLatin1String("*")) {
            // Servers that cannot list with a mask: the whole folder, filtered here.
            const QString whole = listPath.endsWith(QLatin1Char('/')) ? listPath + QLatin1Char('*')
                                                                      : listPath + QStringLiteral("/*");
            protocolLine(QStringLiteral(" FindFirst: now trying ") + whole);
            delete F;
            F = nullptr;
            const QString folderForLog = EnumerationFolder;
            // A recursive listing already in memory may be reused, but a plain one came from the
            // masked request and has to be read again. Attempts start over at 1.
            result = FindFirst(whole, Attr, F, !dmSyncFTP->FTPListingIsRecursive(), ServerBaseHasBeenHandled,
                               PrepareRecursive, MaxAttempts, 1);
            // The nested call has overwritten the folder and cleared the mask. Restoring them here
            // puts the caller's folder back and lets later entries be filtered with the caller's
            // mask.
            EnumerationFolder = folderForLog;
            EnumerationMask = givenMask;
            // The whole folder was asked for with "*", where an empty folder answers "not found";
            // for the caller's mask an empty folder is a folder without a match.
            wholeFolderWasEmpty = result == 2;
            // The nested call chose its entry before the mask was put back, so this first one has
            // to be checked by hand.
            if (result == 0 && !MatchesWideMask(F->Name, givenMask)) {
                protocolLine(logTime() + QStringLiteral(" FindFirst: skipping ") + F->Name);
                result = FindNext(F);
            }
            // Set only when the whole folder held a match that the masked request had missed; from
            // then on getTheListing leaves the mask out of its requests.
            if (result == 0) avoidLISTwithfilespec = true;
            protocolLine(QStringLiteral(" FindFirst: tried ") + whole + QStringLiteral(", Result: ") + QString::number(result));
        }
        // Once a recursive listing has returned items, an empty answer is taken at its word and
        // the mode is kept. The nested call finds the switch on and cannot come back here. It
        // passes Attempt unchanged, so changing the mode does not use up an attempt.
        if ((result == 18 || result == 3) && !AutoSwitchedToNonRecursive && !switchedInThisCall &&
            dmSyncFTP->FTPSettings.FTPCommandNumber == 0 && !AtLeastOneRecursiveListingReturnedItems) {
            // A server that mishandles recursive listings: this walker lists folder by folder from now on.
            AutoSwitchedToNonRecursive = true;
            result = FindFirst(Path, Attr, F, true, ServerBaseHasBeenHandled, PrepareRecursive, MaxAttempts, Attempt);
        } else if ((result == 18 || result == 3) && !dmSyncFTP->FTPListingIsRecursive() && Attempt < MaxAttempts) {
            protocolLine(QStringLiteral(" FindFirst: ERROR_NO_MORE_FILES, Attempt<MaxAttempts (") +
                         QString::number(Attempt) + QLatin1Char('<') + QString::number(MaxAttempts) +
                         QStringLiteral("), retrying"));
            delete F;
            F = nullptr;
            // Attempts nest: with MaxAttempts at 3, a call with Attempt 1 can lead to 2 and then
            // 3, where the test Attempt < MaxAttempts stops it. A fresh read is forced, since the
            // listing in memory is the one that yielded nothing.
            result = FindFirst(Path, Attr, F, true, ServerBaseHasBeenHandled, PrepareRecursive, MaxAttempts, Attempt + 1);
            protocolLine(QStringLiteral(" FindFirst: back from retry #") + QString::number(Attempt) +
                         QStringLiteral(", Result:") + QString::number(result));
        }
    }
    if (result == 0 && PrepareRecursive && !AutoSwitchedToNonRecursive) AtLeastOneRecursiveListingReturnedItems = true;

    if (const TFTPListItems* listing = dmSyncFTP->FTPDirectoryListing())
        protocolLine(QStringLiteral("FindFirst: ") + Path + QStringLiteral(": ") + QString::number(listing->Count()) +
                     QStringLiteral(" files."));
    else
        protocolLine(QStringLiteral(" FTPDirectoryListing not assigned."));
    protocolLine(QStringLiteral(" FindFirst result:") + QString::number(result) + QStringLiteral(" Name: ") +
                 (result == 0 && F ? F->Name : QString()));

    if (result != 0) {
        delete F;
        F = nullptr;
        // An empty folder asked for with "*" or no mask gives 2, while a mask without a match
        // stays 18. When the whole-folder fall-back was used for "*.txt" on an empty folder, the
        // nested call has already turned 18 into 2, and the next branch turns it back into 18.
        if (result == 18 && (givenMask.isEmpty() || givenMask == QLatin1String("*"))) result = 2;
        else if (result == 2 && wholeFolderWasEmpty) result = 18;
    }
    // Nested calls have stored their own codes here, so the outermost call has to write the final
    // one last.
    InOutRes = result;
    return result;
}
