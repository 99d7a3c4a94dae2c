// The folder browser: the toolkit's own (non-native) file dialog in folder mode, opened on an
// initial folder, with a status line under it that shows the current selection shortened to the
// dialog's width. BrowseForFolderDlg is the one routine the program uses it through.
//
// GUI thread only. Failure contract: nothing here raises; failures inside the dialog count as
// "nothing chosen".
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

class QFileDialog;
class QLabel;
class QWidget;

enum TOptionsDirectory : uint32_t {
    odBrowseForComputer = 1u << 0,
    odOnlyDirectory = 1u << 1,
    odOnlyPrinters = 1u << 2,
    odNoBelowDomain = 1u << 3,
    odSystemAncestorsOnly = 1u << 4,
    odFileSystemDirectoryOnly = 1u << 5,
    odStatusAvailable = 1u << 6,
    odIncludeFiles = 1u << 7,
    odIncludeUrls = 1u << 8,
    odEditBox = 1u << 9,
    odNewDialogStyle = 1u << 10,
    odShareable = 1u << 11,
};

enum class TJvFolderPos { fpDefault, fpScreenCenter, fpFormCenter, fpTopLeft, fpTopRight, fpBottomLeft, fpBottomRight };

// The browse flags the options stand for (the first two replace, the rest add up).
uint32_t BrowseFlagsOf(uint32_t Options);

// Makes the dialog the browser runs; nullptr when none can be made. Tests replace it; an empty one
// restores the default (a non-native dialog in folder mode).
using TFolderDialogFactory = std::function<QFileDialog*(QWidget* Owner)>;
void SetFolderDialogFactory(TFolderDialogFactory Factory);

class TBrowseForFolderDialogW {
public:
    explicit TBrowseForFolderDialogW(QWidget* AOwner);
    ~TBrowseForFolderDialogW();
    TBrowseForFolderDialogW(const TBrowseForFolderDialogW&) = delete;
    TBrowseForFolderDialogW& operator=(const TBrowseForFolderDialogW&) = delete;

    QWidget* FOwnerWindow = nullptr;
    QPointer<QFileDialog> FDialogWindow;
    QString FTitle;
    uint32_t FOptions = odOnlyDirectory | odFileSystemDirectoryOnly | odStatusAvailable | odNewDialogStyle;
    QString FDisplayName;
    QString FDirectory;
    std::function<void()> FOnInit;
    TJvFolderPos FPosition = TJvFolderPos::fpScreenCenter;
    std::function<void(const QString& Path)> FOnChange;
    QString FStatusText;
    std::function<void(const QString& Path, bool& Accept)> FOnAcceptChange;
    bool FPositionSet = false;

    // True when a file-system folder was chosen; FDirectory then holds it.
    bool Execute();
    void SetStatusText(const QString& Value);
    void SetOkEnabled(bool Value);
    // The status line while the dialog is open.
    QLabel* StatusLabel() const { return status_; }
    // The last Execute could make its dialog.
    bool Made() const { return made_; }

private:
    void selectionChanged(const QString& Path);
    void updateStatusText(const QString& Text);
    void place();
    QWidget* owner_;
    QPointer<QLabel> status_;
    bool made_ = false;
};

// Lets the user choose a folder, starting at InitialFolder. True with Folder set when one was
// chosen; false (Folder unchanged) when cancelled or when no browser can be made, which a message
// box reports.
bool BrowseForFolderDlg(QWidget* AOwner, const QString& InitialFolder, const QString& Title, QString& Folder);
