// Retries and reconnects of the remote walker: which server answers are worth another try, the
// reconnection, the connection check, and the waits between tries (250 ms steps that keep the GUI
// thread alive and end at once with EZQFTPCanceled when the run is aborted).
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"

#include "foundation/generic_texts.h"
#include "foundation/protocol_log.h"
#include "prep/sync_profile_prep.h"
#include "profile/timer_log.h"
#include "remote/lost_servers.h"
#include "remote/remote_settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using walkerlog::protocolLine;

namespace {

// One step of every retry wait.
constexpr int32_t kWaitUnitMs = 250;

void realSleep(int32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

std::atomic<tSyncFTPTraverser::TRetrySleep> retrySleep{&realSleep};

bool walkerRetriesContainsAny(const QString& upper, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (upper.contains(QLatin1String(w))) return true;
    return false;
}

TdmSyncFTP_Base& walkerRetriesBackendOf(tSyncFTPTraverser& Walker) {
    if (!Walker.dmSyncFTP) throw EZQFTPNotConnected(QStringLiteral("not connected"));
    return *Walker.dmSyncFTP;
}

uint32_t timeoutMs() { return static_cast<uint32_t>(std::max<int32_t>(FTPTimeout, 0)) * 1000u; }

}  // namespace

void tSyncFTPTraverser::SetRetrySleep(TRetrySleep Sleep) { retrySleep = Sleep ? Sleep : &realSleep; }

// ---- Classifying server answers

bool tSyncFTPTraverser::IsAccessDeniedError(const QString& Text) {
    return walkerRetriesContainsAny(Text.toUpper(), {"FORBIDDEN", "AUTHORIZ", "DENIED"});
}

bool tSyncFTPTraverser::IsPermanentFTPError(const QString& Text) {
    const QString upper = Text.toUpper();
    const bool sshBackend = UseFTPLibrary == 3 || UseFTPLibrary == 11 || UseFTPLibrary == 12;
    // SFTP and SSH servers say "no such file" also for transient states (a folder being made by
    // another connection), so they get another chance.
    if (!(sshBackend && RetryAfterNoSuchFile) && walkerRetriesContainsAny(upper, {"NO SUCH", "NOT FOUND", "NOT EXIST"}))
        return true;
    if (walkerRetriesContainsAny(upper, {"NOT SUPPORT", "404", "505", "550", "REDIRECTION", "CANCEL", "ABORT", "ILLEGAL"}))
        return true;
    return IsAccessDeniedError(Text);
}

// ---- Waiting

void tSyncFTPTraverser::CheckAbortForRetry() {
    if (Profile && Profile->DoEnquireAborting(true, true)) throw EZQFTPCanceled(txtOperationCanceled());
}

void tSyncFTPTraverser::RetryWait(int32_t Units, bool PollAbort) {
    for (int32_t i = 0; i < Units; ++i) {
        // A wait is only ever for another try: once the run found its server gone (here or in
        // another copier, even during this wait) there is none to wait for.
        if (RunServerLost()) return;
        retrySleep.load()(kWaitUnitMs);
        AntiFreezeMessageProcessor();
        if (PollAbort) CheckAbortForRetry();
    }
}

// ---- The run's lost server

bool tSyncFTPTraverser::RunServerLost() const { return RemoteServerLost(Profile); }

void tSyncFTPTraverser::RaiseWhenRunServerLost() {
    if (!RunServerLost()) return;
    ServerLost = true;
    throw EZQFTPNotConnected(RemoteServerLostText(Profile));
}

// ---- Reconnecting

void tSyncFTPTraverser::Reconnect() {
    CheckAbortForRetry();
    RaiseWhenRunServerLost();
    protocolLine(QStringLiteral("tZQFTPFolderTraverse.Reconnect"));
    TdmSyncFTP_Base& backend = walkerRetriesBackendOf(*this);
    backend.SetFTPTimeout(timeoutMs());
    try {
        backend.FTPDisconnect();
    } catch (...) {
        // A connection that is already broken may not even close cleanly.
    }
    AntiFreezeMessageProcessor();
    CheckAbortForRetry();
    try {
        backend.FTPRecover();
    } catch (const Exception& E) {
        protocolLine(QStringLiteral("tZQFTPFolderTraverse.Reconnect Exception ") + E.Message());
        throw;
    }
    protocolLine(QStringLiteral("tZQFTPFolderTraverse.Reconnect done"));
}

void tSyncFTPTraverser::ReconnectWithRetries() {
    for (int32_t k = 0;; ++k) {
        try {
            protocolLine(QStringLiteral("ReconnectWithRetries calling Reconnect, RetryCounter: ") + QString::number(k));
            Reconnect();
            return;
        } catch (const Exception& E) {
            protocolLine(QStringLiteral("ReconnectWithRetries Exception ") + E.Message());
            if (k >= FTPRetries || DetectingTimezone || RunServerLost() || IsPermanentFTPError(E.Message())) throw;
        }
        RetryWait(std::min(k + 1, 20), true);
    }
}

// ---- Checking the connection

bool tSyncFTPTraverser::CheckConnection() {
    try {
        CheckConnectionOrRaise();
        return true;
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const Exception& E) {
        ErrorMsg = E.Message();
        return false;
    }
}

bool tSyncFTPTraverser::ServerAnswers(const QString& Path) {
    if (!dmSyncFTP || DetectingTimezone) return true;
    CheckAbortForRetry();
    // Found gone in this run already (here, by another copier or by the back-end): asking again
    // would only repeat the failed connection before every remaining step. The next run, or this
    // one's retry after its pause, clears the mark and asks afresh.
    if (RunServerLost()) {
        ServerLost = true;
        if (!Path.isEmpty()) LostServerItem = Path;
        return false;
    }
    bool answers = true;
    QString reason;
    try {
        Reconnect();
        // Stores spoken to by single requests are "connected" without a word with the server:
        // only an enquiry that reaches it tells (the item's own, in a folder that exists).
        const QString item = Path.isEmpty() ? LostServerItem : Path;
        if (!item.isEmpty()) TravGetFileSize(item, false, false, true, 0, 0);
        if (!item.isEmpty() && SizeLookupFailed) {
            answers = false;
            reason = QStringLiteral("no answer to an enquiry");
        }
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const std::exception& E) {
        reason = ExceptionMessage(E);
        // A refusal in the protocol's own words ("421 Too many connections") comes from a server
        // that still runs.
        answers = reason.size() > 3 && reason[0].isDigit() && reason[1].isDigit() && reason[2].isDigit() &&
                  (reason[3] == u' ' || reason[3] == u'-');
    }
    protocolLine(QStringLiteral("Server check after a failure: ") +
                 (answers ? QStringLiteral("answers") : QStringLiteral("lost, ") + reason));
    ServerLost = !answers;
    // The run's copying stops: every further file would only go through its retries to fail.
    if (!answers) MarkRemoteServerLost(Profile, reason);
    if (!Path.isEmpty()) LostServerItem = Path;
    return answers;
}

void tSyncFTPTraverser::CheckConnectionOrRaise() {
    CheckAbortForRetry();
    TdmSyncFTP_Base& backend = walkerRetriesBackendOf(*this);
    backend.SetFTPTimeout(timeoutMs());
    RaiseWhenRunServerLost();
    if (ServerLost) {
        if (!ServerAnswers(QString())) throw EZQFTPNotConnected(QStringLiteral("Connection to the server lost"));
        return;
    }
    try {
        if (!backend.FTPConnected()) {
            protocolLine(QStringLiteral("CheckConnection: not FTPConnected"));
            throw EZQFTPNotConnected(QStringLiteral("not connected"));
        }
        backend.FTPRetrieveCurrentDir();
        return;
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const Exception& E) {
        protocolLine(QStringLiteral("CheckConnection Exception ") + E.Message());
    }
    AntiFreezeMessageProcessor();
    CheckAbortForRetry();
    Reconnect();
    AntiFreezeMessageProcessor();
    CheckAbortForRetry();
    backend.FTPRetrieveCurrentDir();
    protocolLine(QStringLiteral("CheckConnection done after Reconnection"));
}

void tSyncFTPTraverser::CheckConnectionWithRetries() {
    for (int32_t i = 0;; ++i) {
        try {
            CheckConnectionOrRaise();
            return;
        } catch (const Exception& E) {
            AntiFreezeMessageProcessor();
            // A cancel is final: neither the reconnection nor another try may follow it.
            if (dynamic_cast<const EZQFTPCanceled*>(&E)) throw;
            if (RunServerLost()) throw;
            Disconnect();
            try {
                Reconnect();
            } catch (...) {
                // The next try (or the exception raised below) tells what became of it.
            }
            CheckAbortForRetry();
            if (i >= FTPRetries || DetectingTimezone || IsPermanentFTPError(E.Message())) throw;
        }
        RetryWait(std::min(i, 20), true);
    }
}
