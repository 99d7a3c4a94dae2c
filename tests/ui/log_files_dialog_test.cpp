/*
 * Tests the dialog that lists log files: which entries a profile gets and in what order, the hints
 * shown when there are none, and how a chosen log is opened. The fixture supplies the log folder
 * through a callback, which a test may replace before it creates the dialog. Fake xdg tools,
 * placed first on PATH, record what is handed to the desktop, so a test can tell the program's own
 * text window from a launch outside it.
 */
#include "ui/log_files_dialog.h"

#include "foundation/program_texts.h"
#include "ui/text_dialog.h"
#include "test_settings.h"
#include "ui_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Replaces the contents of an existing file. A failed ASSERT leaves only this helper, and the
// calling test runs on. The execute bits are needed for the fake tools, which are started as
// scripts through PATH.
void writeFile(const QString& Path, const QByteArray& Bytes = "log text\n", bool executable = false) {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Bytes);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// Fake desktop tools first on PATH: xdg-mime answers (or not) and xdg-open writes its arguments,
// one a line, into a record file.
class FakeDesktop {
public:
    explicit FakeDesktop(const QTemporaryDir& Dir) : bin_(Dir.filePath(QStringLiteral("bin"))) {
        QDir().mkpath(bin_);
        record_ = Dir.filePath(QStringLiteral("opened.txt"));
        oldPath_ = qgetenv("PATH");
        // The old PATH stays behind the new folder, since the scripts still need real commands
        // such as mv.
        qputenv("PATH", bin_.toLocal8Bit() + ":" + oldPath_);
        // The script writes to a ".part" file and then renames it, so the record appears under its
        // final name only when complete. A reader can therefore take its existence as the sign
        // that all arguments are there.
        writeFile(bin_ + QStringLiteral("/xdg-open"),
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record_.toLocal8Bit() +
                      ".part' && mv '" + record_.toLocal8Bit() + ".part' '" + record_.toLocal8Bit() + "'\n",
                  true);
    }
    ~FakeDesktop() { qputenv("PATH", oldPath_); }
    // Both variants report text/plain as the file type, but only the first names a default program
    // for it. The closing "exit 0" keeps a failed bracket test from becoming the script's exit
    // status. A later call overwrites the script.
    void MimeAnswers(bool Answers) {
        writeFile(bin_ + QStringLiteral("/xdg-mime"),
                  Answers ? "#!/bin/sh\n[ \"$2\" = filetype ] && echo text/plain\n"
                            "[ \"$2\" = default ] && [ \"$3\" = text/plain ] && echo viewer.desktop\nexit 0\n"
                          : "#!/bin/sh\n[ \"$2\" = filetype ] && echo text/plain\nexit 0\n",
                  true);
    }
    // The arguments xdg-open was started with, once it has written them.
    QStringList Opened(int WaitMs) const {
        // Polls every 20 ms, since xdg-open runs as a process of its own. If no record turns up
        // within WaitMs, the open below fails and the list comes back empty.
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(record_) && t.elapsed() < WaitMs) QThread::msleep(20);
        QFile f(record_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // Each argument ends in a line feed, so splitting "a\n" gives "a" and an empty piece,
        // which is dropped here.
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    bool WasOpened() const { return QFile::exists(record_); }

private:
    QString bin_, record_;
    QByteArray oldPath_;
};

class LogFilesDialog : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestSettings(settings_);
        logs_ = dir_.filePath(QStringLiteral("logs"));
        QDir().mkpath(logs_);
        // The callback reads logs_ at each call through the captured fixture pointer.
        SetMainWindowLogPath([this] { return logs_; });
    }
    void TearDown() override {
        // The callback holds a pointer to this fixture, so it has to be removed before the fixture
        // is destroyed.
        SetMainWindowLogPath({});
        DropTestSettings();
    }
    QStringList listed(TFProtokolle& d) {
        QStringList items;
        for (int i = 0; i < d.lBox->count(); ++i) items << d.lBox->item(i)->text();
        return items;
    }
    // The dialog for Profile, shown (not modally) as the program shows it.
    std::unique_ptr<TFProtokolle> shown(const QString& Profile) {
        auto d = std::make_unique<TFProtokolle>();
        // The profile must be set before the show, because the tests read the finished list as
        // soon as show returns.
        d->ShowName = Profile;
        d->show();
        return d;
    }
    TScopedTestScreen screen_;
    QTemporaryDir settings_;
    QTemporaryDir dir_;
    QString logs_;
};

TEST_F(LogFilesDialog, AProfilesLogsComeNewestFirstOtherwiseAllLogs) {
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    // Written in name order, dated in another, so that only the times give the expected order.
    const std::pair<const char*, int> files[] = {{"P - a.log", 0}, {"P - b.log", 7200}, {"Q - c.log", 3600}, {"P - notes.txt", 9000}};
    // The second number is the offset in seconds from base: b is the newest log at two hours, c
    // follows at one hour and a at zero. The text file is newer than all of them, so its absence
    // from the lists is due to its ending.
    for (const auto& [name, age] : files) {
        const QString path = logs_ + QLatin1Char('/') + QString::fromUtf8(name);
        writeFile(path);
        QFile f(path);
        // ReadWrite keeps the contents written just before, where WriteOnly alone would empty the
        // file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addSecs(age), QFileDevice::FileModificationTime));
    }
    QDir().mkpath(logs_ + QStringLiteral("/old.log"));
    {
        // QFile can't open a folder to set its time, so the system call does it. UTIME_OMIT leaves
        // the access time alone, and the modification time one hour before base makes old.log the
        // last entry.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {base.addSecs(-3600).toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(logs_ + QStringLiteral("/old.log")).constData(), times, 0), 0);
    }
    struct {
        QString profile;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("P"), {QStringLiteral("P - b.log"), QStringLiteral("P - a.log")}},
        {QStringLiteral("Q"), {QStringLiteral("Q - c.log")}},
        // Without logs of its own, or without a profile: every ".log" entry, folders too.
        {QStringLiteral("R"),
         {QStringLiteral("P - b.log"), QStringLiteral("Q - c.log"), QStringLiteral("P - a.log"), QStringLiteral("old.log")}},
        {QString(),
         {QStringLiteral("P - b.log"), QStringLiteral("Q - c.log"), QStringLiteral("P - a.log"), QStringLiteral("old.log")}},
    };
    for (const auto& c : cases) {
        auto d = shown(c.profile);
        EXPECT_EQ(listed(*d), c.expected) << c.profile.toStdString();
        EXPECT_TRUE(d->btShow->isEnabled());
        EXPECT_TRUE(d->rbOlder->isChecked());
        // The option controls are hidden, yet rbOlder stays checked. The list box takes over their
        // space: it starts at the height of rbLast and ends 7 pixels above the Show button.
        EXPECT_TRUE(d->rbLast->isHidden() && d->rbOlder->isHidden() && d->lbLast->isHidden());
        EXPECT_EQ(d->path, logs_);
        EXPECT_EQ(d->lBox->y(), d->rbLast->y());
        EXPECT_EQ(d->lBox->y() + d->lBox->height(), d->btShow->y() - 7);
    }
}

TEST_F(LogFilesDialog, ANameWithForbiddenCharactersFindsItsLogs) {
    // The profile a:b/c is looked up as a!b-c, the colon having become an exclamation mark and the
    // slash a hyphen.
    writeFile(logs_ + QStringLiteral("/a!b-c - x.log"));
    writeFile(logs_ + QStringLiteral("/other - y.log"));
    auto d = shown(QStringLiteral("a:b/c"));
    EXPECT_EQ(listed(*d), QStringList{QStringLiteral("a!b-c - x.log")});
}

TEST_F(LogFilesDialog, AnEmptyOrMissingFolderShowsTheHintsAndShowIsDisabled) {
    FakeDesktop desktop(dir_);
    desktop.MimeAnswers(true);
    // The first folder exists but is empty, the second does not exist; both must lead to the same
    // two hint lines.
    for (const QString& folder : {logs_, dir_.filePath(QStringLiteral("missing"))}) {
        SetMainWindowLogPath([folder] { return folder; });
        auto d = shown(QStringLiteral("P"));
        EXPECT_EQ(listed(*d), (QStringList{errNoProtocols(), QStringLiteral("Please make sure that the program has "
                                                                            "write access to the log folder.")}));
        EXPECT_EQ(listed(*d).first(),
                  QStringLiteral("No log files available. You can turn on logging via File->Program Settings."));
        EXPECT_FALSE(d->btShow->isEnabled());
        // The hints are ordinary rows and can be selected, so both handlers are called directly,
        // past the disabled button, to show that neither tries to open a hint as a file.
        d->lBox->setCurrentRow(0);
        d->lBoxDblClick();
        d->btShowClick();
        // This list includes hidden windows too, so a count of zero means that no text window was
        // even created.
        const QWidgetList windows = QApplication::topLevelWidgets();
        EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](QWidget* w) { return dynamic_cast<TFShowStuff*>(w); }), 0);
    }
    EXPECT_FALSE(desktop.WasOpened());
}

TEST_F(LogFilesDialog, PathVariablesInTheLogFolderAreResolved) {
    const QString folder = dir_.filePath(QStringLiteral("envlogs"));
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/P - z.log"));
    qputenv("QV_TEST_LOG_FOLDER", folder.toLocal8Bit());
    SetMainWindowLogPath([] { return QStringLiteral("%QV_TEST_LOG_FOLDER%"); });
    auto d = shown(QStringLiteral("P"));
    // The dialog keeps the resolved folder in path, not the text with the percent signs.
    EXPECT_EQ(d->path, folder);
    EXPECT_EQ(listed(*d), QStringList{QStringLiteral("P - z.log")});
    qunsetenv("QV_TEST_LOG_FOLDER");
}

// Show opens the program's own text window whatever the desktop would choose (a terminal editor
// opens nowhere); the log reads cleanly there, byte order mark and CR LF line ends and all, and
// "Open in another program" hands it to the desktop.
TEST_F(LogFilesDialog, ShowOpensTheProgramsTextWindowAndTheDesktopOnlyOnAsking) {
    FakeDesktop desktop(dir_);
    desktop.MimeAnswers(true);
    // The blank, semicolon and quotes would split or break the name if it went through a shell
    // unquoted.
    const QString log = logs_ + QStringLiteral("/P - with blank; and 'quote'.log");
    struct TCase {
        const char* What;
        QByteArray Bytes;
    };
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows: joined to "first", the last escape would swallow the f.
    const TCase cases[] = {
        {"plain lines", "first line\nsecond line\n"},
        {"as the program writes its logs", "\xEF\xBB\xBF" "first line\r\nsecond line\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A record left by the previous case would satisfy both WasOpened and Opened at once.
        QFile::remove(dir_.filePath(QStringLiteral("opened.txt")));
        writeFile(log, c.Bytes);
        auto d = shown(QStringLiteral("P"));
        d->lBox->setCurrentRow(0);
        d->btShowClick();
        TFShowStuff* text = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = dynamic_cast<TFShowStuff*>(w); t && t->isVisible()) text = t;
        ASSERT_NE(text, nullptr) << "no text window";
        EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
        EXPECT_EQ(text->windowTitle(), log);
        EXPECT_TRUE(text->Memo1->isReadOnly());
        // Both cases expect the same text, so the mark must be gone and each CR LF must count as a
        // single line end.
        EXPECT_EQ(text->Memo1->toPlainText(), QStringLiteral("first line\nsecond line\n"));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(desktop.WasOpened());
        ASSERT_FALSE(text->btOne->isHidden());
        EXPECT_EQ(text->btOne->text(), QStringLiteral("Open in &another program"));
        text->btOne->click();
        // A list of one element shows that the whole path arrived as a single argument.
        EXPECT_EQ(desktop.Opened(10000), QStringList{log});
        EXPECT_TRUE(text->isVisible()) << "the text window stays open";
        // Closes the window and lets pending events run, so that the next case's search for a
        // visible text window finds only its own.
        text->close();
        QApplication::processEvents();
    }
}

TEST_F(LogFilesDialog, ShowLogFilesDialogMakesTheProfileNameValidAndClosesWithClose) {
    writeFile(logs_ + QStringLiteral("/a!b - 1.log"));
    writeFile(logs_ + QStringLiteral("/zz - 2.log"));
    QStringList items;
    QString closeCaption;
    // ShowLogFilesDialog blocks until the dialog closes, so the steps are queued first and run
    // inside its event loop. The click on Close ends that loop, after which the captured values
    // can be checked.
    QTimer::singleShot(0, [&] {
        auto* d = dynamic_cast<TFProtokolle*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        items = listed(*d);
        closeCaption = d->btClose->text();
        d->btClose->click();
    });
    ShowLogFilesDialog(QStringLiteral("a?b"));
    // The question mark in a?b becomes an exclamation mark, which matches the first file and
    // leaves out the second.
    EXPECT_EQ(items, QStringList{QStringLiteral("a!b - 1.log")});
    EXPECT_EQ(closeCaption, QStringLiteral("Close"));
}

}  // namespace
