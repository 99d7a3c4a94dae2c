// The export options, encryption, two-input, multi-edit and import dialogs, offscreen.
#include "dialogs/export_dialogs.h"

#include "dialogs_test_support.h"

#include "app/app_profile.h"
#include "dialogs/profile_form_transfer.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "ui/logon_dialog.h"

#include <QApplication>
#include <QTimer>

namespace {

// Waits for a dialog by re-arming a zero timer. A modal dialog blocks its caller, so the action
// can run only from the event loop the dialog itself spins. A turn that finds no active modal
// widget of class T queues the next one; a turn that finds it runs Act once and queues nothing
// more.
template <class T>
void whenExportDialogModalAgain(std::shared_ptr<bool> Stop, std::function<void(T&)> Act) {
    // Stop is captured by value, so the flag stays alive even when the caller drops the returned
    // pointer. Whatever Act captures by reference must still exist when the timer fires.
    QTimer::singleShot(0, [Stop, Act] {
        if (*Stop) return;
        auto* d = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!d) {
            whenExportDialogModalAgain<T>(Stop, Act);
            return;
        }
        Act(*d);
    });
}

// Runs Act on the first modal dialog of class T once its modal show has begun; setting the
// answer's flag stops waiting for one.
template <class T>
std::shared_ptr<bool> WhenExportDialogModal(std::function<void(T&)> Act) {
    auto stop = std::make_shared<bool>(false);
    whenExportDialogModalAgain<T>(stop, Act);
    return stop;
}

// A profile whose Run() reports success without doing any work, used here for its settings alone.
class TExProfile : public tProfile {
public:
    TExProfile() : tProfile(nullptr, QStringLiteral("P")) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// Gives each test a settings folder and a scripted question host. The encryption phrase and its
// sharing flag are globals that outlive a test, so the destructor puts them back to off and empty
// for the next one.
class ExportDialogs : public ::testing::Test {
protected:
    ExportDialogs() { TestApplication(); }
    ~ExportDialogs() override {
        SameEncryptionPhraseForAll = false;
        GlobalEncryptionPhrase.clear();
    }
    TScopedTestSettings Settings;
    TScriptedQuestionHost Host;
};

// Ini disables the five option boxes, CSV enables them, and XML enables them except for the
// categories.
TEST_F(ExportDialogs, ExportOptions_FormatDecidesWhichOptionsAreEnabled) {
    TFExport d;
    d.show();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Export Profiles"));
    EXPECT_EQ(d.rgFormat->title(), QStringLiteral(" Export Format "));
    EXPECT_EQ(d.rbFormatIni->text(), QStringLiteral("Ini (the original native format)"));
    EXPECT_EQ(d.rbFormatCSV->text(), QStringLiteral("CSV File"));
    EXPECT_EQ(d.rbFormatXML->text(), QStringLiteral("XML"));
    const QList<QCheckBox*> boxes{d.cbSkipDefaultItems, d.cbWithDescriptions, d.cbWithTypes, d.cbWithDefaults,
                                  d.cbWithCategories};
    EXPECT_EQ(d.FormatIndex(), 0);
    for (QCheckBox* b : boxes) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    d.rbFormatXML->click();
    EXPECT_EQ(d.FormatIndex(), 2);
    for (QCheckBox* b : boxes) EXPECT_EQ(b->isEnabled(), b != d.cbWithCategories) << b->objectName().toStdString();
    d.rbFormatCSV->click();
    for (QCheckBox* b : boxes) EXPECT_TRUE(b->isEnabled());
    d.rbFormatIni->click();
    for (QCheckBox* b : boxes) EXPECT_FALSE(b->isEnabled());
    // Options() is read while Ini is chosen and the five boxes are disabled. Four options still
    // come back as on, so disabling a box does not switch its option off.
    const TExportOptions o = d.Options();
    EXPECT_TRUE(o.SkipDefaultItems && o.WithDescriptions && o.WithTypes && !o.WithDefaults && o.WithCategories);
}

// Ticking compression ticks encryption too, and after unticking it both are off. Unticking
// encryption alone leaves compression as it is, which is why the third click ends with one box
// ticked.
TEST_F(ExportDialogs, Encryption_CompressionAndEncryptionBoxesFollowEachOther) {
    TFEncryptionSettings d;
    d.cbCompression->click();
    EXPECT_FALSE(d.cbCompression->isChecked());
    EXPECT_FALSE(d.cbEncryption->isChecked());
    d.cbCompression->click();
    EXPECT_TRUE(d.cbEncryption->isChecked());
    d.cbEncryption->click();
    EXPECT_FALSE(d.cbEncryption->isChecked());
    EXPECT_TRUE(d.cbCompression->isChecked());
    d.cbEncryption->click();
    EXPECT_TRUE(d.cbCompression->isChecked() && d.cbEncryption->isChecked());
}

// Phrases are trimmed before they are judged: two blanks count as no phrase, and " abc " matches
// "abc". With encryption off an empty phrase is accepted without a message.
TEST_F(ExportDialogs, Encryption_PhraseMustBeGivenTwiceAlike) {
    TFEncryptionSettings d;
    struct TCase {
        QString Phrase, Repeat;
        bool Encrypt;
        QString Box;
    };
    const TCase cases[] = {
        {QStringLiteral("  "), QStringLiteral(""), true,
         QStringLiteral("Please specify an encryption phrase and enter it twice for safety.")},
        {QStringLiteral("abc"), QStringLiteral("abd"), true,
         QStringLiteral("The encryption password phrase does not match the text entered in the \"Confirm\" field.")},
        {QStringLiteral(" abc "), QStringLiteral("abc"), true, QString()},
        {QString(), QString(), false, QString()},
    };
    for (const TCase& c : cases) {
        Host.Boxes.clear();
        // The same dialog goes through all rows, so its result is reset to keep an earlier
        // acceptance from passing for this one.
        d.setResult(QDialog::Rejected);
        d.edPhrase->setText(c.Phrase);
        d.edRepeat->setText(c.Repeat);
        d.cbEncryption->setChecked(c.Encrypt);
        // The handler is called directly and no modal loop runs, so the outcome is read from
        // result().
        d.btOKClick();
        EXPECT_EQ(Host.Boxes, c.Box.isEmpty() ? QStringList{} : QStringList{c.Box}) << c.Phrase.toStdString();
        EXPECT_EQ(d.result() == QDialog::Accepted, c.Box.isEmpty());
    }
}

// The profile already has a password, so the call has nothing to ask. It must raise the level from
// 0 to 6, switch on the three flags that start as false, and leave the password alone.
TEST_F(ExportDialogs, Encryption_MandatoryWithPassword_SetsAesAndCompressionWithoutDialog) {
    TExProfile p;
    p.EncryptionPassword = QStringLiteral("secret");
    p.EncryptionLevel = 0;
    p.CompressIndividuallyR = false;
    p.StoreTimestampInFileNameR = false;
    p.DecryptR2L = false;
    bool shown = false;
    // Should the dialog open after all, the handler records it and closes it, so the test fails
    // instead of hanging.
    const std::shared_ptr<bool> stop = WhenExportDialogModal<TFEncryptionSettings>([&](TFEncryptionSettings& d) {
        shown = true;
        d.reject();
    });
    EXPECT_TRUE(EditEncryptionSettings(&p, true, true));
    // EditEncryptionSettings() came back without a dialog, so the waiting timer may still be
    // queued. This lets it run once and re-arm itself; the flag set next makes the queued turn
    // return before it can use the local variable.
    QApplication::processEvents();
    *stop = true;
    EXPECT_FALSE(shown);
    EXPECT_EQ(p.EncryptionLevel, 6);
    EXPECT_TRUE(p.CompressIndividuallyR);
    EXPECT_TRUE(p.StoreTimestampInFileNameR);
    EXPECT_TRUE(p.DecryptR2L);
    EXPECT_EQ(p.EncryptionPassword, QStringLiteral("secret"));
}

// Passing no profile edits the global phrase. Both passes change it in memory, trimmed, but just
// the shared pass writes it to the settings.
TEST_F(ExportDialogs, Encryption_GlobalPhrase_StoredOnlyWhenSharedByAllProfiles) {
    // The unshared pass comes first, while nothing has been stored, so an empty value afterwards
    // shows that it wrote nothing.
    for (bool shared : {false, true}) {
        SameEncryptionPhraseForAll = shared;
        GlobalEncryptionPhrase = QStringLiteral("old");
        // Starts as true so that the check below also fails if the dialog never opens.
        bool boxesEnabled = true;
        WhenExportDialogModal<TFEncryptionSettings>([&](TFEncryptionSettings& d) {
            boxesEnabled = d.cbCompression->isEnabled() || d.cbEncryption->isEnabled();
            d.edPhrase->setText(QStringLiteral(" new phrase "));
            d.edRepeat->setText(QStringLiteral("new phrase"));
            d.btOK->click();
        });
        EXPECT_TRUE(EditEncryptionSettings(nullptr, true, true));
        EXPECT_FALSE(boxesEnabled);
        EXPECT_EQ(GlobalEncryptionPhrase, QStringLiteral("new phrase"));
        const QByteArray stored = ReadSettingA(QStringLiteral("GlobalEncryptionPhrase"), QStringLiteral("Main"));
        if (shared) {
            EXPECT_FALSE(stored.isEmpty());
            EXPECT_FALSE(stored.contains("new phrase"));
            // Reading back undoes the two layers in this order: the bytes are unscrambled first,
            // then turned from their ini form into text.
            EXPECT_EQ(IniValueToWide(UnscrambleWithLength(stored)), QStringLiteral("new phrase"));
        } else {
            EXPECT_TRUE(stored.isEmpty());
        }
    }
}

// The history is three parallel lists: first texts, second texts and prompt lengths. "Search For"
// has 10 characters and "Look For This" has 13. Three questions with the same pair therefore leave
// two entries, since the second question repeats both the pair and the length of the first.
TEST_F(ExportDialogs, TwoInputs_PairIsRememberedOncePerPromptLength) {
    // The history is one object for the whole process, so entries from other tests have to go
    // first.
    TTwoInputHistory::Instance() = TTwoInputHistory();
    // Asks once and answers through the dialog. The handler is queued before AskTwoInputs(), which
    // does not return until the dialog has closed.
    const auto ask = [](const QString& Prompt, const QString& A, const QString& B, QStringList* Offered) {
        WhenExportDialogModal<TfGet2Inputs>([=](TfGet2Inputs& d) {
            // The offered items are collected before any text is typed, so they are what the
            // history supplied.
            if (Offered)
                for (int i = 0; i < d.edEdit->count(); ++i) *Offered << d.edEdit->itemText(i);
            d.edEdit->setEditText(A);
            d.edEdit2->setEditText(B);
            d.OK->click();
        });
        QString result, second;
        bool confirm = false;
        AskTwoInputs(QStringLiteral("Replace Paths in Profiles"), Prompt, QStringLiteral("Replace With"), result,
                     &confirm, QStringLiteral("Confirm each replacement"), QString(), QString(), QString(), second,
                     100, 100);
        EXPECT_EQ(result, A);
        EXPECT_EQ(second, B);
    };
    ask(QStringLiteral("Search For"), QStringLiteral("/old"), QStringLiteral("/new"), nullptr);
    QStringList offered;
    ask(QStringLiteral("Search For"), QStringLiteral("/old"), QStringLiteral("/new"), &offered);
    EXPECT_EQ(offered, QStringList{QStringLiteral("/old")});
    ask(QStringLiteral("Look For This"), QStringLiteral("/old"), QStringLiteral("/new"), nullptr);
    const auto stored = [](const char* Name) {
        return ReadSettingA(QString::fromLatin1(Name), QStringLiteral("History"));
    };
    // The stored lists carry an X at both ends, which must come off before the ini form is
    // decoded.
    const auto unwrapped = [&](const char* Name) {
        const QByteArray v = stored(Name);
        EXPECT_TRUE(v.startsWith('X') && v.endsWith('X')) << v.constData();
        return IniValueToWide(UnwrapX(v));
    };
    EXPECT_EQ(unwrapped("InputHistory2"), QStringLiteral("/old,/old"));
    EXPECT_EQ(unwrapped("InputHistory3"), QStringLiteral("/new,/new"));
    EXPECT_EQ(unwrapped("What2"), QStringLiteral("10,13"));
    // A fresh program run reads the three lists back.
    TTwoInputHistory::Instance() = TTwoInputHistory();
    // The instance was just replaced by an empty one, so the lengths found after Load() can only
    // come from the settings.
    TTwoInputHistory::Instance().Load();
    EXPECT_EQ(TTwoInputHistory::Instance().Lengths, (QList<int>{10, 13}));
}

TEST_F(ExportDialogs, TwoInputs_CancelGivesAnEmptyFirstText) {
    WhenExportDialogModal<TfGet2Inputs>([](TfGet2Inputs& d) {
        d.edEdit->setEditText(QStringLiteral("typed"));
        d.Abbrechen->click();
    });
    // The result starts with a text of its own. An empty result thus shows that cancelling keeps
    // neither this value nor the typed one.
    QString result = QStringLiteral("before"), second;
    AskTwoInputs(QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("B"), result, nullptr, QString(), QString(),
                 QString(), QString(), second, 10, 10);
    EXPECT_TRUE(result.isEmpty());
}

// Ticking a credentials box opens the log-on dialog from within the click. The tick stays when the
// dialog is confirmed with a user and password, and the box for matching the user name is enabled
// along with it.
TEST_F(ExportDialogs, MultiEditTool_CredentialsBoxNeedsAConfirmedLogOn) {
    TFMultiEditTool t;
    t.show();
    EXPECT_EQ(t.PageControl->currentWidget(), t.ElTabSheet4);
    EXPECT_EQ(t.cbDetectMoved->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(t.cbMatchUsername->isEnabled());

    // Queued before the click, because click() does not return until the log-on dialog has closed.
    WhenExportDialogModal<TFUserAccount>([](TFUserAccount& d) { d.btCancel->click(); });
    t.cbChangeCredLeft->click();
    EXPECT_FALSE(t.cbChangeCredLeft->isChecked());
    EXPECT_FALSE(t.cbMatchUsername->isEnabled());

    QString prompt;
    // Capturing by reference works here because the click below returns after the handler has run,
    // while prompt still exists.
    WhenExportDialogModal<TFUserAccount>([&](TFUserAccount& d) {
        prompt = d.Label3->text();
        d.edUser->setText(QStringLiteral("u"));
        d.edPassword->setText(QStringLiteral("p"));
        d.btOK->click();
    });
    t.cbChangeCredLeft->click();
    EXPECT_TRUE(t.cbChangeCredLeft->isChecked());
    EXPECT_EQ(prompt, QStringLiteral("   Change Left User Credentials:"));
    EXPECT_EQ(t.LeftUser, QStringLiteral("u"));
    EXPECT_EQ(t.LeftPass, QStringLiteral("p"));
    EXPECT_TRUE(t.cbMatchUsername->isEnabled());

    // Confirmed with nothing typed: the box does not stay checked.
    WhenExportDialogModal<TFUserAccount>([](TFUserAccount& d) {
        // Both fields are cleared explicitly, so the outcome does not depend on what the dialog
        // shows at first.
        d.edUser->clear();
        d.edPassword->clear();
        d.btOK->click();
    });
    t.cbChangeCredRight->click();
    EXPECT_FALSE(t.cbChangeCredRight->isChecked());
}

}  // namespace
