/*
 * Checks how external copying tools are configured, stored and selected. A tool goes in through
 * TFExternalCopyingConfig, ends up as one separated text under its name in the settings, and is
 * offered by TFExternalCopying once UpdateTools() has read the store. The selection dialog
 * exchanges the chosen tool, the variables and the number of parallel calls with host_. Where a
 * dialog blocks, its handler is queued with WhenModal() beforehand, and answers to message boxes
 * are set in questions_ before the click that asks.
 */
#include "dialogs/external_copying_dialogs.h"
#include "dialogs/profile_settings_sizes.h"

#include "filesystem/display_texts.h"
#include "foundation/settings_store.h"
#include "subdialog_test_support.h"
#include "ui/text_dialog.h"

#include <QFile>
#include "foundation/format_settings.h"

#include <QLocale>

namespace {

// The settings section in which a tool is a key named after it.
const QString kTools = QStringLiteral("ExternalCopyingTools");

// The program's number formats of a locale for the life of the object.
class TScopedFormats {
public:
    explicit TScopedFormats(const char* Locale) {
        // Cuts the encoding off the name, so "de_DE.UTF-8" becomes "de_DE" for QLocale.
        FormatSettings() = FormatSettingsOfLocale(QLocale(QString::fromLatin1(Locale).section(u'.', 0, 0)));
    }
    ~TScopedFormats() { FormatSettings() = saved_; }

private:
    // This initializer runs before the constructor body, so it copies the formats as they were
    // before the replacement.
    TFormatSettings saved_ = FormatSettings();
};

class ExternalTools : public SubDialogTest {
protected:
    // Saves a tool through the configuration dialog.
    void saveTool(const QString& Name, const QString& MinSize) {
        TFExternalCopyingConfig c;
        // The blanks around the name must be gone after OK; the check at the end compares with the
        // bare name.
        c.edToolName->setText(QStringLiteral(" ") + Name + QStringLiteral(" "));
        c.edCmdLineL2R->setText(QStringLiteral("cp $fromfilepath $tofilepath"));
        c.memPrompts->setPlainText(QStringLiteral("Password:\nContinue?"));
        c.memReplies->setPlainText(QStringLiteral("secret\ny"));
        c.edMinFileSize->setText(MinSize);
        c.edVar3Desc->setText(QStringLiteral("Share"));
        c.cbFallback->setChecked(true);
        c.rgVerifyCopiedFiles->SetItemIndex(2);
        c.btOK->click();
        EXPECT_EQ(c.result(), mrOk);
        EXPECT_EQ(c.edToolName->text(), Name);
    }
    QString stored(const QString& Name) { return ReadSetting(Name, kTools); }
};

// A size is written with the largest unit that divides it exactly, in steps of 1024. 2097152 is 2
// times 1048576 and gives "2M", while 5242881 is one byte more than 5M and stays a plain number.
// 1536M would be one and a half G, so it keeps the M.
TEST_F(ExternalTools, ToolSizeTextReadsBackToTheSameValue) {
    struct {
        int64_t size;
        const char* text;
    } cases[] = {{0, "0"},
                 {1000, "1000"},
                 {1024, "1K"},
                 {2097152, "2M"},
                 {5242881, "5242881"},
                 {53687091200, "50G"},
                 {int64_t(3) << 40, "3T"},
                 {int64_t(1536) << 20, "1536M"}};
    // The German locale uses other decimal and thousands separators, which must affect neither the
    // text nor reading it back.
    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8"}) {
        TScopedFormats formats(locale);
        for (const auto& c : cases) {
            EXPECT_EQ(SizeToEditText(c.size), QString::fromLatin1(c.text));
            EXPECT_EQ(StrToSizeWithUnit(SizeToEditText(c.size), -1), c.size) << locale << " " << c.text;
        }
    }
}

TEST_F(ExternalTools, SavingWritesTwentyThreeFieldsAndTheSizeSurvivesReopening) {
    saveTool(QStringLiteral("mytool"), QStringLiteral("2M"));
    const QString value = stored(QStringLiteral("mytool"));
    const QStringList fields = value.split(QChar(0x00DF));
    // The value ends with a separator, so splitting 23 fields gives 24 parts, the last one empty.
    ASSERT_EQ(fields.size(), 24);
    EXPECT_TRUE(fields.last().isEmpty());
    EXPECT_EQ(fields[0], QStringLiteral("cp $fromfilepath $tofilepath"));
    // The lines of the prompts are joined by commas into one field.
    EXPECT_EQ(fields[2], QStringLiteral("Password:,Continue?"));
    EXPECT_EQ(fields[4], QStringLiteral("2097152"));
    EXPECT_EQ(fields[5], QStringLiteral("1"));
    EXPECT_EQ(fields[7], QStringLiteral("Y"));
    // The descriptions of the six variables. The third was typed by saveTool(), the others are
    // what a new configuration starts with, and the sixth is empty.
    EXPECT_EQ(fields.mid(8, 6), (QStringList{"User Name", "Server", "Share", "User Name", "Server", ""}));
    EXPECT_EQ(fields.mid(19, 4), (QStringList{"6000", "10", "5", "2"}));

    // The separator is the byte DF in the file.
    ZQUseIniWrite.load()->UpdateFile();
    QFile ini(settings_.filePath(QStringLiteral("settings.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray bytes = ini.readAll();
    // UTF-8 would store this character as two bytes, so finding the single byte pins the file's
    // encoding.
    EXPECT_TRUE(bytes.contains("mytool=cp $fromfilepath $tofilepath\xDF"));

    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8"}) {
        TScopedFormats formats(locale);
        TFExternalCopyingConfig c;
        c.LoadTool(QStringLiteral("mytool"));
        EXPECT_EQ(c.edMinFileSize->text(), QStringLiteral("2M")) << locale;
        EXPECT_EQ(c.memReplies->toPlainText(), QStringLiteral("secret\ny"));
        EXPECT_EQ(c.rgVerifyCopiedFiles->ItemIndex(), 2);
        EXPECT_TRUE(c.cbFallback->isChecked());
        // Saving a loaded tool unchanged must reproduce the whole value, whichever locale is
        // active.
        c.btOK->click();
        EXPECT_EQ(stored(QStringLiteral("mytool")), value) << locale;
    }
}

// Numbers that cannot be read fall back field by field: the minimum size to 0, the files per call
// to 1 and the seconds per file to 10.
TEST_F(ExternalTools, UnparsableNumbersAndEmptyNames) {
    TFExternalCopyingConfig c;
    c.edToolName->setText(QStringLiteral("odd"));
    c.edFilesPerInvoke->setText(QStringLiteral("many"));
    c.edSecondsPerFile->setText(QString());
    c.edMinFileSize->setText(QStringLiteral("big"));
    c.btOK->click();
    const QStringList fields = stored(QStringLiteral("odd")).split(QChar(0x00DF));
    ASSERT_EQ(fields.size(), 24);
    EXPECT_EQ(fields[4], QStringLiteral("0"));
    EXPECT_EQ(fields[5], QStringLiteral("1"));
    EXPECT_EQ(fields[20], QStringLiteral("10"));

    TFExternalCopyingConfig empty;
    empty.edToolName->setText(QStringLiteral("   "));
    empty.btOK->click();
    EXPECT_EQ(empty.result(), mrOk);
    TFExternalCopying s;
    s.UpdateTools();
    // A name of blanks closes the dialog with OK but stores nothing, so the list holds the
    // internal entry and "odd".
    EXPECT_EQ(s.cbTool->count(), 2);
}

// Names are matched with regard to case: "alpha" does not find "Alpha" and falls back to entry 0,
// internal copying. That entry can be neither edited nor deleted.
TEST_F(ExternalTools, SelectionUsesTheStoredToolByExactName) {
    saveTool(QStringLiteral("Alpha"), QStringLiteral("1M"));
    saveTool(QStringLiteral("beta"), QStringLiteral("1M"));
    struct {
        QByteArray storage;
        int index;
    } cases[] = {{"beta", 2}, {"Alpha", 1}, {"alpha", 0}, {"", 0}};
    for (const auto& c : cases) {
        host_.Tool = c.storage;
        TFExternalCopying s;
        s.UpdateTools();
        EXPECT_EQ(s.cbTool->itemText(0), QStringLiteral("Internal Copying (default)"));
        EXPECT_EQ(s.cbTool->currentIndex(), c.index) << c.storage.constData();
        EXPECT_EQ(s.btEdit->isEnabled(), c.index > 0);
        EXPECT_EQ(s.btDelete->isEnabled(), c.index > 0);
        // The third variable is described by the tools, so only its edit shows.
        EXPECT_EQ(!s.edVar3->isHidden(), c.index > 0);
        EXPECT_TRUE(s.edVar6->isHidden());
        if (c.index > 0) {
            EXPECT_EQ(s.lbVar3->text(), QStringLiteral("Share"));
        }
    }
}

TEST_F(ExternalTools, OkStoresVariablesAndClampsParallelInvocations) {
    struct {
        QString typed;
        int stored;
    } cases[] = {{QStringLiteral("0"), 1}, {QStringLiteral("25"), 10}, {QStringLiteral("4"), 4}, {QStringLiteral("x"), 1}};
    for (const auto& c : cases) {
        // OK writes the number back to the host, so it is set again for each row. The 30 lies
        // above the upper limit and must already appear as 10 when the dialog opens.
        host_.MaxParallel = 30;
        // Vars counts from 0, so index 1 belongs to edVar2.
        host_.Vars[1] = QStringLiteral("server.example");
        TFExternalCopying s;
        WhenModal([&](QWidget*) {
            EXPECT_EQ(s.edMaxParallel->text(), QStringLiteral("10"));
            EXPECT_EQ(s.edVar2->text(), QStringLiteral("server.example"));
            s.edVar1->setText(QStringLiteral("me"));
            // The limits are 1 and 10: 25 is stored as 10, while 0 and the unreadable "x" are
            // stored as 1.
            s.edMaxParallel->setText(c.typed);
            s.btOK->click();
        });
        EXPECT_EQ(s.exec(), mrOk);
        EXPECT_EQ(host_.MaxParallel, c.stored) << c.typed.toStdString();
        EXPECT_EQ(host_.Vars[0], QStringLiteral("me"));
    }
    // Choosing internal copying leaves no tool behind a checked box.
    saveTool(QStringLiteral("mytool"), QStringLiteral("1M"));
    host_.Tool = "mytool";
    TFExternalCopying s;
    WhenModal([&](QWidget*) {
        s.cbTool->setCurrentIndex(0);
        // Called directly, so the test does not depend on which signal of the combo box leads to
        // the handler.
        s.cbToolChange();
        s.btOK->click();
    });
    EXPECT_EQ(s.exec(), mrOk);
    EXPECT_EQ(s.cbTool->currentIndex(), 0);
}

TEST_F(ExternalTools, AddEditAndDelete) {
    TFExternalCopying s;
    s.UpdateTools();
    WhenModal([](QWidget* w) {
        auto* c = dynamic_cast<TFExternalCopyingConfig*>(w);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->edMinFileSize->text(), QStringLiteral("1M"));
        c->edToolName->setText(QStringLiteral("newtool"));
        // A value too long for one key goes on in continuation keys.
        c->edCmdLineL2R->setText(QString(12000, u'a'));
        c->btOK->click();
    });
    s.btAdd->click();
    EXPECT_EQ(s.cbTool->currentText(), QStringLiteral("newtool"));
    // Its continuation keys are no tools of their own.
    EXPECT_EQ(s.cbTool->count(), 2);
    // Adding a tool selects it and passes it to the host at once, without OK in the selection
    // dialog.
    EXPECT_EQ(host_.Tool, QByteArray("newtool"));
    // The overflow of the 12000 characters lies under the tool's name with an underscore added.
    EXPECT_FALSE(ReadSetting(QStringLiteral("newtool_"), kTools, false).isEmpty());

    WhenModal([](QWidget* w) {
        auto* c = dynamic_cast<TFExternalCopyingConfig*>(w);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->edToolName->text(), QStringLiteral("newtool"));
        // The full length shows that loading joins the continuation to the first part again.
        EXPECT_EQ(c->edCmdLineL2R->text().size(), 12000);
        c->btCancel->click();
    });
    s.btEdit->click();

    // Answering no must leave the tool stored; after yes both its key and the continuation key
    // have to be gone.
    questions_.BoxAnswers = {IDNO};
    s.btDelete->click();
    EXPECT_FALSE(stored(QStringLiteral("newtool")).isEmpty());
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Delete the global configuration for newtool?")});
    questions_.BoxAnswers = {IDYES};
    s.btDelete->click();
    EXPECT_TRUE(stored(QStringLiteral("newtool")).isEmpty());
    EXPECT_TRUE(ReadSetting(QStringLiteral("newtool_"), kTools, false).isEmpty());
    EXPECT_EQ(s.cbTool->count(), 1);
}

TEST_F(ExternalTools, TheRegistryStoreCannotHoldTools) {
    DropTestSettings();
    // Switches from the ini file to the registry store, kept in a folder of this test.
    SetRegistryRootFolder(settings_.filePath(QStringLiteral("registry")));
    TFExternalCopying s;
    try {
        s.UpdateTools();
        ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), QStringLiteral("External Tools can only be configured when the profile storage location "
                                              "is a file, not the registry."));
    }
    // Called directly, UpdateTools() throws; show() turns the same error into one report.
    s.show();
    EXPECT_EQ(questions_.Reports.size(), 1);
    // The dialog closes itself through the event loop, so pending events must run before its
    // visibility is checked.
    QApplication::processEvents();
    EXPECT_FALSE(s.isVisible());
}

}  // namespace
