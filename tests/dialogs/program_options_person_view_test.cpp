/*
 * Takes a picture of each page of the options dialog in a child process and has the parent check
 * that no two look alike. The parent starts a virtual X session and runs this same test again
 * inside it, where the first branch shows the dialog. The two sides share nothing but files in
 * PersonViewFolder: the child writes the frame rectangle and the pictures, and the parent reads
 * them once the child has ended with 0.
 */
#include "dialogs/program_options.h"

#include "app/sync_main.h"
#include "dialogs_test_support.h"
#include "ui/xvfb_session.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTabWidget>
#include <QTextStream>

namespace {

QString pageShot(int Index) { return QStringLiteral("program-settings-%1.png").arg(Index); }

// The dialog's frame on screen, kept beside the pictures for the parent.
void writeRect(const QRect& R) {
    QFile f(PersonViewFolder() + QStringLiteral("/program-settings.rect"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream(&f) << R.x() << ' ' << R.y() << ' ' << R.width() << ' ' << R.height();
}

QRect readRect() {
    QFile f(PersonViewFolder() + QStringLiteral("/program-settings.rect"));
    // A file that cannot be opened gives an empty rectangle, which the parent's isEmpty check
    // turns into a failure.
    if (!f.open(QIODevice::ReadOnly)) return {};
    int x = 0, y = 0, w = 0, h = 0;
    QTextStream(&f) >> x >> y >> w >> h;
    return QRect(x, y, w, h);
}

TEST(ProgramOptionsPersonView, EveryPageShowsItsOwnControls) {
    if (InPersonViewChild()) {
        TestApplication();
        TScopedTestSettings settings;
        TScriptedQuestionHost host;
        TFSyncMain main(QStringList(), [](const QString&) { return std::unique_ptr<tProfile>(); }, nullptr);
        IProgramOptionsHost optionsHost;
        TFOptions dialog(main, &optionsHost);
        ShowAndSettle(dialog);
        writeRect(dialog.frameGeometry());
        for (int i = 0; i < dialog.ElPageControl1->count(); ++i) {
            dialog.ElPageControl1->setCurrentIndex(i);
            Settle(300);
            ASSERT_TRUE(TakeScreenShot(pageShot(i)));
        }
        dialog.btClose->click();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    ASSERT_EQ(x.RunThisTestInChild(), 0);
    const QRect frame = readRect();
    ASSERT_FALSE(frame.isEmpty());
    QStringList digests;
    for (int i = 0; i < 9; ++i) {
        const QImage shot = ReadScreenShot(pageShot(i));
        ASSERT_FALSE(shot.isNull()) << i;
        EXPECT_TRUE(HoldsMoreThanOneColour(shot, frame)) << i;
        // Only the dialog's own area is hashed; intersecting first keeps the copy inside the
        // picture.
        const QImage part = shot.copy(frame.intersected(shot.rect()));
        const QByteArray bytes(reinterpret_cast<const char*>(part.constBits()), int(part.sizeInBytes()));
        digests << QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    // Two pages that look the same would leave 8 digests.
    digests.removeDuplicates();
    EXPECT_EQ(digests.size(), 9);
}

}  // namespace
