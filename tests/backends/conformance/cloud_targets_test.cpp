// Conformance targets of the cloud stores: method 6 on s3rver ("testbucket@127.0.0.1:<port>", path
// style) and method 9 on azurite. Each case gets a fresh key prefix; the storage is read back
// through curl with the store's own signing, not through the back-end.
#include "backends/azure/azure_backend.h"
#include "backends/s3/s3_backend.h"
#include "conformance_suite.h"
#include "servers/azurite_server.h"
#include "servers/s3rver_server.h"

#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Id128 gives 32 hex digits without braces or dashes, of which 12 are kept. A new prefix per Open
// keeps cases apart on the shared server, where keys of earlier cases may remain.
QString FreshFolder() {
    return QStringLiteral("conf-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// The '/' stays as it is so that the key keeps its levels, while signs such as '#', '%' and '&'
// are escaped: "a#b" becomes "a%23b". That makes the result fit for a query value as well as a
// path.
QString Encoded(const QString& Folder, const QString& Relative) {
    return QString::fromLatin1(QUrl::toPercentEncoding(Folder + u'/' + Relative, "/"));
}

// What the cloud stores cannot do, for both of them.
std::map<std::string, std::string> CloudRuledOut() {
    // The keys must match the TEST_P names exactly, since SetUp looks up the part before the '/'.
    // A renamed case would no longer be ruled out here.
    return {
        {"ListsWhatWasPutWithSizesAndKinds", "folders are not stored: they exist only as key prefixes of files"},
        {"DeletesFilesAndRemovesOnlyEmptyFolders", "folders are not stored, so removing one has nothing to refuse"},
        {"MakesAndRemovesFolders", "folders are not stored: making one leaves no trace on the store"},
        {"AFolderNameWithABackslashIsOneFolder", "folders are not stored: making one leaves no trace on the store"},
        {"SizeTimeAndKindOfOneItem", "folders are not stored, so a single-item query never finds one"},
        {"RenameMovesAndNeverReplaces", "a rename is a server-side copy, which replaces an existing target"},
        {"GetReturnsWhatPutStoredAndResumes",
         "a failed download passes the store client's own exception on, which is not of the back-end family"},
    };
}

std::vector<TConformanceTarget> CloudTargets() {
    // Open writes these and ReadBack reads them. Being static, they outlive this function and need
    // no capture, and each store has its own.
    static QString s3Folder, azureFolder;
    TConformanceTarget s3;
    s3.Name = "S3rver";
    s3.Open = [] {
        testservers::TS3rverServer& server = testservers::SharedS3rver();
        // An ASSERT cannot be used in a function that returns a value, so a server that is not
        // ready is recorded as a failure and the code goes on.
        EXPECT_TRUE(server.Ready());
        auto backend = std::make_unique<TdmAmazon>();
        // An empty function, so calling it returns at once.
        backend->PauseStep = [] {};
        TFTPSettings settings;
        bool utc = false;
        backend->FTPSetParameters("", ("testbucket@" + server.HostPort()).toUtf8(), "S3RVER", "S3RVER", "", 20000,
                                  settings, false, utc);
        backend->FTPConnect(20000, true, true);
        s3Folder = FreshFolder();
        // No step creates the folder; it is only a prefix until the first file is stored under it.
        backend->FTPChangeDir(('/' + s3Folder).toUtf8());
        return std::unique_ptr<TdmSyncFTP_Base>(std::move(backend));
    };
    s3.ReadBack = [](const QString& relative) -> std::optional<TStoredItem> {
        testservers::TS3rverServer& server = testservers::SharedS3rver();
        TStoredItem item;
        // Status 200 means that an object has exactly this key. Modified stays invalid, so the
        // set-time case checks only the listing for this store.
        if (server.Curl(QStringLiteral("GET"), QStringLiteral("/testbucket/") + Encoded(s3Folder, relative), &item.Data) == 200)
            return item;
        QByteArray listing;
        // The '/' after the prefix keeps "a" from matching "a.txt". One key beneath it is enough
        // to show that the folder exists.
        server.Curl(QStringLiteral("GET"),
                    QStringLiteral("/testbucket?prefix=") + Encoded(s3Folder, relative) + QStringLiteral("/&max-keys=1"),
                    &listing);
        if (!listing.contains("<Key>")) return std::nullopt;
        return TStoredItem{true, {}, {}};
    };
    s3.RuledOut = CloudRuledOut();

    TConformanceTarget azure;
    azure.Name = "Azurite";
    azure.Open = [] {
        testservers::TAzuriteServer& server = testservers::SharedAzurite();
        EXPECT_TRUE(server.Ready());
        auto backend = std::make_unique<TdmAzure>(server.Endpoint());
        backend->PauseStep = [] {};
        TFTPSettings settings;
        bool utc = false;
        // "conformance" is the container that ReadBack queries too, so the two must change
        // together.
        backend->FTPSetParameters("", "conformance", testservers::TAzuriteServer::Account, testservers::TAzuriteServer::Key,
                                  "", 20000, settings, false, utc);
        backend->FTPCurrentDir = "/";
        backend->FTPConnect(20000, true, true);
        azureFolder = FreshFolder();
        backend->FTPChangeDir(('/' + azureFolder).toUtf8());
        return std::unique_ptr<TdmSyncFTP_Base>(std::move(backend));
    };
    azure.ReadBack = [](const QString& relative) -> std::optional<TStoredItem> {
        testservers::TAzuriteServer& server = testservers::SharedAzurite();
        TStoredItem item;
        if (server.Get(QStringLiteral("/conformance/") + Encoded(azureFolder, relative), QString(), &item.Data) == 200)
            return item;
        QByteArray listing;
        server.Get(QStringLiteral("/conformance"),
                   QStringLiteral("restype=container&comp=list&prefix=") + Encoded(azureFolder, relative) +
                       QStringLiteral("/&maxresults=1"),
                   &listing);
        // The enclosing "<Blobs>" element does not match this text, so an empty listing counts as
        // nothing found.
        if (!listing.contains("<Blob>")) return std::nullopt;
        return TStoredItem{true, {}, {}};
    };
    azure.RuledOut = CloudRuledOut();
    // Sends the backslash case down its refusing branch and skips the read, rename and delete
    // case.
    azure.RefusesBackslashNames = true;
    // Added after the shared map is assigned, because that assignment replaces the whole map.
    azure.RuledOut["SetTimeIsExactOnTheServerAndInTheListing"] =
        "the time travels with the upload; setting it afterwards changes nothing on the store";
    return {s3, azure};
}

// The servers are first asked for inside Open, which SetUp does not reach for a case that is ruled
// out.
INSTANTIATE_TEST_SUITE_P(Cloud, BackendConformance, ::testing::ValuesIn(CloudTargets()), ConformanceTargetName);

}  // namespace
