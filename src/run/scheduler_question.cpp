/*
 * Routes a run's question to the installed function, or to AskQ when that is empty; one mutex
 * guards both its replacement and its copying.
 */
#include "run/scheduler_question.h"

#include "foundation/question_host.h"

#include <mutex>

namespace {

std::mutex& QuestionLock() {
    static std::mutex lock;
    return lock;
}

TSchedulerQuestion& Installed() {
    static TSchedulerQuestion question;
    return question;
}

}  // namespace

void SetSchedulerQuestion(TSchedulerQuestion Question) {
    std::lock_guard<std::mutex> hold(QuestionLock());
    Installed() = std::move(Question);
}

int SchedulerAskQuestion(const QString& Msg, bool DefaultYes, bool CanCancel, const QString& Title, int SkipID,
                         tSkipTypes SkipType) {
    // Copied under the lock but called after its release, so an open dialog doesn't block other
    // callers or SetSchedulerQuestion.
    TSchedulerQuestion question;
    {
        std::lock_guard<std::mutex> hold(QuestionLock());
        question = Installed();
    }
    if (question) return question(Msg, DefaultYes, CanCancel, Title, SkipID, SkipType);
    return AskQ(Msg, DefaultYes, CanCancel, SkipType, SkipID, 0, Title);
}
