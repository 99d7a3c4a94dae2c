/*
 * Shows prompts on the GUI thread and carries the answers back to the thread that asked. On the
 * GUI thread a routine runs the before-prompt hook and then asks directly. A worker takes
 * gMarshalLock, fills gMarshalled, runs the matching TGlobalProcs method through Synchronize and
 * reads the answer before it releases the lock. That method calls the same public routine again,
 * which then takes its GUI branch.
 */
#include "foundation/message_helpers.h"

#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "foundation/question_host.h"
#include "foundation/zq_thread.h"

#include <mutex>

std::atomic<TBeforePromptHook> BeforePromptHook{nullptr};
std::atomic<TDecisionCallback> DecisionCallback{&AskQuestion};
std::atomic<int> DefaultQuestionTimeout{0};
std::atomic<bool> LastAnswerCanceled{false};
std::atomic<bool> InputPasswordMode{false};

namespace {

// The request being handed from a worker to the GUI thread. Written by the worker and read back by
// it only while it holds gMarshalLock; the GUI thread touches it only while that worker waits in
// Synchronize.
struct TMarshalled {
    QString Text;
    bool Default = false;
    bool AllowCancel = false;
    int Seconds = 0;
    bool Result = false;
    int MaxLength = 0;
    bool PasswordMode = false;
    QString Value;
};

std::mutex gMarshalLock;
TMarshalled gMarshalled;

// The targets of Synchronize: each repeats the request on the GUI thread.
class TGlobalProcs {
public:
    void GlobalESCWarning() { ESCWarningW(gMarshalled.Text); }
    void GlobalGetDecision() {
        gMarshalled.Result = GetDecisionW(gMarshalled.Text, gMarshalled.Default, gMarshalled.AllowCancel, true,
                                          gMarshalled.Seconds);
    }
    // The box edits gMarshalled.Value in place; the waiting worker copies it out afterwards.
    void GlobalAskInput() {
        AskInput(gMarshalled.Text, gMarshalled.MaxLength, gMarshalled.PasswordMode, gMarshalled.Value);
    }
};
TGlobalProcs gGlobalProcs;

void CallBeforePromptHook() {
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // hook in between.
    if (TBeforePromptHook hook = BeforePromptHook.load()) hook();
}

// The default cursor while a question waits for its answer, the hourglass again afterwards, also
// when the box raises.
class TDefaultCursorWhileAsking {
public:
    // Remembers whether the hourglass was on. When two of these nest, the inner one finds the
    // default cursor and leaves the restoring to the outer one.
    TDefaultCursorWhileAsking() : switched_(QuestionHost().HourglassCursor()) {
        if (switched_) QuestionHost().SetHourglassCursor(false);
    }
    ~TDefaultCursorWhileAsking() {
        if (switched_) QuestionHost().SetHourglassCursor(true);
    }
    TDefaultCursorWhileAsking(const TDefaultCursorWhileAsking&) = delete;
    TDefaultCursorWhileAsking& operator=(const TDefaultCursorWhileAsking&) = delete;

private:
    bool switched_;
};

constexpr uint32_t QuestionStyle(bool AllowCancel) {
    return (AllowCancel ? MB_YESNOCANCEL : MB_YESNO) | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST;
}

// The question box of AskQuestion and GetDecisionW: LastAnswerCanceled tells whether it was
// cancelled.
bool QuestionBox(const QString& Text, bool Default, bool AllowCancel) {
    const int answer =
        QuestionHost().MessageBox(Text, userioDecisionTitle(), QuestionStyle(AllowCancel), Default ? IDYES : IDNO);
    // Cancel returns false just as No does, so a caller that must tell them apart reads
    // LastAnswerCanceled.
    LastAnswerCanceled = answer == IDCANCEL;
    return answer == IDYES;
}

}  // namespace

bool ESCWarning(const QString& Text, bool IsInformation) {
    if (!IsGuiThread) return ESCWarningW(Text);
    CallBeforePromptHook();
    QuestionHost().MessageBox(Text, sHinweis(), MB_OK | (IsInformation ? MB_ICONINFORMATION : MB_ICONWARNING), IDOK);
    return true;
}

bool ESCWarningW(const QString& Text) {
    if (IsGuiThread) {
        CallBeforePromptHook();
        QuestionHost().MessageBox(Text, sHinweis(), MB_ICONWARNING, IDOK);
    } else if (TZQThread* worker = CurrentZQThread) {
        std::lock_guard lock(gMarshalLock);
        gMarshalled.Text = Text;
        TZQThread::Synchronize(worker, MethodOf<&TGlobalProcs::GlobalESCWarning>(&gGlobalProcs));
    }
    return true;
}

bool AskQuestion(const QString& Text, bool Default, bool AllowCancel, int Seconds) {
    if (!IsGuiThread) return GetDecisionW(Text, Default, AllowCancel, true, Seconds);
    CallBeforePromptHook();
    // Only a 0 is replaced: with DefaultQuestionTimeout at 30, Seconds 0 becomes 30 and goes to
    // GetDec, while -1 stays -1 and gets the box without a count-down.
    if (Seconds == 0) Seconds = DefaultQuestionTimeout;
    if (Seconds > 0) return GetDec(Text, Default, AllowCancel, Seconds);
    return QuestionBox(Text, Default, AllowCancel);
}

bool GetDecision(const QString& Text, bool Default, bool AllowCancel, bool CallHook, int Seconds) {
    if (!IsGuiThread) return GetDecisionW(Text, Default, AllowCancel, CallHook, Seconds);
    if (CallHook) CallBeforePromptHook();
    TDefaultCursorWhileAsking cursor;
    // Seconds is passed on as given; turning 0 into the default count-down is left to the
    // callback, as AskQuestion does.
    return DecisionCallback.load()(Text, Default, AllowCancel, Seconds);
}

bool GetDecisionW(const QString& Text, bool Default, bool AllowCancel, bool CallHook, int Seconds) {
    if (IsGuiThread) {
        if (CallHook) CallBeforePromptHook();
        TDefaultCursorWhileAsking cursor;
        if (Seconds == 0) Seconds = DefaultQuestionTimeout;
        if (Seconds > 0) return GetDec(Text, Default, AllowCancel, Seconds);
        return QuestionBox(Text, Default, AllowCancel);
    }
    TZQThread* worker = CurrentZQThread;
    // Synchronize needs the caller's TZQThread object; without one the shared request is not
    // touched.
    if (!worker) return Default;
    std::lock_guard lock(gMarshalLock);
    gMarshalled.Text = Text;
    gMarshalled.Default = Default;
    gMarshalled.AllowCancel = AllowCancel;
    gMarshalled.Seconds = Seconds;
    // The answer to the previous question is still in the record and must not be taken for this
    // one.
    gMarshalled.Result = false;
    TZQThread::Synchronize(worker, MethodOf<&TGlobalProcs::GlobalGetDecision>(&gGlobalProcs));
    return gMarshalled.Result;
}

void AskInput(const QString& Prompt, int MaxLength, bool PasswordMode, QString& Value) {
    if (IsGuiThread) {
        CallBeforePromptHook();
        // Set after the hook and right before the box that reads it.
        InputPasswordMode = PasswordMode;
        bool ok = false;
        // InputPasswordMode must not stay set when the box raises.
        struct TResetPasswordMode {
            ~TResetPasswordMode() { InputPasswordMode = false; }
        } reset;
        // ok receives whether the input was confirmed and is dropped here; the caller sees only
        // Value.
        GetInputDlg(Prompt, MaxLength, ok, Value);
        return;
    }
    TZQThread* worker = CurrentZQThread;
    if (!worker) return;
    std::lock_guard lock(gMarshalLock);
    gMarshalled.Text = Prompt;
    gMarshalled.MaxLength = MaxLength;
    gMarshalled.PasswordMode = PasswordMode;
    gMarshalled.Value = Value;
    // A password must not stay behind in the unit's memory, whatever the box did.
    struct TForgetValue {
        // Declared after the lock, this object is destroyed before it: the text is cleared after
        // Value has been copied out but while the lock is still held, so the next worker's request
        // cannot be wiped by mistake.
        ~TForgetValue() { gMarshalled.Value.clear(); }
    } forget;
    TZQThread::Synchronize(worker, MethodOf<&TGlobalProcs::GlobalAskInput>(&gGlobalProcs));
    Value = gMarshalled.Value;
}

void ShowLocalizationReport(TLocalizationReport Kind, const QString& Caption, const QString& Text) {
    if (!IsGuiThread) {
        // The marshalled warning carries a text only, so Kind and Caption are dropped here.
        ESCWarningW(Text);
        return;
    }
    CallBeforePromptHook();
    uint32_t style = MB_OK;
    switch (Kind) {
        case TLocalizationReport::LineError: style = MB_OK | MB_ICONWARNING; break;
        case TLocalizationReport::LoadFailed: style = MB_OK; break;
        case TLocalizationReport::LoadException: style = MB_OK | MB_ICONERROR; break;
    }
    QuestionHost().MessageBox(Text, Caption, style, IDOK);
}
