// What a person sees of the question, progress and error report windows on a real X server: the
// child run shows each window, checks its texts, notes where the window and its buttons stand and
// photographs the screen; the parent reads the photographs back and checks that each window is
// drawn where it says it is and that each button carries something drawn on it.
#include "xvfb_session.h"

#include "foundation/exceptions.h"
#include "foundation/question_host.h"
#include "test_settings.h"
#include "ui/exception_report_form.h"
#include "ui/progress_form.h"
#include "ui/question_dialog.h"
#include "ui/windowed_question_host.h"
#include "ui_test_support.h"

#include <QFile>
#include <QMouseEvent>
#include <QWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <map>

namespace person_view {
[[gnu::noinline]] void FailWhileCopying() { throw ESeriousError(QStringLiteral("The copy went wrong")); }
}  // namespace person_view

namespace {

const QString GeometryFile = QStringLiteral("geometry.txt");

// Where a window or control stands on the screen.
QRect screenRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Child side: the rectangles of one photograph, written for the parent.
class TGeometryNotes {
public:
    void Note(const QString& Shot, const QString& What, const QRect& R) {
        lines_ << QStringLiteral("%1 %2 %3 %4 %5 %6").arg(Shot, What).arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
    }
    bool Save() const {
        QFile f(PersonViewFolder() + QLatin1Char('/') + GeometryFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        f.write(lines_.join(QLatin1Char('\n')).toUtf8());
        return true;
    }

private:
    QStringList lines_;
};

// Parent side: shot -> what -> rectangle.
std::map<QString, std::map<QString, QRect>> ReadGeometry() {
    std::map<QString, std::map<QString, QRect>> result;
    QFile f(PersonViewFolder() + QLatin1Char('/') + GeometryFile);
    if (!f.open(QIODevice::ReadOnly)) return result;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList p = line.split(QLatin1Char(' '));
        if (p.size() != 6) continue;
        result[p[0]][p[1]] = QRect(p[2].toInt(), p[3].toInt(), p[4].toInt(), p[5].toInt());
    }
    return result;
}

// What the X server itself says about a window: its title and where it stands. Empty when the
// X tools are missing.
QString RunTool(const QString& Tool, const QStringList& Args) {
    if (QStandardPaths::findExecutable(Tool).isEmpty()) return {};
    QProcess p;
    p.start(Tool, Args);
    if (!p.waitForFinished(30000)) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void ExpectServerSees(QWidget& w, const QString& Title) {
    const QString id = QString::number(w.winId());
    const QString name = RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_NAME")});
    if (!name.isEmpty()) {
        EXPECT_TRUE(name.contains(QLatin1Char('"') + Title + QLatin1Char('"'))) << name.toStdString();
    }
    const QString info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    if (info.isEmpty()) return;
    auto number = [&](const char* Label) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromLatin1(Label) + QStringLiteral(":\\s*(-?\\d+)")).match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -99999;
    };
    EXPECT_EQ(QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")),
              QRect(w.mapToGlobal(QPoint(0, 0)), w.size()));
}

// A press and a release of the left button in the middle of the control, handed to its window
// on the display, which finds the control under that point as it does for a real click.
void ClickWithMouse(QWidget* w) {
    QWindow* window = w->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPointF local = w->mapTo(w->window(), QPointF(w->width() / 2.0, w->height() / 2.0));
    const QPointF global = w->window()->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
}

// A person reads the whole caption: it is not cut by the button's edges.
void ExpectCaptionFits(const QAbstractButton* b) {
    QString text = b->text();
    text.remove(QLatin1Char('&'));
    EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(text) + 8, b->width()) << text.toStdString();
}

// The child: shows the three windows one after the other.
void ShowTheWindows() {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UseTestSettings(dir);
    NoDialogs = false;
    TGeometryNotes notes;

    // The question with its count-down, answered by a click on "No".
    {
        TFDecision dialog;
        bool seen = false;
        std::function<void()> poll = [&] {
            auto* d = dynamic_cast<TFDecision*>(QApplication::activeModalWidget());
            if (!d) {
                QTimer::singleShot(10, poll);
                return;
            }
            seen = true;
            ShowAndSettle(*d);
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Question"));
            EXPECT_EQ(d->Label1->text(), QStringLiteral("Delete?"));
            EXPECT_EQ(d->btJa->text(), QStringLiteral("&Yes"));
            EXPECT_EQ(d->btNein->text(), QStringLiteral("&No"));
            EXPECT_TRUE(d->btJa->isVisible() && d->btNein->isVisible() && d->CountDownLabel->isVisible());
            EXPECT_FALSE(d->btCancel->isVisible());
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^NOTE: in (30|29|28) seconds, No will be assumed\\.$"))
                            .match(d->CountDownLabel->text())
                            .hasMatch())
                << d->CountDownLabel->text().toStdString();
            ExpectCaptionFits(d->btJa);
            ExpectCaptionFits(d->btNein);
            ExpectServerSees(*d, QStringLiteral("Question"));
            notes.Note(QStringLiteral("question"), QStringLiteral("frame"), d->frameGeometry());
            notes.Note(QStringLiteral("question"), QStringLiteral("question"), screenRect(d->Label1));
            notes.Note(QStringLiteral("question"), QStringLiteral("countdown"), screenRect(d->CountDownLabel));
            notes.Note(QStringLiteral("question"), QStringLiteral("button-yes"), screenRect(d->btJa));
            notes.Note(QStringLiteral("question"), QStringLiteral("button-no"), screenRect(d->btNein));
            EXPECT_TRUE(TakeScreenShot(QStringLiteral("question.png")));
            ClickWithMouse(d->btNein);
        };
        QTimer::singleShot(0, poll);
        EXPECT_EQ(dialog.AskQuestion(QStringLiteral("Delete?"), false, false, QString(), 30, 0, stNone), 0);
        EXPECT_TRUE(seen);
        // The click ended it, not the count-down.
        EXPECT_GT(dialog.CountDown, 20);
    }

    // The progress dialog with its caption, bar and Cancel.
    {
        TWindowedQuestionHost host;
        SetQuestionHost(&host);
        {
            TFProgress progress;
            progress.Start(QStringLiteral("Copying files"), 100);
            progress.Report(40);
            TFProgressForm* w = host.ProgressWindow(progress);
            ASSERT_NE(w, nullptr);
            ShowAndSettle(*w);
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Copying files"));
            EXPECT_TRUE(w->ProgressBar1->isVisible());
            EXPECT_EQ(w->ProgressBar1->value(), 40);
            EXPECT_TRUE(w->CancelButton->isVisible());
            EXPECT_EQ(w->CancelButton->text(), QStringLiteral("Cancel"));
            ExpectCaptionFits(w->CancelButton);
            ExpectServerSees(*w, QStringLiteral("Copying files"));
            notes.Note(QStringLiteral("progress"), QStringLiteral("frame"), w->frameGeometry());
            notes.Note(QStringLiteral("progress"), QStringLiteral("bar"), screenRect(w->ProgressBar1));
            notes.Note(QStringLiteral("progress"), QStringLiteral("button-cancel"), screenRect(w->CancelButton));
            EXPECT_TRUE(TakeScreenShot(QStringLiteral("progress.png")));
            progress.Stop(true);
            EXPECT_FALSE(w->isVisible());
        }
        SetQuestionHost(nullptr);
        Settle();
    }

    // The error report with the stack of the routine that raised.
    {
        TFExceptionReport form;
        QStringList boxes;
        int ended = 0;
        bool shown = false;
        form.ShowErrorBox = [&](const QString& Text) { boxes << Text; };
        form.EndProgram = [&] { ++ended; };
        form.RunModal = [&] {
            shown = true;
            ShowAndSettle(form);
            const QString memo = form.ExceptionLogMemo->toPlainText();
            EXPECT_TRUE(memo.contains(QStringLiteral("Stack Trace"))) << memo.toStdString();
            EXPECT_TRUE(memo.contains(QStringLiteral("FailWhileCopying"))) << memo.toStdString();
            EXPECT_EQ(form.windowTitle(), QStringLiteral("Application Error Report"));
            for (const QAbstractButton* b : {form.Button1, form.btStop, form.btContinue}) ExpectCaptionFits(b);
            ExpectServerSees(form, QStringLiteral("Application Error Report"));
            notes.Note(QStringLiteral("report"), QStringLiteral("frame"), form.frameGeometry());
            notes.Note(QStringLiteral("report"), QStringLiteral("stack"), screenRect(form.ExceptionLogMemo));
            notes.Note(QStringLiteral("report"), QStringLiteral("button-continue"), screenRect(form.btContinue));
            notes.Note(QStringLiteral("report"), QStringLiteral("button-close"), screenRect(form.btStop));
            notes.Note(QStringLiteral("report"), QStringLiteral("button-send"), screenRect(form.Button1));
            EXPECT_TRUE(TakeScreenShot(QStringLiteral("exception-report.png")));
            form.hide();
            return 1;
        };
        try {
            person_view::FailWhileCopying();
        } catch (const std::exception& e) {
            form.ApplicationEventsException(e);
        }
        EXPECT_TRUE(shown);
        EXPECT_EQ(ended, 0);
    }
    EXPECT_TRUE(notes.Save());
    DropTestSettings();
}

// Pixels of the rectangle that differ from Colour.
int PixelsOtherThan(const QImage& Image, const QRect& R, QRgb Colour) {
    int n = 0;
    const QRect r = R.intersected(Image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((Image.pixel(x, y) & 0xFFFFFF) != (Colour & 0xFFFFFF)) ++n;
    return n;
}

// The window is drawn exactly inside its frame: just inside each corner it is not the screen's
// background, two pixels outside it is.
void ExpectWindowAt(const QImage& Shot, const QRect& Frame) {
    ASSERT_FALSE(Frame.isEmpty());
    ASSERT_TRUE(Shot.rect().contains(Frame)) << "the window lies on the screen";
    const QRgb root = Shot.pixel(0, 0);
    const QPoint inside[] = {Frame.topLeft() + QPoint(1, 1), Frame.topRight() + QPoint(-1, 1),
                             Frame.bottomLeft() + QPoint(1, -1), Frame.bottomRight() + QPoint(-1, -1)};
    const QPoint outside[] = {Frame.topLeft() + QPoint(-2, -2), Frame.topRight() + QPoint(2, -2),
                              Frame.bottomLeft() + QPoint(-2, 2), Frame.bottomRight() + QPoint(2, 2)};
    for (const QPoint& p : inside) EXPECT_NE(Shot.pixel(p) & 0xFFFFFF, root & 0xFFFFFF) << p.x() << "," << p.y();
    for (const QPoint& p : outside) EXPECT_EQ(Shot.pixel(p) & 0xFFFFFF, root & 0xFFFFFF) << p.x() << "," << p.y();
}

TEST(PersonView, QuestionProgressAndErrorReport) {
    if (InPersonViewChild()) {
        TestApplication();
        // The photographs show the font a person gets on this system.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(9);
        QApplication::setFont(font);
        ShowTheWindows();
        return;
    }
    TestApplication();
    QFile::remove(PersonViewFolder() + QLatin1Char('/') + GeometryFile);
    for (const char* shot : {"question.png", "progress.png", "exception-report.png"})
        QFile::remove(PersonViewFolder() + QLatin1Char('/') + QString::fromLatin1(shot));
    {
        TXvfbSession x;
        if (!x.Ok()) GTEST_SKIP() << x.Why();
        ASSERT_EQ(x.RunThisTestInChild(), 0);
    }
    const auto geometry = ReadGeometry();
    const std::pair<const char*, const char*> shots[] = {
        {"question", "question.png"}, {"progress", "progress.png"}, {"report", "exception-report.png"}};
    for (const auto& [name, file] : shots) {
        SCOPED_TRACE(file);
        const QImage shot = ReadScreenShot(QString::fromLatin1(file));
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.size(), QSize(1280, 1024));
        const auto it = geometry.find(QString::fromLatin1(name));
        ASSERT_NE(it, geometry.end());
        const std::map<QString, QRect>& rects = it->second;
        ASSERT_TRUE(rects.count(QStringLiteral("frame")));
        const QRect frame = rects.at(QStringLiteral("frame"));
        ExpectWindowAt(shot, frame);
        // The window's own background, just inside its top-left corner.
        const QRgb face = shot.pixel(frame.topLeft() + QPoint(2, 2));
        int buttons = 0;
        for (const auto& [what, rect] : rects) {
            if (what == QStringLiteral("frame")) continue;
            SCOPED_TRACE(what.toStdString());
            EXPECT_TRUE(frame.contains(rect));
            EXPECT_TRUE(HoldsMoreThanOneColour(shot, rect));
            // A caption or a drawn bar: more than a border's worth of pixels unlike the window.
            EXPECT_GT(PixelsOtherThan(shot, rect.adjusted(3, 3, -3, -3), face), 20);
            if (what.startsWith(QStringLiteral("button-"))) ++buttons;
        }
        EXPECT_GE(buttons, 1);
    }
    // The question's buttons side by side, the progress bar above Cancel.
    const auto& q = geometry.at(QStringLiteral("question"));
    EXPECT_LT(q.at(QStringLiteral("button-yes")).right(), q.at(QStringLiteral("button-no")).left());
    EXPECT_LT(q.at(QStringLiteral("question")).bottom(), q.at(QStringLiteral("button-yes")).top());
    EXPECT_LT(q.at(QStringLiteral("button-yes")).bottom(), q.at(QStringLiteral("countdown")).top());
    const auto& p = geometry.at(QStringLiteral("progress"));
    EXPECT_LT(p.at(QStringLiteral("bar")).bottom(), p.at(QStringLiteral("button-cancel")).top());
}

}  // namespace
