#include "foundation/short_strings.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTime>

// The program parameters are those the process started with, so the switch tests run this test
// program again as a child with the parameters under test; the child test skips itself unless the
// parent started it.

namespace {

const char* const kChildSwitch = "QUORVANTA_SWITCHES_CHILD";

}  // namespace

TEST(ShortStrings, ParamSwitchPresentMatchesExactlyOrAsPrefix) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildSwitch), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=ShortStringsChild.*"),
                                                  QStringLiteral("/RUN=Backup"), QStringLiteral("/quiet"),
                                                  QStringLiteral("two words")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
}

TEST(ShortStringsChild, Switches) {
    if (qgetenv(kChildSwitch).isEmpty()) GTEST_SKIP() << "runs as a child of ShortStrings tests";
    struct Case {
        const char* sw;
        bool prefix;
        bool expected;
    } const cases[] = {
        {"/RUN=", true, true},        {"/RUN=", false, false},      {"/RUN=Backup", false, true},
        {"/run=", true, false},       {"/quiet", false, true},      {"/QUIET", false, false},
        {"/quie", true, true},        {"/quie", false, false},      {"two words", false, true},
        {"/missing", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParamSwitchPresent(QString::fromLatin1(c.sw), c.prefix), c.expected) << c.sw << " " << c.prefix;
    // The program's own name is not a parameter.
    EXPECT_FALSE(ParamSwitchPresent(QStringLiteral("/proc/self/exe"), false));
}

TEST(ShortStrings, TimeStrShortIsTheLocalTimeInTwoDigitFields) {
    const QTime before = QTime::currentTime();
    const QByteArray text = TimeStrShort();
    const QTime after = QTime::currentTime();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(QString::fromLatin1(text)).hasMatch())
        << text.constData();
    const QTime t = QTime::fromString(QString::fromLatin1(text), QStringLiteral("hh:mm:ss"));
    ASSERT_TRUE(t.isValid());
    const QTime lo = before.addMSecs(-before.msec()), hi = after;
    // Around midnight the range wraps; accept either end then.
    if (lo <= hi) {
        EXPECT_GE(t, lo);
        EXPECT_LE(t, hi);
    }
}

TEST(ShortStrings, ZeroPadShortTurnsEveryBlankIntoZero) {
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {{"  7", "007"}, {"1 2 ", "1020"}, {"", ""}, {"abc", "abc"}};
    for (const auto& c : cases) EXPECT_EQ(ZeroPadShort(QByteArray(c.in)), QByteArray(c.out)) << c.in;
}
