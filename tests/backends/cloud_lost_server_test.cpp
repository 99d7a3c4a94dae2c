// The object stores' retries when their server is gone: a request whose connection failed and whose
// fresh connection is refused marks its run as having lost the server and is not retried further,
// nor is any later request of that run; an error answer about one object keeps its retries and
// marks nothing.
#include "backends/azure/azure_backend.h"
#include "backends/fake_backend.h"
#include "backends/s3/s3_backend.h"
#include "prep/prep_test_profile.h"
#include "remote/lost_servers.h"
#include "servers/azurite_server.h"
#include "servers/http_script_server.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace cloud_lost_server_test {

using testservers::TAzuriteServer;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// A walker that works for the run Run.
class TRunWalker : public TRecordingWalker {
public:
    TRunWalker(TdmSyncFTP_Base* Backend, tSyncProfileBase* Run) : TRecordingWalker(Backend), Run(Run) {}
    tSyncProfileBase* Run;
    tSyncProfileBase* RunProfile() override { return Run; }
};

enum class TStore { S3, Azure };

// One store's back-end at HostPort ("127.0.0.1:<port>"), its pauses counted, for the run Run.
struct TStoreClient {
    std::unique_ptr<TdmSyncFTP_Base> Backend;
    std::unique_ptr<TRunWalker> Walker;
    int Pauses = 0;

    TStoreClient(TStore Store, const QString& HostPort, tSyncProfileBase* Run) {
        TFTPSettings settings;
        bool utc = false;
        if (Store == TStore::S3) {
            auto s3 = std::make_unique<TdmAmazon>();
            s3->PauseStep = [this] { ++Pauses; };
            s3->FTPSetParameters("", "testbucket@" + HostPort.toLatin1(), "KEY", "SECRET", "", 20000, settings, false,
                                 utc);
            Backend = std::move(s3);
        } else {
            auto azure = std::make_unique<TdmAzure>(QStringLiteral("http://") + HostPort + QStringLiteral("/") +
                                                    QLatin1String(TAzuriteServer::Account));
            azure->PauseStep = [this] { ++Pauses; };
            azure->FTPSetParameters("", "cont", TAzuriteServer::Account, TAzuriteServer::Key, "", 20000, settings,
                                    false, utc);
            Backend = std::move(azure);
        }
        Backend->FTPCurrentDir = "/";
        Walker = std::make_unique<TRunWalker>(Backend.get(), Run);
        Walker->Unattended = true;
    }

    // Downloads Path; the failure's message, or "" when it worked.
    std::string Get(const QByteArray& Path) {
        QByteArray data;
        QBuffer dest(&data);
        dest.open(QIODevice::WriteOnly);
        try {
            Backend->FTPGet(Path, dest, false);
        } catch (const std::exception& E) {
            return ExceptionMessage(E).toStdString();
        }
        return std::string();
    }
};

const char* storeName(TStore Store) { return Store == TStore::S3 ? "S3" : "Azure"; }

class CloudLostServer : public ::testing::TestWithParam<TStore> {};

// Nothing listens on the port: the request and the one reconnection fail, the run is marked, and
// a further request of the run gives up at its first failure. Another run is not marked.
TEST_P(CloudLostServer, ARefusedReconnectionMarksTheRunAndEndsTheRetries) {
    TTestPrep run, otherRun;
    ClearRemoteServerLost(&run);
    ClearRemoteServerLost(&otherRun);
    const QString dead = QStringLiteral("127.0.0.1:") + QString::number(testservers::ClosedPort());
    TStoreClient client(GetParam(), dead, &run);

    EXPECT_NE(client.Get("/a.bin").find("SOCKET ERROR 10061"), std::string::npos);
    // One pause before the reconnection, none after it: before, twenty retries waited 210 steps.
    EXPECT_EQ(client.Pauses, 1);
    EXPECT_TRUE(RemoteServerLost(&run));
    EXPECT_FALSE(RemoteServerLost(&otherRun));

    // After the mark an Azure request is not even sent; an S3 request is tried once.
    const char* afterMark = GetParam() == TStore::Azure ? "Connection to the server lost" : "SOCKET ERROR";
    EXPECT_NE(client.Get("/b.bin").find(afterMark), std::string::npos);
    EXPECT_EQ(client.Pauses, 1);

    // A copier of the same run that meets the dead server after the mark waits for nothing either.
    TStoreClient second(GetParam(), dead, &run);
    EXPECT_NE(second.Get("/c.bin").find(afterMark), std::string::npos);
    EXPECT_EQ(second.Pauses, 0);
    ClearRemoteServerLost(&run);
}

// Failures that a running server sends or that a fresh connection gets past are the object's own:
// they keep the retries and mark no run.
TEST_P(CloudLostServer, AServerThatAnswersIsNotTakenForLost) {
    TScriptHttpServer server;
    ASSERT_NE(server.Port(), 0);
    TTestPrep run;
    ClearRemoteServerLost(&run);
    TStoreClient client(GetParam(), QStringLiteral("127.0.0.1:") + QString::number(server.Port()), &run);

    struct TCase {
        const char* name;
        bool reset;          // the connection is reset instead of answered
        int status;          // else this status
        int times;           // the failure's count before the object is served
        size_t requests;     // the requests the download makes
        bool works;
    } cases[] = {
        {"reset once", true, 0, 1, 2, true},
        {"reset always", true, 0, -1, 21, false},
        {"internal error", false, 500, -1, 21, false},
        {"refused access", false, 403, -1, 1, false},
    };
    // The Azure client keeps its connection from one request to the next: a reset on the connection
    // an earlier download left open is tried once more by the HTTP library on a new one.
    bool connectionKept = false;
    for (const TCase& c : cases) {
        const size_t resent = GetParam() == TStore::Azure && c.reset && connectionKept ? 1 : 0;
        server.ClearRules();
        server.ClearRequests();
        TScriptRule failure;
        failure.Method = QStringLiteral("GET");
        failure.Reset = c.reset;
        failure.Status = c.status ? c.status : 200;
        failure.Body = "<Error><Code>Failure</Code></Error>";
        failure.Times = c.times;
        server.AddRule(failure);
        TScriptRule object;
        object.Method = QStringLiteral("GET");
        object.Body = "content";
        server.AddRule(object);
        const std::string error = client.Get("/a.bin");
        EXPECT_EQ(error.empty(), c.works) << c.name << ": " << error;
        EXPECT_EQ(server.Requests().size(), c.requests + resent) << c.name;
        EXPECT_FALSE(RemoteServerLost(&run)) << c.name;
        connectionKept = c.works;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, CloudLostServer, ::testing::Values(TStore::S3, TStore::Azure),
                         [](const ::testing::TestParamInfo<TStore>& Info) { return std::string(storeName(Info.param)); });

}  // namespace cloud_lost_server_test
