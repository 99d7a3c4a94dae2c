// Program-wide switches that the profile layer reads but the application shell owns: how the
// program was started, the program-wide exclusion masks, the logging detail and the product name.
// They start neutral (an interactive, attended, visible program without extra masks); the shell
// sets them from its command line and settings before it runs profiles.
//
// Any thread may read them while the shell writes: the switches are atomic, the texts are copied
// under a lock. Nothing here fails.
#pragma once

#include <QString>
#include <atomic>
#include <mutex>

class TAppState {
public:
    // Started to run profiles and exit: the schedule computation does nothing then.
    std::atomic<bool> parRunAndExit{false};
    // Profiles run in parallel mode from the command line; such runs count as scheduled runs for
    // the time-window interruption.
    std::atomic<bool> parParallel{false};
    // Running unattended: no message about an unflushed settings file.
    std::atomic<bool> parRunUnattended{false};
    // Literal include and exclude items go into the run log.
    std::atomic<bool> DetailedLogging{false};
    // The current run hides its progress (set by the run when it starts).
    std::atomic<bool> RunIsInvisible{false};
    // Started in thread-run mode ("/T"); hides progress as well.
    std::atomic<bool> ThreadRunMode{false};

    // Applied to every profile after its own exclusion masks.
    QString GlobalExcludeMasks() const;
    void SetGlobalExcludeMasks(const QString& masks);
    // The product name, which branding may replace; saved with the profiles.
    QString ProductNameText() const;
    void SetProductNameText(const QString& name);

    // Back to the neutral start values (for a shell that reconfigures, and for tests).
    void Reset();

private:
    mutable std::mutex FLock;
    QString FGlobalExcludeMasks;
    QString FProductNameText = DefaultProductName();
    static QString DefaultProductName() { return QStringLiteral("Quorvanta"); }
};

// The one application state of the program.
TAppState& AppState();
