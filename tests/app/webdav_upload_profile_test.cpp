// A whole profile (`quorvanta /RUN=P /U` as a child process) uploading to a scripted WebDAV server
// whose answer to the upload is no success: the run fails and counts nothing as copied. The same
// profile against the server that stores the upload (201) copies the file; the server's own
// request log shows what arrived.
#include "program_run_fixture.h"

#include "servers/http_script_server.h"

#include <algorithm>

namespace webdav_upload_profile_test {

using testservers::TRecordedRequest;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

const QByteArray kFolderReply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/up/</D:href>"
    "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";

TScriptRule DavRule(const QString& Method, const QString& Path, int Status, const QByteArray& Body = QByteArray()) {
    TScriptRule r;
    r.Method = Method;
    r.Path = Path;
    r.Status = Status;
    r.Body = Body;
    if (!Body.isEmpty()) r.Headers = {{QStringLiteral("Content-Type"), QStringLiteral("text/xml; charset=utf-8")}};
    return r;
}

struct TUploadCase {
    int PutStatus;
    bool Copied;
};

class WebDavUploadProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TUploadCase> {
protected:
    void SetUp() override { makeFolders({"L"}); }
};

TEST_P(WebDavUploadProfile, AnUploadTheServerDoesNotConfirmFailsTheRun) {
    const TUploadCase c = GetParam();
    {
        TScriptHttpServer server;
        ASSERT_NE(server.Port(), 0);
        // The profile's folder holds nothing yet; the upload goes to a working name and is moved.
        server.AddRule(DavRule(QStringLiteral("PROPFIND"), QStringLiteral("/up/?"), 207, kFolderReply));
        server.AddRule(DavRule(QStringLiteral("PROPFIND"), QStringLiteral(".*"), 404));
        server.AddRule(DavRule(QStringLiteral("PUT"), QStringLiteral(".*"), c.PutStatus));
        server.AddRule(DavRule(QStringLiteral("MOVE"), QStringLiteral(".*"), 201));
        server.AddRule(DavRule(QStringLiteral("DELETE"), QStringLiteral(".*"), 204));
        const QByteArray content(40000, 'q');
        writeFile(QStringLiteral("L/a.txt"), content, 1600000000);
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"),
                             QStringLiteral("/RIGHT=http://u:p@127.0.0.1:%1/up").arg(server.Port()), "/L2R=Yes",
                             "/R2L=No", "/MODE=EXACTMIRROR", "/UASpecWarn=No",
                             QStringLiteral("/RightFTPSettings=NNNN/0/4/0/1/1/%1/0/0/0/0/,:/0/0/0/0/0/0/none:/N")
                                 .arg(server.Port())},
                            &err),
                  0)
            << err.constData();
        const int code = quorvanta({"/RUN=P", "/U"}, &err);

        // What the server got: the whole file in an upload.
        const std::vector<TRecordedRequest> requests = server.Requests();
        const bool bodyArrived = std::any_of(requests.begin(), requests.end(), [&](const TRecordedRequest& r) {
            return r.Method == u"PUT" && r.Length == content.size();
        });
        EXPECT_TRUE(bodyArrived);
        if (c.Copied) {
            EXPECT_EQ(code, 0) << err.constData() << logs(4000).toStdString();
            EXPECT_TRUE(report().startsWith(QLatin1String("1 copied"))) << report().toStdString();
        } else {
            EXPECT_NE(code, 0) << report().toStdString();
            EXPECT_FALSE(report().startsWith(QLatin1String("1 copied"))) << report().toStdString();
            EXPECT_FALSE(err.trimmed().isEmpty());
        }
    }
}

// 201 stores the file; a redirect that names no new place, or a choice of places, stores nothing.
INSTANTIATE_TEST_SUITE_P(WebDavUpload, WebDavUploadProfile,
                         ::testing::Values(TUploadCase{201, true}, TUploadCase{302, false}, TUploadCase{300, false}),
                         [](const ::testing::TestParamInfo<TUploadCase>& Info) {
                             return "Put" + std::to_string(Info.param.PutStatus);
                         });

}  // namespace webdav_upload_profile_test
