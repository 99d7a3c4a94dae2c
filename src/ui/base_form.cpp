/*
 * Gives dialogs a remembered position, a counted modal loop, taskbar flashing and a repair for
 * overlapping controls. The stored position is read into PosString by DoCreate, or by the first
 * show if that has not happened; showEvent then applies it or centres the form, and hiding or
 * closing writes the current one back. Screen measures and flash requests go through two
 * replaceable pointers, so a substitute must be installed before a form asks for them. ModalLevel
 * and SmallFontName are shared by all forms.
 */
#include "ui/base_form.h"

#include "foundation/settings_store.h"
#include "ui/window_fit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace {

class TRealScreen : public IScreenInfo {
public:
    int PixelsPerInch() const override {
        const QScreen* s = QGuiApplication::primaryScreen();
        // The fallback of 96 makes ScaleForDPI return its argument unchanged.
        return s ? qRound(s->logicalDotsPerInch()) : 96;
    }
    QRect VirtualDesktop() const override {
        const QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->virtualGeometry() : QRect(0, 0, 1024, 768);
    }
    QRect WorkArea(const QWidget& Window) const override {
        // The height kept free for a desktop panel that the screen does not report.
        constexpr int unreportedPanel = 40;
        const QScreen* s = Window.screen();
        if (!s) s = QGuiApplication::primaryScreen();
        if (!s) return QRect(0, 0, 1024, 768 - unreportedPanel);
        // On a 1920x1080 screen that reports no panel, the bottom moves from 1079 to 1039, leaving
        // a height of 1040.
        QRect work = s->availableGeometry();
        // A desktop that reports no panel may still have one (or gets one later): the bottom of
        // the window stays clear of where it would be.
        if (work == s->geometry()) work.setBottom(work.bottom() - unreportedPanel);
        return work;
    }
};

class TRealFlasher : public ITaskbarFlasher {
public:
    // A visible top-level window is enough, focused or not; FlashTick does nothing while the
    // application shows none.
    bool HasFocusedWindow() const override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) return true;
        return false;
    }
    bool FocusedWindowIsForeground() const override { return QApplication::activeWindow() != nullptr; }
    // The windowing system decides how often an alert blinks; it lasts until the window is active.
    void Flash(QWidget* Window, int Count) override { QApplication::alert(Window, 0); }
    void StopFlash(QWidget* Window) override {}
};

TRealScreen realScreen;
// Never null, because SetScreenInfo puts the real screen back for nullptr; ScreenInfo can
// therefore dereference it unchecked. The flasher pointer follows the same rule.
IScreenInfo* screen = &realScreen;
TRealFlasher realFlasher;
ITaskbarFlasher* flasher = &realFlasher;

// Characters From..To (1-based) of Text, trimmed, as a number; Default when not a number.
int numberAt(const QString& Text, int From, int Length, int Default) {
    bool ok = false;
    // A text that ends before From gives an empty piece, which is no number, so short texts fall
    // back to Default.
    const int v = Text.mid(From - 1, Length).trimmed().toInt(&ok);
    return ok ? v : Default;
}

}  // namespace

void SetScreenInfo(IScreenInfo* Info) { screen = Info ? Info : &realScreen; }
IScreenInfo& ScreenInfo() { return *screen; }
void SetTaskbarFlasher(ITaskbarFlasher* Flasher) { flasher = Flasher ? Flasher : &realFlasher; }
ITaskbarFlasher& TaskbarFlasher() { return *flasher; }

int ModalLevel = 0;
QString SmallFontName = QStringLiteral("Small Fonts");

// A negative count restarts at 1 and DecModalLevel stops at 0, so one decrement too many cannot
// hide a dialog opened later.
void IncModalLevel() { ModalLevel = ModalLevel < 0 ? 1 : ModalLevel + 1; }
void DecModalLevel() {
    if (ModalLevel >= 1) --ModalLevel;
}

// Multiplies before the integer division, which drops the fraction: 10 at 120 dots per inch is
// 1200 / 96 = 12.
int ScaleForDPI(int Value) { return Value * ScreenInfo().PixelsPerInch() / 96; }

void ApplySmallFontName(QLabel* Label) {
    QFont f = Label->font();
    f.setFamily(SmallFontName);
    Label->setFont(f);
}

// Descendants follow their parent's state in Qt, so direct children suffice. Enabling also turns
// on a child that had been disabled on its own before.
void SetChildControlsDisabled(QWidget* Control, bool Disable) {
    for (QWidget* c : Control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) c->setEnabled(!Disable);
}

tZQForm::tZQForm(const QString& Name, QWidget* Parent) : QDialog(Parent) { setObjectName(Name); }

tZQForm::~tZQForm() = default;

void tZQForm::DoCreate() {
    sizeBefore_ = size();
    if (!LoadedPosition && AutoLoadPosition) LoadPositionFromRegistry(true);
}

void tZQForm::resizeEvent(QResizeEvent* Event) {
    int w = width(), h = height();
    // An override has to accept its own answer when asked again; one that keeps changing it would
    // keep the form resizing.
    FormCanResize(w, h);
    // A hidden form takes the size at once; a shown one comes back here with it, which is then
    // asked about again and kept.
    if (w != width() || h != height()) resize(w, h);
    // Updated only after FormCanResize has run, because the override reads the old size through
    // SizeBeforeResize.
    sizeBefore_ = size();
    QDialog::resizeEvent(Event);
}

int tZQForm::ShowModal() {
    IncModalLevel();
    // The destructor restores the flag and the count on every way out of exec, an exception
    // included. It writes to the form, so the form must outlive the loop.
    struct TLeave {
        tZQForm* f;
        ~TLeave() {
            f->inModal_ = false;
            DecModalLevel();
        }
    } leave{this};
    setEnabled(true);
    inModal_ = true;
    return exec();
}

// Enables the form even when the answer is no. Only ShowModal sets inModal_, so a form run through
// exec directly is not noticed.
bool tZQForm::CanShowModal() {
    setEnabled(true);
    return isEnabled() && !inModal_;
}

QString tZQForm::positionValueName() const {
    return QStringLiteral("Pos") + (PosName.isEmpty() ? objectName() : PosName);
}

QString tZQForm::PositionText() const { return WindowPositionText(*this); }

void tZQForm::SavePosition() {
    WriteSetting(positionValueName(), PositionText(), SettingsRegistryMark, true, false, 0, true);
}

void tZQForm::LoadPositionFromRegistry(bool CanChangePosMode) {
    PosString = ReadSetting(positionValueName(), SettingsRegistryMark);
    if (CanChangePosMode) {
        // Four fields of five and one of two make 22. A value of six characters, such as -10000,
        // lengthens the text, which is then dropped in favour of centring. Without
        // CanChangePosMode the text is kept unchecked.
        if (PosString.size() != 22) {
            Position = TFormPosition::poScreenCenter;
            PosString.clear();
        } else {
            Position = TFormPosition::poDesigned;
        }
    }
    // Set even when nothing usable was stored, so showEvent does not read the store again.
    LoadedPosition = true;
}

void tZQForm::LoadPosition() {
    if (PosString.isEmpty()) return;
    ApplyWindowPositionText(*this, PosString,
                            CanVaryWindowSize && (BorderStyle != TFormBorderStyle::bsDialog || bsDialogCanVaryWindowSizeToo));
}

QString WindowPositionText(const QWidget& Window) {
    int state = 0;
    if (Window.windowState() & Qt::WindowMinimized)
        state = 1;
    else if (Window.windowState() & Qt::WindowMaximized)
        state = 2;
    // A normal 800x600 window at 100, 50 gives "100  50   800  600   0". The position includes the
    // window frame and the size does not, which matches what move and resize expect.
    auto field = [](int v) { return QString::number(v).leftJustified(5, QLatin1Char(' ')); };
    return field(Window.x()) + field(Window.y()) + field(Window.width()) + field(Window.height()) +
           QString::number(state).rightJustified(2, QLatin1Char(' '));
}

void ApplyWindowPositionText(QWidget& Window, const QString& Text, bool VarySize) {
    int current = 0;
    if (Window.windowState() & Qt::WindowMinimized)
        current = 1;
    else if (Window.windowState() & Qt::WindowMaximized)
        current = 2;
    // An unreadable state field counts as the window's present state. State 1 gets no handling of
    // its own: a window saved while minimized is only moved and sized.
    if (numberAt(Text, 21, 2, current) == 2) {
        // A hidden window keeps the state and opens maximized.
        Window.setWindowState(Window.windowState() | Qt::WindowMaximized);
        return;
    }
    const QRect desk = ScreenInfo().VirtualDesktop();
    const int l = numberAt(Text, 1, 5, Window.x());
    const int t = numberAt(Text, 6, 5, Window.y());
    // A position off every screen (another monitor layout) is not taken.
    if (l < desk.width() && t < desk.height() && l >= desk.left() - 20 && t >= desk.top() - 20) Window.move(l, t);
    if (!VarySize) return;
    const int w = std::max(numberAt(Text, 11, 5, Window.width()), Window.minimumWidth());
    int h = std::max(numberAt(Text, 16, 5, Window.height()), Window.minimumHeight());
    int top = Window.y();
    // On a desktop 1080 high starting at 0, a window 600 high at top 700 would end at 1300, so it
    // moves to 0 and keeps its height; one 1200 high is also cut to 1080.
    if (top + h > desk.height()) {
        top = desk.top();
        if (top + h > desk.height() - 20) h = std::max(50, desk.height() - 2 * top);
    }
    Window.move(Window.x(), top);
    Window.resize(w, h);
}

void tZQForm::showEvent(QShowEvent* Event) {
    if (!LoadedPosition && AutoLoadPosition) LoadPositionFromRegistry(true);
    if (AutoLoadPosition) LoadPosition();
    // Runs after LoadPosition, so a stored text wins over centring. An 800x600 form on a 1920x1080
    // desktop lands at 560, 240.
    if (Position == TFormPosition::poScreenCenter && PosString.isEmpty() && !(windowState() & Qt::WindowMaximized)) {
        const QRect desk = ScreenInfo().VirtualDesktop();
        move(desk.left() + (desk.width() - width()) / 2, desk.top() + (desk.height() - height()) / 2);
    }
    // A stored size from a larger screen, or a centre on a desktop of several screens, must not
    // put the buttons out of reach.
    KeepWindowOnScreen(*this);
    SettleDefaultButton(*this);
    QDialog::showEvent(Event);
}

void tZQForm::closeEvent(QCloseEvent* Event) {
    DonotFlashWhenInactive();
    if (isVisible() && AutoSavePosition) SavePosition();
    QDialog::closeEvent(Event);
}

// A dialog ended by accept or reject is hidden without passing through closeEvent, so the position
// has to be saved here as well.
void tZQForm::hideEvent(QHideEvent* Event) {
    DonotFlashWhenInactive();
    if (AutoSavePosition) SavePosition();
    QDialog::hideEvent(Event);
}

void tZQForm::FlashWhenInactive() {
    if (!flashTimer_) {
        flashTimer_ = new QTimer(this);
        QObject::connect(flashTimer_, &QTimer::timeout, this, [this] { FlashTick(); });
    }
    // Also restarts a timer that is already running, bringing it back from the slow interval to a
    // first check after one second.
    flashTimer_->setInterval(1000);
    flashTimer_->start();
}

void tZQForm::FlashTick() {
    if (!isVisible() || !TaskbarFlasher().HasFocusedWindow()) return;
    // The quick interval lasts until a tick finds the form visible; from then on the check, and
    // any new flash, comes once a minute. The timer can be null because FlashTick is public.
    if (flashTimer_) flashTimer_->setInterval(60000);
    if (!TaskbarFlasher().FocusedWindowIsForeground()) {
        TaskbarFlasher().Flash(window(), 5);
        Flashing = true;
    } else if (Flashing) {
        TaskbarFlasher().StopFlash(window());
        Flashing = false;
    }
}

void tZQForm::DonotFlashWhenInactive() {
    QTimer* t = flashTimer_;
    // Cleared first, so a later FlashWhenInactive builds a new timer. deleteLater keeps the old
    // one valid if this call comes from its own timeout.
    flashTimer_ = nullptr;
    if (t) {
        t->stop();
        t->deleteLater();
    }
    StopFlashing();
}

// Withdraws only a request FlashTick has made; the timer keeps running and may flash again.
void tZQForm::StopFlashing() {
    if (Flashing) {
        TaskbarFlasher().StopFlash(window());
        Flashing = false;
    }
}

bool tZQForm::IsMinimized() const { return (windowState() & Qt::WindowMinimized) != 0; }

// Searches at every depth, so the line edit inside an editable combo box counts too; check boxes
// do not.
bool tZQForm::Modified() const {
    for (const QLineEdit* e : findChildren<QLineEdit*>())
        if (e->isModified()) return true;
    for (const QTextEdit* e : findChildren<QTextEdit*>())
        if (e->document()->isModified()) return true;
    for (const QPlainTextEdit* e : findChildren<QPlainTextEdit*>())
        if (e->document()->isModified()) return true;
    return false;
}

void tZQForm::ZQSetFocus() { setFocus(); }

void tZQForm::ScaleFonts() {
    const int ppi = ScreenInfo().PixelsPerInch();
    const int step = ppi >= 144 ? 2 : ppi >= 120 ? 1 : 0;
    if (step == 0) return;
    for (QWidget* w : findChildren<QWidget*>()) {
        // Controls without a font of their own take their parent's and are skipped. Each call adds
        // the step again, so call this once per form.
        if (!w->testAttribute(Qt::WA_SetFont)) continue;
        QFont f = w->font();
        if (f.pixelSize() > 0)
            f.setPixelSize(f.pixelSize() + step);
        else
            f.setPointSizeF(f.pointSizeF() + step * 72.0 / ppi);
        w->setFont(f);
    }
}

// Changes the name for all forms and never back; labels already given the old name keep it, so
// call this before ApplySmallFontName.
void tZQForm::ChooseSmallFont() {
    if (ScreenInfo().PixelsPerInch() > 96 || !QFontDatabase::families().contains(QStringLiteral("Small Fonts")))
        SmallFontName = QStringLiteral("Arial");
}

namespace {

// A container whose children the repair lays out in turn.
bool isContainer(QWidget* W) {
    if (qobject_cast<QLabel*>(W) || qobject_cast<QAbstractButton*>(W) || qobject_cast<QLineEdit*>(W)) return false;
    if (W->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) return false;
    // Among frames only a plain QFrame or a group box qualifies; text edits and stacked widgets
    // derive from QFrame and are left whole.
    return qobject_cast<QGroupBox*>(W) || qobject_cast<QFrame*>(W) == nullptr || W->metaObject() == &QFrame::staticMetaObject;
}

// Sweeps the controls from left to right, keeping for each pixel row where the last placed control
// ends plus a gap of 5. A label at 10, 100 wide, sets its rows to 115, so an edit at 90 on those
// rows moves to 115.
int resolve(QWidget* Container) {
    const int h = 2 * Container->contentsRect().height();
    std::vector<int> edge(std::max(h, 0), 0), limit(std::max(h, 0), 0);
    std::vector<QWidget*> children;
    for (QWidget* c : Container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (c->isWindow()) continue;
        if (auto* l = qobject_cast<QLabel*>(c)) {
            if (!l->wordWrap() && !l->text().contains(QLatin1Char('\r'))) l->adjustSize();
        } else if (qobject_cast<QCheckBox*>(c) || qobject_cast<QRadioButton*>(c)) {
            c->adjustSize();
        } else if (auto* b = qobject_cast<QToolButton*>(c)) {
            const int w = QFontMetrics(Container->window()->font()).horizontalAdvance(b->text());
            if (b->width() < w + 12) b->resize(w + 12, b->height());
        } else if (isContainer(c)) {
            // Inner containers go first, because they may grow and the sweep below needs their
            // final width.
            resolve(c);
        }
        children.push_back(c);
    }
    std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    int columnLeft = 0, maxRight = 0;
    for (QWidget* c : children) {
        if (c->x() > columnLeft) {
            // Controls with the same left edge are measured against earlier columns only, so they
            // never push one another.
            limit = edge;
            columnLeft = c->x();
        }
        int newLeft = c->x();
        for (int y = std::max(c->y(), 0); y < c->y() + c->height() && y < h; ++y) newLeft = std::max(newLeft, limit[y]);
        if (c->x() < newLeft) c->move(newLeft, c->y());
        const int right = c->x() + c->width() + 5;
        for (int y = std::max(c->y(), 0); y < c->y() + c->height() && y < h; ++y) edge[y] = right;
        maxRight = std::max(maxRight, right);
    }
    const int clientWidth = Container->contentsRect().width();
    if (clientWidth < maxRight) {
        // A tab page sits in the stacked widget inside its QTabWidget, which sets the page's size;
        // the tab widget has to be widened instead.
        auto* stack = qobject_cast<QStackedWidget*>(Container->parentWidget());
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs)
            tabs->resize(tabs->width() + maxRight - clientWidth, tabs->height());
        else
            Container->resize(Container->width() + maxRight - clientWidth, Container->height());
    }
    return maxRight;
}

}  // namespace

void tZQForm::AutoResolveCollisions(QWidget* ParentControl) {
    QWidget* container = ParentControl ? ParentControl : this;
    resolve(container);
    // A pass over a single container leaves the recorded form size alone.
    if (container == this) {
        AutoResolveWidth = width();
        AutoResolveHeight = height();
    }
}
