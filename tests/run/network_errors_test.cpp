// Network failures: the system errors that become the network codes the run explains, and the
// explanation itself, once per run.
#include "engine_test_host.h"

#include "platform/os_error.h"

#include <cerrno>

namespace {

using NetworkErrors = EngineFixture;

}  // namespace

TEST(NetworkErrorCodes, ErrnoOfANetworkFailure_GivesTheCodeTheRunExplains) {
    struct TCase {
        int Errno;
        int Code;
    };
    // Several errno values share one code, so the mapping cannot be reversed: ENETDOWN,
    // ENETUNREACH and EHOSTUNREACH all give 1231.
    const TCase cases[] = {
        {ENETDOWN, 1231},    {ENETUNREACH, 1231}, {EHOSTUNREACH, 1231}, {ETIMEDOUT, 121},
        {ECONNRESET, 64},    {ENOTCONN, 64},      {ESTALE, 55},         {ECONNABORTED, 1236},
        {ECONNREFUSED, 1225},
    };
    for (const TCase& c : cases) EXPECT_EQ(WindowsErrorFromErrno(c.Errno), c.Code) << c.Errno;
    EXPECT_EQ(WindowsErrorText(64), QStringLiteral("Connection reset by peer"));
    // The text does not lead back to the errno in the table: ETIMEDOUT becomes 121, but "Timer
    // expired" is the wording glibc has for ETIME.
    EXPECT_EQ(WindowsErrorText(121), QStringLiteral("Timer expired"));
}

TEST_F(NetworkErrors, TwoNetworkFailures_AreExplainedOnce) {
    TFakeQuestionHost host;
    // The second answer is spare, as a single box is expected from the four calls: the repeated 64
    // and the 1231 after it must add nothing.
    host.BoxAnswers = {IDNO, IDNO};
    run->RunningUnattended = false;
    run->ExplainNetworkError(2);
    run->ExplainNetworkError(64);
    run->ExplainNetworkError(64);
    run->ExplainNetworkError(1231);
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("A network error has occurred. More information is available on the "
                                                 "Microsoft support web site.\r\nWould you like to see the information "
                                                 "from Microsoft now?"));
    const QString log = logText();
    const QString stars(72, u'*');
    // QString::count also counts overlapping matches. Two therefore stands for two lines of
    // exactly 72 stars, while a single line of 73 would already count twice.
    EXPECT_EQ(log.count(stars), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\n") + stars + QStringLiteral("\r\nA network error has occurred.\r\n"
                                                                             "Please see the following support page from "
                                                                             "Microsoft:\r\nhttps://")))
        << log.toStdString();
}
