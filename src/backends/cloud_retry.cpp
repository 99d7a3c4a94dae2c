#include "backends/cloud_retry.h"

#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"

#include <QString>
#include <QThread>

bool CloudFailureRetried(const std::exception& E, int RetryNumber) {
    if (RetryNumber >= 20) return false;
    const QString message = ExceptionMessage(E).toUpper();
    return message.contains(QStringLiteral("SOCKET")) || message.contains(QStringLiteral("BAD REQUEST")) ||
           message.contains(QStringLiteral("COMMUNICATION PROBLEM")) || message.contains(QStringLiteral("INTERNAL SERVER"));
}

void CloudProcessMessages() {
    if (IsGuiThread) QuestionHost().ProcessMessages();
}

void CloudPauseStep() {
    CloudProcessMessages();
    QThread::msleep(100);
    CloudProcessMessages();
}
