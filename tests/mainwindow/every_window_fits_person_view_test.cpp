// Every window of the program on a laptop's screen (1366x768 on a real X server): the child opens
// each window of a table once, checks from the window's own geometry that it and its buttons lie
// inside the screen less a panel, that the button Enter presses from a text field is the main
// action (never a chooser), and that no label shows a literal "&"; it photographs each window.
#include "main_window_test_support.h"

#include "app/window/about_dialog.h"
#include "app/window/wizard_pages.h"
#include "dialogs/copying_result.h"
#include "dialogs/copying_status.h"
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/email_settings_dialog.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/export_dialogs.h"
#include "dialogs/external_copying_dialogs.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/preview_window.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/program_options.h"
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/remote_folder_chooser.h"
#include "dialogs/remote_settings_pages.h"
#include "dialogs/restore_wizard.h"
#include "dialogs/run_questions.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/subdialog_controls.h"
#include "dialogs/ssh_options_dialog.h"
#include "dialogs/vestrel_dialog.h"
#include "run/sync_email.h"
#include "ui/choice_dialog.h"
#include "ui/destination_caching_dialog.h"
#include "ui/email_override_dialog.h"
#include "ui/exception_report_form.h"
#include "ui/file_selection_dialog.h"
#include "ui/google_captcha_dialog.h"
#include "ui/input_dialog.h"
#include "ui/list_progress_form.h"
#include "ui/log_files_dialog.h"
#include "ui/logon_dialog.h"
#include "ui/monitoring_window.h"
#include "ui/progress_form.h"
#include "ui/question_dialog.h"
#include "ui/subfolder_selection_dialog.h"
#include "ui/text_dialog.h"
#include "ui/xvfb_session.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QTextDocument>
#include <functional>
#include <memory>

namespace {

// The height a desktop's panel takes from a 768-pixel screen.
constexpr int kPanelHeight = 40;

// The part of the screen a window may take: the work area less a panel.
QRect workArea(const QWidget& W) {
    const QScreen* s = W.screen() ? W.screen() : QGuiApplication::primaryScreen();
    return s->availableGeometry().adjusted(0, 0, 0, -kPanelHeight);
}

// The caption as a person reads it.
QString plain(const QString& Caption) {
    QString t = Caption;
    t.remove(u'&');
    return t.trimmed();
}

// The captions of a dialog's main action.
const QString kMainAction = QStringLiteral("^(OK|Start|Next|Finish|Yes|Continue|Save|Run|Close|Show)\\b");
// A window that shows running work: Enter neither pauses, skips nor cancels it.
const QString kNoDefault;

bool isChooser(const QString& Caption) {
    const QString t = plain(Caption);
    return t == QStringLiteral("...") || t.startsWith(QStringLiteral("Browse"));
}

// A control that shows once its own page of a tab or category is current: hidden only by a
// stacked page, not by its own state or a hidden group.
bool shownWithItsPage(const QWidget* W) {
    for (const QWidget* p = W; p && !p->isWindow(); p = p->parentWidget()) {
        if (!p->isHidden()) continue;
        if (!qobject_cast<const QStackedWidget*>(p->parentWidget())) return false;
    }
    return true;
}

// Texts that show a literal "&" where a mnemonic was meant: a plain label without buddy draws its
// "&" as it is; a button or group draws "&&" as "&".
QStringList literalAmpersands(QWidget& W) {
    QStringList found;
    static const QRegularExpression mnemonic(QStringLiteral("&[^\\s&]"));
    static const QRegularExpression doubled(QStringLiteral("&&[^\\s&]"));
    for (QLabel* l : W.findChildren<QLabel*>()) {
        if (!shownWithItsPage(l) || l->buddy()) continue;
        const bool rich = l->textFormat() == Qt::RichText ||
                          (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
        if (!rich && mnemonic.match(l->text()).hasMatch()) found << l->text();
    }
    for (QAbstractButton* b : W.findChildren<QAbstractButton*>())
        if (shownWithItsPage(b) && doubled.match(b->text()).hasMatch()) found << b->text();
    for (QGroupBox* g : W.findChildren<QGroupBox*>())
        if (shownWithItsPage(g) && doubled.match(g->title()).hasMatch()) found << g->title();
    return found;
}

// The window's own push buttons that a person sees now.
QList<QPushButton*> visibleButtons(QWidget& W) {
    QList<QPushButton*> shown;
    for (QPushButton* b : W.findChildren<QPushButton*>())
        if (b->window() == &W && b->isVisible()) shown << b;
    return shown;
}

bool insideAScrollArea(const QWidget* W) {
    for (const QWidget* p = W->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
    return false;
}

// Everything wrong with the window as it stands on the screen now.
QStringList problemsOf(QWidget& W, const QString& DefaultKind) {
    QStringList problems;
    const QRect work = workArea(W);
    const QRect frame = W.frameGeometry();
    const QSize extra = frame.size() - W.size();
    auto text = [](const QRect& R) {
        return QStringLiteral("%1,%2 %3x%4").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
    };
    if (!work.contains(frame)) problems << QStringLiteral("frame %1 outside %2").arg(text(frame), text(work));
    const QSize least = W.minimumSize().expandedTo(W.layout() ? W.layout()->totalMinimumSize() : QSize()) + extra;
    if (least.width() > work.width() || least.height() > work.height())
        problems << QStringLiteral("minimum size %1x%2").arg(least.width()).arg(least.height());
    for (QPushButton* b : visibleButtons(W)) {
        const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
        if (!work.contains(r)) problems << QStringLiteral("button \"%1\" at %2").arg(plain(b->text()), text(r));
        if (insideAScrollArea(b)) continue;
        // The button is not cut by the controls that hold it.
        QRect seen = r;
        for (QWidget* p = b->parentWidget(); p; p = p->isWindow() ? nullptr : p->parentWidget())
            seen &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
        if (seen != r) problems << QStringLiteral("button \"%1\" cut").arg(plain(b->text()));
    }
    if (qobject_cast<QDialog*>(&W)) {
        const QList<QPushButton*> buttons = visibleButtons(W);
        for (QPushButton* b : buttons)
            if (isChooser(b->text()) && (b->autoDefault() || b->isDefault()))
                problems << QStringLiteral("chooser \"%1\" can take Enter").arg(plain(b->text()));
        // Enter as a person presses it in the first text field.
        for (QLineEdit* e : W.findChildren<QLineEdit*>())
            if (e->window() == &W && e->isVisible() && e->isEnabled() && !e->isReadOnly()) {
                e->setFocus(Qt::TabFocusReason);
                Settle(100);
                break;
            }
        QPushButton* def = nullptr;
        for (QPushButton* b : buttons)
            if (b->isDefault()) def = b;
        const QRegularExpression kind(DefaultKind, QRegularExpression::CaseInsensitiveOption);
        if (!DefaultKind.isEmpty() && !buttons.isEmpty() && !def) problems << QStringLiteral("no default button");
        if (def && (DefaultKind.isEmpty() || !kind.match(plain(def->text())).hasMatch()))
            problems << QStringLiteral("default button \"%1\"").arg(plain(def->text()));
    }
    for (const QString& t : literalAmpersands(W)) problems << QStringLiteral("literal & in \"%1\"").arg(t);
    return problems;
}

// Shows W, photographs it as Name, and reports what is wrong with it (also on its category pages).
void checkWindow(QWidget& W, const QString& Name, const std::function<int()>& Pages = {},
                 const std::function<void(int)>& ShowPage = {}, const QString& DefaultKind = kMainAction) {
    SCOPED_TRACE(Name.toStdString());
    ShowAndSettle(W);
    const int pages = Pages ? Pages() : 1;
    for (int i = 0; i < pages; ++i) {
        if (ShowPage) {
            ShowPage(i);
            Settle(150);
        }
        const QString shot = pages > 1 ? QStringLiteral("fit-%1-%2").arg(Name).arg(i) : QStringLiteral("fit-") + Name;
        EXPECT_TRUE(TakeScreenShot(shot + QStringLiteral(".png")));
        const QStringList problems = problemsOf(W, DefaultKind);
        EXPECT_TRUE(problems.isEmpty()) << shot.toStdString() << ": " << problems.join(QStringLiteral("; ")).toStdString();
    }
    W.hide();
    Settle(50);
}

struct TWindowRow {
    const char* Name;
    std::function<std::unique_ptr<QWidget>()> Make;
    QString DefaultKind;
};

template <typename T>
TWindowRow row(const char* Name, const QString& DefaultKind = kMainAction) {
    return {Name, [] { return std::unique_ptr<QWidget>(new T); }, DefaultKind};
}

using EveryWindowFits = MainWindowFixture;

TEST_F(EveryWindowFits, OnALaptopScreenWithTheMainActionAsDefault) {
    if (InPersonViewChild()) {
        store({"B"});
        TFSyncMainWindow& w = window();
        main().FormShowDone = true;
        TStandaloneSubDialogHost subDialogs;
        SetProfileSubDialogHost(&subDialogs);

        // The main window with its overview, then with the Wizard Mode pages.
        checkWindow(w, QStringLiteral("main-window"));
        w.acWizardModeExecute();
        checkWindow(w, QStringLiteral("wizard"), [] { return 7; },
                    [&w](int Step) { w.Wizard->ShowPage(TWizardPages::TPage(Step)); });

        // The profile settings with each category.
        {
            TFJob job;
            job.edProfileName->setText(QStringLiteral("B"));
            checkWindow(job, QStringLiteral("profile-settings"), [&job] { return job.lbAdvanced->count(); },
                        [&job](int Row) { job.lbAdvanced->setCurrentRow(Row); });
        }
        {
            IProgramOptionsHost optionsHost;
            TFOptions options(main(), &optionsHost);
            checkWindow(options, QStringLiteral("program-settings"), [&options] { return options.ElPageControl1->count(); },
                        [&options](int Page) { options.ElPageControl1->setCurrentIndex(Page); });
        }
        {
            TFRestoreWizard restore(main(), &w);
            restore.Prepare(QStringLiteral("B"));
            checkWindow(restore, QStringLiteral("restore-wizard"), [] { return 6; }, [&restore](int Page) {
                restore.GoToPage(Page);
                restore.pcRestoreChange();
            });
        }
        {
            TFImportProfiles import(main());
            checkWindow(import, QStringLiteral("import-profiles"));
        }
        {
            TFSyncEmail email;
            TEmailSettingsDialog mail(email);
            checkWindow(mail, QStringLiteral("email-settings"));
        }
        {
            TFProgress progress;
            TFProgressForm form(progress);
            checkWindow(form, QStringLiteral("progress"), {}, {}, kNoDefault);
            TFListProgress counts;
            TFListProgressForm list(counts, &progress);
            checkWindow(list, QStringLiteral("list-progress"), {}, {}, kNoDefault);
        }

        const TWindowRow rows[] = {
            row<TFSyncFTP>("internet-settings"),
            row<TFSyncSSHOptions>("ssh-options"),
            row<TFReplaceDisallowedChars>("replace-characters"),
            row<TFChooseFolder>("remote-folder-chooser"),
            row<TFSyncStatus>("preview"),
            row<TFCopyingStatus>("copying-status", kNoDefault),
            row<TFCopyingResult>("results"),
            row<TFProtokolle>("log-files"),
            row<TFMonitoringTool>("monitoring"),
            row<TFAbout>("about"),
            row<TFDecision>("question"),
            row<TFChoiceDialog>("choice"),
            row<TfGetInput>("input"),
            row<TFUserAccount>("log-on"),
            row<TFShowStuff>("text"),
            row<TFCacheDestination>("destination-caching"),
            row<TFOverrideEmailSettings>("email-override"),
            row<TFExceptionReport>("exception-report"),
            row<TFGoogleCaptcha>("captcha"),
            row<TFAdvSelectFiles>("file-selection"),
            row<TFAdvSelectItems>("subfolder-selection"),
            row<TFInfoChoice>("info-choice"),
            row<TFSafetyConfirmations>("safety-confirmations"),
            // Enter copies nothing: it answers as the count-down would.
            row<TFConflictPrompt>("conflict", QStringLiteral("^Don't Copy")),
            row<TFVestrel>("vestrel"),
            row<TFExactMirror>("exact-mirror"),
            row<TFMoveSettings>("move-settings"),
            row<TFMorePaths>("more-paths"),
            row<TFExecuteBeforeAfter>("before-after"),
            row<TFQarnNetworkConnections>("network-connections"),
            row<TfGet4Inputs>("four-inputs"),
            row<TfGet2Inputs>("two-inputs"),
            row<TFRealTimeSettings>("realtime"),
            row<TFSecurityAndShares>("security"),
            row<TFAlternateDataStreams>("streams"),
            row<TFAdvancedVSSSettings>("snapshot-writers"),
            row<TFExternalCopyingConfig>("tool-config"),
            row<TFExternalCopying>("tool-selection"),
            row<TFFoldersForDeletedFiles>("deleted-folders"),
            row<TFZIPPackageConfig>("zip-packages"),
            row<TFEncryptionSettings>("encryption"),
            row<TFExport>("export"),
            row<TFMultiEditTool>("multi-edit"),
        };
        for (const TWindowRow& r : rows) {
            std::unique_ptr<QWidget> window = r.Make();
            checkWindow(*window, QString::fromLatin1(r.Name), {}, {}, r.DefaultKind);
        }
        w.hide();
        SetProfileSubDialogHost(nullptr);
        return;
    }
    TXvfbSession x("1366x768x24");
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(900000), 0);
    // The pictures stay for a person to look at.
    for (const char* name : {"fit-profile-settings-0", "fit-main-window", "fit-about"})
        EXPECT_FALSE(ReadScreenShot(QString::fromLatin1(name) + QStringLiteral(".png")).isNull()) << name;
}

}  // namespace
