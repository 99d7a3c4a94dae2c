#include "app/stderr_question_host.h"

#include "foundation/checkpoint_log.h"
#include "foundation/exceptions.h"

#include <cstdio>

namespace {

std::atomic<TStderrQuestionHost*> gShellOutput{nullptr};

bool IsYesNoStyle(uint32_t Style) {
    const uint32_t buttons = Style & 0xF;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL;
}

}  // namespace

void TStderrQuestionHost::Show(const QString& Text) {
    if (Silent) return;
    const QByteArray bytes = Text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int TStderrQuestionHost::MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) {
    Checkpoint(QStringLiteral("MessageBox: ") + Text);
    Show(Text);
    if (IsYesNoStyle(Style)) {
        // Only an explicit Yes default may answer Yes; anything else is a question without one.
        return DefaultAnswer == IDYES ? IDYES : IDNO;
    }
    return DefaultAnswer;
}

TDecisionOutcome TStderrQuestionHost::DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel,
                                                     int TimeOut) {
    Show(Msg);
    // Nobody answers: the count-down is over at once and the stated default holds.
    return TDecisionOutcome::RanOut;
}

bool TStderrQuestionHost::InputDialog(const QString& Msg, int MaxLen, QString& Value) {
    Show(Msg);
    return false;
}

std::optional<int> TStderrQuestionHost::ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                                     int Default) {
    Show(Msg);
    return std::nullopt;
}

void TStderrQuestionHost::ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) {
    QString text = QStringLiteral("Error (") + ExceptionClassName(E) + QStringLiteral("): ") + ShellExceptionMessage(E);
    if (!Where.isEmpty()) text += QStringLiteral("\n") + Where;
    Show(text);
}

QString ShellExceptionMessage(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) return own->Message();
    return QString::fromUtf8(E.what());
}

void SetShellOutput(TStderrQuestionHost* Host) { gShellOutput = Host; }

void ShowShellText(const QString& Text) {
    if (TStderrQuestionHost* host = gShellOutput.load()) host->Show(Text);
}
