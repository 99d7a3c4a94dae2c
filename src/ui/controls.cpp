/*
 * Draws and lays out the labels, labeled edit boxes and links of the forms. CL_CustomLabel builds
 * its shown text from the caption in changed, which its setters call and which ends in
 * LabelChanged. AL_Label uses that call to have each auto-label in its ModelRefs run Make again,
 * so a style change travels from a model label to the labels styled after it. An edit box with a
 * label reruns Make when it moves or changes size, because the label is placed from the edit's
 * geometry. THotLinkLabel stands apart: it composes an address and hands it to HotLinkOpener on a
 * click.
 */
#include "ui/controls.h"

#include "foundation/shell_execute.h"
#include "ui/base_form.h"

#include <QEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <cstdlib>

// A replacement must not be empty, since Click calls it without checking and an empty
// std::function throws.
std::function<intptr_t(const QString&)> HotLinkOpener = [](const QString& Url) { return ShellOpen(Url); };

QString ApplyCharCase(const QString& Text, CL_CharCase Case) {
    const QLocale locale;
    switch (Case) {
        case CL_CharCase::ccNormal: return Text;
        case CL_CharCase::ccUpperCase: return locale.toUpper(Text);
        case CL_CharCase::ccLowerCase: return locale.toLower(Text);
        // Everything is lowered first, then the first letter and each letter after a separator are
        // raised: "o'NEIL-smith" becomes "O'Neil-Smith". After a separator only a to z are raised,
        // by their distance of 32 from the capitals; other letters stay small there.
        case CL_CharCase::ccProperCase: {
            QString t = locale.toLower(Text);
            if (t.isEmpty()) return t;
            t = locale.toUpper(t.left(1)) + t.mid(1);
            static const QString separators = QStringLiteral(" -,.;/()!@#$%^&*+=\"'");
            for (int i = 1; i < t.size(); ++i)
                if (separators.contains(t[i - 1]) && t[i] >= u'a' && t[i] <= u'z') t[i] = QChar(t[i].unicode() - 32);
            return t;
        }
    }
    return Text;
}

// ---- CL_CustomLabel

CL_CustomLabel::CL_CustomLabel(QWidget* Parent) : QLabel(Parent) {}

// Starts from the untouched caption_ each time, so letter case and suffix are never applied twice.
// The hook runs before the letter case, which therefore also changes the text the hook supplies.
void CL_CustomLabel::changed() {
    QString shown = caption_;
    QFont f = font();
    GetLabelText(shown, f);
    shown = ApplyCharCase(shown, charCase_);
    shown = suffixBeforeDots_ ? suffix_ + shown : shown + suffix_;
    if (shown.isEmpty()) shown = QStringLiteral(" ");
    setText(shown);
    if (autoSize_) adjustSize();
    update();
    LabelChanged();
}

// Like the other setters of this class it does not compare with the old value: each call rebuilds
// the text and notifies the labels styled after this one.
void CL_CustomLabel::SetCaption(const QString& Value) {
    caption_ = Value;
    changed();
}
void CL_CustomLabel::SetDotLeader(bool Value) {
    dotLeader_ = Value;
    changed();
}
void CL_CustomLabel::SetSuffix(const QString& Value) {
    suffix_ = Value;
    changed();
}
void CL_CustomLabel::SetSuffixBeforeDots(bool Value) {
    suffixBeforeDots_ = Value;
    changed();
}
void CL_CustomLabel::SetCharCase(CL_CharCase Value) {
    charCase_ = Value;
    changed();
}
void CL_CustomLabel::SetAutoSize(bool Value) {
    autoSize_ = Value;
    changed();
}

// The hook receives a label it can change, but the setters run changed, which calls the hook
// again; a hook that always calls one would recurse without end.
void CL_CustomLabel::GetLabelText(QString& Text, QFont& Font) const {
    if (OnGetLabel) OnGetLabel(const_cast<CL_CustomLabel&>(*this), Text, Font);
}

QString CL_CustomLabel::DrawnText(int Width) const {
    QString text = caption_;
    QFont f = font();
    GetLabelText(text, f);
    text = ApplyCharCase(text, charCase_);
    const bool centred = alignment() & Qt::AlignHCenter;
    // A leader needs spare width inside a fixed rectangle and an edge to run to, so autosized,
    // wrapped and centred labels get none.
    if (!dotLeader_ || autoSize_ || wordWrap() || centred) return suffixBeforeDots_ ? suffix_ + text : text + suffix_;
    const bool right = alignment() & Qt::AlignRight;
    QString leader;
    if (suffixBeforeDots_)
        text = right ? suffix_ + text : text + suffix_;
    else
        leader = suffix_;
    const QFontMetrics m(f);
    int free = Width - m.horizontalAdvance(text) - m.horizontalAdvance(leader);
    const QString dot = right ? QStringLiteral(" .") : QStringLiteral(". ");
    const int dotWidth = m.horizontalAdvance(dot);
    // Adds dot pairs while at least 1 pixel stays free. With width 100, text 60, suffix 5 and a
    // pair of 6, the free 35 pixels take five pairs and 5 remain.
    while (free > 0 && free - dotWidth >= 1) {
        // New pairs go on the side facing the text, so a suffix in the leader stays at its outer
        // end.
        leader = right ? leader + dot : dot + leader;
        free -= dotWidth;
    }
    // The text comes first for both alignments; paintEvent relies on this when it takes what
    // follows the text as the leader.
    return right ? text + leader : text + leader;
}

void CL_CustomLabel::paintEvent(QPaintEvent* Event) {
    if (!dotLeader_ || autoSize_ || wordWrap() || (alignment() & Qt::AlignHCenter)) {
        QLabel::paintEvent(Event);
        return;
    }
    // The dot leader first, then the text over the same rectangle.
    QPainter p(this);
    QString text = ApplyCharCase(caption_, charCase_);
    QFont f = font();
    GetLabelText(text, f);
    p.setFont(f);
    const bool right = alignment() & Qt::AlignRight;
    const QString all = DrawnText(width());
    const QString leader = right ? all.mid(text.size()) : all.mid(text.size());
    // Text and leader are aligned to opposite edges, so the leftover pixels fall between them. The
    // dots are thus counted from the far edge and line up in labels that share that edge, font and
    // suffix.
    const auto draw = [&](const QRect& r, const QColor& c) {
        p.setPen(c);
        p.drawText(r, (right ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop, leader);
        p.drawText(r, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop, text);
    };
    // A disabled label is drawn twice, a light copy one pixel down and right under a darker one,
    // which gives the engraved look.
    if (!isEnabled()) {
        draw(rect().translated(1, 1), palette().color(QPalette::Light));
        draw(rect(), palette().color(QPalette::Mid));
    } else {
        draw(rect(), palette().color(QPalette::WindowText));
    }
}

void CL_CustomLabel::changeEvent(QEvent* Event) {
    QLabel::changeEvent(Event);
    // Font and palette changes do not pass through changed, so the labels styled after this one
    // are told from here.
    if (Event->type() == QEvent::FontChange || Event->type() == QEvent::PaletteChange) LabelChanged();
}

void CL_CustomLabel::mouseReleaseEvent(QMouseEvent* Event) {
    QLabel::mouseReleaseEvent(Event);
    // A click on the label moves the focus to its edit box, as long as that can take it.
    if (QWidget* w = buddy(); w && w->isEnabled() && w->isVisible()) w->setFocus();
}

// ---- AL_Label

AL_Label::AL_Label(AL_AutoLabel* Owner, QWidget* Parent) : CL_CustomLabel(Parent), autoLabel_(Owner) {}

AL_Label::~AL_Label() {
    // Every auto-label styled after this one forgets it, the last first.
    while (!ModelRefs.isEmpty()) {
        AL_AutoLabel* a = ModelRefs.takeLast();
        // model_ can point to the labeled edit that carries this label instead of the label
        // itself, so the QPointer would not become null when only the label goes.
        a->model_ = nullptr;
    }
}

void AL_Label::LabelChanged() {
    // Loops over a copy, so a change to ModelRefs during Make cannot disturb the loop. Make
    // changes the dependent's own label, which in turn tells the labels styled after that one.
    for (AL_AutoLabel* a : QList<AL_AutoLabel*>(ModelRefs)) a->ModelChanged();
}

// ---- AL_AutoLabel

AL_AutoLabel::AL_AutoLabel(QWidget* Owner) : owner_(Owner) {}

AL_AutoLabel::~AL_AutoLabel() {
    destroying_ = true;
    // Unregisters from the model's label first, or that label would later call Make on a destroyed
    // object. Deleting label_ then detaches the auto-labels styled after it.
    leaveModel();
    delete label_;
}

// Finds the label through model_, so it has to run before model_ is changed.
void AL_AutoLabel::leaveModel() {
    if (auto* l = dynamic_cast<AL_Label*>(GetModelLabel(false))) l->ModelRefs.removeAll(this);
}

// The first label normally comes from here. The setters below only store their value while there
// is no label, and Make picks the stored values up.
void AL_AutoLabel::SetKind(AL_AutoLabelKind Value) {
    kind_ = Value;
    Make();
}
void AL_AutoLabel::SetCaption(const QString& Value) {
    if (Value == caption_) return;
    caption_ = Value;
    if (label_) Make();
}
void AL_AutoLabel::SetSuffix(const QString& Value) {
    if (Value == suffix_) return;
    suffix_ = Value;
    if (label_) Make();
}
void AL_AutoLabel::SetRelativePosition(int Value) {
    if (Value == relativePosition_) return;
    relativePosition_ = Value;
    if (label_) Make();
}
void AL_AutoLabel::SetMargin(int Value) {
    if (Value == margin_) return;
    margin_ = Value;
    if (label_) Make();
}
void AL_AutoLabel::SetOptions(uint32_t Value) {
    if (Value == options_) return;
    options_ = Value;
    if (label_) Make();
}

QLabel* AL_AutoLabel::GetModelLabel(bool MakeIt) const {
    if (!model_) return nullptr;
    // The cast is dynamic_cast because tZQLabeledEdit declares no Q_OBJECT for qobject_cast to
    // work with. A label made here is still bare: it has no caption or position until its own Make
    // runs.
    if (auto* e = dynamic_cast<tZQLabeledEdit*>(model_.data())) {
        AL_AutoLabel& a = e->AutoLabel();
        if (!a.label_ && MakeIt) a.label_ = new AL_Label(&a, e->parentWidget());
        return a.label_;
    }
    return qobject_cast<QLabel*>(model_.data());
}

void AL_AutoLabel::SetModel(QWidget* Value) {
    // A label that others are styled after cannot take a model itself. This keeps models from
    // forming a ring, in which each Make would set off the next without end; a chain has to be
    // built starting from its model end.
    if (Value == label_ || Value == owner_ || (label_ && !label_->ModelRefs.isEmpty())) return;
    if (Value == model_) return;
    if (destroying_) {
        model_ = Value;
        return;
    }
    leaveModel();
    model_ = Value;
    QLabel* m = GetModelLabel(true);
    // An AL_Label can report its changes, so this auto-label registers with it. A plain QLabel
    // cannot, and its style is read again only when Make runs for another reason.
    if (auto* l = dynamic_cast<AL_Label*>(m))
        l->ModelRefs.append(this);
    else if (m && !label_)
        label_ = new AL_Label(this, owner_->parentWidget());
    if (label_) Make();
}

// Works in a fixed order: own style, size measured with autosize on, the model's style over it,
// position, then autosize off and the final geometry. The model's values win over the options, but
// the caption stays the label's own.
void AL_AutoLabel::Make() {
    QWidget* e = owner_;
    QLabel* m = GetModelLabel(false);
    if (kind_ == AL_AutoLabelKind::albNone) {
        if (label_) {
            // The label is only hidden while it has a plain QLabel as model or others are styled
            // after it; deleting it would cut those others off from their model.
            if ((m && !dynamic_cast<AL_Label*>(m)) || !label_->ModelRefs.isEmpty()) {
                label_->hide();
            } else {
                delete label_;
                label_ = nullptr;
            }
        }
        return;
    }
    if (!label_) label_ = new AL_Label(this, e->parentWidget());
    AL_Label* l = label_;
    // The label is a sibling of the edit box, not its child, since it lies outside the edit's
    // rectangle. setParent hides a widget, and setVisible further down shows it again.
    if (l->parentWidget() != e->parentWidget()) l->setParent(e->parentWidget());
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->SetCaption(caption_);
    l->SetSuffix(suffix_);
    // albOnlyFirstCharUpper wins when albLowerCase is set too.
    l->SetCharCase((options_ & albOnlyFirstCharUpper) ? CL_CharCase::ccProperCase
                   : (options_ & albLowerCase)       ? CL_CharCase::ccLowerCase
                                                     : CL_CharCase::ccNormal);
    l->SetDotLeader(options_ & albDotLeader);
    l->SetSuffixBeforeDots((options_ & albDotLeader) && (options_ & albSuffixBeforeDots));
    l->SetAutoSize(true);
    int labelHeight = l->height();
    if (auto* cm = dynamic_cast<CL_CustomLabel*>(m)) {
        // A label above its edit box takes the model's height, so it starts on the same level as a
        // model over an edit box of the same row.
        if (kind_ == AL_AutoLabelKind::albTop) labelHeight = cm->height();
        l->setFont(cm->font());
        l->setTextFormat(cm->textFormat());
        l->setWordWrap(cm->wordWrap());
        l->SetDotLeader(cm->DotLeader());
        l->SetSuffixBeforeDots(cm->SuffixBeforeDots());
        l->SetCharCase(cm->CharCase());
        l->SetSuffix(cm->Suffix());
    } else if (m) {
        if (kind_ == AL_AutoLabelKind::albTop) labelHeight = m->height();
        l->setFont(m->font());
        l->setWordWrap(m->wordWrap());
    }
    const int ppi = ScreenInfo().PixelsPerInch();
    const int r = relativePosition_;
    QRect g = l->geometry();
    g.setHeight(labelHeight);
    if (kind_ == AL_AutoLabelKind::albLeft) {
        if (r != 0) {
            // The relative position is in units of 1/96 inch. With -120 and an edit at 200, the
            // label starts at 80 and is 120 wide at 96 pixels per inch; at 144 it starts at 20 and
            // is 180 wide. Either way it ends where the edit begins.
            g.moveLeft(e->x() + r * ppi / 96);
            if (r < 0) g.setWidth(-r * ppi / 96);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        } else {
            l->setAlignment(Qt::AlignRight | Qt::AlignTop);
            // Without a relative position the label ends 3 pixels before the edit: a width of 50
            // and an edit at 200 give a left of 147.
            g.moveLeft(e->x() - g.width() - 3);
        }
        // The margin moves the top down and is taken off the height, so the label and the edit end
        // on the same row of pixels.
        g.moveTop(e->y() + margin_);
        g.setHeight(e->height() - margin_);
    } else {
        if (r != 0)
            g.moveTop(e->y() + r * ppi / 96);
        else
            g.moveTop(e->y() - g.height());
        g.moveLeft(e->x() + margin_);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // Autosize has to be off before the geometry is set: a later changed would otherwise shrink
    // the label to its text, and no dot leader is drawn while it is on.
    l->SetAutoSize(false);
    l->setGeometry(g);
    l->setBuddy(e);
    l->setEnabled(e->isEnabled());
    // isVisibleTo tells whether the edit will show once its parent does, so a label laid out
    // before the form opens is not left hidden.
    l->setVisible(e->isVisibleTo(e->parentWidget()) || (!e->parentWidget() && e->isVisible()));
    if (m) {
        l->setAlignment(m->alignment());
        l->setPalette(m->palette());
        if ((options_ & albAlignToModel) && l->parentWidget() == m->parentWidget()) {
            // More than the model's height away means another row: the label takes the model's
            // left edge and reaches to the edit. A model at 10 and an edit at 150 give a label at
            // 10, 140 wide.
            if (std::abs(l->y() - m->y()) > m->height() && m->x() < e->x() && kind_ == AL_AutoLabelKind::albLeft) {
                l->setGeometry(m->x(), l->y(), e->x() - m->x(), l->height());
            } else if (std::abs(l->x() - m->x()) > m->width() && kind_ == AL_AutoLabelKind::albTop && m->buddy() &&
                       m->buddy()->y() == e->y()) {
                l->move(l->x(), m->y());
            }
        }
        l->setContextMenuPolicy(m->contextMenuPolicy());
        l->setToolTip(m->toolTip());
    }
    // A label left without any width gets the edit's width when above it, or the distance to the
    // edit when beside it.
    if (l->width() == 0)
        l->resize(kind_ == AL_AutoLabelKind::albTop ? e->width() : e->x() - l->x(), l->height());
}

// ---- tZQLabeledEdit

tZQLabeledEdit::tZQLabeledEdit(QWidget* Parent) : QLineEdit(Parent), autoLabel_(this) {}

// autoLabel_ is destroyed after this body; the flag keeps a move or resize from laying the label
// out again from now on.
tZQLabeledEdit::~tZQLabeledEdit() { autoLabel_.destroying_ = true; }

// show() and hide() go through this virtual, so the label follows them as well.
void tZQLabeledEdit::setVisible(bool Visible) {
    QLineEdit::setVisible(Visible);
    if (autoLabel_.label_) autoLabel_.label_->setVisible(Visible);
}

void tZQLabeledEdit::moveEvent(QMoveEvent* Event) {
    QLineEdit::moveEvent(Event);
    if (autoLabel_.label_ && !autoLabel_.destroying_) autoLabel_.Make();
}

void tZQLabeledEdit::resizeEvent(QResizeEvent* Event) {
    QLineEdit::resizeEvent(Event);
    if (autoLabel_.label_ && !autoLabel_.destroying_) autoLabel_.Make();
}

void tZQLabeledEdit::changeEvent(QEvent* Event) {
    QLineEdit::changeEvent(Event);
    if (Event->type() == QEvent::EnabledChange && autoLabel_.label_) autoLabel_.label_->setEnabled(isEnabled());
}

// ---- THotLinkLabel

THotLinkLabel::THotLinkLabel(QWidget* Parent) : QLabel(Parent) { setCursor(Qt::PointingHandCursor); }

// The parts are joined without any escaping, so the URL, subject and body have to be encoded by
// the caller. A custom type must bring its own separator, such as the colon.
QString THotLinkLabel::ComposedURL() const {
    switch (urlType_) {
        case TUrlType::utCustom: return customUrlType_ + url_;
        case TUrlType::utFile: return QStringLiteral("file://") + url_;
        case TUrlType::utFtp: return QStringLiteral("ftp://") + url_;
        case TUrlType::utGopher: return QStringLiteral("gopher://") + url_;
        case TUrlType::utHttp: return QStringLiteral("http://") + url_;
        case TUrlType::utHttps: return QStringLiteral("https://") + url_;
        case TUrlType::utNews: return QStringLiteral("news:") + url_;
        case TUrlType::utTelnet: return QStringLiteral("telnet:") + url_;
        case TUrlType::utWais: return QStringLiteral("wais:") + url_;
        case TUrlType::utMail: {
            QString s = QStringLiteral("mailto:") + url_;
            if (!mailSubject_.isEmpty()) s += QStringLiteral("?Subject=") + mailSubject_;
            if (!mailBody_.isEmpty()) s += QStringLiteral("&Body=") + mailBody_;
            return s;
        }
    }
    return url_;
}

// The arguments say which text may be out of date; showUrlHint_ and synchronize_ decide whether it
// follows the address at all.
void THotLinkLabel::refresh(bool Hint, bool Caption) {
    if (Hint && showUrlHint_) setToolTip(ComposedURL());
    if (Caption && synchronize_) setText(ComposedURL());
}

void THotLinkLabel::SetShowUrlHint(bool Value) {
    if (Value == showUrlHint_) return;
    showUrlHint_ = Value;
    if (Value)
        setToolTip(ComposedURL());
    else if (toolTip() == ComposedURL())
        setToolTip(QString());
    refresh(false, true);
}
void THotLinkLabel::SetMailBody(const QString& Value) {
    mailBody_ = Value;
    refresh(true, false);
}
void THotLinkLabel::SetMailSubject(const QString& Value) {
    mailSubject_ = Value;
    refresh(true, false);
}
void THotLinkLabel::SetURL(const QString& Value) {
    if (Value == url_) return;
    url_ = Value;
    refresh(true, true);
}
void THotLinkLabel::SetURLType(TUrlType Value) {
    if (Value == urlType_) return;
    urlType_ = Value;
    refresh(true, true);
}
void THotLinkLabel::SetCustomURLType(const QString& Value) {
    if (Value == customUrlType_) return;
    customUrlType_ = Value;
    refresh(true, true);
}
// Turning this off leaves the address as the caption, because the earlier text is not kept.
void THotLinkLabel::SetSynchronize(bool Value) {
    synchronize_ = Value;
    refresh(false, true);
}

void THotLinkLabel::Click() {
    // With Hover off a click does nothing, not even OnClick. A blank URL opens nothing, but
    // OnClick still runs.
    if (!Hover) return;
    if (!url_.trimmed().isEmpty()) HotLinkOpener(ComposedURL());
    if (OnClick) OnClick();
}

void THotLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
    QLabel::mouseReleaseEvent(Event);
    // Releasing the button outside the label cancels the click, as on a push button.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) Click();
}

void THotLinkLabel::keyPressEvent(QKeyEvent* Event) {
    const int key = Event->key();
    if (Event->modifiers() == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // The key stops here: passed on to QLabel, Return would reach the dialog and press its
        // default button too.
        Click();
        return;
    }
    QLabel::keyPressEvent(Event);
}

void THotLinkLabel::paintEvent(QPaintEvent* Event) {
    QLabel::paintEvent(Event);
    // The painter is created after the base class has finished painting, since a widget takes only
    // one active painter at a time.
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(0, 0, -1, -1);
    frame.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}
