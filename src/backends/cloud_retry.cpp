/*
 * Judges failed cloud requests by the text of the exception's message, since no error code travels
 * beside it. A failure first meets TCloudAttempts, which gives up when the run is already marked
 * as having lost its server or when a reconnection fails, and otherwise applies the general retry
 * rule. The mark belongs to the run and stops its other requests too, while the flag in
 * TCloudAttempts is never cleared, so one object must serve one request.
 */
#include "backends/cloud_retry.h"

#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "platform/os_error.h"
#include "prep/sync_profile_prep.h"
#include "remote/lost_servers.h"
#include "remote/walker_log.h"

#include <QRegularExpression>
#include <QString>
#include <QThread>

namespace {

// The socket error number of a failure without an answer; 0 for any other failure.
int socketErrorOf(const std::exception& E) {
    static const QRegularExpression socketError(QStringLiteral("SOCKET ERROR (\\d+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = socketError.match(ExceptionMessage(E));
    // A number too large for int converts to 0 and so counts as no socket error.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

}  // namespace

bool CloudFailureRetried(const std::exception& E, int RetryNumber) {
    if (RetryNumber >= 20) return false;
    const QString message = ExceptionMessage(E).toUpper();
    return message.contains(QStringLiteral("SOCKET")) || message.contains(QStringLiteral("BAD REQUEST")) ||
           message.contains(QStringLiteral("COMMUNICATION PROBLEM")) || message.contains(QStringLiteral("INTERNAL SERVER"));
}

bool CloudConnectionFailed(const std::exception& E) { return socketErrorOf(E) != 0; }

bool CloudCannotConnect(const std::exception& E) {
    const int code = socketErrorOf(E);
    return code == oserr::WsaConnRefused || code == oserr::WsaHostNotFound;
}

const tSyncProfilePrep* CloudRunOf(tSyncProfileBase* Profile) { return dynamic_cast<tSyncProfilePrep*>(Profile); }

bool TCloudAttempts::Retried(const std::exception& E, int RetryNumber) {
    // Another copier of the run found the server gone: this request would only wait for it too.
    if (RemoteServerLost(FRun)) return false;
    // Two failures are needed: a reset at attempt 0 sets the flag and is retried, then a refusal
    // at attempt 1 marks the run. A refusal at attempt 0 does not mark it yet.
    if (FConnectionFailed && CloudCannotConnect(E)) {
        MarkRemoteServerLost(FRun);
        walkerlog::protocolLine(walkerlog::logTime() +
                                QStringLiteral(" The store's server is gone, a fresh connection failed: ") +
                                ExceptionMessage(E));
        return false;
    }
    // A failure without an answer makes the next attempt the reconnection that tells.
    FConnectionFailed = FConnectionFailed || CloudConnectionFailed(E);
    return CloudFailureRetried(E, RetryNumber);
}

void CloudProcessMessages() {
    if (IsGuiThread) QuestionHost().ProcessMessages();
}

void CloudPauseStep() {
    CloudProcessMessages();
    QThread::msleep(100);
    CloudProcessMessages();
}
