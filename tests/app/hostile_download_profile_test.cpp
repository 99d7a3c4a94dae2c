// A whole profile (`quorvanta /RUN=P /U` as a child process) downloading from a scripted WebDAV
// server with each of the three HTTP libraries (methods 4, 5 and 10) whose answer to the file's GET
// is no file: a redirect to itself without end, a body shorter or longer than the listing said. The
// run fails, counts nothing as copied and leaves the older local copy as it was; the same profile
// against a server that sends the file copies it.
#include "program_run_fixture.h"

#include "servers/http_script_server.h"

#include <QFile>

namespace hostile_download_profile_test {

using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// September 2020 in UTC, while the listing dates the server's file January 2021. That gap is what
// makes the mirror want to replace the local copy.
constexpr int64_t kOldTime = 1600000000;  // the local copy's time, older than the server's file
const QByteArray kOldCopy = "the older copy";
const QByteArray kListedContent = "0123456789";  // the size the listing gives: 10

// Answers with two entries, the folder itself and a.txt. Only the size varies by argument. The
// date is fixed and must stay later than kOldTime, or the run would have no newer file to fetch.
QByteArray folderReply(qint64 ListedSize) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">"
           "<D:response><D:href>/dl/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
           "<D:response><D:href>/dl/a.txt</D:href><D:propstat><D:prop><D:resourcetype/>"
           "<D:getcontentlength>" +
           QByteArray::number(ListedSize) +
           "</D:getcontentlength><D:getlastmodified>Sat, 02 Jan 2021 03:04:05 GMT</D:getlastmodified>"
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
}

// Path is a pattern, so callers escape a literal dot. The Content-Type header is set only when a
// body is passed here; a body assigned to the returned rule later goes without it.
TScriptRule rule(const QString& Method, const QString& Path, int Status, const QByteArray& Body = QByteArray()) {
    TScriptRule r;
    r.Method = Method;
    r.Path = Path;
    r.Status = Status;
    r.Body = Body;
    if (!Body.isEmpty()) r.Headers = {{QStringLiteral("Content-Type"), QStringLiteral("text/xml; charset=utf-8")}};
    return r;
}

// The order must match the answers array in caseName, which is indexed by the enumerator's value.
enum class TAnswer { Sent, RedirectToItself, Shorter, Longer };

struct TDownloadCase {
    int Method;
    TAnswer Answer;
};

// Gives names such as Method10Shorter. GoogleTest needs each name to be unique within the suite
// and free of spaces and punctuation.
std::string caseName(const ::testing::TestParamInfo<TDownloadCase>& Info) {
    static const char* const answers[] = {"Sent", "RedirectToItself", "Shorter", "Longer"};
    return "Method" + std::to_string(Info.param.Method) + answers[int(Info.param.Answer)];
}

class HostileDownloadProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TDownloadCase> {
protected:
    void SetUp() override { makeFolders({"R"}); }
};

TEST_P(HostileDownloadProfile, AnAnswerThatIsNotTheListedFileKeepsTheOlderCopy) {
    const TDownloadCase c = GetParam();
    TScriptHttpServer server;
    ASSERT_NE(server.Port(), 0);
    server.AddRule(rule(QStringLiteral("PROPFIND"), QStringLiteral("/dl/?"), 207, folderReply(kListedContent.size())));
    server.AddRule(rule(QStringLiteral("PROPFIND"), QStringLiteral(".*"), 404));
    // Starts as a plain 200 with no body; the switch then fills in the body or turns the rule into
    // a redirect.
    TScriptRule get = rule(QStringLiteral("GET"), QStringLiteral("/dl/a\\.txt"), 200);
    switch (c.Answer) {
        case TAnswer::Sent: get.Body = kListedContent; break;
        case TAnswer::RedirectToItself:
            // Location names the very URL being fetched, so each redirect followed leads to the
            // same answer and the client has to give up by itself.
            get.Status = 302;
            get.Headers = {{QStringLiteral("Location"), server.Url(QStringLiteral("/dl/a.txt"))}};
            break;
        // Sends "0123", 4 bytes where the listing promised 10; the next case sends 20.
        case TAnswer::Shorter: get.Body = kListedContent.left(4); break;
        case TAnswer::Longer: get.Body = kListedContent + kListedContent; break;
    }
    server.AddRule(get);
    // The old copy has 14 bytes, a length that none of the bodies served shares.
    writeFile(QStringLiteral("R/a.txt"), kOldCopy, kOldTime);

    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", QStringLiteral("/LEFT=http://u:p@127.0.0.1:%1/dl").arg(server.Port()),
                         "/RIGHT=" + path("R"), "/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR", "/UASpecWarn=No",
                         QStringLiteral("/LeftFTPSettings=NNNN/0/%1/0/1/1/%2/0/0/0/0/,:/0/0/0/0/0/0/none:/N")
                             .arg(c.Method)
                             .arg(server.Port()),
                         "/RetryAfterSeconds=10"},
                        &err),
              0)
        << err.constData();
    // Kept rather than asserted at once, since the expected code depends on the case: 0 for Sent,
    // 1 for the others.
    const int code = quorvanta({"/RUN=P", "/U"}, &err);

    QFile local(path("R/a.txt"));
    // Also fails if a failed download removed the old copy without putting it back.
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    const QByteArray content = local.readAll();
    if (c.Answer == TAnswer::Sent) {
        EXPECT_EQ(code, 0) << err.constData() << logs(4000).toStdString();
        EXPECT_TRUE(report().startsWith(QLatin1String("1 copied"))) << report().toStdString();
        EXPECT_EQ(content, kListedContent);
        return;
    }
    EXPECT_EQ(code, 1) << report().toStdString() << logs(4000).toStdString();
    EXPECT_TRUE(report().startsWith(QLatin1String("INCOMPLETE: 0 copied of 1"))) << report().toStdString();
    EXPECT_EQ(content, kOldCopy) << logs(4000).toStdString();
    // Equal bytes alone would not show a file that was rewritten or given the server's date.
    EXPECT_EQ(local.fileTime(QFileDevice::FileModificationTime).toSecsSinceEpoch(), kOldTime);
}

// Three methods by four answers make 12 cases. Sent is the control for each method: it shows that
// the listing and profile work, so a failure elsewhere comes from the answer.
std::vector<TDownloadCase> allCases() {
    std::vector<TDownloadCase> cases;
    for (const int method : {4, 5, 10})
        for (const TAnswer answer : {TAnswer::Sent, TAnswer::RedirectToItself, TAnswer::Shorter, TAnswer::Longer})
            cases.push_back({method, answer});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(HostileDownload, HostileDownloadProfile, ::testing::ValuesIn(allCases()), caseName);

}  // namespace hostile_download_profile_test
