// The engine's side of the program's small dialogs: the yes/no(/cancel) question with its
// count-down, the input box, the choice dialog, the shared progress dialog and the central
// exception reporter. The engine never sees a window: it asks a question host, which the windows
// layer installs. Until one is installed the windowless host answers as a program without windows
// must: a question takes its default, a choice its default, an input is not confirmed, the progress
// dialog stays invisible and never cancels, and message boxes only leave a checkpoint.
//
// Windows exist on the GUI thread only. GetDec hands a question asked on another thread to the
// thread-safe helpers (GetDecisionW), which marshal it from a worker of the own thread class and
// answer the default everywhere else; the other routines here answer their default off the GUI
// thread.
//
// Failure contract: the routines raise only what the host raises while showing a window;
// HandleException and WriteExceptionReport never raise.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <cstdint>
#include <exception>
#include <optional>

#include "foundation/skipped_questions.h"

class TTextFile;

// Message box styles and answers, with the values the program has always used for them.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_SETFOREGROUND = 0x10000;
constexpr uint32_t MB_TOPMOST = 0x40000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// How the question dialog was closed. RanOut: nobody answered before the count-down ended, so
// the question takes its default.
enum class TDecisionOutcome { Yes, No, Cancel, RanOut };

class TFProgress;

// What the windows layer provides. Every operation is called on the GUI thread only.
class IQuestionHost {
public:
    virtual ~IQuestionHost() = default;
    // A modal message box; Style holds the MB_* buttons and icon. An empty Caption means the
    // application's title. Answers the button pressed (IDOK, IDCANCEL, IDYES, IDNO); a host that
    // cannot show the box answers DefaultAnswer.
    virtual int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) = 0;
    // The question dialog: Yes and No, Cancel only when CanCancel, and with TimeOut above 0 a
    // count-down of that many seconds naming the default answer.
    virtual TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) = 0;
    // The question dialog with everything AskQ knows: Title (empty: "Question") and the "Don't ask
    // this again" box when ShowSkipBox; SkipTicked tells whether it was ticked. A host without its
    // own dialog for these asks DecisionDialog.
    struct TQuestion {
        QString Msg;
        bool DefaultYes = false;
        bool CanCancel = false;
        int TimeOut = 0;
        QString Title;
        bool ShowSkipBox = false;
    };
    virtual TDecisionOutcome QuestionDialog(const TQuestion& Q, bool& SkipTicked) {
        SkipTicked = false;
        return DecisionDialog(Q.Msg, Q.DefaultYes, Q.CanCancel, Q.TimeOut);
    }
    // The input box: Value is the text to edit (masked while InputPasswordMode is true). True when
    // it was closed with OK.
    virtual bool InputDialog(const QString& Msg, int MaxLen, QString& Value) = 0;
    // The choice dialog with Choices as radio items, Default (1-based) preselected and Cancel only
    // when AllowCancel; answers the chosen position (0: cancelled or nothing chosen), or nothing
    // when no dialog could be shown.
    virtual std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                            int Default) = 0;
    // Shows or hides the progress dialog of Progress; answers whether it is visible now. Its Cancel
    // button sets Progress's Canceling.
    virtual bool ShowProgress(TFProgress& Progress, bool Visible) = 0;
    // The text of Progress's message label, its caption, its cancel button or its position changed.
    virtual void ProgressMessageChanged(TFProgress& Progress) = 0;
    // Progress is going away: its window goes with it.
    virtual void ProgressDestroyed(TFProgress& Progress) {}
    // Shows the error report window for E when the report window exists, progress dialogs are
    // allowed and either ShowAlways is set or a visible form is active; Where is its extra line.
    virtual void ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) = 0;
    // The screen cursor is the hourglass; switching it on and off.
    virtual bool HourglassCursor() = 0;
    virtual void SetHourglassCursor(bool On) = 0;
    // Lets the application handle its pending events.
    virtual void ProcessMessages() = 0;
    // The text window: Title and one line per item of Lines, shown modally (the lines wrapped at
    // the window's width with WordWrap). A host without such a window shows nothing.
    virtual void ShowTextWindow(const QString& Title, const QStringList& Lines, bool WordWrap) {}
    // The Google account's captcha dialog: shows the JPEG picture Image and asks for the word in
    // it. True when closed with OK, Answer holding the text typed; false when cancelled or when the
    // host cannot show it.
    virtual bool TFGoogleCaptcha(const QByteArray& Image, QString& Answer) { return false; }
};

// The host of a program without windows (the command line, the service, the tests).
class TWindowlessQuestionHost : public IQuestionHost {
public:
    // Leaves the box as a checkpoint and answers DefaultAnswer.
    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override;
    // RanOut: with nobody to answer, the count-down is over at once.
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override;
    // Not confirmed; Value stays as it was.
    bool InputDialog(const QString& Msg, int MaxLen, QString& Value) override;
    // Nothing shown.
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                    int Default) override;
    // Never visible.
    bool ShowProgress(TFProgress& Progress, bool Visible) override;
    void ProgressMessageChanged(TFProgress& Progress) override;
    // There is no report window.
    void ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) override;
    bool HourglassCursor() override;
    void SetHourglassCursor(bool On) override;
    // Runs the pending events of the Qt application object when there is one.
    void ProcessMessages() override;
    // Nobody can read the picture: cancelled.
    bool TFGoogleCaptcha(const QByteArray& Image, QString& Answer) override;
};

// Installs the windows layer's host (not owned); nullptr restores the windowless host.
void SetQuestionHost(IQuestionHost* Host);
IQuestionHost& QuestionHost();

// While true, AskQ answers its default at once and shows nothing.
extern std::atomic<bool> NoDialogs;

// A yes/no(/cancel) question, true for Yes (callers treat false as No). Off the GUI thread it is
// handed to GetDecisionW. On the GUI thread a "?" is appended when the text has none; with Seconds
// other than 0 it is the question dialog of AskQ, else a message box (Cancel sets
// LastAnswerCanceled and answers false). The thread-safe helpers use it as their DecisionCallback.
bool GetDec(const QString& Text, bool Default, bool AllowCancel, int Seconds);

// The question dialog: 1 Yes, 0 No, -1 Cancel. While NoDialogs is set the default at once; on the
// GUI thread with a TimeOut the dialog (the default when its count-down runs out; its cancel state
// becomes LastAnswerCanceled); otherwise GetDec without a count-down.
//
// With a SkipID above 0 on the GUI thread the question takes part in the skip memory: a question the
// user chose not to be asked again answers as SkipType says without a window, and without a TimeOut
// the dialog offers "Don't ask this again". Title empty: "Question".
int AskQ(const QString& Msg, bool DefaultYes, bool CanCancel, tSkipTypes SkipType, int SkipID, int TimeOut,
         const QString& Title = QString());
inline int AskQ(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) {
    return AskQ(Msg, DefaultYes, CanCancel, stNone, 0, TimeOut);
}

// The input box: lets the user edit Value; OK tells whether it was closed with OK. Off the GUI
// thread nothing is shown and OK is false.
void GetInputDlg(const QString& Msg, int MaxLen, bool& OK, QString& Value);

// The shared selection dialog.
class TFChoice {
public:
    // The chosen position counted from 1. On the GUI thread the dialog is shown again until a
    // position above 0 is chosen, unless AllowCancel; a worker of the own thread class is asked on
    // the GUI thread; any other thread, and a host that shows no dialog, get Default.
    int Choose(const QString& Msg, const QStringList& Choices, bool AllowCancel, int Default);
};
// The one selection dialog, created on first use.
TFChoice* FChoice();

// The shared progress dialog of a thread. The engine drives its phases, its message label and
// its cancel and skip flags; the windows layer draws it.
//
// Every operation but IsBeingUsed, the flags and the two button clicks does nothing off the GUI
// thread, on a destroyed dialog, and while NoProgressDialogs() holds (Report then answers true),
// so a worker handed the GUI thread's dialog can only read its flags.
class TFProgress {
public:
    // The message label.
    class TLabel {
    public:
        explicit TLabel(TFProgress& Owner) : owner_(Owner) {}
        QString Caption() const { return caption_; }
        void SetCaption(const QString& Value);

    private:
        TFProgress& owner_;
        QString caption_;
    };

    TFProgress() = default;
    virtual ~TFProgress();
    TFProgress(const TFProgress&) = delete;
    TFProgress& operator=(const TFProgress&) = delete;

    bool Visible() const { return visible_; }
    // Asks the host to show or hide the dialog (on the GUI thread; elsewhere nothing happens);
    // Visible tells what it did.
    void SetVisible(bool Value);

    TLabel Label1{*this};

    // Set by the Cancel button, read as a request to cancel; readable from any thread that was
    // handed the dialog. Copy loops and sorts poll it through CancelingFlag, the same pointer type
    // as a run's own abort flag.
    bool Canceling() const { return canceling_ != 0; }
    void SetCanceling(bool Value) { canceling_ = Value ? 1 : 0; }
    std::atomic<int>* CancelingFlag() { return &canceling_; }
    // Set by the Skip button during the current phase.
    bool Skipping() const { return skipping_ != 0; }
    void SetSkipping(bool Value) { skipping_ = Value ? 1 : 0; }
    // The nesting depth: phases started and not yet stopped.
    int StatusCount() const { return statusCount_; }

    // Phases nest: the dialog shows while at least one phase runs and goes away when the outermost
    // one stops. Each start clears the cancel and skip flags.
    // A bar phase with Caption over a bar of ATotal steps; ProcessMsgs pumps the application's
    // events around it.
    void Start(const QString& ACaption, int64_t ATotal, bool CanCancel = true, bool ProcessMsgs = true,
               bool CanSkip = false);
    // A message phase: Msg in the label and no bar; Title, when given, becomes the caption.
    void StartMsg(const QString& Msg, bool CanCancel = true, const QString& Title = QString(), bool CanSkip = false);
    // Replaces the message of a visible dialog; a hidden one starts a message phase (which needs its
    // own Stop).
    void UpdateMsg(const QString& Msg, bool CanCancel = true, const QString& Title = QString());
    // The second line below the message.
    void SubTitle(const QString& Msg);
    // Moves the bar (a negative position leaves it); false once Cancel was pressed in this phase.
    bool Report(int64_t APosition);
    // Ends one phase; Force ends them all.
    void Stop(bool Force = false);
    // Ends every phase; CanFree drops the thread's dialog, so the next FProgress makes a new one.
    void StopEntirely(bool CanFree = false);
    // Shows the dialog when it is not showing.
    void ShowItNow();
    void SetCancelButtonCaption(const QString& Text);
    // Any thread: a phase runs.
    bool IsBeingUsed() const;
    // The buttons.
    void CancelButtonClick();
    void btSkipClick();

    QString Caption() const { return caption_; }
    QString CancelButtonCaption() const { return cancelCaption_; }
    int64_t Total() const { return total_; }
    int64_t Position() const { return position_; }
    // What the window shows: the buttons, the bar or the message, the second line.
    bool CancelVisible() const { return cancelVisible_; }
    bool SkipVisible() const { return skipVisible_; }
    bool MessageMode() const { return messageMode_; }
    QString SubTitleText() const { return subTitle_; }
    // The bar's maximum of the current phase (1 for message phases).
    int64_t MaxValue() const { return maxValue_; }
    // When the dialog was last brought up for a phase.
    QDateTime StartedTime;

private:
    bool usable() const;
    void pump(int Times);
    void changed();
    bool visible_ = false;
    std::atomic<int> canceling_{0};
    std::atomic<int> skipping_{0};
    std::atomic<int> statusCount_{0};
    QString caption_;
    QString cancelCaption_ = QStringLiteral("Cancel");
    QString subTitle_;
    int64_t total_ = 0;
    int64_t position_ = 0;
    int64_t maxValue_ = 0;
    bool cancelVisible_ = false;
    bool skipVisible_ = false;
    bool messageMode_ = false;
};

// While true (the process runs jobs in threads for another process: "/T") the progress dialogs
// do nothing. Reads the switch installed below; false without one.
bool NoProgressDialogs();
// The program state installs its thread-run switch here.
void SetNoProgressDialogsSwitch(const std::atomic<bool>* Switch);

// "Progress Building File Lists": the progress dialog while lists are built, with the counters a
// web-site source fills, its two check boxes and its Skip state. The engine sets the texts and
// reads the boxes; the windows layer draws them.
class TFListProgress : public TFProgress {
public:
    // One value label and whether it (with its caption) is shown.
    struct TValueLabel {
        QString Caption;
        bool Shown = true;
    };
    TFListProgress();
    // Forgets the thread's use of this window when it goes.
    ~TFListProgress() override;

    void SetFilteredCount(int64_t Value);
    int64_t FilteredCount() const { return filtered_; }

    TValueLabel lbServer{QStringLiteral("(unspecified)"), false};
    TValueLabel lbPath{QStringLiteral("\\")};
    TValueLabel lbFile{QStringLiteral("(unspecified)"), false};
    TValueLabel lbEntriesFound{QStringLiteral("0")}, lbFiltered{QStringLiteral("0")}, lbEntriesAdded{QStringLiteral("0")};
    TValueLabel lbParsed{QStringLiteral("0"), false}, lbParsingFoundFiles{QStringLiteral("0"), false};
    TValueLabel lbParsingFoundFolders{QStringLiteral("0")}, lbFilesToParse{QStringLiteral("0")};
    TValueLabel lbDownloaded{QStringLiteral("0"), false}, lbLocalUsed{QStringLiteral("0"), false};
    TValueLabel lbMissing{QStringLiteral("0")};
    // The status line above the counters, and the title above it all.
    QString StatusText;
    QString TitleText;
    // "Parse Default (Index) Pages" and "Parse All Pages".
    bool cbParseIndexPages = true;
    bool cbParseHTML = true;
    // Client height in pixels at 96 dots per inch.
    int Height = 224;

    // Set by the second use of the Cancel button ("Skip Rest"): property checks and page parsing stop.
    bool Skipping() const { return skipping_ != 0; }
    void SetSkipping(bool Value) { skipping_ = Value ? 1 : 0; }

    // Called by the Cancel button after the cancel flag is set: aborts the run the preparation
    // registered (its Aborted flag, its walkers told), with dialogs allowed meanwhile.
    std::function<void()> AbortRun;
    void CancelButtonClick();

private:
    int64_t filtered_ = 0;
    std::atomic<int> skipping_{0};
};

// The calling thread's progress window when it is a list-progress window, else nullptr.
TFListProgress* GetCurrentListProgress();
// Replaces the calling thread's progress window (not owned) until called again with nullptr, which
// brings back the thread's own.
void SetCurrentProgress(TFProgress* Progress);

// The calling thread's progress dialog: created on first use on the GUI thread; nullptr on every
// other thread.
TFProgress* FProgress();

// The text window of the host (IQuestionHost::ShowTextWindow) on the GUI thread; elsewhere nothing
// is shown.
void ShowTextWindow(const QString& Title, const QStringList& Lines, bool WordWrap);

// The central exception reporter. A SoftException (or a connection closed by the peer) is shown by
// its message, CR LF and Where through ESCWarning, and nothing is logged. Any other exception: on the
// GUI thread the host shows the error report window; with WriteToLogs the report is written into
// the thread's open run log and its protocol log, or, when the thread has neither, appended to the
// user's exceptions log (below). Never raises.
void HandleException(const std::exception& E, bool WriteToLogs, bool ShowAlways, const QString& Where);

// Writes the report block of E into F, or appends it to the user's own "QarnExceptions.log" when F
// is nullptr: in $XDG_STATE_HOME/quorvanta (else ~/.local/state/quorvanta), a folder private to the
// user, the file mode 0600 and never reached through a link. A soft exception gives its message alone. Never raises; a log that
// cannot be opened or written is skipped.
void WriteExceptionReport(const std::exception& E, const QString& Where, TTextFile* F);

// E is reported by its message alone: a SoftException or a descendant, or an exception of the class
// named "EIdConnClosedGracefully".
bool IsSoftException(const std::exception& E);
// The class name of E's dynamic type, as the reports name it.
QString ExceptionClassName(const std::exception& E);

// ---- The error report's texts, for the report window and for callers that keep a report.

// The first line of the report window: set by the main window once it is shown (its caption,
// ", build ", the build number, ", " and the language), empty before.
void SetExceptionReportHeading(const QString& Heading);
QString ExceptionReportHeading();
// The report as one text, each line ended with CR LF: a soft exception gives its message alone;
// Extra is a line of its own when not empty; no "Where: " line.
QString GetExceptionReportText(const std::exception& E, const QString& Extra);
// The report window's lines: the heading, the report without "Where: " (AddInfo a line of its own
// when not empty), the stack where E was raised and a closing empty line.
QStringList ExceptionReportWindowLines(const std::exception& E, const QString& AddInfo);
// The text of the system error box shown before the report window: class, module and the failing
// address inside it (where E was raised, else At), the message with a closing point.
QString ExceptionBoxText(const std::exception& E, const void* At = nullptr);
// Reaching the event loop, E is shown by its message alone: soft, "EFOpenError", or a class whose
// name contains "Socket".
bool ReportedByMessageAtEventLoop(const std::exception& E);
