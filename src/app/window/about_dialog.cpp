/*
 * Builds the About window and keeps at most one shared instance of it. The constructor places the
 * controls with the default texts, and GetAboutForm creates the form on demand and applies the
 * branding, if there is one, before handing it out. Each show event then runs FormShow, which
 * measures the texts as they stand and places version and build accordingly. That order matters:
 * branding changes the name's width and may supply a logo, and FormShow works from both. Placement
 * is by hand, without layouts, so a label has to be resized after its text changes.
 */
#include "app/window/about_dialog.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/sync_main.h"
#include "app/window/window_branding.h"
#include "foundation/config_locations.h"
#include "foundation/program_texts.h"
#include "ui/controls.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>


namespace {

// Owned by the main window when there is one (so it goes with it), else by FreeAboutForm.
QPointer<TFAbout>& aboutForm() {
    // The QPointer turns null by itself when the main window deletes its child form, so
    // GetAboutForm then builds a new one instead of returning a dangling pointer.
    static QPointer<TFAbout> form;
    return form;
}

QWidget* mainWindow() {
    // Found by object name. With no match the About form gets no parent, and only FreeAboutForm
    // will delete it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("FSyncMain")) return top;
    return nullptr;
}

QLabel* label(QWidget* Parent, const char* Name, const QString& Text, int X, int Y) {
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(QString::fromLatin1(Name));
    l->move(X, Y);
    l->adjustSize();
    return l;
}

THotLinkLabel* link(QWidget* Parent, const char* Name, const QString& Text, const QString& URL, int X, int Y) {
    auto* l = new THotLinkLabel(Parent);
    l->setObjectName(QString::fromLatin1(Name));
    l->setText(Text);
    l->SetURL(URL);
    l->move(X, Y);
    l->adjustSize();
    return l;
}

// The logo of the main window, when one is open.
QPixmap mainWindowLogo() {
    // The About form is a top-level window too, but its own logo label is called Image2, so it
    // cannot find itself here. An image label without a picture is passed over and the search goes
    // on.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* image = top->findChild<QLabel*>(QStringLiteral("Image6")))
            if (!image->pixmap().isNull()) return image->pixmap();
    return {};
}

// No layout manages these labels, so a new text would be cut off at the old size; FormShow also
// reads the resulting widths.
void setLabelText(QLabel* L, const QString& Text) {
    L->setText(Text);
    L->adjustSize();
}

void moveBy(QWidget* W, int Dx, int Dy) { W->move(W->x() + Dx, W->y() + Dy); }

}  // namespace

TFAbout::TFAbout(QWidget* Parent) : tZQForm(QStringLiteral("FAbout"), Parent) {
    AutoLoadPosition = false;
    AutoSavePosition = false;
    setWindowTitle(QStringLiteral("About Quorvanta"));
    setFixedSize(400, 370);

    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(16, 16, 66, 66);
    Image2->setScaledContents(true);

    LMDLabel1 = label(this, "LMDLabel1", QStringLiteral("Quorvanta"), 96, 18);
    QFont big = LMDLabel1->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    LMDLabel1->setFont(big);
    // The label was sized for the normal font; without this second fit the larger bold name would
    // be clipped and FormShow would measure too small a width.
    LMDLabel1->adjustSize();
    lbVersion = label(this, "lbVersion", DisplayVersionText, 250, 26);
    // The x of 0 is provisional: FormShow puts the build to the right of the version.
    lbBuild = label(this, "lbBuild", QStringLiteral("build ") + QString::number(BuildNumber), 0, 26);
    LMDLabel6 = label(this, "LMDLabel6", QStringLiteral("See license agreement on our web site."), 96, 62);
    LMDLabel7 = label(this, "LMDLabel7", QStringLiteral("We welcome your questions and ideas."), 96, 80);
    LMDLabel2 = label(this, "LMDLabel2", QStringLiteral("Copyright Quorvanta && contributors"), 96, 104);

    LMDLabel3 = label(this, "LMDLabel3", QStringLiteral("Web Site: "), 37, 150);
    HotLinkLabel2 = link(this, "HotLinkLabel2", QStringLiteral("www.quorvanta.com"),
                         QStringLiteral("https://www.quorvanta.com"), 130, 150);
    LMDLabel4 = label(this, "LMDLabel4", QStringLiteral("Free Support:"), 37, 172);
    HotLinkLabel3 = link(this, "HotLinkLabel3", QStringLiteral("support@quorvanta.com"),
                         QStringLiteral("support@quorvanta.com"), 130, 172);
    HotLinkLabel3->SetURLType(TUrlType::utMail);
    LMDLabel5 = label(this, "LMDLabel5", QStringLiteral("Newsletter: "), 37, 194);
    HotLinkLabel4 = link(this, "HotLinkLabel4", QStringLiteral("quorvanta.com/news"),
                         QStringLiteral("https://www.quorvanta.com/news"), 130, 194);

    // These three lines stay blank unless ApplyBranding fills them.
    Label23 = label(this, "Label23", QString(), 130, 240);
    Label1 = label(this, "Label1", QString(), 130, 258);
    Label25 = label(this, "Label25", QString(), 130, 276);
    for (QLabel* l : {Label23, Label1, Label25}) {
        l->resize(240, l->height());
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setGeometry(162, 330, 75, 25);
    btOK->setDefault(true);
    connect(btOK, &QPushButton::clicked, this, [this] { done(1); });
    DoCreate();
}

// Runs at every show, not just the first, so FormShow has to give the same result when repeated.
void TFAbout::showEvent(QShowEvent* Event) {
    FormShow();
    tZQForm::showEvent(Event);
}

void TFAbout::FormShow() {
    // A logo set by the branding is kept. If the main window has no picture yet, the next show
    // looks again.
    if (Image2->pixmap().isNull()) {
        const QPixmap logo = mainWindowLogo();
        if (!logo.isNull()) Image2->setPixmap(logo);
    }
    setLabelText(lbVersion, DisplayVersionText);
    setLabelText(lbBuild, QStringLiteral("build ") + QString::number(BuildNumber));
    lbBuild->move(lbVersion->x() + lbVersion->width() + 6, lbVersion->y() + (ScreenInfo().PixelsPerInch() >= 110 ? 1 : 0));
    // A long product name pushes the version below it.
    const bool sameLine = LMDLabel1->y() < lbVersion->y() + lbVersion->height() &&
                          lbVersion->y() < LMDLabel1->y() + LMDLabel1->height();
    // With the name at x 96, the version at x 250 and a gap of 5, a name up to 149 wide stays on
    // the line (96 + 149 + 5 = 250); at 150 the version and build drop below it. Once dropped, the
    // version no longer overlaps the name vertically, so sameLine is false at the next show and
    // nothing moves twice.
    if (sameLine && LMDLabel1->x() + LMDLabel1->width() + ScaleForDPI(5) > lbVersion->x()) {
        const int down = LMDLabel1->height() + ScaleForDPI(2);
        moveBy(lbVersion, 0, down);
        moveBy(lbBuild, 0, down);
    }
    // A label without a buddy shows ampersands as written, so the doubled one is reduced to one.
    // Later shows find no pair and leave the text alone.
    if (LMDLabel2->text().contains(QLatin1String("&&"))) setLabelText(LMDLabel2, LMDLabel2->text().replace(QLatin1String("&&"), QLatin1String("&")));
}

// Expects a freshly built form and should run once: the shifts below are relative, so a second
// call would move the controls again and could add a second panel.
void TFAbout::ApplyBranding(const TBrandingForm& F) {
    setLabelText(LMDLabel1, ProductDisplayName);
    setLabelText(LMDLabel6, F.Text(QStringLiteral("edComment1")));
    setLabelText(LMDLabel7, F.Text(QStringLiteral("edComment2")));
    setWindowTitle(QStringLiteral("About ") + ProductDisplayName);
    const QPixmap wide = BrandingPixmap(F.Picture(QStringLiteral("im103x72")));
    const QPixmap square = BrandingPixmap(F.Picture(QStringLiteral("im66x66Logo")));
    // The wide logo wins over the square one. It ends at x 16 + 103 = 119, past the text column at
    // 96, so the texts move 30 to the right, to 126.
    if (!wide.isNull()) {
        Image2->setGeometry(Image2->x(), Image2->y(), 103, 72);
        Image2->setPixmap(wide);
        for (QLabel* l : {LMDLabel1, LMDLabel6, LMDLabel7}) moveBy(l, 30, 0);
        LMDLabel2->move(LMDLabel1->x(), LMDLabel2->y());
    } else if (!square.isNull()) {
        Image2->setPixmap(square);
    }

    const QString web = F.Text(QStringLiteral("edWebsite"));
    setLabelText(HotLinkLabel2, web.trimmed());
    HotLinkLabel2->SetURL(web);
    // The caption goes away with its link; text of blanks alone counts as empty because it was
    // trimmed.
    LMDLabel3->setVisible(!HotLinkLabel2->text().isEmpty());
    const QString mail = F.Text(QStringLiteral("edSupportEmail"));
    setLabelText(HotLinkLabel3, mail.trimmed());
    HotLinkLabel3->SetURL(mail);
    LMDLabel4->setVisible(!HotLinkLabel3->text().isEmpty());

    // The presence of edPhone2, even when empty, selects the three-line form with texts shown as
    // given. Otherwise phone and fax get a prefix, as in "phone support: 555 0100", and an empty
    // value leaves its line blank.
    if (F.Has(QStringLiteral("edPhone2"))) {
        setLabelText(Label23, F.Text(QStringLiteral("edPhone")).trimmed());
        setLabelText(Label1, F.Text(QStringLiteral("edPhone2")).trimmed());
        setLabelText(Label25, F.Text(QStringLiteral("edFax")).trimmed());
        if (Label1->text().isEmpty() && Label25->text().isEmpty()) {
            Label23->move(HotLinkLabel3->x(), Label23->y());
            Label23->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
    } else {
        const QString phone = F.Text(QStringLiteral("edPhone"));
        const QString fax = F.Text(QStringLiteral("edFax"));
        setLabelText(Label23, phone.isEmpty() ? QString() : QStringLiteral("phone support: ") + phone);
        setLabelText(Label1, fax.isEmpty() ? QString() : QStringLiteral("fax support: ") + fax);
        setLabelText(Label25, QString());
    }

    setLabelText(LMDLabel5, F.Text(QStringLiteral("edNewsletter")));
    setLabelText(HotLinkLabel4, F.Text(QStringLiteral("edNewsletterDisplay")));
    HotLinkLabel4->SetURL(F.Text(QStringLiteral("edNewsletterURL")));

    if (F.Has(QStringLiteral("edSpecialLine1")) && !F.Text(QStringLiteral("edSpecialLine1")).isEmpty())
        CreateBrandingPanel(F);
}

// The panel spans y 213 to 317, between the newsletter line at 194 and the OK button at 330. Being
// created later and filled with a background, it lies over the telephone lines, which start at
// 240.
void TFAbout::CreateBrandingPanel(const TBrandingForm& F) {
    for (QWidget* w : std::initializer_list<QWidget*>{HotLinkLabel2, HotLinkLabel3, LMDLabel3, LMDLabel4}) moveBy(w, 0, -20);
    BrandPanel = new QFrame(this);
    BrandPanel->setObjectName(QStringLiteral("BrandPanel"));
    BrandPanel->setGeometry(37, 213, 318, 104);
    BrandPanel->setFrameShape(QFrame::NoFrame);
    BrandPanel->setAutoFillBackground(true);
    QPalette palette = BrandPanel->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    BrandPanel->setPalette(palette);

    QStringList lines;
    for (const char* name : {"edSpecialLine1", "edSpecialLine2", "edSpecialLine3", "edSpecialLine4"})
        lines << F.Text(QString::fromLatin1(name));
    auto* text = new QLabel(lines.join(u'\n'), BrandPanel);
    text->setObjectName(QStringLiteral("BrandPanelLines"));
    QFont tahoma(QStringLiteral("Tahoma"));
    // Pixel sizes do not grow with the screen's DPI; the four rows have only the space from y 12
    // to the link at y 70.
    tahoma.setPixelSize(11);
    text->setFont(tahoma);
    text->move(14, 12);
    text->adjustSize();

    auto* web = new THotLinkLabel(BrandPanel);
    web->setObjectName(QStringLiteral("BrandPanelLink"));
    web->setText(F.Text(QStringLiteral("edSpecialLine5")));
    web->SetURL(QStringLiteral("http://") + F.Text(QStringLiteral("edSpecialLine5")));
    web->SetShowUrlHint(false);
    web->setCursor(Qt::PointingHandCursor);
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(13);
    arial.setUnderline(true);
    web->setFont(arial);
    QPalette blue = web->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    web->setPalette(blue);
    web->setGeometry(13, 70, 122, 16);

    const QPixmap image = BrandingPixmap(F.Picture(QStringLiteral("img82x80")));
    if (!image.isNull()) {
        auto* picture = new QLabel(BrandPanel);
        picture->setObjectName(QStringLiteral("BrandPanelImage"));
        picture->setGeometry(215, 12, 82, 80);
        picture->setPixmap(image);
    }
    BrandPanel->show();
}

TFAbout* GetAboutForm() {
    if (!aboutForm()) {
        // Nothing is remembered on this path, so a later call tries again; callers must cope with
        // the null.
        if (!MainWindowCreated) return nullptr;
        aboutForm() = new TFAbout(mainWindow());
        // Applied only on creation, while the form is still hidden. Without a branding the
        // constructor's texts remain.
        if (const TBrandingForm* branding = BrandingForm()) aboutForm()->ApplyBranding(*branding);
    }
    return aboutForm().data();
}

// Harmless when no form exists, since deleting null does nothing. The pointer clears itself, so a
// later GetAboutForm could build a new form.
void FreeAboutForm() { delete aboutForm().data(); }
