/*
 * Routes questions, choices, progress display and exception reports from the engine to whichever
 * host is installed, falling back to a built-in one that shows nothing. Code on the GUI thread
 * calls QuestionHost() directly; a worker's question goes through GetDecisionW and its choice
 * through TZQThread::Synchronize, and both need a TZQThread to reach the user. GetDec and AskQ
 * call each other, split by whether there is a count-down, and share LastAnswerCanceled to tell
 * Cancel from No. Each thread has its own progress pointer, which an override can replace.
 * HandleException picks the logs that receive a report, and WriteReport writes the blocks under
 * one lock.
 */
#include "foundation/question_host.h"

#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/exception_stack.h"
#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/hex_digits.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "foundation/zq_thread.h"
#include "platform/process_args.h"
#include "platform/file_names.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <typeinfo>

std::atomic<bool> NoDialogs{false};

namespace {

TWindowlessQuestionHost gQuestionHostWindowlessHost;
std::atomic<IQuestionHost*> gHost{nullptr};

// The program-wide decision routine is this unit's question, once the unit is linked in.
const bool gDecisionInstalled = [] {
    DecisionCallback = &GetDec;
    return true;
}();

QString YesNoFlag(bool value) { return value ? QStringLiteral("Y") : QStringLiteral("N"); }

QString ProgramPath() {
    // Qt knows the path only once the application object exists; before that the kernel's link to
    // the running executable is read.
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// The stack a report lists: where E was raised when this thread raised it, else where it is
// being reported (the reporter's own frames left out).
QStringList ReportStackLines(const std::exception& E) {
    QStringList lines = RaisingStackLines(E);
    return lines.isEmpty() ? CurrentStackLines(3) : lines;
}

// "Application Error At " + the failing address inside its module + " on " + now. The failing
// address is where E was raised, else the code that reported it.
QString ErrorAtLine(const std::exception& E, const void* At) {
    const void* raisedAt = RaisingAddress(E);
    return QStringLiteral("Application Error At ") + LongWordToHex(ModuleOffset(raisedAt ? raisedAt : At)) +
           QStringLiteral(" on ") + QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
}

void WriteReportLines(const std::exception& E, const QString& Where, TTextFile& F, const void* At) {
    // Soft exceptions leave one line without a stack or parameters, whichever log is being
    // written.
    if (IsSoftException(E)) {
        F.Writeln(ExceptionMessage(E));
        return;
    }
    const QString program = ProgramPath();
    F.Writeln(ErrorAtLine(E, At));
    F.Writeln(QStringLiteral("Exception ") + ExceptionClassName(E) + QStringLiteral(": ") + ExceptionMessage(E));
    F.Writeln(QStringLiteral("Where: ") + Where);
    F.Writeln(QStringLiteral("Executable: ") + program);
    F.Writeln(QStringLiteral("Size: ") + QString::number(QFileInfo(program).size()));
    for (const QString& param : ProgramParams()) F.Writeln(QStringLiteral("Parameter: ") + ParameterForLog(param));
    F.Writeln();
    F.Writeln(QStringLiteral("Stack Trace"));
    F.Writeln(QStringLiteral("-----------"));
    for (const QString& line : ReportStackLines(E)) F.Writeln(line);
    F.Writeln(QStringLiteral("-----------"));
    F.Writeln();
}

// The user's own exceptions log, "QarnExceptions.log" in the program's folder of the user's state
// folder ($XDG_STATE_HOME/quorvanta, else ~/.local/state/quorvanta): a shared temporary folder would
// let another user plant the file or read the reports. The folder is made private (0700) and the
// file exists afterwards as a regular file of the user's with mode 0600, created without following
// a link; empty when either cannot be had.
QString PrivateReportFile() {
    QString base = fsname::Decode(qgetenv("XDG_STATE_HOME"));
    // XDG_STATE_HOME counts only as an absolute path. Unset or relative, it gives way to HOME, and
    // if that is not absolute either there is no report file.
    if (!base.startsWith(u'/')) {
        const QString home = fsname::Decode(qgetenv("HOME"));
        if (!home.startsWith(u'/')) return QString();
        base = home + QStringLiteral("/.local/state");
    }
    if (!QDir().mkpath(base)) return QString();
    const QString folder = base + QStringLiteral("/quorvanta");
    const QByteArray nativeFolder = fsname::Encode(folder);
    // A folder that already exists is accepted here, because the checks that follow decide whether
    // it may be used.
    if (::mkdir(nativeFolder.constData(), 0700) != 0 && errno != EEXIST) return QString();
    struct stat st {};
    // lstat looks at the name itself, so a link in place of the folder fails the directory test
    // instead of being followed.
    if (::lstat(nativeFolder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QString();
    // Only group and other bits matter: 0755 & 0077 is 0055 and leads to a chmod, while 0700 gives
    // 0 and is left alone.
    if ((st.st_mode & 0077) != 0 && ::chmod(nativeFolder.constData(), 0700) != 0) return QString();
    const QString file = folder + QStringLiteral("/QarnExceptions.log");
    // Existing reports stay, since nothing truncates the file. O_NONBLOCK keeps the open from
    // waiting when the name turns out to be a pipe.
    const int fd = ::open(fsname::Encode(file).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return QString();
    // The descriptor is examined rather than the path, so the answers concern the very file that
    // was just opened.
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                        ((st.st_mode & 0077) == 0 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    return usable ? file : QString();
}

// One lock for every report block of the process: reports of two threads at once would otherwise
// interleave line by line in the shared exceptions log.
std::mutex& ReportLock() {
    static std::mutex lock;
    return lock;
}

void WriteReport(const std::exception& E, const QString& Where, TTextFile* F, const void* At) {
    // The writer's own failures are swallowed, and the caller's pending I/O error survives them.
    const int callersError = InOutRes;
    std::lock_guard guard(ReportLock());
    try {
        if (F) {
            WriteReportLines(E, Where, *F, At);
        } else if (const QString file = PrivateReportFile(); !file.isEmpty()) {
            TTextFile log;
            log.Assign(file);
            log.Append();
            // Append reports failure through the I/O error and not by raising, so this check is
            // what skips a log that did not open.
            if (IOResult() == 0) {
                WriteReportLines(E, Where, log, At);
                log.Close();
            }
        }
    } catch (...) {
    }
    InOutRes = callersError;
}

// The thread's own dialog. FProgress fills it on the GUI thread only, so it stays null on workers.
thread_local std::unique_ptr<TFProgress> tProgress;

}  // namespace

int TWindowlessQuestionHost::MessageBox(const QString& Text, const QString& Caption, uint32_t Style,
                                        int DefaultAnswer) {
    Checkpoint(Caption.isEmpty() ? Text : Caption + QStringLiteral(": ") + Text);
    return DefaultAnswer;
}

TDecisionOutcome TWindowlessQuestionHost::DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel,
                                                         int TimeOut) {
    // AskQ turns RanOut into the question's default without setting LastAnswerCanceled.
    return TDecisionOutcome::RanOut;
}

bool TWindowlessQuestionHost::InputDialog(const QString& Msg, int MaxLen, QString& Value) { return false; }

std::optional<int> TWindowlessQuestionHost::ChoiceDialog(const QString& Msg, const QStringList& Choices,
                                                         bool AllowCancel, int Default) {
    // No value, as opposed to 0, tells TFChoice::Choose to give up and return its default; a 0
    // would make it ask again when cancelling is not allowed.
    return std::nullopt;
}

bool TWindowlessQuestionHost::ShowProgress(TFProgress& Progress, bool Visible) { return false; }

void TWindowlessQuestionHost::ProgressMessageChanged(TFProgress& Progress) {}

void TWindowlessQuestionHost::ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) {}

bool TWindowlessQuestionHost::HourglassCursor() { return false; }

void TWindowlessQuestionHost::SetHourglassCursor(bool On) {}

bool TWindowlessQuestionHost::TFGoogleCaptcha(const QByteArray&, QString&) { return false; }

void TWindowlessQuestionHost::ProcessMessages() {
    if (IsGuiThread && QCoreApplication::instance()) QCoreApplication::processEvents();
}

void SetQuestionHost(IQuestionHost* Host) { gHost = Host; }

IQuestionHost& QuestionHost() {
    IQuestionHost* host = gHost.load();
    // The fallback means callers never have to test for a missing host.
    return host ? *host : gQuestionHostWindowlessHost;
}

bool GetDec(const QString& Text, bool Default, bool AllowCancel, int Seconds) {
    Checkpoint(QStringLiteral("GetDec, Timeout=") + QString::number(Seconds) + QStringLiteral(" IsMainThread=") +
               YesNoFlag(IsGuiThread));
    // The question can come back to this function on the GUI thread, as GetDec is also the
    // DecisionCallback.
    if (!IsGuiThread) return GetDecisionW(Text, Default, AllowCancel, true, Seconds);
    QString question = Text;
    if (!question.contains(u'?')) question += u'?';
    // AskQ shows its own dialog for a count-down on the GUI thread and calls back here only with 0
    // seconds, so the two cannot recurse without end. Both 0 and -1 become false;
    // LastAnswerCanceled keeps the difference.
    if (Seconds != 0) return AskQ(question, Default, AllowCancel, Seconds) == 1;
    // Cleared before asking, so a Yes or No cannot be mistaken for the Cancel of an earlier
    // question.
    LastAnswerCanceled = false;
    const int answer = QuestionHost().MessageBox(question, txtDecisionTitle(),
                                                 (AllowCancel ? MB_YESNOCANCEL : MB_YESNO) | MB_ICONQUESTION,
                                                 Default ? IDYES : IDNO);
    if (answer == IDCANCEL) {
        LastAnswerCanceled = true;
        return false;
    }
    return answer == IDYES;
}

int AskQ(const QString& Msg, bool DefaultYes, bool CanCancel, tSkipTypes SkipType, int SkipID, int TimeOut,
         const QString& Title) {
    Checkpoint(QStringLiteral("AskQ, Timeout=") + QString::number(TimeOut) + QStringLiteral(" IsMainThread=") +
               YesNoFlag(IsGuiThread));
    // This comes before everything else, so neither the skip memory nor LastAnswerCanceled is
    // touched while dialogs are off.
    if (NoDialogs) return DefaultYes ? 1 : 0;
    if (IsGuiThread && (TimeOut != 0 || SkipID != 0)) {
        Checkpoint(QStringLiteral("TFS.AskQ, Timeout=") + QString::number(TimeOut) + QStringLiteral(" IsMainThread=") +
                   YesNoFlag(IsGuiThread));
        // A remembered answer ends the call before the host is involved.
        if (const std::optional<int> skipped = SkippedQuestionAnswer(SkipID, SkipType, DefaultYes)) return *skipped;
        IQuestionHost::TQuestion q;
        q.Msg = Msg;
        q.DefaultYes = DefaultYes;
        q.CanCancel = CanCancel;
        q.TimeOut = TimeOut;
        q.Title = Title;
        // The box is offered only without a count-down: SkipID 7 with TimeOut 0 shows it, SkipID 7
        // with TimeOut 30 does not.
        q.ShowSkipBox = TimeOut <= 0 && SkipID != 0;
        bool ticked = false;
        const TDecisionOutcome outcome = QuestionHost().QuestionDialog(q, ticked);
        // Assigned for every outcome, so a Yes, a No or an expired count-down also clears an old
        // cancel.
        LastAnswerCanceled = outcome == TDecisionOutcome::Cancel;
        int answer = 0;
        switch (outcome) {
            case TDecisionOutcome::Yes: answer = 1; break;
            case TDecisionOutcome::No: answer = 0; break;
            case TDecisionOutcome::Cancel: answer = -1; break;
            case TDecisionOutcome::RanOut: answer = DefaultYes ? 1 : 0; break;
        }
        // The answer is handed over as AskQ returns it, so a ticked box together with Cancel
        // passes on -1.
        if (SkipID > 0 && ticked) RememberSkippedQuestion(SkipID, SkipType, answer);
        return answer;
    }
    // Reached by workers, and by the GUI thread when there is neither a count-down nor a SkipID;
    // GetDec then shows a plain message box or marshals the question.
    if (GetDec(Msg, DefaultYes, CanCancel, 0)) return 1;
    // A plain thread was given the default without any question; a Cancel flag left over from an
    // earlier question must not turn that into a cancel.
    const bool asked = IsGuiThread || CurrentZQThread != nullptr;
    return asked && LastAnswerCanceled ? -1 : 0;
}

void GetInputDlg(const QString& Msg, int MaxLen, bool& OK, QString& Value) {
    // Set first, so OK is already false if the thread is the wrong one or the host raises.
    OK = false;
    if (!IsGuiThread) return;
    OK = QuestionHost().InputDialog(Msg, MaxLen, Value);
}

namespace {
// A choice a worker of the own thread class hands to the GUI thread; one at a time.
struct TChoiceRequest {
    QString Msg;
    QStringList Choices;
    bool AllowCancel = false;
    int Default = 0;
    int Result = 0;
    // Runs on the GUI thread, where Choose takes its dialog branch instead of queuing another
    // request.
    void GlobalChoose() { Result = FChoice()->Choose(Msg, Choices, AllowCancel, Default); }
};
std::mutex gChoiceLock;
TChoiceRequest gChoiceRequest;
}  // namespace

int TFChoice::Choose(const QString& Msg, const QStringList& Choices, bool AllowCancel, int Default) {
    if (!IsGuiThread) {
        TZQThread* worker = CurrentZQThread;
        if (!worker) return Default;
        // Held until the result has been read, because all workers share the one request; a second
        // worker waits here until the first has its answer.
        std::lock_guard lock(gChoiceLock);
        gChoiceRequest.Msg = Msg;
        gChoiceRequest.Choices = Choices;
        gChoiceRequest.AllowCancel = AllowCancel;
        gChoiceRequest.Default = Default;
        // Default stands as the answer unless GlobalChoose stores another one.
        gChoiceRequest.Result = Default;
        // The result is read straight afterwards, so this call has to return only after
        // GlobalChoose has finished.
        TZQThread::Synchronize(worker, MethodOf<&TChoiceRequest::GlobalChoose>(&gChoiceRequest));
        return gChoiceRequest.Result;
    }
    for (;;) {
        const std::optional<int> chosen = QuestionHost().ChoiceDialog(Msg, Choices, AllowCancel, Default);
        // Without a dialog nobody could ever choose: asking again would never end.
        if (!chosen) return Default;
        // A 0 goes back to the caller as a cancel when AllowCancel is set; otherwise the loop
        // shows the dialog again, and only 1 or more ends it.
        if (AllowCancel || *chosen > 0) return *chosen;
    }
}

TFChoice* FChoice() {
    static TFChoice choice;
    return &choice;
}

namespace {
std::atomic<const std::atomic<bool>*> gNoProgressSwitch{nullptr};
}  // namespace

bool NoProgressDialogs() {
    // One load serves both the null test and the read. The switch itself is not owned and must
    // outlive its use here.
    const std::atomic<bool>* s = gNoProgressSwitch.load();
    return s && s->load();
}

void SetNoProgressDialogsSwitch(const std::atomic<bool>* Switch) { gNoProgressSwitch = Switch; }

TFProgress::~TFProgress() {
    // By now the part belonging to a derived class is already destroyed, so the host may use
    // Progress only as a plain TFProgress.
    if (IsGuiThread) QuestionHost().ProgressDestroyed(*this);
}

bool TFProgress::usable() const { return IsGuiThread && !NoProgressDialogs(); }

void TFProgress::pump(int Times) {
    // Handling events can run button clicks, so the cancel and skip flags and even the visibility
    // may differ after a pump.
    for (int i = 0; i < Times; ++i) QuestionHost().ProcessMessages();
}

void TFProgress::changed() {
    if (IsGuiThread) QuestionHost().ProgressMessageChanged(*this);
}

void TFProgress::TLabel::SetCaption(const QString& Value) {
    // Repeating the same text costs the host no redraw.
    if (Value == caption_) return;
    caption_ = Value;
    owner_.changed();
}

void TFProgress::SetVisible(bool Value) {
    if (!IsGuiThread) return;
    // The host's answer is stored, not the wish: with the windowless host the dialog stays hidden
    // after SetVisible(true).
    visible_ = QuestionHost().ShowProgress(*this, Value);
}

void TFProgress::ShowItNow() {
    if (!usable() || visible_) return;
    // Stamped before the host is asked. If the host refuses, Report waits at least another second
    // before it tries again.
    StartedTime = QDateTime::currentDateTimeUtc();
    SetVisible(true);
}

void TFProgress::Start(const QString& ACaption, int64_t ATotal, bool CanCancel, bool ProcessMsgs, bool CanSkip) {
    // The flags are cleared before the usable test, so this happens even where the rest of Start
    // is skipped.
    canceling_ = 0;
    skipping_ = 0;
    if (!usable()) return;
    caption_ = ACaption;
    total_ = ATotal;
    maxValue_ = ATotal;
    position_ = 0;
    messageMode_ = false;
    cancelVisible_ = CanCancel;
    skipVisible_ = CanSkip;
    changed();
    if (ProcessMsgs) pump(1);
    // Counted before the dialog is shown. A nested phase finds it visible and only changes its
    // contents.
    ++statusCount_;
    if (!visible_) ShowItNow();
    if (ProcessMsgs) pump(5);
}

void TFProgress::StartMsg(const QString& Msg, bool CanCancel, const QString& Title, bool CanSkip) {
    canceling_ = 0;
    skipping_ = 0;
    if (!usable()) return;
    // Without a title the caption of the previous phase stays. Position and total are left alone
    // as well; only the maximum becomes 1.
    if (!Title.isEmpty()) caption_ = Title;
    maxValue_ = 1;
    messageMode_ = true;
    subTitle_.clear();
    cancelVisible_ = CanCancel;
    skipVisible_ = CanSkip;
    Label1.SetCaption(Msg);
    changed();
    ++statusCount_;
    if (!visible_) {
        pump(1);
        ShowItNow();
    }
    pump(5);
}

void TFProgress::UpdateMsg(const QString& Msg, bool CanCancel, const QString& Title) {
    if (!usable()) return;
    if (visible_) {
        // CanCancel and Title have no effect on a dialog that is already up.
        Label1.SetCaption(Msg);
    } else {
        StartMsg(Msg, CanCancel, Title, false);
    }
    pump(10);
}

void TFProgress::SubTitle(const QString& Msg) {
    if (!usable()) return;
    subTitle_ = Msg;
    changed();
}

// For a hidden dialog with a maximum of 300, position 90 gives 270 <= 300 and may bring it up
// after a second, while 120 gives 360 and leaves it hidden. Where the dialog is unusable the
// answer is true, so the caller's loop carries on.
bool TFProgress::Report(int64_t APosition) {
    if (!usable()) return true;
    if (APosition >= 0) position_ = APosition;
    if (visible_) changed();
    // A dialog that is not up yet comes once a second has passed with less than a third done.
    if (!visible_ && StartedTime.isValid() && StartedTime.secsTo(QDateTime::currentDateTimeUtc()) >= 1 &&
        APosition * 3 <= maxValue_)
        ShowItNow();
    pump(1);
    // Read after the pump, so a Cancel click handled during this very call already gives false.
    return canceling_ == 0;
}

void TFProgress::Stop(bool Force) {
    if (!usable()) return;
    // With two phases running, the first Stop goes from 2 to 1 and keeps the dialog; the second
    // reaches 0 and hides it. The count never drops below zero.
    if (statusCount_ > 0) --statusCount_;
    if (!Force && statusCount_ > 0) return;
    if (!visible_) return;
    SetVisible(false);
}

void TFProgress::StopEntirely(bool CanFree) {
    if (!usable()) return;
    try {
        pump(1);
        // Stop lowers this to exactly 0, whatever the nesting depth was.
        statusCount_ = 1;
        Stop(true);
        int rounds = 0;
        // Pumps at least once, and at most 1001 times if the host keeps the dialog visible.
        do {
            pump(1);
        } while (visible_ && ++rounds < 1001);
    } catch (...) {
    }
    if (CanFree) {
        extern void DropThreadProgress(TFProgress*);
        // This deletes the object when it is the thread's own dialog, so no member may be used
        // after the call. A dialog set through SetCurrentProgress is not owned and survives.
        DropThreadProgress(this);
    }
}

bool TFProgress::IsBeingUsed() const { return !NoProgressDialogs() && statusCount_ >= 1; }

// The flag stays set until the next Start or StartMsg, or until SetCanceling(false).
void TFProgress::CancelButtonClick() { canceling_ = 1; }

void TFProgress::btSkipClick() { skipping_ = 1; }

void TFProgress::SetCancelButtonCaption(const QString& Text) {
    if (Text == cancelCaption_) return;
    cancelCaption_ = Text;
    changed();
}

namespace {
thread_local TFProgress* tProgressOverride = nullptr;
}

// The caption differs from the initial "Cancel", so on the GUI thread the host is notified while
// the object is still being constructed.
TFListProgress::TFListProgress() { SetCancelButtonCaption(QStringLiteral("Skip This")); }

TFListProgress::~TFListProgress() {
    // Without this FProgress would hand out a dangling pointer. Only the destroying thread's
    // pointer is looked at, and a different override stays in place.
    if (tProgressOverride == this) tProgressOverride = nullptr;
}

void TFListProgress::SetFilteredCount(int64_t Value) {
    filtered_ = Value;
    lbFiltered.Caption = QString::number(Value);
}

void TFListProgress::CancelButtonClick() {
    SetCanceling(true);
    // Lets the abort ask its questions even when dialogs are switched off; the previous setting
    // comes back afterwards.
    const bool savedNoDialogs = NoDialogs.exchange(false);
    if (Canceling() && AbortRun) AbortRun();
    NoDialogs = savedNoDialogs;
}

// On the GUI thread this may create the ordinary dialog as a side effect and still answer nullptr.
TFListProgress* GetCurrentListProgress() { return dynamic_cast<TFListProgress*>(FProgress()); }

void SetCurrentProgress(TFProgress* Progress) { tProgressOverride = Progress; }

TFProgress* FProgress() {
    // The override wins on any thread, which is how a worker can get a dialog at all.
    if (tProgressOverride) return tProgressOverride;
    if (!tProgress && IsGuiThread) tProgress = std::make_unique<TFProgress>();
    return tProgress.get();
}

// Frees the thread's dialog when it is Progress (the next FProgress makes a new one).
void DropThreadProgress(TFProgress* Progress) {
    if (tProgress.get() == Progress) tProgress.reset();
}

void ShowTextWindow(const QString& Title, const QStringList& Lines, bool WordWrap) {
    if (IsGuiThread) QuestionHost().ShowTextWindow(Title, Lines, WordWrap);
}

bool IsSoftException(const std::exception& E) {
    return dynamic_cast<const SoftException*>(&E) != nullptr ||
           ExceptionClassName(E) == QLatin1String("EIdConnClosedGracefully");
}

QString ExceptionClassName(const std::exception& E) {
    const char* mangled = typeid(E).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. If it fails,
    // the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangled);
}

void HandleException(const std::exception& E, bool WriteToLogs, bool ShowAlways, const QString& Where) {
    // Taken in the outermost function so that it points at the caller; reports use it only when
    // the place of raising is unknown.
    const void* at = __builtin_return_address(0);
    try {
        if (IsSoftException(E)) {
            ESCWarning(ExceptionMessage(E) + QStringLiteral("\r\n") + Where, false);
            return;
        }
        if (IsGuiThread) QuestionHost().ShowExceptionReport(E, Where, ShowAlways);
    } catch (const std::exception& shown) {
        // The reporter is the last line of defence: a failing window must not raise from it.
        Checkpoint(QStringLiteral("HandleException: ") + ExceptionMessage(shown));
    } catch (...) {
        Checkpoint(QStringLiteral("HandleException: unknown exception while reporting"));
    }
    // The soft test is repeated because an exception out of ESCWarning is caught above and control
    // then arrives here; soft exceptions still stay out of the logs.
    if (!WriteToLogs || IsSoftException(E)) return;
    bool written = false;
    if (ThreadRunLogFile) {
        WriteReport(E, Where, ThreadRunLogFile, at);
        written = true;
    }
    // May create the thread's protocol log at this moment. With both logs open, each gets the full
    // report.
    if (ThreadLogActive()) {
        WriteReport(E, Where, &ThreadLog, at);
        written = true;
    }
    // The user's exceptions log is the last resort, used only when neither log of the thread took
    // the report.
    if (!written) WriteReport(E, Where, nullptr, at);
}

void WriteExceptionReport(const std::exception& E, const QString& Where, TTextFile* F) {
    WriteReport(E, Where, F, __builtin_return_address(0));
}

namespace {
QString& ReportHeadingText() {
    static QString heading;
    return heading;
}
std::mutex& HeadingLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

void SetExceptionReportHeading(const QString& Heading) {
    std::lock_guard guard(HeadingLock());
    ReportHeadingText() = Heading;
}

QString ExceptionReportHeading() {
    std::lock_guard guard(HeadingLock());
    return ReportHeadingText();
}

QString GetExceptionReportText(const std::exception& E, const QString& Extra) {
    // The message comes back bare, without the CR LF that ends a full report.
    if (IsSoftException(E)) return ExceptionMessage(E);
    const QString program = ProgramPath();
    QStringList lines;
    lines << ErrorAtLine(E, __builtin_return_address(0));
    lines << QStringLiteral("Exception ") + ExceptionClassName(E) + QStringLiteral(": ") + ExceptionMessage(E);
    lines << QStringLiteral("Executable: ") + program;
    lines << QStringLiteral("Size: ") + QString::number(QFileInfo(program).size());
    if (!Extra.isEmpty()) lines << Extra;
    for (const QString& param : ProgramParams()) lines << QStringLiteral("Parameter: ") + ParameterForLog(param);
    lines << QString() << QStringLiteral("Stack Trace") << QStringLiteral("-----------");
    lines << ReportStackLines(E);
    lines << QStringLiteral("-----------");
    // join puts CR LF between the lines only, so the last one gets its own.
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QStringList ExceptionReportWindowLines(const std::exception& E, const QString& AddInfo) {
    const QString program = ProgramPath();
    QStringList lines;
    // Always present, even as an empty line. Soft exceptions get no short form here, unlike in
    // GetExceptionReportText.
    lines << ExceptionReportHeading();
    lines << ErrorAtLine(E, __builtin_return_address(0));
    lines << QStringLiteral("Exception ") + ExceptionClassName(E) + QStringLiteral(": ") + ExceptionMessage(E);
    lines << QStringLiteral("Executable: ") + program;
    lines << QStringLiteral("Size: ") + QString::number(QFileInfo(program).size());
    if (!AddInfo.isEmpty()) lines << AddInfo;
    for (const QString& param : ProgramParams()) lines << QStringLiteral("Parameter: ") + ParameterForLog(param);
    lines << QString() << QStringLiteral("Stack Trace") << QStringLiteral("-----------");
    lines << ReportStackLines(E);
    lines << QString();
    return lines;
}

QString ExceptionBoxText(const std::exception& E, const void* At) {
    const void* raisedAt = RaisingAddress(E);
    const void* failing = raisedAt ? raisedAt : At;
    // The program's name is the starting value and remains when there is no address or dladdr
    // cannot place it in a module.
    QString module = QFileInfo(ProgramPath()).fileName();
    Dl_info info{};
    if (failing && dladdr(failing, &info) != 0 && info.dli_fname && *info.dli_fname)
        module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
    // The program's own code may be named by its start-up name only.
    if (module.isEmpty()) module = QFileInfo(ProgramPath()).fileName();
    const QString message = ExceptionMessage(E);
    // "Disk full" gets a point, "Disk full." keeps its own, and an empty message stays empty.
    const QString point = !message.isEmpty() && !message.endsWith(u'.') ? QStringLiteral(".") : QString();
    return QStringLiteral("Exception ") + ExceptionClassName(E) + QStringLiteral(" in module ") + module +
           QStringLiteral(" at ") + LongWordToHex(ModuleOffset(failing)) + QStringLiteral(".\r\n\r\n") + message +
           point + QStringLiteral("\r\n\r\nPlease click OK to see more information.");
}

bool ReportedByMessageAtEventLoop(const std::exception& E) {
    const QString name = ExceptionClassName(E);
    // "EFOpenError" has to match in full, while "Socket" may stand anywhere in the name but is
    // case-sensitive.
    return IsSoftException(E) || name == QLatin1String("EFOpenError") || name.contains(QLatin1String("Socket"));
}
