/*
 * Shows two dialogs on a virtual X display and checks what a person would see there. Each test
 * body has two halves: the parent starts the display session and runs the same test again in a
 * child, and the child shows the dialog, checks its contents, and saves a screenshot and the
 * window's frame. The parent then expects exit code 0 and more than one colour inside that frame.
 * The halves meet through files in the person-view folder, so both must use the same file names.
 */
#include "ui/log_files_dialog.h"
#include "ui/logon_dialog.h"

#include "test_settings.h"
#include "ui_test_support.h"
#include "xvfb_session.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The window's frame on screen, kept beside its picture for the parent's check.
void writeRect(const QString& Name, const QRect& R) {
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream(&f) << R.x() << ' ' << R.y() << ' ' << R.width() << ' ' << R.height();
}

// A file that cannot be opened gives a null rectangle, and text without numbers leaves zeros; both
// are empty, so checkPicture stops on them.
QRect readRect(const QString& Name) {
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    int x = 0, y = 0, w = 0, h = 0;
    QTextStream(&f) >> x >> y >> w >> h;
    return QRect(x, y, w, h);
}

void typeInto(QWidget* W, const QString& Text) {
    W->setFocus();
    for (QChar c : Text) {
        // Key code 0 is enough for plain text: a line edit inserts the event's text.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(W, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(W, &release);
    }
}

void clickOn(QWidget* W) {
    const QPointF centre(W->width() / 2.0, W->height() / 2.0);
    const QPointF global = W->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W, &press);
    // On release the buttons argument is the state after the event, so the left button is no
    // longer in it.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W, &release);
}

void checkPicture(const QString& Png, const QString& Rect) {
    QImage shot = ReadScreenShot(Png);
    ASSERT_FALSE(shot.isNull()) << Png.toStdString();
    QRect r = readRect(Rect);
    ASSERT_FALSE(r.isEmpty());
    EXPECT_TRUE(HoldsMoreThanOneColour(shot, r)) << Png.toStdString();
}

TEST(PersonView, LogOnDialog) {
    if (InPersonViewChild()) {
        QTemporaryDir settings;
        UseTestSettings(settings);
        TestApplication();
        QString user, domain, password;
        QStringList labels;
        QString caption, countDown;
        bool shot = false;
        // AskLogOnInformation blocks in its modal loop, so the work is queued first and runs
        // inside that loop, while the locals it captures by reference are still alive.
        QTimer::singleShot(0, [&] {
            auto* d = dynamic_cast<TFUserAccount*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            // With the timer stopped, only the call to Timer1Timer below moves the count, so the
            // text can be compared with an exact 119 seconds.
            d->Timer1->stop();
            ShowAndSettle(*d);
            caption = d->windowTitle();
            for (QLabel* l : {d->Label2, d->Label5, d->Label6})
                if (l->isVisible()) labels << l->text();
            for (QAbstractButton* b : {static_cast<QAbstractButton*>(d->btOK), static_cast<QAbstractButton*>(d->btCancel)})
                if (b->isVisible()) labels << b->text();
            d->Timer1Timer();
            ShowAndSettle(*d);
            countDown = d->lbSeconds->isVisible() ? d->lbSeconds->text() : QString();
            typeInto(d->edUser, QStringLiteral("bob"));
            ShowAndSettle(*d);
            shot = TakeScreenShot(QStringLiteral("log-on.png"));
            writeRect(QStringLiteral("log-on.rect"), d->frameGeometry());
            // Closes the dialog and lets AskLogOnInformation return, so the picture and the frame
            // have to be taken before it.
            clickOn(d->btOK);
        });
        EXPECT_TRUE(AskLogOnInformation(user, domain, password, true, QString()));
        EXPECT_EQ(caption, QStringLiteral("Log On Information"));
        EXPECT_EQ(labels, (QStringList{QStringLiteral("User Name:"), QStringLiteral("Domain:"),
                                       QStringLiteral("Password:"), QStringLiteral("OK"), QStringLiteral("Cancel")}));
        EXPECT_EQ(countDown, QStringLiteral("NOTE: in 119 seconds, this dialog will close automatically."));
        EXPECT_EQ(user, QStringLiteral("bob"));
        EXPECT_TRUE(shot);
        DropTestSettings();
        // The child ends here; going on would start a second session from within the first.
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(), 0);
    checkPicture(QStringLiteral("log-on.png"), QStringLiteral("log-on.rect"));
}

TEST(PersonView, LogFilesDialog) {
    if (InPersonViewChild()) {
        QTemporaryDir settings, logs;
        UseTestSettings(settings);
        TestApplication();
        for (const char* name : {"P - a.log", "P - b.log", "Q - c.log"}) {
            QFile f(logs.filePath(QString::fromUtf8(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // The hook holds a reference to logs and is cleared below, before that folder goes out of
        // scope.
        SetMainWindowLogPath([&logs] { return logs.path(); });
        {
            TFProtokolle d;
            d.ShowName = QStringLiteral("P");
            ShowAndSettle(d);
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Log Files"));
            ASSERT_EQ(d.lBox->count(), 2);
            // Q - c.log is left out because ShowName is P, and b.log stands above a.log.
            EXPECT_EQ(d.lBox->item(0)->text(), QStringLiteral("P - b.log"));
            EXPECT_EQ(d.lBox->item(1)->text(), QStringLiteral("P - a.log"));
            EXPECT_LT(d.lBox->visualItemRect(d.lBox->item(0)).top(), d.lBox->visualItemRect(d.lBox->item(1)).top());
            EXPECT_TRUE(TakeScreenShot(QStringLiteral("log-files.png")));
            writeRect(QStringLiteral("log-files.rect"), d.frameGeometry());
        }
        SetMainWindowLogPath({});
        DropTestSettings();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(), 0);
    checkPicture(QStringLiteral("log-files.png"), QStringLiteral("log-files.rect"));
}

}  // namespace
