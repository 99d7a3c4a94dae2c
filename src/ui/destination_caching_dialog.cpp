/*
 * Builds the fixed-size dialog for a profile's destination cache settings and greys out whatever
 * the current check marks make pointless. The constructor creates the controls at designed
 * positions, lets FitControlsToCaptions work out the width, connects the signals and then calls
 * DoCreate. Showing the dialog and clicking the first box both enter cbCacheDestinationClick,
 * which passes on to cbRefreshCacheClick, so the enabled states follow from the check marks alone.
 * The width helper is a free function because the e-mail override dialog uses it too.
 */
#include "ui/destination_caching_dialog.h"

#include "ui/text_dialog.h"

#include <QRadioButton>
#include <algorithm>

namespace {

// The box starts checked, and Parent owns and deletes it.
QCheckBox* makeBox(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top, int Width,
                   int Height) {
    auto* b = new QCheckBox(Caption, Parent);
    b->setObjectName(Name);
    b->setGeometry(Left, Top, Width, Height);
    b->setChecked(true);
    return b;
}

QLabel* makeLabel(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top) {
    auto* l = new QLabel(Caption, Parent);
    l->setObjectName(Name);
    l->move(Left, Top);
    l->adjustSize();
    return l;
}

QLineEdit* makeEdit(QWidget* Parent, const QString& Name, const QString& Text, int Left, int Top) {
    auto* e = new QLineEdit(Text, Parent);
    e->setObjectName(Name);
    e->setGeometry(Left, Top, 37, 21);
    return e;
}

}  // namespace

// Positions and heights stay as they are. A label or box at x 26 whose caption asks for 300 pixels
// needs 26 + 300 + 8 = 334, so a DesignWidth of 284 grows to 334.
int FitControlsToCaptions(QWidget* Form, int DesignWidth) {
    int need = DesignWidth;
    for (QWidget* w : Form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool caption = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QLabel*>(w);
        if (caption && w->width() < w->sizeHint().width()) w->resize(w->sizeHint().width(), w->height());
        // Edits and push buttons are not resized here, yet their size hint still counts towards
        // the width of the form.
        need = std::max(need, w->x() + std::max(w->width(), w->sizeHint().width()) + 8);
    }
    return need;
}

TFCacheDestination::TFCacheDestination(QWidget* Parent) : tZQForm(QStringLiteral("FCacheDestination"), Parent) {
    setWindowTitle(QStringLiteral("Destination Caching Settings"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    cbCacheDestination = makeBox(this, QStringLiteral("cbCacheDestination"),
                                 QStringLiteral("Use Local Database To Cache Destination File List"), 10, 10, 266, 20);
    cbDoubleCheckCacheHoles = makeBox(
        this, QStringLiteral("cbDoubleCheckCacheHoles"),
        QStringLiteral("Double-check the actual destination for those folders where new or updated files seem to exist"),
        26, 38, 250, 40);
    // Two lines.
    cbDoubleCheckCacheHoles->setText(
        QStringLiteral("Double-check the actual destination for those folders\nwhere new or updated files seem to exist"));
    // Screen readers get the sentence without the line break that the visible caption contains.
    cbDoubleCheckCacheHoles->setAccessibleName(
        QStringLiteral("Double-check the actual destination for those folders where new or updated files seem to exist"));
    cbRefreshCache = makeBox(this, QStringLiteral("cbRefreshCache"),
                             QStringLiteral("Re-read the destination file list completely every "), 26, 88, 250, 20);
    edRefreshCacheEvery = makeEdit(this, QStringLiteral("edRefreshCacheEvery"), QStringLiteral("10"), 44, 112);
    lbEvery = makeLabel(this, QStringLiteral("lbEvery"), QStringLiteral("profile runs"), 88, 115);
    lbEvery3 = makeLabel(this, QStringLiteral("lbEvery3"), QStringLiteral("Next re-reading will happen after"), 44, 144);
    edRefreshCountdown = makeEdit(this, QStringLiteral("edRefreshCountdown"), QStringLiteral("10"), 44, 162);
    lbEvery2 = makeLabel(this, QStringLiteral("lbEvery2"), QStringLiteral("runs  (0=next time)"), 88, 165);

    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setGeometry(60, 198, 75, 25);
    btOK->setDefault(true);
    ZQButton1 = new TZQButton(this);
    ZQButton1->setObjectName(QStringLiteral("ZQButton1"));
    ZQButton1->setText(QStringLiteral("Cancel"));
    ZQButton1->SetBounds(150, 199, 75, 23);

    // A font that draws wider than the designed one widens the dialog instead of cutting captions.
    setFixedSize(FitControlsToCaptions(this, 284), 233);

    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(ZQButton1, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // QCheckBox::clicked reports user clicks but not setChecked, so filling the boxes from code
    // does not come through here; showEvent makes up for that.
    connect(cbCacheDestination, &QCheckBox::clicked, this, [this] { cbCacheDestinationClick(); });
    connect(cbRefreshCache, &QCheckBox::clicked, this, [this] { cbRefreshCacheClick(); });
    DoCreate();
}

// The second step must come after setEnabled, because cbRefreshCacheClick reads the enabled state
// of cbRefreshCache.
void TFCacheDestination::cbCacheDestinationClick() {
    const bool on = cbCacheDestination->isChecked();
    cbDoubleCheckCacheHoles->setEnabled(on);
    cbRefreshCache->setEnabled(on);
    cbRefreshCacheClick();
}

// The interval and countdown controls need both boxes checked. With cbCacheDestination off they go
// grey even though cbRefreshCache keeps its check mark, so switching the cache on again brings
// back the earlier choice.
void TFCacheDestination::cbRefreshCacheClick() {
    const bool on = cbRefreshCache->isEnabled() && cbRefreshCache->isChecked() && cbCacheDestination->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{edRefreshCacheEvery, lbEvery, lbEvery2, lbEvery3, edRefreshCountdown})
        w->setEnabled(on);
}

// The controls may have been filled since construction without a click, so the enabled states are
// worked out again on showing.
void TFCacheDestination::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    cbCacheDestinationClick();
}
