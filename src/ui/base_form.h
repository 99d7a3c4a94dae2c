// The base of the program's dialogs and windows: a remembered position per form (stored in the
// registry part of the settings store), taskbar flashing while a window waits for the user, the
// count of open modal dialogs, and small helpers for pixel sizes, fonts and overlapping controls.
//
// The screen (pixels per inch, the virtual desktop) and the taskbar are reached through
// interfaces a test replaces. Everything here runs on the GUI thread.
//
// Failure contract: reading and applying a position never raises; writing one inherits the
// settings store's handling of write failures.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QTimer;
class QLabel;

// The screen the windows are placed on.
class IScreenInfo {
public:
    virtual ~IScreenInfo() = default;
    virtual int PixelsPerInch() const = 0;
    // The rectangle of all monitors together.
    virtual QRect VirtualDesktop() const = 0;
    // The part of the screen that holds Window which windows may take (the screen less its panels).
    virtual QRect WorkArea(const QWidget& Window) const {
        (void)Window;
        return VirtualDesktop();
    }
};
// Installs the screen (not owned); nullptr restores the real one.
void SetScreenInfo(IScreenInfo* Info);
IScreenInfo& ScreenInfo();

// The taskbar's attention request for a window.
class ITaskbarFlasher {
public:
    virtual ~ITaskbarFlasher() = default;
    // The application has a window the user last worked in.
    virtual bool HasFocusedWindow() const = 0;
    // That window is the one the user works in now.
    virtual bool FocusedWindowIsForeground() const = 0;
    // Flashes the application's taskbar entry Count times.
    virtual void Flash(QWidget* Window, int Count) = 0;
    virtual void StopFlash(QWidget* Window) = 0;
};
// Installs the flasher (not owned); nullptr restores the one built on QApplication::alert.
void SetTaskbarFlasher(ITaskbarFlasher* Flasher);
ITaskbarFlasher& TaskbarFlasher();

// Where a form opens when it has no valid stored position.
enum class TFormPosition { poDesigned, poScreenCenter };
enum class TFormBorderStyle { bsSizeable, bsDialog };

// The position text of a window: left, top, width and height in five characters each, then its
// state in two (0 normal, 1 minimized, 2 maximized); 22 characters.
QString WindowPositionText(const QWidget& Window);
// Puts Window where such a text says: maximized for state 2; otherwise moved there unless that lies
// off every screen, and with VarySize also sized (kept on the screen's height). Nothing raises.
void ApplyWindowPositionText(QWidget& Window, const QString& Text, bool VarySize);

class tZQForm : public QDialog {
public:
    // Name is the form's component name (the stored position's name unless PosName is set).
    explicit tZQForm(const QString& Name, QWidget* Parent = nullptr);
    ~tZQForm() override;

    bool AutoLoadPosition = true;
    bool AutoSavePosition = true;
    bool CanVaryWindowSize = true;
    bool bsDialogCanVaryWindowSizeToo = false;
    QString PosName;
    QString PosString;
    bool LoadedPosition = false;
    int AutoResolveWidth = 0;
    int AutoResolveHeight = 0;
    bool Flashing = false;
    TFormPosition Position = TFormPosition::poDesigned;
    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;

    // The end of the form's creation: reads the stored position once. Derived forms call it at
    // the end of their constructor; a form shown before that reads it on its first show.
    void DoCreate();

    // A modal loop counted in ModalLevel; the modal result.
    int ShowModal();
    bool CanShowModal();

    void SavePosition();
    void LoadPositionFromRegistry(bool CanChangePosMode);
    void LoadPosition();
    // The position text of the form as it stands now.
    QString PositionText() const;

    void FlashWhenInactive();
    void DonotFlashWhenInactive();
    void StopFlashing();
    QTimer* FlashTimer() const { return flashTimer_; }
    // One tick of the flash timer.
    void FlashTick();

    bool IsMinimized() const;
    // Some edit control of the form reports its text modified.
    bool Modified() const;
    void ZQSetFocus();
    void MakeImagesTransparent() {}
    void ScaleFonts();
    // Pushes overlapping controls to the right and widens their container; none: the form.
    void AutoResolveCollisions(QWidget* ParentControl = nullptr);
    void ChooseSmallFont();

    // Asked whenever the form's size changes, while SizeBeforeResize still holds the size it had:
    // may change NewWidth and NewHeight, which the form then takes.
    virtual void FormCanResize(int& NewWidth, int& NewHeight) {
        (void)NewWidth;
        (void)NewHeight;
    }
    // The size before the change being asked about (the size at the end of creation at first).
    QSize SizeBeforeResize() const { return sizeBefore_.isValid() ? sizeBefore_ : size(); }

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    // The name the position is stored under.
    QString positionValueName() const;

private:
    QTimer* flashTimer_ = nullptr;
    bool inModal_ = false;
    QSize sizeBefore_;
};

// The count of open modal dialogs.
extern int ModalLevel;
void IncModalLevel();
void DecModalLevel();

// The font of small print on labels.
extern QString SmallFontName;
void ApplySmallFontName(QLabel* Label);

// Value designed at 96 dots per inch, at the screen's pixels per inch.
int ScaleForDPI(int Value);

// Enables or disables every direct child control of Control.
void SetChildControlsDisabled(QWidget* Control, bool Disable);

// Creates a form on demand; an exception of the standard class while creating leaves Reference
// as it was, anything else passes on.
template <typename T, typename... Args>
void SafeCreateForm(T*& Reference, Args&&... A) {
    try {
        Reference = new T(std::forward<Args>(A)...);
    } catch (const std::exception&) {
    }
}
