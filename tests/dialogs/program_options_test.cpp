/*
 * Works the options dialog through its widgets and checks what arrives in the "Main" settings, in
 * the fields of TFSyncMain and in the dialog's callbacks. The fixture builds a fresh dialog over
 * scoped settings for each test, and show() has to run before changes are expected to be written.
 * Text goes in through typeInto, so the dialog sees a change per key and not one finished value.
 * Modal windows are answered by a zero timer queued before the click that opens them. Tests that
 * replace process-wide state, such as the hub, the autostart folders or the email host, reset it
 * at their end.
 */
#include "dialogs/program_options.h"

#include "dialogs_test_support.h"

#include "app/autostart.h"
#include "app/sync_main.h"
#include "foundation/settings_store.h"
#include "profile/logging_options.h"
#include "dialogs/email_settings_dialog.h"
#include "run/sync_email.h"
#include "run/sync_email_host.h"
#include "database/ibo_sync_database.h"
#include "foundation/password_scrambling.h"
#include "secret_texts.h"
#include "../servers/smtp_capture_server.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include "database/database_location.h"
#include "foundation/multi_com.h"
#include "foundation/zq_thread.h"
#include "platform/named_mutex.h"
#include "platform/pipe_server.h"

#include <mutex>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

namespace {

// Types Text into Edit as a person would: the old text selected, then one key per character.
void typeInto(QLineEdit* Edit, const QString& Text) {
    // Deleting the selection is a change of its own, and so is each character: typing 75 over 30
    // passes through an empty field and 7 before it reaches 75. Handlers that write at once
    // therefore run for the values in between too. The key code is 0 because the line edit inserts
    // the event's text, which lets characters of any script through.
    Edit->setFocus();
    Edit->selectAll();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(Edit, &del);
    for (QChar c : Text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Edit, &press);
    }
}

// A value that was never written comes back empty, which the tests use as proof that nothing was
// stored.
QString mainValue(const char* Name) { return ReadSetting(QString::fromLatin1(Name), QStringLiteral("Main")); }

class ProgramOptions : public ::testing::Test {
protected:
    ProgramOptions() {
        // The database folder is the test's own: closing the dialog makes sure it exists.
        SetDatabasePathGlobal(Settings.Dir.filePath(QStringLiteral("db")));
        Main.RsyncPath = QStringLiteral("/usr/bin/rsync");
        // Both callbacks are replaced by recorders, so no interval leaves the process and no page
        // opens on the desktop.
        Dialog.SendProgressInterval = [this](int Seconds) { Sent << Seconds; };
        Dialog.OpenInShell = [this](const QString& Target) { Opened << Target; };
    }
    // The dialog as it shows: its show steps ran, changes write again.
    void show() {
        Dialog.show();
        QApplication::processEvents();
    }

    // The order of these members matters: the settings must be in place before Main and the dialog
    // are built, and must outlive them. Dialog refers to Main and OptionsHost, so it comes after
    // both.
    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    TScriptedQuestionHost Host;
    TFSyncMain Main{QStringList(), [](const QString&) { return std::make_unique<TWindowsTestProfile>(); }, nullptr};
    IProgramOptionsHost OptionsHost;
    TFOptions Dialog{Main, &OptionsHost};
    QList<int> Sent;
    QStringList Opened;
};

TEST_F(ProgramOptions, ShowsTheNinePagesAndClose) {
    const QStringList expected = {QStringLiteral("Prefs"),    QStringLiteral("Startup"),       QStringLiteral("Logs"),
                                  QStringLiteral("Notify"),   QStringLiteral("Misc"),          QStringLiteral("Advanced"),
                                  QStringLiteral("Types, Limits"), QStringLiteral("Rsync, S3"), QStringLiteral("Database")};
    QStringList captions;
    for (int i = 0; i < Dialog.ElPageControl1->count(); ++i) captions << Dialog.ElPageControl1->tabText(i);
    EXPECT_EQ(captions, expected);
    EXPECT_EQ(Dialog.btClose->text(), QStringLiteral("Close"));
    EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("Program Settings"));
    // isHidden tells whether the box itself was hidden, so this holds although the dialog was not
    // shown.
    EXPECT_TRUE(Dialog.cbVSSAccount->isHidden());
}

// The field counts in units of 1048576 bytes and is held between 5 and 5120. So 1 becomes 5 *
// 1048576 = 5242880, 6000 becomes 5120 * 1048576 = 5368709120, and text that is no number gives
// 512 * 1048576 = 536870912.
TEST_F(ProgramOptions, S3PartSizeIsClampedWhenStored) {
    const struct {
        const char* Typed;
        int64_t Stored;
    } cases[] = {{"1", 5242880}, {"6000", int64_t(5368709120)}, {"abc", 536870912}, {"100", 104857600}};
    // The case with 100 has to stay last, because the check after the loop expects the dialog to
    // show that value again.
    for (const auto& c : cases) {
        show();
        typeInto(Dialog.edS3PartSize, QString::fromLatin1(c.Typed));
        Dialog.btClose->click();
        EXPECT_FALSE(Dialog.isVisible());
        EXPECT_EQ(mainValue("S3PartSize").toLongLong(), c.Stored) << c.Typed;
        EXPECT_EQ(Main.S3PartSize, c.Stored) << c.Typed;
    }
    // Shown again in megabytes.
    show();
    EXPECT_EQ(Dialog.edS3PartSize->text(), QStringLiteral("100"));
}

// The interval is held between 1 and 59, and text that is no number counts as 1. It is stored and
// sent while typing, so the dialog stays open through all cases.
TEST_F(ProgramOptions, ReportingIntervalIsClampedStoredAndSent) {
    const struct {
        const char* Typed;
        int Stored;
    } cases[] = {{"0", 1}, {"75", 59}, {"abc", 1}, {"30", 30}};
    show();
    for (const auto& c : cases) {
        // Cleared for each case, so that a value sent for an earlier case cannot satisfy the
        // check. Typing sends more than once, which is why the last value is compared.
        Sent.clear();
        typeInto(Dialog.edReportingInterval, QString::fromLatin1(c.Typed));
        EXPECT_EQ(mainValue("MultiComProgressInterval").toInt(), c.Stored) << c.Typed;
        ASSERT_FALSE(Sent.isEmpty()) << c.Typed;
        EXPECT_EQ(Sent.last(), c.Stored) << c.Typed;
    }
}

TEST_F(ProgramOptions, ReportingIntervalReachesTheHub) {
    // The hub of the program's instances: the test plays the serving instance on a private pipe.
    QTemporaryDir run;
    // Named mutexes go to a folder of the test's own, apart from those of a program running on the
    // same machine.
    SetNamedMutexFolder(run.path());
    const QString pipe = QStringLiteral("OptionsHubPipe");
    std::mutex lock;
    QList<TMultiComRecord> received;
    TPipeServer server;
    server.SetPipeName(pipe);
    // The message may arrive on a thread of the pipe server, so received is touched only under the
    // lock, here and in intervals().
    server.OnPipeMessage = [&](uint32_t, const QByteArray& Message) {
        std::lock_guard guard(lock);
        // One message can carry several records back to back. The loop takes whole records and
        // stops when fewer bytes than one record are left, so Decode never reads past the end.
        for (qsizetype at = 0; at + MultiComRecordSize <= Message.size(); at += MultiComRecordSize) {
            TMultiComRecord r;
            if (TMultiComRecord::Decode(Message.constData() + at, MultiComRecordSize, r)) received << r;
        }
    };
    ASSERT_TRUE(server.Activate());
    // The server is active before the hub starts, so the hub finds the pipe already served.
    TdmMultiCom hub(pipe);
    hub.Start();
    SetMultiCom(&hub);
    // Gives back a copy made under the lock, so the caller can look through it while more records
    // arrive.
    const auto intervals = [&] {
        std::lock_guard guard(lock);
        QList<int> sent;
        for (const TMultiComRecord& r : received)
            if (r.Command == mcProgressInterval) sent << r.IntValue;
        return sent;
    };
    {
        // The dialog as the program makes it, sending through the hub.
        TFOptions dialog(Main, &OptionsHost);
        // A second dialog is needed because the fixture's own has its SendProgressInterval
        // replaced by a recorder.
        dialog.show();
        QApplication::processEvents();
        typeInto(dialog.edReportingInterval, QStringLiteral("75"));
        // Up to a minute of waiting, however busy the machine.
        const QDeadlineTimer deadline(60000);
        // Waits for 59 itself and not for the first record, since the interval for the 7 typed
        // first may arrive earlier. The test's thread must keep serving both queues here, or work
        // handed to it by other threads would stand still.
        while (!deadline.hasExpired() && !intervals().contains(59)) {
            CheckSynchronizeQueue(0);
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    }
    // The wait ends without a failure of its own when the time runs out; these two checks report
    // it.
    ASSERT_FALSE(intervals().isEmpty());
    EXPECT_EQ(intervals().last(), 59);
    // The global pointer is cleared while hub still exists, because hub is a local and is
    // destroyed at the end of the test.
    SetMultiCom(nullptr);
    SetNamedMutexFolder(QString());
}

TEST_F(ProgramOptions, NumericFieldsFallBackToTheirDefaults) {
    EXPECT_EQ(TFOptions::ReportingIntervalOf(QStringLiteral("-5")), 1);
    // This many megabytes times 1048576 is about 1.05e20, more than 64 bits can hold, so the limit
    // has to be applied before the multiplication.
    EXPECT_EQ(TFOptions::S3PartSizeOf(QStringLiteral("99999999999999")), int64_t(5368709120));
    EXPECT_EQ(TFOptions::MinPartialSizeOf(QStringLiteral("x")), 512 * 1024);
    // A number outside the list falls back to 3, the value that the priority list stores for its
    // first item.
    EXPECT_EQ(TFOptions::ThreadPriorityOf(7), 3);
    show();
    // Unreadable text writes the default in place of the text, so the stored value stays a number
    // even while the field shows a word.
    typeInto(Dialog.edShutdownWait, QStringLiteral("soon"));
    EXPECT_EQ(mainValue("ShutdownWaitSecs"), QStringLiteral("300"));
    typeInto(Dialog.edMaxThreads, QStringLiteral("many"));
    EXPECT_EQ(mainValue("MaxThreadsPerProcess"), QStringLiteral("20"));
    typeInto(Dialog.edMaxSimultaneous, QStringLiteral("4"));
    EXPECT_EQ(mainValue("SeparateProcesses"), QStringLiteral("4"));
}

TEST_F(ProgramOptions, UncheckingKeptLogsStoresMinusOne) {
    // Set before show(), because the dialog fills its controls from Main when it shows.
    Main.iKeepMaxLogFiles = 10;
    show();
    EXPECT_TRUE(Dialog.cbKeepLogFiles->isChecked());
    typeInto(Dialog.edKeepLogFiles, QStringLiteral("7"));
    EXPECT_EQ(mainValue("KeepMaxLogs"), QStringLiteral("7"));
    // One setting holds both the switch and the number: -1 stands for the unticked box, so the 7
    // stored a moment ago is overwritten.
    Dialog.cbKeepLogFiles->click();
    EXPECT_EQ(mainValue("KeepMaxLogs"), QStringLiteral("-1"));
    EXPECT_EQ(Main.iKeepMaxLogFiles, -1);
    EXPECT_FALSE(Dialog.edKeepLogFiles->isEnabled());
}

TEST_F(ProgramOptions, CpuBoxesAndThreadPriorityAreStoredAtOnce) {
    show();
    for (QCheckBox* b : {Dialog.cbCPU0, Dialog.cbCPU1, Dialog.cbCPU2}) b->click();
    // The boxes start ticked and box n stands for bit n. Clicking the first three takes 1 + 2 + 4
    // from 255 and leaves 248.
    EXPECT_EQ(mainValue("CPUAffinity"), QStringLiteral("248"));
    // Shown back from the stored bits.
    Dialog.hide();
    show();
    EXPECT_FALSE(Dialog.cbCPU0->isChecked());
    EXPECT_TRUE(Dialog.cbCPU3->isChecked());

    // Keys on the list: End (Idle), Home (Normal), Down (Lower), Down (Lowest).
    const struct {
        Qt::Key Key;
        int Item;
        const char* Stored;
    } priorities[] = {{Qt::Key_End, 3, "0"}, {Qt::Key_Home, 0, "3"}, {Qt::Key_Down, 1, "2"}, {Qt::Key_Down, 2, "1"}};
    Dialog.cbThreadPriority->setFocus();
    // The order of the keys matters. End comes first so that Home makes a real change, and the two
    // Down keys count on from the item that Home chose.
    for (const auto& p : priorities) {
        QKeyEvent key(QEvent::KeyPress, p.Key, Qt::NoModifier);
        QApplication::sendEvent(Dialog.cbThreadPriority, &key);
        EXPECT_EQ(Dialog.cbThreadPriority->currentIndex(), p.Item);
        EXPECT_EQ(mainValue("ThreadPriority"), QString::fromLatin1(p.Stored)) << p.Item;
    }
}

TEST_F(ProgramOptions, SmallMinimumPartialSizeIsRaised) {
    // 1000 bytes lie under the minimum of 64 * 1024 = 65536. The dialog shows the raised value in
    // units of 1024 bytes, hence 64.
    WriteSetting(QStringLiteral("MinPartialSize"), QStringLiteral("1000"), QStringLiteral("Main"));
    // The folder is also put into the settings, so that reading the configuration again keeps to
    // the test's own database.
    WriteSetting(QStringLiteral("DatabasePath"), Settings.Dir.filePath(QStringLiteral("db")), QStringLiteral("Main"));
    Main.ReadConfiguration(false);
    show();
    EXPECT_EQ(Dialog.edMinPartialSize->text(), QStringLiteral("64"));
    Dialog.btClose->click();
    EXPECT_EQ(mainValue("MinPartialSize"), QStringLiteral("65536"));
}

TEST_F(ProgramOptions, AutostartChoiceWritesAndRemovesTheEntry) {
    QTemporaryDir places;
    // The places are process-wide, so they are kept here and put back at the end for the tests
    // that follow.
    TAutostartPlaces saved = AutostartPlaces();
    // Both folders are the test's own, also when it runs as root.
    SetAutostartPlaces({places.filePath(QStringLiteral("machine/none/deeper")), places.filePath(QStringLiteral("user"))});
    QFile(places.filePath(QStringLiteral("machine"))).open(QIODevice::WriteOnly);  // a file: the folder cannot be made
    show();
    // With the machine-wide place out of reach, the entry has to land in the user's folder, and
    // that is where it is looked for below.
    Dialog.cbAutostart->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(Dialog.cbAutostart, &down);
    // The checks on the entry make sense only for this item, so the test stops here if the Down
    // key led to another one.
    ASSERT_EQ(Dialog.cbAutostart->currentText(), QStringLiteral("Auto-Start At Desktop Log-In ON"));
    EXPECT_TRUE(RunValueExists());
    EXPECT_TRUE(QFileInfo::exists(places.filePath(QStringLiteral("user/")) + AutostartEntryName));
    // The second step down has to remove the entry that the first one made.
    QApplication::sendEvent(Dialog.cbAutostart, &down);
    ASSERT_EQ(Dialog.cbAutostart->currentText(), QStringLiteral("Never Auto-Start"));
    EXPECT_FALSE(RunValueExists());
    SetAutostartPlaces(saved);
}

TEST_F(ProgramOptions, LoggingWordIsTheSumOfTheChoices) {
    show();
    Dialog.rgLogging->Item(3)->click();
    Dialog.cbAbbreviatedLogs->click();
    Dialog.cbLogFTP->click();
    // 83 is 3 + 16 + 64: the index of the chosen radio button and one bit for each of the two
    // boxes.
    EXPECT_EQ(mainValue("Logging"), QStringLiteral("83"));
    EXPECT_EQ(Main.LogOptCode, 83u);
    // Only the low seven bits are compared, enough to hold 83; higher bits in the shared word do
    // not disturb the check.
    EXPECT_EQ(LoggingOptions.load() & 0x7F, 83u);
    EXPECT_FALSE(Dialog.cbLogTimingDetails->isEnabled());
    // Timing has to be ticked first, because a click on the disabled details box would do nothing.
    Dialog.cbLogTiming->click();
    EXPECT_TRUE(Dialog.cbLogTimingDetails->isEnabled());
    Dialog.cbLogTimingDetails->click();
    Dialog.cbDeleteNothingToDoLogs->click();
    // The three boxes clicked since then add one bit each to the earlier 83, which makes 24691.
    EXPECT_EQ(mainValue("Logging"), QString::number(83 + 32 + 8192 + 16384));
}

TEST_F(ProgramOptions, DifferingRemotePasswordsKeepTheDialogOpen) {
    show();
    // Starts on another page than the one with the password fields, so that the jump to tsMisc
    // below is really the dialog's doing.
    Dialog.ElPageControl1->setCurrentWidget(Dialog.tsDatabase);
    Dialog.cbRemoteEditing->click();
    typeInto(Dialog.edRemotePassword, QStringLiteral("one"));
    typeInto(Dialog.edRemoteConfirm, QStringLiteral("two"));
    Dialog.btClose->click();
    EXPECT_TRUE(Dialog.isVisible());
    ASSERT_EQ(Host.Boxes.size(), 1);
    EXPECT_EQ(Host.Boxes.at(0),
              QStringLiteral("The remote control password does not match the text entered in the \"Confirm\" field."));
    EXPECT_EQ(Dialog.ElPageControl1->currentWidget(), Dialog.tsMisc);
    // The passwords are compared before anything is stored: a refused close leaves even the email
    // options unwritten.
    EXPECT_TRUE(mainValue("RemoteEditingPassword").isEmpty());
    EXPECT_TRUE(mainValue("EmailOptions").isEmpty());
    // Matching passwords close it and store the scrambled password.
    typeInto(Dialog.edRemoteConfirm, QStringLiteral("one"));
    Dialog.btClose->click();
    EXPECT_FALSE(Dialog.isVisible());
    EXPECT_FALSE(mainValue("RemoteEditingPassword").isEmpty());
    // The settings must not hold the typed text in readable form, while Main keeps it plain for
    // use.
    EXPECT_FALSE(mainValue("RemoteEditingPassword").contains(QStringLiteral("one")));
    EXPECT_EQ(Main.RemoteEditingPassword, QStringLiteral("one"));
    EXPECT_TRUE(Main.GlobalSettings & 8);
}

// Several fields share one 64-bit word: bits 11 to 15 hold the retry choice, bits 36 to 46 the
// summary time in minutes after midnight. 23:59 is 23 * 60 + 59 = 1439 and 7:30 is 450, both well
// within the 2047 that eleven bits can hold.
TEST_F(ProgramOptions, EmailOptionsWordCarriesTimesAndRetries) {
    const struct {
        QTime Summary;
        uint64_t Minutes;
    } cases[] = {{QTime(23, 59), 1439}, {QTime(7, 30), 450}, {QTime(0, 0), 0}};
    show();
    Dialog.cbEmail->setChecked(true);
    Dialog.cbDailySummary->click();
    Dialog.cbEmailModeForRetries->setCurrentIndex(7);
    for (const auto& c : cases) {
        Dialog.dtDailySummary->setTime(c.Summary);
        const uint64_t word = Dialog.EmailOptionsWord();
        EXPECT_EQ((word >> 36) & 0x7FF, c.Minutes);
        // The retry field holds the list index plus one, so index 7 reads as 8.
        EXPECT_EQ((word >> 11) & 0x1F, 8u);
        // Midnight gives 0 minutes, the same as an empty field, so bit 47 is what tells that the
        // summary is on.
        EXPECT_TRUE(word & (uint64_t(1) << 47));
        EXPECT_TRUE(word & 1);
    }
    Dialog.btClose->click();
    // Read as 64 bits because the summary fields lie above bit 31. The last case left midnight in
    // the control, hence 0 minutes below.
    const uint64_t stored = mainValue("EmailOptions").toULongLong();
    EXPECT_EQ((stored >> 11) & 0x1F, 8u);
    EXPECT_EQ((stored >> 36) & 0x7FF, 0u);
    // Read back, the controls show the same word.
    TFOptions again(Main, &OptionsHost);
    again.SetEmailOptionsWord(stored);
    EXPECT_EQ(again.EmailOptionsWord(), stored);
}

TEST_F(ProgramOptions, EmailControlsFollowTheirSwitches) {
    show();
    Dialog.cbEmail->setChecked(false);
    Dialog.cbDailySummary->setChecked(false);
    // After setChecked the test calls EmailDependencies itself; after the clicks further down the
    // dialog has to do it on its own.
    Dialog.EmailDependencies();
    EXPECT_FALSE(Dialog.cbScheduledEmail->isEnabled());
    EXPECT_FALSE(Dialog.cbHTMLEmails->isEnabled());
    EXPECT_FALSE(Dialog.dtDailySummary->isEnabled());
    // Delivery can be set up even while all mail is switched off.
    EXPECT_TRUE(Dialog.btEmailSettings->isEnabled());
    Dialog.cbEmail->setChecked(true);
    Dialog.EmailDependencies();
    EXPECT_TRUE(Dialog.cbScheduledEmail->isEnabled());
    EXPECT_TRUE(Dialog.cbHTMLEmails->isEnabled());
    // Turning on email is not enough for these two: the conflict box waits for
    // cbEmailOnlyWhenError, and the digest controls wait for cbDigests.
    EXPECT_FALSE(Dialog.cbEmailConflict->isEnabled());
    EXPECT_FALSE(Dialog.cbDigestInterval->isEnabled());
    Dialog.cbEmailOnlyWhenError->click();
    Dialog.cbDigests->click();
    EXPECT_TRUE(Dialog.cbEmailConflict->isEnabled());
    EXPECT_TRUE(Dialog.cbDigestInterval->isEnabled());
    EXPECT_TRUE(Dialog.dtFirstDigest->isEnabled());
}

TEST_F(ProgramOptions, DatabaseServerFieldsFollowTheServerType) {
    show();
    // With nothing stored yet, the three fields show their defaults.
    EXPECT_EQ(Dialog.edServerUsername->text(), QStringLiteral("SYSDBA"));
    EXPECT_EQ(Dialog.edServerPassword->text(), QStringLiteral("plovertin"));
    EXPECT_EQ(Dialog.edServerAddress->text(), QStringLiteral("localhost"));
    const struct {
        int Type;
        const char* Choice;
        bool Address, Credentials;
    } cases[] = {{2, "Standalone Firebird Server (connect via TCP/IP)", true, true},
                 {1, "Standalone Firebird Server (connect directly/locally)", false, true},
                 {0, "Embedded Firebird (default - no server needed)", false, false}};
    // An address matters only over TCP/IP, so type 1 leaves it disabled but still takes a user
    // name and password. The embedded type needs none of them. The labels follow their fields.
    for (const auto& c : cases) {
        ASSERT_EQ(Dialog.rgDatabaseType->Item(c.Type)->text(), QString::fromLatin1(c.Choice));
        Dialog.rgDatabaseType->Item(c.Type)->click();
        EXPECT_EQ(Dialog.rgDatabaseType->ItemIndex(), c.Type);
        EXPECT_EQ(Dialog.edServerAddress->isEnabled(), c.Address) << c.Type;
        EXPECT_EQ(Dialog.lbServerAddress->isEnabled(), c.Address) << c.Type;
        for (QWidget* w : std::initializer_list<QWidget*>{Dialog.edServerUsername, Dialog.edServerPassword,
                                                          Dialog.lbServerUsername, Dialog.lbServerPassword})
            EXPECT_EQ(w->isEnabled(), c.Credentials) << c.Type;
    }
    // The loop ended on the embedded type, which disables the password field, so a server type is
    // chosen again before typing.
    Dialog.rgDatabaseType->Item(2)->click();
    typeInto(Dialog.edServerPassword, QStringLiteral("secret"));
    Dialog.btClose->click();
    EXPECT_EQ(mainValue("DBServerType"), QStringLiteral("2"));
    EXPECT_FALSE(mainValue("DBServerPassword").contains(QStringLiteral("secret")));
    // Showing the dialog again fills it from what was stored, which proves that the scrambled
    // password can be turned back into the typed one.
    show();
    EXPECT_EQ(Dialog.rgDatabaseType->ItemIndex(), 2);
    EXPECT_EQ(Dialog.edServerPassword->text(), QStringLiteral("secret"));
}

TEST_F(ProgramOptions, DatabaseServerPasswordInAnyScriptReadsBackInTheDialogAndTheDatabase) {
    for (const TSecretText& c : kSecretTexts) {
        SCOPED_TRACE(c.Label);
        show();
        Dialog.rgDatabaseType->Item(2)->click();
        typeInto(Dialog.edServerPassword, c.Text);
        Dialog.btClose->click();
        // A password the dialog refused would keep it open and spoil the rest of the round, so the
        // test stops here.
        ASSERT_FALSE(Dialog.isVisible());
        EXPECT_FALSE(mainValue("DBServerPassword").contains(c.Text));
        show();
        EXPECT_EQ(Dialog.edServerPassword->text(), c.Text);
        Dialog.btClose->click();
        // The connection holder sends Latin-1 passwords as their bytes, any other as UTF-8.
        TdmIBODatabase holder;
        // In UTF-8 the accented letter would take the two bytes C3 A9, where the single byte E9 is
        // expected. The holder is made anew in each round, after the close has stored the
        // password, so it picks up the current one.
        EXPECT_EQ(holder.ServerPassword, c.Text == QStringLiteral("caf\u00E9") ? QByteArray("caf\xE9") : c.Text.toUtf8());
    }
}

TEST_F(ProgramOptions, DatabaseServerPasswordStoredInTheOlderFormStillReadsBack) {
    // Writes the value straight into the settings, scrambled from the Latin-1 bytes, without going
    // through the dialog. Both readers, the dialog and the connection holder, must still
    // understand this form.
    WriteSetting(QStringLiteral("DBServerPassword"), QString::fromLatin1(ScrambleWithLength("caf\xE9", true)),
                 QStringLiteral("Main"));
    show();
    EXPECT_EQ(Dialog.edServerPassword->text(), QStringLiteral("caf\u00E9"));
    TdmIBODatabase holder;
    EXPECT_EQ(holder.ServerPassword, QByteArray("caf\xE9"));
}

TEST_F(ProgramOptions, DatabaseServerPasswordThatCannotBeStoredExactlyKeepsTheDialogOpen) {
    show();
    Dialog.rgDatabaseType->Item(2)->click();
    // The dialog is on another page than the field at fault, so the switch to tsDatabase can be
    // seen.
    Dialog.ElPageControl1->setCurrentWidget(Dialog.tsMisc);
    // U+DC00 is half of a surrogate pair and has no valid UTF-8 form by itself. Stored, it would
    // read back as a different password, so the dialog has to refuse it.
    Dialog.edServerPassword->setText(QStringLiteral("pw") + QChar(0xDC00));
    Dialog.btClose->click();
    EXPECT_TRUE(Dialog.isVisible());
    ASSERT_EQ(Host.Boxes.size(), 1);
    EXPECT_EQ(Host.Boxes.at(0), SecretNotStorableMessage(QStringLiteral("The Firebird server password")));
    EXPECT_EQ(Dialog.ElPageControl1->currentWidget(), Dialog.tsDatabase);
    EXPECT_TRUE(mainValue("DBServerPassword").isEmpty());
}

TEST_F(ProgramOptions, SilentFillingWritesNothing) {
    // The dialog is left unshown, because its show steps let changes write again. The controls
    // still change here, and their handlers must neither store nor send while SilentChange is set.
    Main.SilentChange = true;
    typeInto(Dialog.edReportingInterval, QStringLiteral("5"));
    Dialog.cbCPU0->click();
    Dialog.rgLogging->Item(2)->click();
    Main.SilentChange = false;
    EXPECT_TRUE(mainValue("MultiComProgressInterval").isEmpty());
    EXPECT_TRUE(mainValue("CPUAffinity").isEmpty());
    EXPECT_TRUE(mainValue("Logging").isEmpty());
    EXPECT_TRUE(Sent.isEmpty());
}

TEST_F(ProgramOptions, DownloadButtonsOpenTheirPages) {
    show();
    Dialog.btDownloadFirebird->click();
    Dialog.btRsyncDownload->click();
    EXPECT_EQ(Opened, QStringList({TFOptions::FirebirdDownloadAddress, TFOptions::RsyncDownloadAddress}));
    // Two buttons were clicked but just one of them shows a note.
    ASSERT_EQ(Host.Boxes.size(), 1);
    EXPECT_TRUE(Host.Boxes.at(0).startsWith(QStringLiteral("Please note: the system's package manager usually offers")));
}

TEST_F(ProgramOptions, FindRsyncStartsInTheProgramFolderWithAllFiles) {
    show();
    const QString chosen = Settings.Dir.filePath(QStringLiteral("rsync"));
    // The file must exist, because the file dialog does not accept a missing one when a file is to
    // be opened.
    QFile(chosen).open(QIODevice::WriteOnly);
    // The first path has no folder on this system, so the search starts in /usr/bin. The second
    // names a file that was not made, but its folder exists, and that is enough. The cancelled
    // case comes first because it expects an empty setting, and the other one fills it.
    const struct {
        const char* What;
        QString Field;
        QString Folder;   // where the file dialog starts
        bool Choose;      // the file is chosen, else the dialog is cancelled
    } cases[] = {
        {"another system's default path", QStringLiteral("C:\\Program Files (x86)\\cwRsync\\bin\\rsync.exe"),
         QStringLiteral("/usr/bin"), false},
        {"a path whose folder exists", Settings.Dir.filePath(QStringLiteral("old-rsync")), Settings.Dir.path(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Dialog.edRsyncPath->setText(c.Field);
        QString title, folder;
        QStringList filters;
        // The click below does not return until the file dialog closes. The timer is queued before
        // it and fires inside the file dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(files, nullptr);
            title = files->windowTitle();
            folder = files->directory().absolutePath();
            filters = files->nameFilters();
            if (c.Choose) {
                files->selectFile(chosen);
                // Called by name because accept is protected in QFileDialog.
                QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
            } else {
                files->reject();
            }
        });
        Dialog.btRsyncPathClick();
        EXPECT_EQ(title, QStringLiteral("Find rsync"));
        EXPECT_EQ(folder, QFileInfo(c.Folder).absoluteFilePath());
        EXPECT_EQ(filters, QStringList{QStringLiteral("All Files (*)")});
        // After a cancel the field keeps its text and nothing is stored: setText alone does not
        // write the setting.
        EXPECT_EQ(Dialog.edRsyncPath->text(), c.Choose ? chosen : c.Field);
        EXPECT_EQ(mainValue("RsyncPath"), c.Choose ? chosen : QString());
    }
}

TEST_F(ProgramOptions, EmailSettingsDialogStoresDeliveryAndSendNowDeliversTheSummary) {
    testservers::TSmtpCaptureServer server;
    ASSERT_TRUE(server.Ready());
    ResetEmailHost();
    // No profiles are listed, so the summary depends on nothing outside this test.
    EmailHost().EnumerateProfiles = [](const std::function<void(const QString&, const QByteArray&)>&) {};
    show();
    bool shown = false;
    // Runs inside the modal dialog that the click on btEmailSettings opens, and has to end with
    // OK, or that click would not return.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TEmailSettingsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = true;
        dialog->edRecipients->setPlainText(QStringLiteral("one@example.test"));
        typeInto(dialog->edSenderEmail, QStringLiteral("sender@example.test"));
        typeInto(dialog->edSMTPServer, QStringLiteral("127.0.0.1"));
        typeInto(dialog->edSMTPPort, QString::number(server.PlainPort()));
        // The box may start either way, and a plain click would then tick it.
        if (dialog->cbSMTPAuth->isChecked()) dialog->cbSMTPAuth->click();
        EXPECT_FALSE(dialog->edSMTPUser->isEnabled());
        dialog->cbSSL->setCurrentIndex(0);
        dialog->btOK->click();
    });
    Dialog.btEmailSettings->click();
    // Without this check, a settings dialog that never opened would pass unnoticed until the
    // delivery failed.
    ASSERT_TRUE(shown);
    EXPECT_EQ(SyncEmail().SMTPPort, QString::number(server.PlainPort()));
    EXPECT_EQ(SyncEmail().RecipientsText, QStringLiteral("one@example.test"));
    Dialog.btSendSummaryNow->click();
    // Read right after the click, with no waiting: the delivery must be finished when the click
    // returns.
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].To, QStringList{QStringLiteral("one@example.test")});
    EXPECT_TRUE(mails[0].Header(QStringLiteral("Subject")).startsWith(QStringLiteral("Daily Summary From ")));
    ResetEmailHost();
}

}  // namespace
