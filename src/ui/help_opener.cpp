/*
 * Finds the help section that fits a context number or a widget and shows it in the desktop's
 * browser. F1 enters through the application-wide key filter, which turns the focused widget into
 * a context; OpenHelp then looks up the section, HelpUrlOf builds its address from the page
 * HelpFilePath finds, and HelpUrlOpener receives it. The two globals HelpFileOverride and
 * HelpUrlOpener replace the page and the browser. InstallHelpKey has an effect only once the
 * application object exists.
 */
#include "ui/help_opener.h"

#include "foundation/message_helpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

QString HelpFileOverride;
// An empty function is allowed: OpenHelp then behaves as if no browser took the URL.
std::function<bool(const QUrl&)> HelpUrlOpener = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };

namespace {

// Where the help page lies below an installation prefix (and below the build folder, which has
// the same layout: bin/ beside share/).
const QString kHelpBelowPrefix = QStringLiteral("share/doc/quorvanta/help.html");
// No leading share/ here: the generic data folders searched with it are share folders themselves,
// such as /usr/share on Linux.
const QString kHelpBelowDataFolder = QStringLiteral("doc/quorvanta/help.html");

// The introduction must stay first, since HelpSectionOf falls back to entry 0; the order of the
// rest does not matter. Each anchor serves both as the file name below sections/ and as the
// fragment in the help page.
const THelpSection kSections[] = {
    {hcIntroduction, QStringLiteral("introduction"), QStringLiteral("Introduction")},
    {hcEditProfiles, QStringLiteral("profiles"), QStringLiteral("Making and editing profiles")},
    {hcPreview, QStringLiteral("preview"), QStringLiteral("The preview")},
    {hcProfileOverview, QStringLiteral("overview"), QStringLiteral("The profile overview")},
    {hcScheduler, QStringLiteral("scheduler"), QStringLiteral("The scheduler")},
    {hcProfileSettings, QStringLiteral("profile-settings"), QStringLiteral("Profile settings")},
    {hcProgramSettings, QStringLiteral("program-settings"), QStringLiteral("Program settings")},
    {hcRemoteSides, QStringLiteral("remote-sides"), QStringLiteral("Remote sides")},
    {hcRunning, QStringLiteral("running"), QStringLiteral("Running a profile")},
    {hcLogFiles, QStringLiteral("logs"), QStringLiteral("Run logs")},
    {hcRestore, QStringLiteral("restore"), QStringLiteral("Restoring files")},
};

// Windows that carry no help context of their own, by form name.
struct TFormHelp {
    const char* Form;
    int Context;
};
// Asked only when neither the widget nor a parent has a positive HelpContext property. The names
// are compared case-sensitively with the window's objectName.
const TFormHelp kForms[] = {
    {"FJob", hcProfileSettings},
    {"FExactMirror", hcProfileSettings},
    {"FVestrel", hcProfileSettings},
    {"FMoveSettings", hcProfileSettings},
    {"FMorePaths", hcProfileSettings},
    {"FExecuteBeforeAfter", hcProfileSettings},
    {"FFoldersForDeletedFiles", hcProfileSettings},
    {"FZIPPackageConfig", hcProfileSettings},
    {"FEncryptionSettings", hcProfileSettings},
    {"FRealTimeSettings", hcProfileSettings},
    {"FSyncEmail", hcProfileSettings},
    {"FAdvSelectFiles", hcProfileSettings},
    {"FAdvSelectItems", hcProfileSettings},
    {"FSecurityAndShares", hcProfileSettings},
    {"FOptions", hcProgramSettings},
    {"FSyncFTP", hcRemoteSides},
    {"FSyncSSHOptions", hcRemoteSides},
    {"FChooseFolder", hcRemoteSides},
    {"FReplaceDisallowedChars", hcRemoteSides},
    {"FSyncStatus", hcPreview},
    {"FCopyingStatus", hcRunning},
    {"FCopyingResult", hcRunning},
    {"FProtokolle", hcLogFiles},
    {"FRestoreWizard", hcRestore},
};

// F1 reaching a window that has no F1 shortcut of its own.
class THelpKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the key press here. Otherwise Qt would offer an unaccepted F1 to the
    // parent widgets in turn, and this application filter would open the help again for them.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
        auto* widget = qobject_cast<QWidget*>(Watched);
        // A key press reaches the QWindow before its widget; it is let through there and answered
        // when the widget gets it.
        if (!widget) return false;
        QWidget* focus = QApplication::focusWidget();
        OpenHelp(HelpContextOfWidget(focus && focus->window() == widget->window() ? focus : widget));
        return true;
    }
};

}  // namespace

THelpSection HelpSectionOf(int Context) {
    for (const THelpSection& s : kSections)
        if (s.Context == Context) return s;
    return kSections[0];
}

int HelpContextOfForm(const QString& FormName) {
    for (const TFormHelp& f : kForms)
        if (FormName == QLatin1String(f.Form)) return f.Context;
    return 0;
}

int HelpContextOfWidget(const QWidget* W) {
    for (const QWidget* w = W; w; w = w->parentWidget()) {
        // A property of 0 or one that is no number counts as unset, and the search goes on upward.
        // It does not stop at a window's edge: a dialog with a parent takes the parent's context
        // before its own form name is tried.
        const QVariant c = w->property("HelpContext");
        if (c.isValid() && c.toInt() > 0) return c.toInt();
    }
    if (W)
        if (const int byForm = HelpContextOfForm(W->window()->objectName()); byForm > 0) return byForm;
    return hcIntroduction;
}

QString InstalledHelpFilePath() {
    if (!HelpFileOverride.isEmpty()) return HelpFileOverride;
    // cleanPath folds the /../ as text: a program in /usr/bin gives
    // /usr/share/doc/quorvanta/help.html, the form OpenHelp's message shows as well.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../") + kHelpBelowPrefix);
}

QString HelpFilePath() {
    const QString installed = InstalledHelpFilePath();
    if (QFileInfo(installed).isFile()) return installed;
    // An override names the one page to use: nothing else stands in for it.
    if (!HelpFileOverride.isEmpty()) return QString();
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, kHelpBelowDataFolder);
}

QUrl HelpUrlOf(int Context) {
    const QString file = HelpFilePath();
    if (file.isEmpty()) return QUrl();
    const QFileInfo page(file);
    const QString anchor = HelpSectionOf(Context).Anchor;
    // The section's own forwarding page: the desktop's opener checks a file path, and an anchor
    // after it would make the path one that does not exist.
    const QFileInfo forward(page.absolutePath() + QStringLiteral("/sections/") + anchor + QStringLiteral(".html"));
    if (forward.isFile()) return QUrl::fromLocalFile(forward.absoluteFilePath());
    QUrl url = QUrl::fromLocalFile(page.absoluteFilePath());
    url.setFragment(anchor);
    return url;
}

bool OpenHelp(int Context) {
    const THelpSection section = HelpSectionOf(Context);
    const QUrl url = HelpUrlOf(Context);
    if (url.isEmpty()) {
        ESCWarning(QStringLiteral("The help page was not found. It is installed with the program as\r\n") +
                       InstalledHelpFilePath() + QStringLiteral("\r\n(section \"") + section.Title +
                       QStringLiteral("\"); the README.md of the program describes the same."),
                   true);
        return false;
    }
    if (HelpUrlOpener && HelpUrlOpener(url)) return true;
    // No desktop browser (a bare X session, no xdg-open): the person reads the page some other way.
    ESCWarning(QStringLiteral("No web browser could be started to show the help. The help is in\r\n") +
                   QFileInfo(HelpFilePath()).absoluteFilePath() + QStringLiteral("\r\nsection \"") + section.Title +
                   QStringLiteral("\"."),
               true);
    return false;
}

void InstallHelpKey() {
    // The filter belongs to qApp and dies with it; the QPointer then turns null, so a later
    // application object can get a filter of its own.
    static QPointer<THelpKeyFilter> filter;
    if (filter || !qApp) return;
    filter = new THelpKeyFilter(qApp);
    qApp->installEventFilter(filter);
}
