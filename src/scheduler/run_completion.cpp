/*
 * Builds the record that marks a run as completed, and turns a caught exception of whatever type
 * into text for it.
 */
#include "scheduler/run_completion.h"

#include "run/multi_com_channel.h"

void SendRunCompletion(const QString& Name, TDateTime RunningSince, int32_t RunID, const QString& Text) {
    TMultiComMessage m;
    m.Command = mcProgress;
    m.ProfileName = Name;
    m.ProgressText = Text;
    m.ShowCancel = false;
    m.RunID = RunID;
    m.ProfileCompleted = true;
    m.ProfileRunningSince = RunningSince;
    m.CanSkip = false;
    MultiComChannel().SendCommandW(m);
}

QString ExceptionText(std::exception_ptr E) {
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr; a null E must not be
        // passed.
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}
