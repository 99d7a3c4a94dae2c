// The branding customiser: its pages, saving plain and encrypted files the program reads, loading
// files of older customisers and refusing encrypted files without the phrase.
#include "app/branding.h"
#include "app/window/branding_customizer.h"
#include "foundation/basics.h"
#include "foundation/question_host.h"
#include "foundation/localization_host.h"
#include "ui/ui_test_support.h"
#include "ui/widget_localization_host.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Drives the branding form in the test process without showing any dialog. TBoxes takes the place
// of the question host and records each message, while answerFiles replaces the form's file
// chooser with a fixed name. The fixture sets the branding command line and the GUI thread flag
// before each test and resets them after it, because both are shared by the process. What the form
// writes into the temporary folder is then checked through its raw bytes, through the branding
// readers, or by importing it into a second form.
class TBoxes : public TWindowlessQuestionHost {
public:
    TBoxes() { SetQuestionHost(this); }
    // Unregisters the host so that no later question reaches a destroyed object. The tests declare
    // their TBoxes before the forms, so it outlives them.
    ~TBoxes() override { SetQuestionHost(nullptr); }
    int MessageBox(const QString& Text, const QString&, uint32_t, int DefaultAnswer) override {
        Texts << Text;
        // Answering with the default lets the caller go on at once, as if a person had just
        // pressed Enter.
        return DefaultAnswer;
    }
    QStringList Texts;
};

class Customizer : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        // Kept before the next line overwrites it, so that TearDown can restore what other tests
        // in this process saw.
        FGui = IsGuiThread;
        IsGuiThread = true;
        // An empty list is a command line without arguments, so neither "ENCRYPT" nor a phrase
        // applies until a test sets them.
        SetBrandingCommandLine(QStringList{});
    }
    void TearDown() override {
        SetBrandingCommandLine(std::nullopt);
        IsGuiThread = FGui;
    }
    // The form answers its file dialogs with Name.
    static void answerFiles(TForm1& Form, const QString& Name) {
        // Name is captured by value, so the answer stays valid after the caller's string is gone.
        // The arguments are ignored: the same name answers loading, saving, importing and
        // exporting.
        Form.ChooseFile = [Name](bool, const QString&, const QString&, const QString&) { return Name; };
    }
    static QByteArray read(const QString& Name) {
        QFile f(Name);
        // A file that cannot be opened reads as empty, which fails the checks that look for
        // content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;

private:
    bool FGui = false;
};

TEST_F(Customizer, ShowsItsPagesAndDesignValues) {
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Qarn Customizer"));
    QStringList pages;
    for (int i = 0; i < form.PageControl1->count(); ++i) pages << form.PageControl1->tabText(i);
    EXPECT_EQ(pages, (QStringList{"Main Info", "Graphics", "Features", "Menus", "Destinations", "Hide/Show", "Text Changes"}));
    EXPECT_EQ(form.Edit(QStringLiteral("edServerPrefix"))->text(), QStringLiteral("ftp://"));
    EXPECT_EQ(form.Edit(QStringLiteral("edDownloadXMLMinutes"))->text(), QStringLiteral("15"));
    EXPECT_TRUE(form.Check(QStringLiteral("cbWebDAV"))->isChecked());
    // "Save" needs a known file. It is disabled on a new form and becomes enabled once "Save As"
    // has stored one.
    EXPECT_FALSE(form.btSave->isEnabled());
    // Called by hand because nothing in this test shows the form.
    form.FormShow();
    EXPECT_TRUE(form.Memo(QStringLiteral("memMoreEmailText"))->toPlainText().isEmpty()) << "a memo holding its own name";
    // isVisibleTo tells whether the control would show if the form did; isVisible would be false
    // for every control of a form that is not on screen.
    EXPECT_FALSE(form.Edit(QStringLiteral("edC"))->isVisibleTo(&form));
}

TEST_F(Customizer, SavesPlainOrEncryptedFilesTheProgramReads) {
    TBoxes boxes;
    const QString plainName = dir.filePath(QStringLiteral("plain.brd"));
    TForm1 form;
    form.Edit(QStringLiteral("edProductName"))->setText(QStringLiteral("Acme Backup"));
    form.Check(QStringLiteral("cbS3"))->setChecked(false);
    // Two lines with spaces inside them: loading has to split at the line break only and give two
    // entries.
    form.Memo(QStringLiteral("memDestNames"))->setPlainText(QStringLiteral("Server A\nLocal or LAN Volume"));
    answerFiles(form, plainName);
    form.SaveAsClick();
    EXPECT_TRUE(form.btSave->isEnabled());
    EXPECT_TRUE(read(plainName).startsWith("TPF0"));
    auto loaded = LoadBrandingFile(plainName, false, BrandingPassPhrase);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Text(QStringLiteral("edProductName")), QStringLiteral("Acme Backup"));
    EXPECT_FALSE(loaded->Checked(QStringLiteral("cbS3")));
    EXPECT_EQ(loaded->Lines(QStringLiteral("memDestNames")), (QStringList{"Server A", "Local or LAN Volume"}));
    // The list holds everything since boxes was made, so saving and loading the plain file
    // together gave exactly one message.
    EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("This branding is running in test mode only. Do not distribute!")});

    // "ENCRYPT" and the program's phrase: the program loads the file silently.
    const QString encryptedName = dir.filePath(QStringLiteral("enc.brd"));
    // Set after the form was built: the arguments take effect at the next save.
    SetBrandingCommandLine(QStringList{QStringLiteral("ENCRYPT"), BrandingPassPhrase});
    // Naming the file directly lets "Save" write there without the chooser; otherwise it would
    // overwrite plain.brd.
    form.FileName = encryptedName;
    form.SaveClick();
    // Shows only that the plain marker is absent; the load below proves that the content was
    // written and can be decrypted.
    EXPECT_FALSE(read(encryptedName).startsWith("TPF0"));
    // Drops the test mode message of the plain file, so that the later checks see only what the
    // encrypted one causes.
    boxes.Texts.clear();
    loaded = LoadBrandingFile(encryptedName, false, BrandingPassPhrase);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Text(QStringLiteral("edProductName")), QStringLiteral("Acme Backup"));
    EXPECT_TRUE(boxes.Texts.isEmpty());

    // Without "ENCRYPT" the customiser refuses the encrypted file and keeps its name.
    SetBrandingCommandLine(QStringList{});
    TForm1 other;
    answerFiles(other, encryptedName);
    other.LoadClick();
    EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("Not a valid branding file, or encryption phrase not set.")});
    EXPECT_EQ(other.objectName(), QStringLiteral("Form1"));
    // Still the design value and not the file's "Acme Backup": the refused load left the field
    // alone.
    EXPECT_EQ(other.Edit(QStringLiteral("edProductName"))->text(), QStringLiteral("Quorvanta"));
}

TEST_F(Customizer, LoadingAnOlderFileKeepsItsValuesAndAddsTheNewControls) {
    TBoxes boxes;
    const QString name = dir.filePath(QStringLiteral("old.brd"));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A plain file is the marker followed by JSON. This one lacks edVersion and holds cbRetired, a
    // control the form does not have.
    f.write("TPF0{\"class\":\"TForm1\",\"name\":\"Form1\",\"controls\":{\"edProductName\":{\"text\":\"Old Product\"},"
            "\"edPhone\":{\"text\":\"555\"},\"cbRetired\":{\"checked\":true}}}");
    // Closing flushes the buffered bytes to disk before the form reads the file.
    f.close();
    TForm1 form;
    // Differs from the design value, so a kept value can be told from a reset one.
    form.Edit(QStringLiteral("edVersion"))->setText(QStringLiteral("current"));
    answerFiles(form, name);
    form.LoadClick();
    EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'|').toStdString();
    EXPECT_EQ(form.Edit(QStringLiteral("edProductName"))->text(), QStringLiteral("Old Product"));
    EXPECT_EQ(form.Edit(QStringLiteral("edVersion"))->text(), QStringLiteral("current")) << "not stored: kept";
    // Loading made old.brd the form's file, so "Save" writes back to it without asking.
    form.SaveClick();
    const auto saved = ReadBrandingStream(read(name));
    // The four controls of newer customisers are stored, with the form's design values (the
    // version with the value the form held).
    const TBrandingForm design = TForm1().ToBranding();
    for (const char* added : {"edAdditionalTitleBarText", "edVersion", "cbDownloadXML", "edPhone2"}) {
        // Hides the outer name, the file's path, within the loop.
        const QString name = QString::fromLatin1(added);
        ASSERT_TRUE(saved->Has(name)) << added;
        // The form held "current" here instead of the design value; that is checked after the
        // loop.
        if (name != QStringLiteral("edVersion")) {
            EXPECT_EQ(saved->Controls.value(name), design.Controls.value(name)) << added;
        }
    }
    EXPECT_EQ(saved->Text(QStringLiteral("edVersion")), QStringLiteral("current"));
    EXPECT_EQ(saved->Text(QStringLiteral("edNewsletter")), QStringLiteral("Newsletter:")) << "a design text";
    // Saving writes the form's own controls, so an entry without a control is dropped.
    EXPECT_FALSE(saved->Has(QStringLiteral("cbRetired")));
    EXPECT_EQ(saved->Text(QStringLiteral("edPhone")), QStringLiteral("555"));
}

TEST_F(Customizer, ExportedValuesImportIntoAnotherForm) {
    InstallWidgetLocalizationHost();
    const QString texts = dir.filePath(QStringLiteral("values.txt"));
    {
        TForm1 form;
        form.Edit(QStringLiteral("edProductName"))->setText(QStringLiteral("Acme Backup"));
        form.Check(QStringLiteral("cbNeedSubdomain"))->setChecked(true);
        answerFiles(form, texts);
        form.ExportClick();
    }
    // The key joins a form prefix, the control and its property. The prefix is CustomizeForm, not
    // the object name Form1.
    ASSERT_TRUE(read(texts).contains("CustomizeForm.edProductName.Text")) << read(texts).constData();
    // The exporting form is already destroyed, so the values can only come from the file.
    TForm1 other;
    answerFiles(other, texts);
    // A language file makes its folder the current one; the test's folder goes away afterwards.
    const QString cwd = QDir::currentPath();
    other.ImportClick();
    QDir::setCurrent(cwd);
    EXPECT_EQ(other.Edit(QStringLiteral("edProductName"))->text(), QStringLiteral("Acme Backup"));
    EXPECT_TRUE(other.Check(QStringLiteral("cbNeedSubdomain"))->isChecked());
    SetLocalizationHost(nullptr);
}

}  // namespace
