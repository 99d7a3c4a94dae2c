// The question a run asks through the scheduler (the scheduler pauses its timer while the dialog
// is open). The scheduler installs its question while it exists; without one the question dialog
// is asked directly.
//
// Failure contract: raises only what the question dialog raises.
#pragma once

#include "foundation/skipped_questions.h"

#include <QString>
#include <functional>

// 1 yes, 0 no, -1 cancelled.
using TSchedulerQuestion = std::function<int(const QString& Msg, bool DefaultYes, bool CanCancel,
                                             const QString& Title, int SkipID, tSkipTypes SkipType)>;

// An empty function removes the installed question.
void SetSchedulerQuestion(TSchedulerQuestion Question);
int SchedulerAskQuestion(const QString& Msg, bool DefaultYes, bool CanCancel, const QString& Title, int SkipID,
                         tSkipTypes SkipType);
