// The Google account's captcha window as the windowed question host shows it: the picture the
// service sent, the word typed, OK and Cancel; and what a person sees of it on a real X server.
#include "xvfb_session.h"

#include "test_settings.h"
#include "ui/google_captcha_dialog.h"
#include "ui/windowed_question_host.h"
#include "ui_test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

namespace {

// The settings of one test in its own temporary folder.
class TCaptchaTestSettings {
public:
    TCaptchaTestSettings() { UseTestSettings(dir_); }
    ~TCaptchaTestSettings() { DropTestSettings(); }

private:
    QTemporaryDir dir_;
};

// A JPEG picture of a dark red field with a light band through it, as a captcha is.
QByteArray CaptchaPicture() {
    QImage image(200, 70, QImage::Format_RGB32);
    image.fill(QColor(120, 0, 0));
    QPainter p(&image);
    p.fillRect(QRect(0, 28, 200, 14), QColor(250, 250, 120));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Runs Act on the captcha window as soon as it is shown modally.
void WhenCaptchaShows(const std::function<void(TFGoogleCaptcha&)>& Act) {
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [Act, poll](int Left) {
        if (auto* w = dynamic_cast<TFGoogleCaptcha*>(QApplication::activeModalWidget())) {
            Act(*w);
            return;
        }
        // Shown within the deadline (30 s of 20 ms steps) or the test's own wait ends it.
        if (Left > 0) QTimer::singleShot(20, [poll, Left] { (*poll)(Left - 1); });
    };
    QTimer::singleShot(0, [poll] { (*poll)(1500); });
}

class GoogleCaptchaTest : public ::testing::Test {
protected:
    TCaptchaTestSettings Settings;
    TScopedTestScreen Screen;
    TWindowedQuestionHost Host;
};

TEST_F(GoogleCaptchaTest, OkAnswersTheWordTypedUnderThePicture) {
    const QByteArray picture = CaptchaPicture();
    QSize shown;
    QString caption, label;
    WhenCaptchaShows([&](TFGoogleCaptcha& w) {
        caption = w.windowTitle();
        label = w.Label1->text();
        shown = w.imCaptcha->pixmap().size();
        w.edCaptcha->setText(QStringLiteral("quorvel"));
        w.btOK->click();
    });
    QString answer = QStringLiteral("untouched");
    EXPECT_TRUE(Host.TFGoogleCaptcha(picture, answer));
    EXPECT_EQ(answer, QStringLiteral("quorvel"));
    EXPECT_EQ(caption, QStringLiteral("Google Account Login"));
    EXPECT_EQ(label, QStringLiteral("To confirm the login, please enter the word you see above:"));
    EXPECT_EQ(shown, QSize(200, 70));
}

TEST_F(GoogleCaptchaTest, CancelAnswersNothing) {
    WhenCaptchaShows([](TFGoogleCaptcha& w) {
        w.edCaptcha->setText(QStringLiteral("typed anyway"));
        w.btCancel->click();
    });
    QString answer = QStringLiteral("untouched");
    EXPECT_FALSE(Host.TFGoogleCaptcha(CaptchaPicture(), answer));
    EXPECT_EQ(answer, QStringLiteral("untouched"));
}

TEST_F(GoogleCaptchaTest, APictureThatIsNoJpegLeavesTheAreaEmpty) {
    TFGoogleCaptcha w;
    EXPECT_FALSE(w.LoadPicture(QByteArray("<html>not a picture</html>")));
    EXPECT_TRUE(w.imCaptcha->pixmap().isNull());
    EXPECT_TRUE(w.LoadPicture(CaptchaPicture()));
    EXPECT_FALSE(w.imCaptcha->pixmap().isNull());
}

// Child side writes where the picture and the buttons stand; the parent finds them drawn.
TEST(GoogleCaptchaPersonView, TheWindowShowsThePictureFieldAndButtons) {
    const QString notes = QStringLiteral("google-captcha.txt");
    if (InPersonViewChild()) {
        TestApplication();
        TCaptchaTestSettings settings;
        TFGoogleCaptcha w;
        ASSERT_TRUE(w.LoadPicture(CaptchaPicture()));
        ShowAndSettle(w);
        w.edCaptcha->setText(QStringLiteral("quorvel"));
        Settle();
        ASSERT_TRUE(TakeScreenShot(QStringLiteral("google-captcha.png")));
        // The picture is drawn centred in its area.
        const QSize pic = w.imCaptcha->pixmap().size();
        const QRect area(w.imCaptcha->mapToGlobal(QPoint(0, 0)), w.imCaptcha->size());
        const QRect picture(area.center() - QPoint(pic.width() / 2, pic.height() / 2), pic);
        auto rect = [](const QWidget* c) { return QRect(c->mapToGlobal(QPoint(0, 0)), c->size()); };
        QFile f(PersonViewFolder() + u'/' + notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const auto& [what, r] : {std::pair{"picture", picture}, std::pair{"frame", rect(&w)},
                                      std::pair{"field", rect(w.edCaptcha)}, std::pair{"ok", rect(w.btOK)},
                                      std::pair{"cancel", rect(w.btCancel)}, std::pair{"label", rect(w.Label1)}})
            f.write(QStringLiteral("%1 %2 %3 %4 %5\n").arg(QString::fromLatin1(what)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toUtf8());
        return;
    }
    TestApplication();
    QFile::remove(PersonViewFolder() + u'/' + notes);
    QFile::remove(PersonViewFolder() + QStringLiteral("/google-captcha.png"));
    {
        TXvfbSession x;
        if (!x.Ok()) GTEST_SKIP() << x.Why();
        ASSERT_EQ(x.RunThisTestInChild(), 0);
    }
    const QImage shot = ReadScreenShot(QStringLiteral("google-captcha.png"));
    ASSERT_FALSE(shot.isNull());
    QFile f(PersonViewFolder() + u'/' + notes);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::map<QString, QRect> at;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList p = line.split(u' ');
        ASSERT_EQ(p.size(), 5);
        at[p[0]] = QRect(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt());
    }
    for (const char* what : {"picture", "frame", "field", "ok", "cancel", "label"})
        ASSERT_TRUE(at.count(QString::fromLatin1(what))) << what;
    const QRect frame = at[QStringLiteral("frame")];
    // The picture: its dark red field and its light band, where the window says it is.
    const QRect picture = at[QStringLiteral("picture")];
    ASSERT_TRUE(frame.contains(picture));
    const QColor field = shot.pixelColor(picture.topLeft() + QPoint(10, 8));
    const QColor band = shot.pixelColor(picture.topLeft() + QPoint(100, 35));
    EXPECT_GT(field.red(), 90);
    EXPECT_LT(field.green(), 40);
    EXPECT_GT(band.green(), 200);
    EXPECT_GT(band.red(), 200);
    // The field, the label and both buttons lie inside the window, below the picture, and carry
    // something drawn.
    const QRgb face = shot.pixel(frame.topLeft() + QPoint(2, 2));
    for (const char* what : {"field", "ok", "cancel", "label"}) {
        SCOPED_TRACE(what);
        const QRect r = at[QString::fromLatin1(what)];
        EXPECT_TRUE(frame.contains(r));
        EXPECT_GT(r.top(), picture.bottom());
        EXPECT_TRUE(HoldsMoreThanOneColour(shot, r));
        int other = 0;
        for (int y = r.top() + 3; y < r.bottom() - 3; ++y)
            for (int x = r.left() + 3; x < r.right() - 3; ++x)
                if (shot.pixel(x, y) != face) ++other;
        EXPECT_GT(other, 20);
    }
    EXPECT_LT(at[QStringLiteral("ok")].right(), at[QStringLiteral("cancel")].left());
}

}  // namespace
