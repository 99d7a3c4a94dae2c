// The program with its run windows, and a person at the screen: it watches the windows a run
// shows, photographs them (ImageMagick's import, into QV_SHOTS) and answers them as told.
//
// Environment:
//   QV_RECORD          file that receives one line per window seen
//   QV_SHOTS           folder for the pictures (none: no pictures)
//   QV_PREVIEW_ANSWER  "yes" or "no": "&Start" or "Cancel" in the preview window
//   QV_VIEW_LOG        "yes": "View Log..." in the results window before OK
#include "app/quorvanta_app.h"
#include "dialogs/copying_result.h"
#include "dialogs/copying_status.h"
#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "dialogs/run_windows.h"
#include "ui/text_dialog.h"
#include "ui/windowed_question_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>

namespace {

void record(const QString& Line) {
    QFile f(qEnvironmentVariable("QV_RECORD"));
    if (f.fileName().isEmpty() || !f.open(QIODevice::Append)) return;
    f.write(Line.toUtf8() + '\n');
}

// Lets the window paint, then photographs the screen; records the window's rectangle.
void photograph(QWidget* Window, const QString& Name) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    QApplication::sync();
    const QString folder = qEnvironmentVariable("QV_SHOTS");
    if (folder.isEmpty() || !Window) return;
    QProcess p;
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), folder + u'/' + Name});
    p.waitForFinished(30000);
    const QRect r = Window->frameGeometry();
    record(QStringLiteral("SHOT %1 %2 %3 %4 %5").arg(Name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
}

// The person: sees each window as it comes up.
class TPerson : public QObject {
public:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::Show) return false;
        if (auto* progress = dynamic_cast<TFCopyingStatus*>(Watched)) {
            if (!progressSeen_) {
                progressSeen_ = true;
                // Photographed once it is on the screen: at the run's next look at its messages.
                QPointer<TFCopyingStatus> window(progress);
                QTimer::singleShot(0, progress, [window] {
                    if (!window) return;
                    record(QStringLiteral("PROGRESS ") + window->windowTitle());
                    photograph(window, QStringLiteral("run-progress.png"));
                });
            }
        } else if (auto* results = dynamic_cast<TFCopyingResult*>(Watched)) {
            QPointer<TFCopyingResult> window(results);
            QTimer::singleShot(0, results, [window] {
                if (!window) return;
                // "View Log...": the text window it opens is seen (below) before the results close.
                if (qEnvironmentVariable("QV_VIEW_LOG") == QStringLiteral("yes")) {
                    record(QStringLiteral("VIEWLOG enabled=") + (window->btViewLog->isEnabled() ? u'1' : u'0'));
                    window->btViewLog->click();
                }
                QTimer::singleShot(0, window, [window] {
                    photograph(window, QStringLiteral("run-results.png"));
                    if (!window) return;
                    record(QStringLiteral("RESULTS ") + window->windowTitle() + QStringLiteral(" added=") +
                           window->lbAddedR->text());
                    record(QStringLiteral("RESULTTEXT last=") + window->lbLastError->text() + QStringLiteral(" lines=") +
                           window->RichEdit1->toPlainText().split(u'\n', Qt::SkipEmptyParts).join(u'|'));
                    window->btOK->click();
                });
            });
        } else if (auto* text = dynamic_cast<TFShowStuff*>(Watched)) {
            QPointer<TFShowStuff> window(text);
            QTimer::singleShot(0, text, [window] {
                if (!window) return;
                photograph(window, QStringLiteral("run-log-window.png"));
                if (!window) return;
                const QString first = window->Memo1->toPlainText().section(u'\n', 0, 0);
                record(QStringLiteral("TEXTWINDOW ") + window->windowTitle() + u'|' + first + u'|' +
                       (window->btOne->isHidden() ? QString() : window->btOne->text()));
                window->close();
            });
        } else if (auto* preview = dynamic_cast<TFSyncStatus*>(Watched)) {
            QPointer<TFSyncStatus> window(preview);
            QTimer::singleShot(0, preview, [window] {
                if (!window) return;
                photograph(window, QStringLiteral("run-preview.png"));
                if (!window) return;
                // The rows, and the arrows the action cells are drawn with.
                TPreviewTreeModel& model = *window->Model;
                QStringList actions;
                for (const auto& item : model.Root().Children) {
                    const QModelIndex action = model.IndexOf(item.get(), 4);
                    actions << PreviewCellDocumentHtml(action.data().toString(), action.data(PreviewFontRole).toString());
                }
                // The note a person reads instead of an empty list, when it is shown.
                const QString note = window->lbNothingToDo->isVisible() ? window->lbNothingToDo->text() : QString();
                record(QStringLiteral("PREVIEW ") + window->windowTitle() + QStringLiteral(" rows=") +
                       QString::number(model.ItemCount()) + QStringLiteral(" actions=") + actions.join(u'|') +
                       QStringLiteral(" note=") + note);
                const bool yes = qEnvironmentVariable("QV_PREVIEW_ANSWER") == QStringLiteral("yes");
                (yes ? window->btStart : window->btCancel)->click();
            });
        } else if (auto* box = qobject_cast<QMessageBox*>(Watched)) {
            QPointer<QMessageBox> question(box);
            QTimer::singleShot(0, box, [question] {
                if (!question) return;
                record(QStringLiteral("QUESTION ") + question->text());
                const bool yes = qEnvironmentVariable("QV_PREVIEW_ANSWER") == QStringLiteral("yes");
                if (QAbstractButton* b = question->button(yes ? QMessageBox::Yes : QMessageBox::No))
                    b->click();
                else if (QAbstractButton* ok = question->button(QMessageBox::Ok))
                    ok->click();
            });
        }
        return false;
    }

private:
    bool progressSeen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    static TPerson person;
    TAppHooks hooks;
    hooks.MakeGuiApplication = [](int& Argc, char** Argv) -> std::unique_ptr<QCoreApplication> {
        auto app = std::make_unique<QApplication>(Argc, Argv);
        app->installEventFilter(&person);
        return app;
    };
    hooks.MakeWindowedHost = [] {
        InstallRunWindows();
        return std::unique_ptr<IQuestionHost>(new TWindowedQuestionHost);
    };
    return QuorvantaMain(argc, argv, hooks);
}
