// The main window's import, export and multi-edit commands, offscreen.
#include "main_window_test_support.h"

#include "app/window/import_export.h"
#include "dialogs/export_dialogs.h"
#include "profile/profile_export.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <QTreeView>

namespace {

// Hands Act the modal dialog of type T once that dialog is up. Has to be called before the command
// that opens the dialog, because the command does not return while the dialog runs; the zero timer
// then fires inside the dialog's own event loop. Act is copied into the timer's lambda, but what
// it captures by reference must live until the dialog closes, and Act itself has to close the
// dialog or the command stays in it.
template <class T>
void WhenImportExportModal(std::function<void(T&)> Act) {
    QTimer::singleShot(0, [Act] {
        // A null active widget and a modal widget of another type both give null here, so in
        // either case the timer is set again and the look repeated on the next turn of the event
        // loop.
        auto* d = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!d) {
            WhenImportExportModal<T>(Act);
            return;
        }
        Act(*d);
    });
}

const QString kImportNeedsIni = QStringLiteral("This feature is only available when the profiles are stored in an INI file.");

class ImportExportCommands : public MainWindowFixture {
protected:
    TImportExportCommands& commands() { return *window().ImportExport; }

    // A file that cannot be opened reads as empty, so a missing export shows up in the counts the
    // caller checks.
    QByteArray read(const QString& Path) {
        QFile f(Path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Adds to the current selection, since the Select flag clears nothing; Rows widens each index
    // to its whole row. Each name needs a row already, as the result of rowOf is dereferenced at
    // once, so profiles are stored and rebuild() is called first.
    void select(const QStringList& Names) {
        for (const QString& n : Names)
            window().clbMultiple->selectionModel()->select(rowOf(n)->index(),
                                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Every field's value text of the stored profile, by field name.
    std::map<QString, QString> fields(const QString& Name) {
        // Reads into a new object, so the values come from the store and not from a profile the
        // window holds.
        TRecordingProfile p(nullptr, Name);
        EXPECT_TRUE(p.ReadFromRegistry(false, false)) << Name.toStdString();
        // A named object, so that it lives until the loop below is over; an unnamed one would be
        // gone at the end of its own statement.
        TFieldTableScope table(p);
        // A map, so that two states of a profile can be compared as a whole with ==, or looked up
        // field by field.
        std::map<QString, QString> out;
        for (int i = 0; i < p.FieldCount(); ++i) out[p.FieldName(i)] = p.GetFieldValueText(i, false);
        return out;
    }
    // Stored means that a new profile object of that name can be read; the rows of the window play
    // no part.
    bool isStored(const QString& Name) {
        TRecordingProfile p(nullptr, Name);
        return p.ReadFromRegistry(false, false);
    }
};

TEST_F(ImportExportCommands, RegistryMode_ImportAndExportRefuse) {
    store({QStringLiteral("A")});
    rebuild();
    // Set after the profile is stored and the rows are built, so that the three commands are the
    // part that meets the registry mark.
    SetSettingsIniPath(SettingsRegistryMark);
    // Offers a file name, so that an import which got past the mode check would have something to
    // work on and could not pass for a refusal.
    commands().OpenFileNames = [] { return QStringList{QStringLiteral("/nonexistent.ini")}; };
    commands().acImportExecute();
    commands().acExportCheckedExecute();
    commands().acExportSelectedExecute();
    // The path is set through a free function and not on the window, so it is put back to the
    // fixture's INI file before the test ends.
    SetSettingsIniPath(ini_->FileName());
    EXPECT_EQ(host_.Boxes, (QStringList{kImportNeedsIni, kImportNeedsIni, kImportNeedsIni}));
}

TEST_F(ImportExportCommands, ExportChecked_AsXmlThroughTheOptionsDialog) {
    for (const char* n : {"A", "B", "C", "D"}) store({QString::fromLatin1(n)});
    rebuild();
    // B stays unchecked and serves as the counter-check: the export must hold three profiles and
    // not that one.
    for (const char* n : {"A", "C", "D"}) rowOf(QString::fromLatin1(n))->setCheckState(Qt::Checked);
    const QString out = dir_.filePath(QStringLiteral("checked.xml"));
    QString askedExtension;
    // Takes the place of the file dialog. It notes the extension it is asked for, which has to
    // follow the format clicked in the options dialog, and answers with a path in the test's
    // folder.
    commands().SaveFileName = [&](const QString& Ext) {
        askedExtension = Ext;
        return out;
    };
    // What a person sees and does: the dialog opens on the native format with all five options
    // grayed; a click on "XML" leaves only "Include Categories" grayed; OK.
    bool seenIni = false, seenXml = false;
    WhenImportExportModal<TFExport>([&](TFExport& d) {
        const QList<QCheckBox*> boxes{d.cbSkipDefaultItems, d.cbWithDescriptions, d.cbWithTypes, d.cbWithDefaults,
                                      d.cbWithCategories};
        seenIni = d.windowTitle() == QStringLiteral("Export Profiles") && d.rbFormatIni->isChecked() &&
                  std::none_of(boxes.begin(), boxes.end(), [](QCheckBox* b) { return b->isEnabled(); });
        // On the button's mark: a radio button takes clicks on its mark and caption only.
        QTest::mouseClick(d.rbFormatXML, Qt::LeftButton, {}, QPoint(6, d.rbFormatXML->height() / 2));
        // The range stops one short of the end to leave out the last entry of boxes,
        // cbWithCategories, which must stay grayed for XML. The order of the list above matters
        // for this.
        seenXml = d.rbFormatXML->isChecked() && !d.cbWithCategories->isEnabled() &&
                  std::all_of(boxes.begin(), boxes.end() - 1, [](QCheckBox* b) { return b->isEnabled(); });
        QTest::mouseClick(d.btOK, Qt::LeftButton);
    });
    commands().acExportCheckedExecute();
    // Both flags start as false and are set inside the dialog, so a dialog that never opened fails
    // here too.
    EXPECT_TRUE(seenIni);
    EXPECT_TRUE(seenXml);
    EXPECT_EQ(askedExtension, QStringLiteral(".xml"));
    const QByteArray text = read(out);
    EXPECT_EQ(text.count("<Profile Name="), 3);
    EXPECT_FALSE(text.contains("<Profile Name=\"B\""));
    EXPECT_EQ(host_.Boxes, QStringList{QStringLiteral("3 profiles have been exported.")});
}

TEST_F(ImportExportCommands, ImportTwoFiles_AfterYes_ReportsTheSum_EmptyFileFindsNothing) {
    window();
    for (const char* n : {"A", "B", "C"}) store({QString::fromLatin1(n)});
    const QString one = dir_.filePath(QStringLiteral("one.ini")), two = dir_.filePath(QStringLiteral("two.ini"));
    // Puts one profile into the first file and two into the second. Each call returns the number
    // it wrote, 1, and the second export to the same file must keep what the first put there, or
    // the import below could not reach 3.
    ASSERT_EQ(DoExportProfiles(main(), nullptr, false, QStringLiteral("A"), one, false), 1);
    ASSERT_EQ(DoExportProfiles(main(), nullptr, false, QStringLiteral("B"), two, false), 1);
    ASSERT_EQ(DoExportProfiles(main(), nullptr, false, QStringLiteral("C"), two, false), 1);
    // The profiles are removed from the store after the export, so that finding them again later
    // can only be the work of the import.
    for (const char* n : {"A", "B", "C"}) RenameOrDeleteProfileKeys(QString::fromLatin1(n));
    rebuild();

    commands().OpenFileNames = [&] { return QStringList{one, two}; };
    host_.BoxAnswer = IDYES;
    commands().acImportExecute();
    // Two files bring one question for both together, answered by BoxAnswer, and then one report
    // with the sum: 1 from the first file and 2 from the second make 3.
    EXPECT_EQ(host_.Boxes, (QStringList{QStringLiteral("Import all profiles from 2 files?"),
                                        QStringLiteral("3 profiles have been imported.")}));
    for (const char* n : {"A", "B", "C"}) EXPECT_TRUE(isStored(QString::fromLatin1(n))) << n;

    // Boxes keeps growing over the test, so it is emptied before the second import is judged.
    host_.Boxes.clear();
    const QString empty = dir_.filePath(QStringLiteral("empty.csv"));
    // Opening for writing creates the file with no content; the temporary QFile closes it at the
    // end of the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    commands().OpenFileNames = [&] { return QStringList{empty}; };
    commands().acImportExecute();
    EXPECT_EQ(host_.Boxes, QStringList{QStringLiteral("No profiles found.")});
}

TEST_F(ImportExportCommands, ImportOneFile_ThroughTheCheckList) {
    window();
    store({QStringLiteral("A")});
    store({QStringLiteral("B")});
    const QString file = dir_.filePath(QStringLiteral("ab.ini"));
    ASSERT_EQ(DoExportProfiles(main(), nullptr, false, QStringLiteral("A"), file, false), 1);
    ASSERT_EQ(DoExportProfiles(main(), nullptr, false, QStringLiteral("B"), file, false), 1);
    RenameOrDeleteProfileKeys(QStringLiteral("A"));
    RenameOrDeleteProfileKeys(QStringLiteral("B"));
    rebuild();
    commands().OpenFileNames = [&] { return QStringList{file}; };
    // A single file leads to the check list instead of the yes/no question. The names are copied
    // out while the dialog exists and compared after the command has returned.
    QStringList listed;
    WhenImportExportModal<TFImportProfiles>([&](TFImportProfiles& d) {
        for (int i = 0; i < d.CLB->count(); ++i) listed << d.CLB->item(i)->text();
        // All first, then the second entry off: the other way round, the button would check B
        // again. What remains is A, hence the count of 1 in the message.
        d.btAll->click();
        d.CLB->item(1)->setCheckState(Qt::Unchecked);
        d.btOK->click();
    });
    commands().acImportExecute();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(host_.Boxes, QStringList{QStringLiteral("1 profiles have been imported.")});
    EXPECT_TRUE(isStored(QStringLiteral("A")));
    EXPECT_FALSE(isStored(QStringLiteral("B")));
    // The overview shows the imported profile.
    EXPECT_NE(rowOf(QStringLiteral("A")), nullptr);
}

// Also keeps the choices each selection dialog offered.
class TChoiceHost : public TRecordingHost {
public:
    QList<QStringList> Offered;
    QList<int> BoxAnswers;  // taken from the front for questions; BoxAnswer when none is left
    // The low four bits of Style hold the kind of buttons, and MB_OK is 0 there. A plain message
    // therefore uses up no prepared answer, which keeps BoxAnswers in step with the questions. The
    // text is added to Boxes here because this path does not reach the base class.
    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override {
        if ((Style & 0xF) != MB_OK && !BoxAnswers.isEmpty()) {
            Boxes << Text;
            return BoxAnswers.takeFirst();
        }
        return TRecordingHost::MessageBox(Text, Caption, Style, DefaultAnswer);
    }
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                    int Default) override {
        Offered << Choices;
        // Choices are counted from 1, and the first one offered in these dialogs is "No, Cancel",
        // so the preset answer must be the one that changes nothing.
        EXPECT_EQ(Default, 1);
        return TRecordingHost::ChoiceDialog(Msg, Choices, AllowCancel, Default);
    }
};

class MultiEdit : public ImportExportCommands {
protected:
    void SetUp() override {
        ImportExportCommands::SetUp();
        // Comes after the base SetUp, so that this host is the one the questions reach. Tests of
        // this class therefore look at choices_ for messages, not at host_.
        SetQuestionHost(&choices_);
    }
    TChoiceHost choices_;
};

TEST_F(MultiEdit, OnlyTheCheckedToolBoxChangesTheSelectedProfiles) {
    for (const char* n : {"A", "B", "C"}) store({QString::fromLatin1(n)});
    for (const char* n : {"A", "B", "C"}) {
        TRecordingProfile p(nullptr, QString::fromLatin1(n));
        ASSERT_TRUE(p.ReadFromRegistry(false, false));
        // The stored value starts as off in all three profiles, so that checking the box makes a
        // visible difference in A and B, while C, which is not selected, shows that it was left
        // alone.
        p.DetectMovedFiles = false;
        ASSERT_TRUE(p.SaveToRegistry());
    }
    rebuild();
    const auto beforeA = fields(QStringLiteral("A")), beforeB = fields(QStringLiteral("B"));
    ASSERT_EQ(beforeA.at(QStringLiteral("DetectMovedFiles")), QStringLiteral("No"));
    select({QStringLiteral("A"), QStringLiteral("B")});
    choices_.ChoiceAnswers = {2, 2};
    bool othersGrayed = false;
    WhenImportExportModal<TFMultiEditTool>([&](TFMultiEditTool& t) {
        // A partially checked box means "leave this field as it is". The tool opens with its boxes
        // in that state, and a box the person does not touch must not reach the profiles.
        othersGrayed = t.cbBinaryComparison->checkState() == Qt::PartiallyChecked &&
                       t.cbAttendedUseSafetyWarnings->checkState() == Qt::PartiallyChecked;
        t.cbDetectMoved->setCheckState(Qt::Checked);
        t.btOK->click();
    });
    commands().acMultiEditToolExecute();
    EXPECT_TRUE(othersGrayed);
    EXPECT_EQ(choices_.ChoiceMessages,
              (QStringList{QStringLiteral("MASS-EDIT 2 Profiles?"), QStringLiteral("Apply changes to 2 Profiles?")}));
    EXPECT_EQ(choices_.Offered,
              (QList<QStringList>{{QStringLiteral("No, Cancel"), QStringLiteral("Yes, MASS-EDIT 2 Profiles")},
                                  {QStringLiteral("No, Cancel"), QStringLiteral("Yes, Apply changes to 2 Profiles"),
                                   QStringLiteral("Confirm each profile individually")}}));
    for (const auto& [name, before] : {std::pair{QStringLiteral("A"), beforeA}, std::pair{QStringLiteral("B"), beforeB}}) {
        auto after = fields(name);
        EXPECT_EQ(after.at(QStringLiteral("DetectMovedFiles")), QStringLiteral("Yes")) << name.toStdString();
        for (const auto& [key, value] : before) {
            // The edited field has its own check above, and LastModified is no setting; the
            // remaining fields must read as they did before the edit.
            if (key == QLatin1String("DetectMovedFiles") || key == QLatin1String("LastModified")) continue;
            EXPECT_EQ(after[key], value) << name.toStdString() << " " << key.toStdString();
        }
    }
    EXPECT_EQ(fields(QStringLiteral("C")).at(QStringLiteral("DetectMovedFiles")), QStringLiteral("No"));
}

TEST_F(MultiEdit, ConfirmingEachProfile_NoSkipsIt_MatchingUserNamesOnly) {
    for (const char* n : {"A", "B", "C"}) store({QString::fromLatin1(n)});
    // ASSERT_TRUE in a lambda leaves the lambda only, not the test; that is why it returns
    // nothing.
    const auto remote = [](const QString& Name, const QString& Path) {
        TRecordingProfile p(nullptr, Name);
        ASSERT_TRUE(p.ReadFromRegistry(false, false));
        p.StoredLeftPath = Path;
        p.WarnDeleting = 25;
        ASSERT_TRUE(p.SaveToRegistry());
    };
    remote(QStringLiteral("A"), QStringLiteral("ftp://old:pw{.:CRED:.}a.example/x"));
    remote(QStringLiteral("B"), QStringLiteral("ftp://old:pw{.:CRED:.}b.example/x"));
    remote(QStringLiteral("C"), QStringLiteral("ftp://other:pw{.:CRED:.}c.example/x"));
    rebuild();
    select({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // 2 goes on past the first question; 3 takes "Confirm each profile individually", which leads
    // to one message box for each profile, answered in turn by BoxAnswers: A yes, B no, C yes.
    choices_.ChoiceAnswers = {2, 3};
    choices_.BoxAnswers = {IDYES, IDNO, IDYES};
    WhenImportExportModal<TFMultiEditTool>([&](TFMultiEditTool& t) {
        t.cbAttendedUseSafetyWarnings->setCheckState(Qt::Unchecked);
        t.cbChangeCredLeft->setChecked(true);
        // With this box checked, LeftUser also acts as a filter: the password is replaced where
        // the stored user is "old". That holds for A and B but not for C, whose user is "other".
        t.cbMatchUsername->setChecked(true);
        t.LeftUser = QStringLiteral("old");
        t.LeftPass = QStringLiteral("new");
        t.btOK->click();
    });
    commands().acMultiEditToolExecute();
    EXPECT_EQ(choices_.Boxes, (QStringList{QStringLiteral("Apply changes to profile A"),
                                           QStringLiteral("Apply changes to profile B"),
                                           QStringLiteral("Apply changes to profile C")}));
    // Returns a value, so it has to use EXPECT_TRUE; the ASSERT macros work only in functions that
    // return void.
    const auto load = [](const QString& Name) {
        auto p = std::make_unique<TRecordingProfile>(nullptr, Name);
        EXPECT_TRUE(p->ReadFromRegistry(false, false));
        return p;
    };
    auto a = load(QStringLiteral("A")), b = load(QStringLiteral("B")), c = load(QStringLiteral("C"));
    EXPECT_EQ(a->StoredLeftPath, QStringLiteral("ftp://old:new{.:CRED:.}a.example/x"));
    // Switching the warning off keeps its number and turns the sign: 25 becomes -25.
    EXPECT_EQ(a->WarnDeleting, -25);
    EXPECT_FALSE(a->WarnDeletingFolder);
    // The user name matches here, so it is the answer No alone that keeps both the password and
    // the warning as they were.
    EXPECT_EQ(b->StoredLeftPath, QStringLiteral("ftp://old:pw{.:CRED:.}b.example/x"));
    EXPECT_EQ(b->WarnDeleting, 25);
    // Another user's credentials stay; the warnings change.
    EXPECT_EQ(c->StoredLeftPath, QStringLiteral("ftp://other:pw{.:CRED:.}c.example/x"));
    EXPECT_EQ(c->WarnDeleting, -25);
}

TEST_F(MultiEdit, CancelledFirstQuestionChangesNothing) {
    store({QStringLiteral("A")});
    rebuild();
    select({QStringLiteral("A")});
    // Answer 1 is "No, Cancel". No handler for the tool dialog is set up, since the command has to
    // end at this question.
    choices_.ChoiceAnswers = {1};
    const auto before = fields(QStringLiteral("A"));
    commands().acMultiEditToolExecute();
    EXPECT_EQ(choices_.ChoiceMessages, QStringList{QStringLiteral("MASS-EDIT 1 Profiles?")});
    // Compares the whole map, LastModified included, so even saving the profile again with a new
    // time would show.
    EXPECT_EQ(fields(QStringLiteral("A")), before);
}

TEST_F(MultiEdit, NewCredentialsReachARemoteLeftSide) {
    store({QStringLiteral("R")});
    {
        TRecordingProfile p(nullptr, QStringLiteral("R"));
        ASSERT_TRUE(p.ReadFromRegistry(false, false));
        // The path starts without any credentials, so the edit has to insert a user and a
        // password, not replace them.
        p.StoredLeftPath = QStringLiteral("ftp://server.example/folder");
        ASSERT_TRUE(p.SaveToRegistry());
    }
    rebuild();
    select({QStringLiteral("R")});
    choices_.ChoiceAnswers = {2, 2};
    WhenImportExportModal<TFMultiEditTool>([&](TFMultiEditTool& t) {
        t.cbChangeCredLeft->setChecked(true);
        t.LeftUser = QStringLiteral("u");
        t.LeftPass = QStringLiteral("p");
        t.btOK->click();
    });
    commands().acMultiEditToolExecute();
    TRecordingProfile p(nullptr, QStringLiteral("R"));
    ASSERT_TRUE(p.ReadFromRegistry(false, false));
    // Only the two ends are checked; the text that joins the password to the server is left open.
    EXPECT_TRUE(p.StoredLeftPath.startsWith(QStringLiteral("ftp://u:p"))) << p.StoredLeftPath.toStdString();
    EXPECT_TRUE(p.StoredLeftPath.endsWith(QStringLiteral("server.example/folder"))) << p.StoredLeftPath.toStdString();
}

}  // namespace

namespace {

TEST_F(ImportExportCommands, ImportSwitch_WithTheWindow_StoresAndShowsTheProfilesAndKeepsTheWindow) {
    const QString file = dir_.filePath(QStringLiteral("cmd.ini"));
    {
        // The export file is made from a profile that is then forgotten.
        store({QStringLiteral("FromFile")});
        // The export runs on a TFSyncMain of its own, so that the first call of window() in this
        // test is the one below that carries the /IMPORT switch.
        TFSyncMain maker({}, [](const QString& Name) { return std::make_unique<TRecordingProfile>(nullptr, Name); },
                         nullptr);
        ASSERT_EQ(DoExportProfiles(maker, nullptr, false, QStringLiteral("FromFile"), file, false), 1);
        RenameOrDeleteProfileKeys(QStringLiteral("FromFile"));
    }
    window({QStringLiteral("/IMPORT=") + file});
    EXPECT_EQ(main().parImportFile, file);
    rebuild();
    // The switch has so far only been noted in parImportFile. This rules out that the profile was
    // there before the timer step, which is called directly below instead of being waited for.
    ASSERT_EQ(rowOf(QStringLiteral("FromFile")), nullptr);
    window().AutostartTimerTimer();
    EXPECT_TRUE(isStored(QStringLiteral("FromFile")));
    EXPECT_NE(rowOf(QStringLiteral("FromFile")), nullptr);
    EXPECT_TRUE(main().parImportFile.isEmpty());
    EXPECT_FALSE(window().CloseHasBeenCalled);
    EXPECT_TRUE(host_.Boxes.isEmpty());
}

}  // namespace
