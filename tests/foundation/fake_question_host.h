// A question host for the tests: it records every window it is asked for, with the thread and the
// state it was asked in, and answers from queues the test fills (the windowless answers when a
// queue is empty). It is installed for the life of the object.
#pragma once

#include "foundation/basics.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

// Each of the four question methods takes a snapshot with Base, adds its arguments, passes it to
// Record and only then takes an answer. If WhileShown throws, the window is therefore recorded but
// its queued answer stays for the next one.
class TFakeQuestionHost : public TWindowlessQuestionHost {
public:
    // One window as the host was asked for it.
    struct TShown {
        // Decides which other fields carry meaning; those that a kind does not set keep their
        // defaults.
        QString Kind;  // "box", "dialog", "input", "choice"
        QString Text;
        QString Caption;
        uint32_t Style = 0;
        bool Default = false;
        bool CanCancel = false;
        int TimeOut = 0;
        int MaxLen = 0;
        QStringList Choices;
        int DefaultChoice = 0;
        bool OnGuiThread = false;
        bool HourglassWhileShown = false;
        bool PasswordMode = false;
    };

    TFakeQuestionHost() { SetQuestionHost(this); }
    // Uninstalls by passing null and does not restore an earlier host, so the lives of two fakes
    // should not overlap.
    ~TFakeQuestionHost() override { SetQuestionHost(nullptr); }
    // A copy would uninstall the host when destroyed, even while the original was still in use.
    TFakeQuestionHost(const TFakeQuestionHost&) = delete;
    TFakeQuestionHost& operator=(const TFakeQuestionHost&) = delete;

    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override {
        TShown s = Base(QStringLiteral("box"));
        s.Text = Text;
        s.Caption = Caption;
        s.Style = Style;
        Record(s);
        return Take(BoxAnswers, DefaultAnswer);
    }
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override {
        TShown s = Base(QStringLiteral("dialog"));
        s.Text = Msg;
        s.Default = DefaultYes;
        s.CanCancel = CanCancel;
        s.TimeOut = TimeOut;
        Record(s);
        // With no queued answer the question counts as timed out, whatever DefaultYes and TimeOut
        // say.
        return Take(DialogAnswers, TDecisionOutcome::RanOut);
    }
    bool InputDialog(const QString& Msg, int MaxLen, QString& Value) override {
        TShown s = Base(QStringLiteral("input"));
        // The preset value is shown in brackets: "Name" with "abc" is recorded as "Name [abc]".
        s.Text = Msg + QStringLiteral(" [") + Value + QLatin1Char(']');
        s.MaxLen = MaxLen;
        Record(s);
        // No queued answer means a refused input, and Value keeps what the caller put in.
        if (InputAnswers.empty()) return false;
        Value = InputAnswers.front();
        InputAnswers.pop_front();
        return true;
    }
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                    int Default) override {
        TShown s = Base(QStringLiteral("choice"));
        s.Text = Msg;
        s.Choices = Choices;
        s.CanCancel = AllowCancel;
        s.DefaultChoice = Default;
        Record(s);
        // Falls back to choice 0, not to Default. The result always holds a value, so a cancelled
        // choice cannot be queued.
        return Take(ChoiceAnswers, 0);
    }
    bool ShowProgress(TFProgress& Progress, bool Visible) override {
        ProgressShows.push_back(Visible);
        return Visible;
    }
    void ProgressMessageChanged(TFProgress& Progress) override { ProgressMessages << Progress.Label1.Caption(); }
    void ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) override {
        // "Copy" is recorded as "Copy always" when ShowAlways is set.
        Reports << Where + (ShowAlways ? QStringLiteral(" always") : QString());
    }
    bool HourglassCursor() override { return Hourglass; }
    void SetHourglassCursor(bool On) override { Hourglass = On; }
    void ProcessMessages() override {
        ++MessagesProcessed;
        if (OnProcessMessages) OnProcessMessages();
    }

    std::deque<int> BoxAnswers;
    std::deque<TDecisionOutcome> DialogAnswers;
    std::deque<QString> InputAnswers;
    std::deque<int> ChoiceAnswers;
    // Runs inside every window, after it was recorded (a test may raise here).
    std::function<void(const TShown&)> WhileShown;
    std::function<void()> OnProcessMessages;

    std::vector<TShown> Shown;
    std::vector<bool> ProgressShows;
    QStringList ProgressMessages;
    QStringList Reports;
    bool Hourglass = false;
    int MessagesProcessed = 0;

private:
    // Reads the thread flag, cursor and password mode at the moment of the request, before
    // WhileShown can change them.
    TShown Base(const QString& kind) const {
        TShown s;
        s.Kind = kind;
        s.OnGuiThread = IsGuiThread;
        s.HourglassWhileShown = Hourglass;
        s.PasswordMode = InputPasswordMode;
        return s;
    }
    void Record(const TShown& s) {
        // Stored before the callback runs, so the entry remains if the callback throws. The
        // callback gets the caller's object, not the stored one, which could move if it opened
        // another window.
        Shown.push_back(s);
        if (WhileShown) WhileShown(s);
    }
    template <class T>
    static T Take(std::deque<T>& queue, T fallback) {
        if (queue.empty()) return fallback;
        // Copied out first, because pop_front destroys the element.
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};
