// The WebDAV back-end (method 4) decides that an upload or a rename is done only on the server's
// word: a success status after the whole body. Against scripted replies: answers that are no
// success, the byte counts of uploads that follow each other on one kept connection (they feed the
// bandwidth limit and the check of a complete upload), and a server that refuses connections,
// which marks the run's server lost at once instead of retrying.
#include "backends/fake_backend.h"
#include "backends/webdav/webdav_backend.h"
#include "prep/prep_test_profile.h"
#include "remote/lost_servers.h"
#include "servers/http_script_server.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace webdav_confirmation_test {

using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// A walker that records the back-end's byte reports and works for the run Run (nullptr: none).
class TWebDavRunWalker : public TRecordingWalker {
public:
    TWebDavRunWalker(TdmSyncFTP_Base* Backend, tSyncProfileBase* Run) : TRecordingWalker(Backend), Run(Run) {}
    tSyncProfileBase* Run;
    tSyncProfileBase* RunProfile() override { return Run; }
};

struct TWebDavClient {
    std::unique_ptr<TdmCISWebDAV> Backend = std::make_unique<TdmCISWebDAV>(1);
    std::unique_ptr<TWebDavRunWalker> Walker;

    TWebDavClient(uint16_t Port, tSyncProfileBase* Run = nullptr) {
        TFTPSettings settings;
        settings.FTPPort = Port;
        settings.SSHAuth = 1;
        bool utc = false;
        Backend->FTPSetParameters("http://", "127.0.0.1", "u", "p", "", 10000, settings, false, utc);
        Walker = std::make_unique<TWebDavRunWalker>(Backend.get(), Run);
        Backend->FTPCurrentDir = "/d";
    }
    // Uploads Size bytes as Name; the failure's message, or "" when the upload counts as done.
    std::string Put(const QByteArray& Name, qsizetype Size) {
        QByteArray data(Size, 'x');
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        try {
            Backend->FTPPut(source, nullptr, nullptr, Name, Size, 0, nullptr);
        } catch (const std::exception& E) {
            return "failed: " + ExceptionMessage(E).toStdString();
        }
        return std::string();
    }
    std::string Rename(const QByteArray& From, const QByteArray& To) {
        try {
            Backend->FTPRename(From, To, nullptr, nullptr);
        } catch (const std::exception& E) {
            return "failed: " + ExceptionMessage(E).toStdString();
        }
        return std::string();
    }
    int Requests(const QString& Method) const {
        return int(std::count_if(Backend->RequestLog.begin(), Backend->RequestLog.end(),
                                 [&](const QString& Line) { return Line.startsWith(Method + u' '); }));
    }
};

TScriptRule Answer(const QString& Method, int Status) {
    TScriptRule r;
    r.Method = Method;
    r.Status = Status;
    r.Body = "answer";
    return r;
}

// A PUT or a MOVE stands only when the server answers it with a success status; a redirect that
// names no new place, or a choice of places, leaves the file where it was.
TEST(WebDavConfirmation, UploadAndRenameCountOnlyWithASuccessStatus) {
    TScriptHttpServer server;
    ASSERT_NE(server.Port(), 0);
    struct TCase {
        const char* Method;
        int Status;
        bool Done;
    } cases[] = {
        {"PUT", 201, true},  {"PUT", 204, true},  {"PUT", 302, false}, {"PUT", 300, false}, {"PUT", 305, false},
        {"MOVE", 201, true}, {"MOVE", 204, true}, {"MOVE", 302, false}, {"MOVE", 300, false},
    };
    for (const TCase& c : cases) {
        server.ClearRules();
        server.AddRule(Answer(QString::fromLatin1(c.Method), c.Status));
        TWebDavClient client(server.Port());
        const std::string outcome = QByteArray(c.Method) == "PUT" ? client.Put("f.bin", 1000)
                                                                 : client.Rename("f.bin", "g.bin");
        if (c.Done)
            EXPECT_EQ(outcome, "") << c.Method << ' ' << c.Status;
        else
            EXPECT_NE(outcome.find(std::to_string(c.Status)), std::string::npos)
                << c.Method << ' ' << c.Status << ": " << (outcome.empty() ? "counted as done" : outcome);
    }
}

// Uploads that follow each other on the connection kept from the first count their own bytes from
// zero: the second never reports more than its own size, and its last report is its size.
TEST(WebDavConfirmation, EachUploadOnAKeptConnectionReportsItsOwnBytes) {
    TScriptHttpServer server;
    ASSERT_NE(server.Port(), 0);
    server.AddRule(Answer(QStringLiteral("PUT"), 201));
    TWebDavClient client(server.Port());
    const qsizetype sizes[] = {300000, 100000, 50000};
    for (const qsizetype size : sizes) {
        client.Walker->Work.clear();
        ASSERT_EQ(client.Put("f" + QByteArray::number(size) + ".bin", size), "");
        ASSERT_FALSE(client.Walker->Work.isEmpty()) << size;
        int64_t most = 0;
        for (const auto& report : client.Walker->Work) most = std::max(most, report.first);
        EXPECT_EQ(most, size);
        EXPECT_EQ(client.Walker->Work.last().first, size);
    }
}

// Nothing listens on the port: the upload fails at its first refusal, the run is marked as having
// lost its server, and a later upload of the run gives up at once. A connection that is reset by
// a server that still runs keeps its retries and marks nothing.
TEST(WebDavConfirmation, ARefusedConnectionMarksTheRunsServerLostAndEndsTheRetries) {
    TTestPrep run, otherRun;
    ClearRemoteServerLost(&run);
    ClearRemoteServerLost(&otherRun);
    TWebDavClient dead(testservers::ClosedPort(), &run);
    EXPECT_NE(dead.Put("a.bin", 1000), "");
    EXPECT_EQ(dead.Requests(QStringLiteral("PUT")), 1);
    EXPECT_TRUE(RemoteServerLost(&run));
    EXPECT_FALSE(RemoteServerLost(&otherRun));

    TScriptHttpServer server;
    ASSERT_NE(server.Port(), 0);
    TScriptRule reset;
    reset.Method = QStringLiteral("PUT");
    reset.Reset = true;
    server.AddRule(reset);
    // Another copier of the marked run meets a failure that is worth a retry elsewhere: not here.
    TWebDavClient marked(server.Port(), &run);
    EXPECT_NE(marked.Put("b.bin", 1000), "");
    EXPECT_EQ(marked.Requests(QStringLiteral("PUT")), 1);
    // The other run's copier is retried against the same resets, and its run keeps its server.
    TWebDavClient other(server.Port(), &otherRun);
    EXPECT_NE(other.Put("c.bin", 1000), "");
    EXPECT_GT(other.Requests(QStringLiteral("PUT")), 1);
    EXPECT_FALSE(RemoteServerLost(&otherRun));
    ClearRemoteServerLost(&run);
}

}  // namespace webdav_confirmation_test
