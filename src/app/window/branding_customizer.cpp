/*
 * Builds a window of named controls for a branding and moves values between those controls, a
 * TBrandingForm and a file on disk. The constructor lays out the tab pages through TPageBuilder
 * and fills in the design values; after that the object names link each control to its stored
 * value. ToBranding collects the values for saveTo, and MergeBrandingForm puts them back. Pictures
 * and icons are kept as bytes in members while the widgets merely display them, so a change has to
 * reach both. CustomizerMain installs the hosts, runs the form and removes the hosts again.
 */
#include "app/window/branding_customizer.h"

#include "app/branding.h"
#include "app/window/window_branding.h"
#include "foundation/basics.h"
#include "foundation/localization.h"
#include "foundation/localization_host.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "platform/safe_file_write.h"
#include "ui/form_text_export.h"
#include "ui/widget_localization_host.h"
#include "ui/windowed_question_host.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kBrandingFilter = QStringLiteral("Branding Files (*.brd)");
const QString kTextFilter = QStringLiteral("Text Files (*.txt)");
const QString kIconFilter = QStringLiteral("Icons (*.ico)");
const QString kIconFileFilter = QStringLiteral("Icon Files (*.ico)");
const QString kPictureFilter = QStringLiteral("Pictures (*.png *.bmp *.jpg *.jpeg *.gif *.ico)");

// Builds one page: rows of captions and controls from top to bottom.
class TPageBuilder {
public:
    // addTab makes the page a child of the tab widget, so the builder owns nothing: it can go out
    // of scope at the end of the form's constructor while its controls live on.
    TPageBuilder(QTabWidget* Pages, const QString& Caption, const char* Name) : FPage(new QWidget) {
        FPage->setObjectName(QString::fromLatin1(Name));
        FLayout = new QGridLayout(FPage);
        Pages->addTab(FPage, Caption);
    }
    // Puts caption and edit in the same row and only then moves FRow on, so the first edit of a
    // page sits in row 0 and the next in row 1. The caption's object name is "lb" plus the edit's
    // name, which is how FormShow finds "lbedC". Because the label has a buddy, a single & in a
    // caption marks a shortcut key and && shows one ampersand.
    QLineEdit* edit(const char* Name, const QString& Caption) {
        auto* e = new QLineEdit(FPage);
        e->setObjectName(QString::fromLatin1(Name));
        auto* l = new QLabel(Caption, FPage);
        l->setObjectName(QStringLiteral("lb") + QString::fromLatin1(Name));
        l->setBuddy(e);
        FLayout->addWidget(l, FRow, 0);
        FLayout->addWidget(e, FRow++, 1);
        return e;
    }
    QCheckBox* check(const char* Name, const QString& Caption) {
        auto* c = new QCheckBox(Caption, FPage);
        c->setObjectName(QString::fromLatin1(Name));
        FLayout->addWidget(c, FRow++, 0, 1, 2);
        return c;
    }
    // A check box with an edit beside it.
    QLineEdit* checkWithEdit(const char* CheckName, const QString& Caption, const char* EditName) {
        auto* c = new QCheckBox(Caption, FPage);
        c->setObjectName(QString::fromLatin1(CheckName));
        auto* e = new QLineEdit(FPage);
        e->setObjectName(QString::fromLatin1(EditName));
        FLayout->addWidget(c, FRow, 0);
        FLayout->addWidget(e, FRow++, 1);
        return e;
    }
    QPlainTextEdit* memo(const char* Name, const QString& Caption) {
        auto* l = new QLabel(Caption, FPage);
        l->setWordWrap(true);
        FLayout->addWidget(l, FRow++, 0, 1, 2);
        auto* m = new QPlainTextEdit(FPage);
        m->setObjectName(QString::fromLatin1(Name));
        FLayout->addWidget(m, FRow++, 0, 1, 2);
        return m;
    }
    QLabel* text(const QString& Caption) {
        auto* l = new QLabel(Caption, FPage);
        l->setWordWrap(true);
        FLayout->addWidget(l, FRow++, 0, 1, 2);
        return l;
    }
    // Takes widgets made without a parent and gives them to the page, which from then on deletes
    // them. The trailing stretch keeps the row packed to the left. The row counts as one grid row
    // however many widgets it holds.
    void widgets(std::initializer_list<QWidget*> Row) {
        auto* line = new QHBoxLayout;
        for (QWidget* w : Row) {
            w->setParent(FPage);
            line->addWidget(w);
        }
        line->addStretch();
        FLayout->addLayout(line, FRow++, 0, 1, 2);
    }
    QWidget* page() const { return FPage; }
    // Call it last: it gives the spare height to the first unused row, so the controls stay
    // together at the top. On the main page the 14 edits fill rows 0 to 13 and row 14 takes the
    // stretch.
    void finish() { FLayout->setRowStretch(FRow, 1); }

private:
    QWidget* FPage;
    QGridLayout* FLayout;
    int FRow = 0;
};

QPushButton* button(const char* Name, const QString& Caption) {
    auto* b = new QPushButton(Caption);
    b->setObjectName(QString::fromLatin1(Name));
    return b;
}

QToolButton* toolButton(const char* Name, const QString& Hint) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(Name));
    b->setToolTip(Hint);
    b->setIconSize(QSize(32, 32));
    return b;
}

// The frame has a fixed size, and the picture is stretched to fill it. This affects the display
// only; the stored bytes keep their own dimensions.
QLabel* image(const char* Name, int W, int H) {
    auto* l = new QLabel;
    l->setObjectName(QString::fromLatin1(Name));
    l->setFixedSize(W, H);
    l->setFrameShape(QFrame::Box);
    l->setScaledContents(true);
    return l;
}

// An empty memo gives an empty list, where split alone would give a list with one empty line.
// Other empty lines count: "a\n\nb" gives three entries and "a\n" gives "a" and an empty one, so a
// closing empty line, which the destination URLs use for a local target, survives saving and
// loading.
QStringList memoLines(const QPlainTextEdit* M) {
    const QString text = M->toPlainText();
    if (text.isEmpty()) return {};
    return text.split(u'\n');
}

// Opening accepts one existing file, saving accepts a new name too, and the suffix is appended to
// a name typed without one. Cancelling gives an empty string, which the callers take as the sign
// to stop.
QString defaultChooseFile(bool Save, const QString& Filter, const QString& DefaultExt, const QString& Proposed) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setNameFilter(Filter);
    dialog.setDefaultSuffix(DefaultExt);
    dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!Proposed.isEmpty()) dialog.selectFile(Proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString& Name) {
    QFile f(Name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Qarn Customizer"));
    ChooseFile = defaultChooseFile;

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    outer->addWidget(PageControl1, 1);

    TPageBuilder main(PageControl1, QStringLiteral("Main Info"), "tsMainInfo");
    main.edit("edProductName", QStringLiteral("Product Name"));
    main.edit("edCompanyName", QStringLiteral("Company Name && Address"));
    main.edit("edWebsite", QStringLiteral("Web Site"));
    main.edit("edSupportEmail", QStringLiteral("Support Email"));
    main.edit("edPhone", QStringLiteral("Support 1"));
    main.edit("edPhone2", QStringLiteral("Support 2"));
    main.edit("edFax", QStringLiteral("Support 3"));
    main.edit("edNewsletter", QStringLiteral("Additional Web Page Label"));
    main.edit("edNewsletterDisplay", QStringLiteral("Additional Web Page Display Text"));
    main.edit("edNewsletterURL", QStringLiteral("Additional Web Page URL"));
    main.edit("edComment1", QStringLiteral("About Dialog Comment #1"));
    main.edit("edComment2", QStringLiteral("About Dialog Comment #2"));
    main.edit("edC", QStringLiteral("Copyright"));
    main.edit("edAdditionalTitleBarText", QStringLiteral("Additional text for main window title bar"));
    main.finish();

    TPageBuilder graphics(PageControl1, QStringLiteral("Graphics"), "tsGraphics");
    btLogo66 = button("btLogo66", QStringLiteral("66x66 Pixel Logo..."));
    btLogo103 = button("btLogo103", QStringLiteral("103x72 Pixel Logo (not recommended)..."));
    btLogo82 = button("btLogo82", QStringLiteral("82x80 Pixel Logo for About dialog (optional)..."));
    graphics.widgets({image("im66x66Logo", 66, 66), btLogo66});
    graphics.widgets({image("im103x72", 103, 72), btLogo103});
    graphics.widgets({image("img82x80", 82, 80), btLogo82});
    tbIcon = toolButton("tbIcon", QStringLiteral("Program icon"));
    tbChooseIcon = button("tbChooseIcon", QStringLiteral("Multi-Resolution Progam Icon (.ico)..."));
    btToolbarIcon = toolButton("btToolbarIcon", QStringLiteral("Optional toolbar icon"));
    ElToolButton1 = toolButton("ElToolButton1", QString());
    ElToolButton1->setText(QStringLiteral("Save Icon To File..."));
    ElToolButton1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    graphics.widgets({tbIcon, tbChooseIcon, btToolbarIcon, ElToolButton1});
    btChooseToolbarIcon = button("btChooseToolbarIcon", QStringLiteral("Optional Toolbar Icon..."));
    auto* showIt = new QCheckBox(QStringLiteral("Show it"));
    showIt->setObjectName(QStringLiteral("cbShowOptionalToolbarIcon"));
    graphics.widgets({btChooseToolbarIcon, showIt});
    graphics.finish();

    TPageBuilder features(PageControl1, QStringLiteral("Features"), "tsFeatures");
    features.check("cbFTP", QStringLiteral("Allow FTP"));
    features.check("cbSSH", QStringLiteral("SSH"));
    features.check("cbWebDAV", QStringLiteral("WebDAV"));
    features.check("cbS3", QStringLiteral("Amazon S3"));
    features.check("cbHTTP", QStringLiteral("HTTP Downloads"));
    features.checkWithEdit("cbSpecifyServer", QStringLiteral("Internet Protocol Transfers Always Use This Server:"),
                           "edServerURL");
    features.edit("edServerPrefix", QStringLiteral("Prefix (ftp://, sftp://, http://, htttps://, or S3://):"));
    features.edit("edServerPort", QStringLiteral("Port:"));
    features.check("cbOnlyOneFTPUsername", QStringLiteral("All Profiles Use The Same Username/Password"));
    features.check("cbAllUseZipAndEncryption", QStringLiteral("All Internet Transfers Use Zipping With AES Encryption"));
    features.check("cbOnlyOneEncryptionPhrase", QStringLiteral("All Profiles Use The Same Encryption Phrase"));
    features.check("cbOfferEncryptionInWizardMode", QStringLiteral("Offer Encryption In Wizard Mode"));
    features.check("cbNeedSubdomain", QStringLiteral("Ask for subdomain along with username/password"));
    features.check("cbAlwaysUseWizard",
                   QStringLiteral("Always Use Wizard To Create New Profiles (even in Advanced Mode)"));
    features.edit("edCredentialsPrompt", QStringLiteral("Text for username/password prompt:"));
    features.check("cbDisallowAbsoluteFTPPaths", QStringLiteral("Disallow absolute FTP paths"));
    features.finish();

    TPageBuilder menus(PageControl1, QStringLiteral("Menus"), "tsMenus");
    menus.checkWithEdit("cbShowCheckForUpdate", QStringLiteral("Show Check For Update, Using This URL:"),
                        "edCheckForUpdateURL");
    menus.edit("edSpecialLine1", QStringLiteral("About dialog: special line 1"));
    menus.edit("edSpecialLine2", QStringLiteral("About dialog: special line 2"));
    menus.edit("edSpecialLine3", QStringLiteral("About dialog: special line 3"));
    menus.edit("edSpecialLine4", QStringLiteral("About dialog: special line 4"));
    menus.edit("edSpecialLine5", QStringLiteral("About dialog: special web URL"));
    menus.finish();

    TPageBuilder destinations(PageControl1, QStringLiteral("Destinations"), "tsDestinations");
    destinations.text(QStringLiteral("Right-Hand Side Destination Types For User To Choose From:"));
    destinations.memo("memDestNames", QStringLiteral("Destination Names"));
    destinations.memo("memDestURLs", QStringLiteral("Destination URLs with optional subfolders hidden from user (empty "
                                                    "line for local or LAN - must be last item)"));
    destinations.memo("memDefaultFolders",
                      QStringLiteral("Optional default subfolders not hidden from user (variables such as "
                                     "%COMPUTERNAME% or $LEFTSIDE are only allowed in this field)"));
    destinations.check("cbAutoVestrel", QStringLiteral("Automatically use Vestrel for two-way syncs"));
    destinations.check("cbAutoDetectUnchangedForWebDAV",
                       QStringLiteral("Automatically use Vestrel to detect unchanged files for WebDAV"));
    destinations.checkWithEdit("cbDownloadXML", QStringLiteral("Download jobs from XML files on this web server:"),
                               "edXMLURL");
    auto* every = new QLabel(QStringLiteral("every"));
    auto* minutesEdit = new QLineEdit;
    minutesEdit->setObjectName(QStringLiteral("edDownloadXMLMinutes"));
    auto* minutes = new QLabel(QStringLiteral("Minutes"));
    destinations.widgets({every, minutesEdit, minutes});
    destinations.check("cbDeleteNonImportedJobs", QStringLiteral("Delete any jobs that don't exist in the XML"));
    destinations.finish();

    TPageBuilder hide(PageControl1, QStringLiteral("Hide/Show"), "tsHideShow");
    hide.check("cbHideFTPDialog", QStringLiteral("Hide Internet Protocol Settings Dialog"));
    hide.check("cbWizHideCopyingDirection", QStringLiteral("Hide Copying Direction From Wizard (Always Left To Right)"));
    hide.check("cbWizHideOpMode", QStringLiteral("Hide Operating Mode From Wizard (Always Exact Mirror)"));
    hide.check("cbWizHideDetectMoved", QStringLiteral("Hide Detect Moved Files From Wizard (Always On)"));
    hide.check("cbShowVersioningInWizard", QStringLiteral("Show Versioning Options As Wizard Step 3 (requires Hide "
                                                          "Op Mode and Hide Detect Moved Files)"));
    hide.check("cbHideExactMirrorMay", QStringLiteral("Hide \"Exact Mirror May\" in Wizard Mode Step 5"));
    hide.check("cbAdvancedModeOnly", QStringLiteral("Do not show Welcome Screen (straight to Advanced Mode)"));
    hide.memo("memMoreEmailText", QStringLiteral("Additional Information For Email Notifications:"));
    hide.edit("edVersion", QStringLiteral("Show this version number rather than the true version:"));
    hide.finish();

    TPageBuilder changes(PageControl1, QStringLiteral("Text Changes"), "tsTextChanges");
    changes.memo("memTextChanges", QStringLiteral("This field can be used to replace text in the main dialog. A text "
                                                  "file with sample commands can be requested."));
    changes.finish();

    auto* buttons = new QHBoxLayout;
    btSaveAs = button("btSaveAs", QStringLiteral("Save As..."));
    btLoad = button("btLoad", QStringLiteral("Load..."));
    btSave = button("btSave", QStringLiteral("Save"));
    btQuit = button("btQuit", QStringLiteral("Quit"));
    btExport = button("btExport", QStringLiteral("Export..."));
    btImport = button("btImport", QStringLiteral("Import..."));
    for (QPushButton* b : {btSaveAs, btLoad, btSave, btQuit, btExport, btImport}) buttons->addWidget(b);
    // Save needs a file name, and there is none until Save As or Load supplies it; FormShow sets
    // this state again from FileName each time it runs.
    btSave->setEnabled(false);
    // outer already belongs to central, so adding the row here makes central the parent of the six
    // buttons, which were created without one.
    outer->addLayout(buttons);
    setCentralWidget(central);

    // The design values: the ones the program assumes for a control a file lacks.
    TBrandingForm design;
    // This has to come after the pages are built, because MergeBrandingForm looks the controls up
    // by name and skips a value whose control does not exist. It also uses tbIcon and
    // btToolbarIcon directly.
    design.Controls = BrandingDesignValues();
    MergeBrandingForm(design);

    connect(btSaveAs, &QPushButton::clicked, this, [this] { SaveAsClick(); });
    connect(btSave, &QPushButton::clicked, this, [this] { SaveClick(); });
    connect(btLoad, &QPushButton::clicked, this, [this] { LoadClick(); });
    connect(btQuit, &QPushButton::clicked, this, [this] { close(); });
    connect(btExport, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(btImport, &QPushButton::clicked, this, [this] { ImportClick(); });
    connect(btLogo66, &QPushButton::clicked, this, [this] { ChoosePicture(QStringLiteral("im66x66Logo"), false); });
    connect(btLogo103, &QPushButton::clicked, this, [this] { ChoosePicture(QStringLiteral("im103x72"), true); });
    connect(btLogo82, &QPushButton::clicked, this, [this] { ChoosePicture(QStringLiteral("img82x80"), true); });
    connect(tbChooseIcon, &QPushButton::clicked, this, [this] { ChooseProgramIcon(); });
    connect(btChooseToolbarIcon, &QPushButton::clicked, this, [this] { ChooseToolbarIcon(); });
    connect(ElToolButton1, &QToolButton::clicked, this, [this] { SaveIconToFile(); });
}

// These lookups match both type and name at any depth below the form and give null when nothing
// fits.
QLineEdit* TForm1::Edit(const QString& Name) const { return findChild<QLineEdit*>(Name); }
QCheckBox* TForm1::Check(const QString& Name) const { return findChild<QCheckBox*>(Name); }
QPlainTextEdit* TForm1::Memo(const QString& Name) const { return findChild<QPlainTextEdit*>(Name); }
QLabel* TForm1::Image(const QString& Name) const { return findChild<QLabel*>(Name); }

// The form's object name goes into the file as the branding's name. The prefixes "ed", "cb" and
// "mem" decide which widgets are stored, so a new control needs the one for its type to be saved.
// Hidden controls are included.
TBrandingForm TForm1::ToBranding() const {
    TBrandingForm f;
    f.Name = objectName();
    f.FormIcon = FormIconData;
    for (const QLineEdit* e : findChildren<QLineEdit*>())
        if (e->objectName().startsWith(QLatin1String("ed"))) f.SetText(e->objectName(), e->text());
    for (const QCheckBox* c : findChildren<QCheckBox*>())
        if (c->objectName().startsWith(QLatin1String("cb"))) f.SetChecked(c->objectName(), c->isChecked());
    for (const QPlainTextEdit* m : findChildren<QPlainTextEdit*>())
        if (m->objectName().startsWith(QLatin1String("mem"))) f.SetLines(m->objectName(), memoLines(m));
    for (auto it = Pictures.cbegin(); it != Pictures.cend(); ++it)
        if (!it.value().isEmpty()) f.SetPicture(it.key(), it.value());
    if (!ToolbarIconData.isEmpty()) f.SetIcon(QStringLiteral("btToolbarIcon"), ToolbarIconData);
    return f;
}

// Each value is copied only when the control exists and the source really holds that kind of
// value. An empty text that is present clears the edit, while an absent one leaves it as it is.
// Empty picture or icon bytes count as absent, so merging can replace a picture but not remove it.
void TForm1::MergeBrandingForm(const TBrandingForm& Source) {
    for (auto it = Source.Controls.cbegin(); it != Source.Controls.cend(); ++it) {
        const TBrandingControl& c = it.value();
        if (QLineEdit* e = Edit(it.key()); e && c.Text) e->setText(*c.Text);
        if (QCheckBox* b = Check(it.key()); b && c.Checked) b->setChecked(*c.Checked);
        if (QPlainTextEdit* m = Memo(it.key()); m && c.Lines) m->setPlainText(c.Lines->join(u'\n'));
        if (Image(it.key()) && !c.Picture.isEmpty()) {
            Pictures[it.key()] = c.Picture;
            showPicture(it.key());
        }
        if (it.key() == QStringLiteral("btToolbarIcon") && !c.Icon.isEmpty()) {
            ToolbarIconData = c.Icon;
            btToolbarIcon->setIcon(QIcon(BrandingPixmap(c.Icon)));
        }
    }
    // The program icon belongs to the form as a whole and not to a control, so it is handled once,
    // after the loop.
    if (!Source.FormIcon.isEmpty()) {
        FormIconData = Source.FormIcon;
        const QIcon icon(BrandingPixmap(Source.FormIcon));
        tbIcon->setIcon(icon);
        setWindowIcon(icon);
    }
}

void TForm1::showPicture(const QString& ImageName) {
    QLabel* l = Image(ImageName);
    if (!l) return;
    l->setPixmap(BrandingPixmap(Pictures.value(ImageName)));
}

// Runs for each show of the window and not just the first. saveTo hides and shows the form, so a
// save also passes through FormShow and returns to the first page.
void TForm1::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    FormShow();
}

// Brings the form to its starting state: first page in front, Save enabled only with a file name.
// LoadClick calls it directly because the form stays visible during a load.
void TForm1::FormShow() {
    PageControl1->setCurrentIndex(0);
    PageControl1->hide();
    // Dropping the old timer first means that only the latest call shows the pages again: calls at
    // 0 ms and 60 ms bring them back at about 160 ms. On the first run T is null and the deletion
    // does nothing.
    delete T;
    T = new QTimer(this);
    T->setSingleShot(true);
    connect(T, &QTimer::timeout, this, [this] { PageControl1->show(); });
    T->start(100);
    btSave->setEnabled(!FileName.isEmpty());
    // A memo that holds nothing but its own object name counts as empty.
    if (QPlainTextEdit* m = Memo(QStringLiteral("memMoreEmailText")); m && m->toPlainText() == m->objectName()) m->clear();
    for (const char* name : {"edC", "lbedC"})
        if (QWidget* w = findChild<QWidget*>(QString::fromLatin1(name))) w->hide();
}

void TForm1::SaveAsClick() {
    const QString name = ChooseFile(true, kBrandingFilter, QStringLiteral("brd"), FileName);
    if (name.isEmpty()) return;
    FileName = name;
    btSave->setEnabled(true);
    SaveClick();
}

void TForm1::SaveClick() {
    if (FileName.isEmpty()) return;
    // T has to become null along with the deletion: the show() at the end of saveTo leads to
    // FormShow, which deletes T once more and would otherwise free the same timer twice.
    delete T;
    T = nullptr;
    saveTo(FileName);
}

void TForm1::saveTo(const QString& Name) {
    hide();
    const QByteArray stream = WriteBrandingStream(ToBranding());
    const QStringList params = BrandingCommandLine();
    QByteArray content = stream;
    try {
        // The comparison is case-sensitive, and content stays the plain stream unless it matches.
        // An exception from the encryption skips the write, so the file on disk is not touched
        // here.
        if (params.size() == 2 && params.first() == QStringLiteral("ENCRYPT"))
            content = EncryptBrandingStream(stream, params.at(1));
        if (SafeWriteFile(Name, content) != 0) ESCWarning(QStringLiteral("Cannot create file \"") + Name + u'"', false);
    } catch (const Exception& e) {
        ESCWarning(e.Message(), false);
    }
    // Outside the try block, so the form comes back after a failure as well.
    show();
}

void TForm1::LoadClick() {
    const QString name = ChooseFile(false, kBrandingFilter, QStringLiteral("brd"), QString());
    if (name.isEmpty()) return;
    FileName = name;
    // The loaded form takes its stored name; this one gives its own up meanwhile.
    setObjectName(QStringLiteral("Otherform") + QString::number(++FLoadedForms));
    std::unique_ptr<TBrandingForm> loaded;
    try {
        loaded = LoadBrandingFile(name, false, QString());
    } catch (const Exception& e) {
        ESCWarning(e.Message(), false);
    }
    // Covers a loader that threw as well as one that returned nothing. No value was merged, so the
    // form only has to give up its temporary "Otherform" name.
    if (!loaded) {
        setObjectName(QStringLiteral("Form1"));
        return;
    }
    MergeBrandingForm(*loaded);
    // ToBranding writes the object name, so the next save keeps the name the loaded branding had.
    setObjectName(loaded->Name);
    btSave->setEnabled(true);
    FormShow();
}

void TForm1::ExportClick() {
    QString proposed;
    // completeBaseName drops only the last suffix: "/work/shop.v2.brd" proposes
    // "/work/shop.v2.txt", next to the branding file. With no current file the dialog opens
    // without a proposal.
    if (!FileName.isEmpty()) proposed = QFileInfo(FileName).path() + u'/' + QFileInfo(FileName).completeBaseName() + QStringLiteral(".txt");
    const QString name = ChooseFile(true, kTextFilter, QStringLiteral("txt"), proposed);
    if (name.isEmpty()) return;
    setObjectName(QStringLiteral("CustomizeForm"));
    ExportFormTexts(this, true, name);
}

void TForm1::ImportClick() {
    const QString name = ChooseFile(false, kTextFilter, QStringLiteral("txt"), QString());
    if (name.isEmpty()) return;
    setObjectName(QStringLiteral("CustomizeForm"));
    LoadLocalizationFile(name, nullptr, false);
}

// Whatever format the file has, the logo is stored as PNG. It is not resized: a 200x200 picture is
// stored at 200x200 and merely drawn into the 66x66 frame.
void TForm1::ChoosePicture(const QString& ImageName, bool ClearFirst) {
    if (ClearFirst) {
        Pictures.remove(ImageName);
        showPicture(ImageName);
    }
    const QString name = ChooseFile(false, kPictureFilter, QString(), QString());
    if (name.isEmpty()) return;
    const QImage picture(name);
    // A file Qt cannot decode ends here with a message; the logo stays as it was, or empty if it
    // was cleared first.
    if (picture.isNull()) {
        ESCWarning(QStringLiteral("Cannot read the picture \"") + name + u'"', false);
        return;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    Pictures[ImageName] = png;
    showPicture(ImageName);
}

void TForm1::ChooseProgramIcon() {
    const QString name = ChooseFile(false, kIconFilter, QStringLiteral("ico"), QString());
    if (name.isEmpty()) return;
    // The file's bytes are kept unconverted, so an icon with several sizes keeps all of them; a
    // logo, by contrast, is turned into a single PNG.
    FormIconData = readFile(name);
    const QIcon icon(name);
    tbIcon->setIcon(icon);
    setWindowIcon(icon);
}

void TForm1::ChooseToolbarIcon() {
    const QString name = ChooseFile(false, kIconFilter, QStringLiteral("ico"), QString());
    if (name.isEmpty()) return;
    ToolbarIconData = readFile(name);
    btToolbarIcon->setIcon(QIcon(name));
}

// Makes an .ico file out of the 66x66 logo, not out of the program icon shown beside the button.
// With no logo set it returns before asking for a file.
void TForm1::SaveIconToFile() {
    const QByteArray png = Pictures.value(QStringLiteral("im66x66Logo"));
    if (png.isEmpty()) return;
    const QString name = ChooseFile(true, kIconFileFilter, QStringLiteral("ico"), QString());
    if (name.isEmpty()) return;
    QByteArray ico;
    QBuffer buffer(&ico);
    buffer.open(QIODevice::WriteOnly);
    QImage::fromData(png).save(&buffer, "ICO");
    // ico stays empty when the picture could not be decoded or encoded. That test comes first, so
    // in this case the target file is not written.
    if (ico.isEmpty() || SafeWriteFile(name, ico) != 0)
        ESCWarning(QStringLiteral("Cannot create file \"") + name + u'"', false);
}

int CustomizerMain(int argc, char** argv) {
    QApplication app(argc, argv);
    MarkGuiThread();
    // The host is a local whose address is registered, so it has to outlive the form and be taken
    // out again before this function returns.
    TWindowedQuestionHost host;
    SetQuestionHost(&host);
    InstallWidgetLocalizationHost();
    int status = 0;
    {
        // The inner block destroys the form while both hosts are still installed.
        TForm1 form;
        form.show();
        status = app.exec();
    }
    SetLocalizationHost(nullptr);
    SetQuestionHost(nullptr);
    return status;
}
