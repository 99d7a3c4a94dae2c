// The program's help: one HTML page installed with the program (share/doc/quorvanta/help.html,
// beside the folder of the executable), a section per window, shown in the desktop's browser;
// beside it, sections/<anchor>.html forwards to each section.
// A help context (the number a window or page carries in its "HelpContext" property) names the
// section; a window without one is known by its form name.
//
// Everything here runs on the GUI thread. Nothing raises; a help that cannot be shown says where
// the help page is in a message box.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// The help contexts the windows carry.
enum THelpContext {
    hcIntroduction = 10,
    hcEditProfiles = 100,
    hcPreview = 200,
    hcProfileOverview = 500,
    hcScheduler = 1000,
    hcProfileSettings = 1500,
    hcProgramSettings = 1600,
    hcRemoteSides = 1700,
    hcRunning = 1800,
    hcLogFiles = 1900,
    hcRestore = 2000,
};

struct THelpSection {
    int Context;
    QString Anchor;  // the id of the section in the help page
    QString Title;   // the section's heading, as a person looks for it
};

// The section of Context; the introduction for a context without one of its own.
THelpSection HelpSectionOf(int Context);
// The help context of a window by its form name (its objectName); 0 for a window without one.
int HelpContextOfForm(const QString& FormName);
// The help context of W: the nearest "HelpContext" above 0 from W up through its parents, else
// the form name of W's window, else the introduction.
int HelpContextOfWidget(const QWidget* W);

// The help page to show: HelpFileOverride when set, else the page installed beside the program
// (<bin>/../share/doc/quorvanta/help.html), else one in the system's data folders; empty when
// none exists.
extern QString HelpFileOverride;
QString HelpFilePath();
// The place the help page is installed to, beside the program (whether or not it exists).
QString InstalledHelpFilePath();
// The address of Context's section: the forwarding page sections/<anchor>.html beside the help
// page, else help.html#<anchor>; an empty URL when there is no help page.
QUrl HelpUrlOf(int Context);

// Hands a URL to the desktop's browser; true when one took it. QDesktopServices::openUrl (which
// runs xdg-open) unless replaced (tests record the URL instead).
extern std::function<bool(const QUrl&)> HelpUrlOpener;
// Opens the section of Context. When there is no help page, or no browser took it, a message box
// says where the help page is (or was looked for) and which section to read. True when it opened.
bool OpenHelp(int Context);

// F1 in any window of the program opens the help of the focused control (HelpContextOfWidget).
// A window whose own F1 shortcut takes the key (the main window's menu item) never sees the key
// press, so it keeps its own handling. Installing twice installs once.
void InstallHelpKey();
