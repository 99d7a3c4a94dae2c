/*
 * Turns file operations on a side into requests of a blob client and keeps the settings, paths and
 * flags around them. FTPSetParameters must come first, since it fills account, key, endpoint and
 * container; FTPConnect then checks the container, and FTPChangeDir sets the folder against which
 * later relative names are resolved. Names go through MakeFullPath and EncodeBlobName, and
 * requests mostly through WithRetries, which repeats failures the client may recover from.
 * Reading, BlockBasePosition and the client's UploadQuery are shared between a transfer and the
 * progress callbacks, so one object carries one transfer at a time.
 */
#include "backends/azure/azure_backend.h"
#include "backends/transfer_pace.h"

#include "backends/local_download.h"
#include "backends/cloud_retry.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "prep/sync_profile_prep.h"
#include "remote/lost_servers.h"
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"
#include "traversal/backend_registry.h"
#include "traversal/ftp_folder_traverse.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QThread>
#include <QUrl>
#include <utility>

#include <set>

namespace {

void logLine(const QString& line) {
    if (ThreadLogActive()) walkerlog::protocolLine(walkerlog::logTime() + u' ' + line);
}

// Drops what a failed attempt wrote after Start but keeps whatever stood before it. A buffer is
// cut through its byte array, a file through resize; another kind of device is only repositioned
// and keeps its old bytes until they are overwritten.
void emptyFrom(QIODevice& Dest, qint64 Start) {
    if (auto* buffer = qobject_cast<QBuffer*>(&Dest)) buffer->buffer().truncate(Start);
    else if (auto* file = qobject_cast<QFileDevice*>(&Dest)) file->resize(Start);
    Dest.seek(Start);
}

// The division brings 100 ns units to milliseconds, dropping the remainder, and the subtraction
// moves the start from 1601 to 1970. For example 116444736000000000 / 10000 is 11644473600000,
// which gives 0, the first moment of 1970 in UTC.
QDateTime fileTimeToUtc(TFileTime ft) {
    return QDateTime::fromMSecsSinceEpoch(ft / 10000 - 11644473600000LL, Qt::UTC);
}

// The cast to qint64 cuts toward zero, so half a millisecond is added away from zero on both sides
// of 1970 to round to the nearest one. For example 25569.5 gives 43200000.5, cut to 43200000, noon
// on 1 January 1970; 25568.5 gives -43200000, noon the day before.
QDateTime dateTimeToUtc(TDateTime t) {
    return QDateTime::fromMSecsSinceEpoch(qint64((t - 25569.0) * 86400000.0 + (t >= 25569.0 ? 0.5 : -0.5)), Qt::UTC);
}

}  // namespace

void RegisterAzureBackends() {
    // The factory ignores both of its arguments: the backend starts with an empty endpoint and
    // gets account and container later through FTPSetParameters.
    RegisterBackend(9, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmAzure>(); });
}

TdmAzure::TdmAzure(const QString& Endpoint)
    : DataStorage(std::make_unique<TAzureBlobClient>(QString(), QByteArray(), Endpoint)), DefaultEndpoint(Endpoint) {
    // The callbacks capture this and live in the client that this object owns. Sent counts within
    // one request, so the block's offset is added: 1000 bytes into the block at 4194304 are
    // reported as 4195304.
    DataStorage->OnProgress = [this](int64_t Sent) {
        if (!Reading) NotifyFTPWork(BlockBasePosition + Sent, 0, false);
    };
    // A download reports its bytes too: the copier's share of the bandwidth limit is charged with
    // them while other copiers start and end.
    DataStorage->OnReceiveProgress = [this](int64_t Received) {
        if (Reading) NotifyFTPWork(Received, 0, false);
    };
    // The client asks this flag only, not JobAborting. It is atomic because FTPAbort may set it
    // while a request is under way.
    DataStorage->ShouldAbort = [this] { return Aborting.load(); };
    DataStorage->OnCertificateCheck = [this](const QString& URL, X509* Certificate, const QString& ErrorText) {
        const bool accepted = VerifySSLServerCertificate(URL, Certificate, ErrorText);
        // Once set, the flag is not cleared by a later accepted certificate; WithRetries takes and
        // resets it when the request fails.
        CertificateRefused = CertificateRefused || !accepted;
        return accepted;
    };
    PauseStep = CloudPauseStep;
}

TdmAzure::~TdmAzure() = default;

// Null as long as no listing has been stored. FTPListDirectory builds the list anew, so pointers
// to items of an earlier listing must not be kept across it.
TFTPListItems* TdmAzure::FTPDirectoryListing() { return DirectoryListing ? &*DirectoryListing : nullptr; }

// An object without an owning walker has no job to abort and gets false.
bool TdmAzure::JobAborting() {
    tZQFTPFolderTraverse* walker = OwningWalker();
    return walker && walker->RunAborting();
}

void TdmAzure::CheckAborting() {
    // Messages are processed before the test, so that an abort they bring in counts at once.
    CloudProcessMessages();
    if (Aborting || JobAborting()) throw EZQFTPError(txtOperationCanceled());
}

bool TdmAzure::HandleException(const std::exception& E, int RetryNumber) {
    // Fresh attempts for this one call: nothing is remembered of earlier failures.
    TCloudAttempts attempts(CloudRunOf(theProfile()));
    return HandleException(E, RetryNumber, attempts);
}

// False for an aborted job or when Attempts rules out another try. Otherwise it waits RetryNumber
// + 1 steps, so the pause grows with each failure: one step after the first, four after the
// fourth. An abort during the pause ends it early and also gives false.
bool TdmAzure::HandleException(const std::exception& E, int RetryNumber, TCloudAttempts& Attempts) {
    if (JobAborting() || Aborting || !Attempts.Retried(E, RetryNumber)) return false;
    CloudProcessMessages();
    for (int step = 0; step <= RetryNumber && !Aborting; ++step) PauseStep();
    return !Aborting;
}

void TdmAzure::WithRetries(const std::function<void()>& Request, const std::function<void()>& BeforeEach) {
    const tSyncProfilePrep* run = CloudRunOf(theProfile());
    // The run found the store's server gone: its walkers' further steps send nothing. A new run
    // starts unmarked and asks the server afresh.
    if (RemoteServerLost(run)) throw EZQFTPNotConnected(RemoteServerLostText(run));
    // One object for all tries of this request, so that it can judge a failure by the ones before
    // it.
    TCloudAttempts attempts(run);
    for (int retry = 0;; ++retry) {
        try {
            // Runs inside the try block, so a failure of the preparation is handled like a failure
            // of the request.
            if (BeforeEach) BeforeEach();
            Request();
            return;
        } catch (const EZQFTPError&) {
            // Errors of this family are final and leave without a retry. This handler must stay
            // ahead of the general one, which would otherwise take them as well.
            throw;
        } catch (const std::exception& E) {
            // The flag is read and reset in one step, so the next request starts without it. The
            // certificate message replaces the client's own error, and no further try is made.
            if (std::exchange(CertificateRefused, false)) throw EZQFTPError(NotVerifiedSSLServerMessage());
            if (!HandleException(E, retry, attempts)) throw;
        }
    }
}

// With ContainerFolder "cont/", the path "/cont/a/b.txt" becomes "a/b.txt" and "/cont" becomes
// empty, the container's root. A path outside that folder is returned with only its leading
// slashes removed.
QByteArray TdmAzure::BlobPath(QByteArray Path) const {
    while (Path.startsWith('/')) Path.remove(0, 1);
    if (ContainerFolder.isEmpty()) return Path;
    if (Path == ContainerFolder.chopped(1)) return QByteArray();
    if (Path.startsWith(ContainerFolder)) return Path.mid(ContainerFolder.size());
    return Path;
}

QByteArray TdmAzure::MakeFullPath(const QByteArray& Path) const {
    // A path with a leading "/" is taken as it is; another is joined to the current folder and
    // normalized first.
    const QByteArray blob = BlobPath(Path.startsWith('/') ? Path : NormalizePathA(FTPCurrentDir + '/' + Path, '/'));
    // The store takes a '\' in a blob's name for a '/': such a name would be another path (and
    // "..\" a step up), never the one item. Only this item fails.
    if (blob.contains('\\'))
        throw EZQFTPError(QStringLiteral("The name cannot be stored in Azure blob storage, which takes \"\\\" for \"/\": ") +
                          QString::fromUtf8(blob));
    return blob;
}

// Sends no request and does not check that the folder exists. A relative folder is only appended
// here; the joined path is normalized where it is used, in MakeFullPath and FTPListDirectory.
void TdmAzure::FTPChangeDir(const QByteArray& AFolder) {
    // An abort of an earlier operation must not stop the ones that follow the change of folder.
    Aborting = false;
    if (AFolder.isEmpty()) throw EZQFTPError(QStringLiteral("Empty folder name"));
    FTPCurrentDir = AFolder.startsWith('/') ? AFolder : FTPCurrentDir + '/' + AFolder;
}

void TdmAzure::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                const QByteArray& _password, const QByteArray& _basefolder, uint32_t,
                                const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    FTPSettings = Settings;
    Aborting = false;
    ForceUTCAlways = true;
    DataStorage->AccountName = QString::fromUtf8(_user);
    DataStorage->AccountKey = _password;
    DataStorage->UseHttps = Settings.SecurityMode > 0;
    if (Settings.ProxyType > 0) {
        DataStorage->ProxyPass = QString::fromUtf8(Settings.ProxyPassword);
        DataStorage->ProxyPort = QString::number(Settings.ProxyPort);
        DataStorage->ProxyHost = QString::fromUtf8(Settings.ProxyHost);
        DataStorage->ProxyUser = QString::fromUtf8(Settings.ProxyUser);
    }
    const QString server = QString::fromUtf8(_server);
    // Decides where the container's name comes from: the base folder when the server part names a
    // host, otherwise the server part itself.
    if (TAzureBlobClient::NamesHost(server)) {
        // A private endpoint or an emulator: the host is the URL's, the container its first folder.
        DataStorage->Endpoint = TAzureBlobClient::EndpointForHost(server, DataStorage->AccountName, DataStorage->UseHttps);
        QByteArray folder = _basefolder;
        while (folder.startsWith('/')) folder.remove(0, 1);
        const int slash = folder.indexOf('/');
        // From "/container/folder" the name "container" is taken, and ContainerFolder becomes
        // "container/". The rest of the folder is not kept here; it arrives again in the paths,
        // from which BlobPath removes the container. Without a folder both stay empty and
        // FTPConnect raises.
        BucketName = slash < 0 ? folder : folder.left(slash);
        ContainerFolder = BucketName.isEmpty() ? QByteArray() : BucketName + '/';
    } else {
        // Undoes the host endpoint that an earlier call on this object may have set.
        DataStorage->Endpoint = DefaultEndpoint;
        BucketName = _server;
        ContainerFolder.clear();
    }
    Host = _server;
    Username = _user;
    Password = _password;
}

// No lasting connection is opened: listing the account's containers serves as the test of address
// and key. The name is checked before that, so a missing or disallowed one costs no request.
void TdmAzure::FTPConnect(uint32_t, bool Unattended, bool) {
    const QString container = QString::fromUtf8(BucketName);
    if (container.isEmpty())
        throw EZQFTPProtocolReplyError(QStringLiteral("No container named: the first folder after the host names it"));
    if (!BucketNameValid()) throw EZQFTPProtocolReplyError(QStringLiteral("Container name is not allowed: ") + container);
    Aborting = false;
    try {
        QByteArray containers;
        WithRetries([&] { containers = DataStorage->ListContainers(); });
        logLine(QStringLiteral("CONTAINER LISTING REPLY:"));
        logLine(QString());
        // The reply names each container as <Name>...</Name> inside <Container>.
        const bool found = containers.contains("<Name>" + BucketName + "</Name>");
        if (!found) {
            // An unattended run skips the question and goes straight on to creating the container;
            // otherwise a refusal ends the connection attempt.
            if (!Unattended &&
                !GetDecisionW(container + QStringLiteral("\r\n\r\nContainer does not seem to exist. Try to create it?"),
                              true, false, true, 60))
                throw EZQFTPProtocolReplyError(QStringLiteral("Container does not exist"));
            walkerlog::runLogLine(QStringLiteral("Trying to create bucket ") + container);
            try {
                WithRetries([&] { DataStorage->CreateContainer(container); });
            } catch (const EZQFTPError&) {
                throw;
            } catch (const std::exception& E) {
                const QString message = ExceptionMessage(E);
                walkerlog::runLogLine(QStringLiteral("Error: ") + message);
                auto* profile = dynamic_cast<tSyncProfilePrep*>(theProfile());
                // Compared in upper case, since the failure is recognized only by words in the
                // message. Both words lead to the same result: the name cannot be had, and that
                // text replaces the service's own for the log, the profile and the caller.
                const QString upper = message.toUpper();
                if (upper.contains(QStringLiteral("CONFLICT")) || upper.contains(QStringLiteral("LENGTH REQ"))) {
                    const QString text = QStringLiteral("Container name is not available.");
                    walkerlog::runLogLine(text);
                    if (profile) profile->LastErrorMsg = text;
                    throw EZQFTPProtocolReplyError(text);
                }
                if (profile) profile->LastErrorMsg = message;
                throw;
            }
        }
    } catch (const std::exception& E) {
        // Also passes the failures of the creation step above, so the connection log shows the
        // cause before the error goes on unchanged.
        logLine(QStringLiteral("ListContainers exception: ") + ExceptionMessage(E));
        throw;
    }
    NotifyFTPStatus(QStringLiteral("Azure Connect Successful"), true);
}

// Fetches the listing part by part until the service gives no further marker and collects the
// entries in DirectoryListing. The service filters by prefix only, so with a pattern the result
// may hold names that do not match the rest of it. If a part fails, the entries of earlier parts
// remain in the list while the error goes out.
void TdmAzure::FTPListDirectory(const QByteArray& ASpecifier, uint32_t, bool, bool, bool) {
    DirectoryListing.emplace();
    QString marker;
    // Every marker the service gave for this listing: one given again would list the same parts
    // for ever.
    std::set<QString> markers;
    int part = 0;
    do {
        ++part;
        const QByteArray path = BlobPath(NormalizePathA(FTPCurrentDir + '/' + ASpecifier, '/'));
        QByteArray prefix = path;
        int limit = 0;
        // Only the specifier is a pattern: a folder's name may hold "*" or "?".
        if (ASpecifier.contains('*') || ASpecifier.contains('?')) {
            // The search starts after the last "/", and the prefix ends at the first wildcard
            // found there. In "a*b/c?.txt" it starts at 4 and finds "?" at 5, which leaves the
            // prefix "a*b/c".
            const qsizetype last = prefix.lastIndexOf('/') + 1;
            const qsizetype star = prefix.indexOf('*', last), question = prefix.indexOf('?', last);
            qsizetype first = star < 0 ? question : (question < 0 ? star : std::min(star, question));
            if (first >= 0) prefix.truncate(first);
        } else if (!path.isEmpty() && !path.endsWith('/')) {
            limit = 1;
        }
        const bool recursive = FTPListingIsRecursive();
        ProbablyRecursive = recursive;
        int cut = 0;
        if (!recursive) {
            // Length of the folder part, removed from each name below: with the prefix "docs/ab"
            // it is 5, so "docs/abc.txt" is listed as "abc.txt".
            cut = int(prefix.lastIndexOf('/') + 1);
            logLine(QStringLiteral("Prefix length = ") + QString::number(cut) + QStringLiteral(" wprefix=") +
                    QString::fromUtf8(prefix));
        }
        NotifyFTPStatus(marker.isEmpty() ? QStringLiteral("Getting Azure Listing")
                                         : QStringLiteral("Getting Azure Listing Part ") + QString::number(part),
                        true);
        // Tested before each part, so a long listing can be stopped between two requests.
        CheckAborting();
        TAzureListing listing;
        WithRetries([&] {
            listing = DataStorage->ListBlobs(QString::fromUtf8(BucketName), TAzureBlobClient::EncodeBlobName(prefix),
                                             marker, limit, recursive);
        });
        DirListingBase = '/' + ContainerFolder + prefix;
        for (const TAzureBlobEntry& entry : listing.Entries) {
            // A blob outside the requested prefix names nothing of this listing.
            if (!entry.Name.startsWith(prefix)) {
                logLine(QStringLiteral("Passed over, outside the prefix: ") + QString::fromUtf8(entry.Name));
                continue;
            }
            // A recursive listing names blobs by their whole path, which on a host URL lies in the
            // container's folder.
            const QByteArray name = recursive ? ContainerFolder + entry.Name
                                              : entry.Name.mid(std::min<qsizetype>(cut, entry.Name.size()));
            logLine(QStringLiteral("Found:") + QString::fromUtf8(name) + QStringLiteral(", cutting ") + QString::number(cut) +
                    QStringLiteral(" from ") + QString::fromUtf8(entry.Name));
            // Happens when the entry is the listed folder itself: "docs/" cut by 5 leaves nothing
            // to show.
            if (name.isEmpty()) continue;
            TFTPListItem& item = DirectoryListing->Add();
            item.FileName = QString::fromUtf8(name);
            // Any negative size is stored as -1, unknown; for a folder it is then set to 0.
            item.Size = entry.Size < 0 ? -1 : entry.Size;
            // Both fields get the same value, in keeping with ForceUTCAlways, which
            // FTPSetParameters sets.
            item.ModifiedDate = entry.Modified;
            item.ModifiedDateGMT = entry.Modified;
            item.ItemType = entry.IsPrefix ? ditDirectory : ditFile;
            if (entry.IsPrefix && item.Size < 0) item.Size = 0;
        }
        marker = listing.NextMarker;
        // The insertion fails for a marker already seen, which is how a service that goes round in
        // circles is noticed, even when the repeat is not the marker just before.
        if (!marker.isEmpty() && !markers.insert(marker).second) {
            const QString text = QStringLiteral("The Azure service at ") + DataStorage->Endpoint +
                                 QStringLiteral(" does not end its listing of ") + QString::fromUtf8(BucketName) + u'/' +
                                 QString::fromUtf8(prefix) + QStringLiteral(": the marker \"") + marker +
                                 QStringLiteral("\" came a second time");
            walkerlog::runLogLine(text);
            throw EZQFTPProtocolReplyError(text);
        }
    } while (!marker.isEmpty());
}

// A client error that outlasts the retries is turned into EZQFTPError with the same message, so
// callers have one family to handle.
void TdmAzure::FTPDelete(const QByteArray& AFileName) {
    const QByteArray encoded = TAzureBlobClient::EncodeBlobName(MakeFullPath(AFileName));
    try {
        WithRetries([&] { DataStorage->DeleteBlob(QString::fromUtf8(BucketName), encoded); });
    } catch (const EZQFTPError&) {
        throw;
    } catch (const std::exception& E) {
        throw EZQFTPError(ExceptionMessage(E));
    }
}

// Made of a copy and a delete, since the two names are separate blobs. The time arguments are
// ignored in favour of the source's own time.
void TdmAzure::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                         const TFileTime*) {
    if (AToFileName.isEmpty()) throw Exception(QStringLiteral("Length(TheToFileName)=0"));
    const QString container = QString::fromUtf8(BucketName);
    // Both names are checked and encoded before the first request, so an unusable target leaves
    // the source untouched.
    const QByteArray from = TAzureBlobClient::EncodeBlobName(MakeFullPath(AFromFileName));
    const QByteArray to = TAzureBlobClient::EncodeBlobName(MakeFullPath(AToFileName));
    bool created = false;
    try {
        // A retry repeats both steps, so the copy always uses properties read in the same attempt.
        WithRetries([&] {
            // The copy carries the source's time, so the time survives the rename.
            int64_t size = -1;
            TDateTime modified = 0;
            DataStorage->GetProperties(container, from, size, modified);
            std::optional<QDateTime> time;
            // A time of 0 means none was found; the copy is then asked for without one.
            if (modified != 0) time = dateTimeToUtc(modified);
            created = DataStorage->CopyBlob(container, from, to, time);
        });
    } catch (const EZQFTPError&) {
        throw;
    } catch (const std::exception& E) {
        throw EZQFTPError(ExceptionMessage(E));
    }
    // Without the new blob the source must stay, and the rename has not happened.
    if (!created)
        throw EZQFTPError(QStringLiteral("Rename failed, copy not created: ") + QString::fromUtf8(AToFileName));
    // Comes last because it removes the only other copy. If it fails, both blobs exist and the
    // error reaches the caller.
    FTPDelete(AFromFileName);
}

// One try without retries. Any failure gives -1 and a time of 0, so the caller cannot tell a
// missing blob from a failed request. IsDirectory stays false, as folders are not blobs of their
// own.
int64_t TdmAzure::FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                                   bool& IsDirectory) {
    IsDirectory = false;
    Timestamp = 0;
    int64_t size = -1;
    try {
        DataStorage->GetProperties(QString::fromUtf8(BucketName), TAzureBlobClient::EncodeBlobName(MakeFullPath(ASourceFile)),
                                   size, Timestamp);
        return size;
    } catch (const std::exception&) {
        Timestamp = 0;
        return -1;
    }
}

void TdmAzure::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool) {
    // Switches the progress callbacks to received bytes; FTPPut switches them back.
    Reading = true;
    const QByteArray encoded = TAzureBlobClient::EncodeBlobName(MakeFullPath(ASourceFile));
    // Taken before the first attempt, because a failed one moves the position.
    const qint64 start = ADest.pos();
    NotifyFTPWorkBegin(0, false);
    TTransferPace pace(*DataStorage);
    WithRetries([&] {
                    pace.Refresh(TheFTPTraverser);
                    DataStorage->GetBlob(QString::fromUtf8(BucketName), encoded, ADest);
                },
                // Each attempt starts from an emptied destination: a failed one's bytes do not stay.
                [&] { emptyFrom(ADest, start); });
}

void TdmAzure::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool) {
    QFile file;
    QString error;
    // The file is opened before anything is requested, so an unwritable target fails without a
    // download.
    if (!OpenLocalDownload(file, ADestFile, false, error))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot create file ") + ADestFile + QStringLiteral(": ") + error);
    FTPGet(ASourceFile, file, false);
}

void TdmAzure::UploadStream(QIODevice& Source, int64_t Offset, int64_t Length, const QByteArray& EncodedName,
                            const std::optional<QDateTime>& Modified) {
    // Only the file's own bytes are paced, not the list that commits its blocks.
    TTransferPace pace(*DataStorage);
    WithRetries([&] {
        // A failed attempt may have read part of the source, so each one goes back to the start of
        // its piece.
        Source.seek(Offset);
        if (DataStorage->UploadQuery != QStringLiteral("comp=blocklist")) pace.Refresh(TheFTPTraverser);
        DataStorage->CacheControlSeconds = FTPSettings.CacheControlSeconds;
        DataStorage->PutBlob(QString::fromUtf8(BucketName), EncodedName, Source, Offset, Length, Modified);
    });
}

void TdmAzure::FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime*, const QByteArray& ADestFile,
                      int64_t SourceSize, int64_t, TDateTime*) {
    Reading = false;
    const QByteArray encoded = TAzureBlobClient::EncodeBlobName(MakeFullPath(ADestFile));
    logLine(QStringLiteral("Azure FTPPut ") + QString::fromUtf8(ADestFile) + QStringLiteral(", encoded ") +
            QString::fromLatin1(encoded));
    // Without a usable size the device is asked. An empty source stays at 0 and goes up as a
    // single request.
    if (SourceSize <= 0) SourceSize = ASource.size();
    TestReadSourceStream(ASource);
    std::optional<QDateTime> modified;
    // Without a timestamp the value stays unset, and the upload is passed no time.
    if (timestamp) modified = fileTimeToUtc(*timestamp);
    BlockBasePosition = 0;
    DataStorage->UploadQuery.clear();
    // A file of exactly 67108864 bytes still goes up in one request, with the query left empty;
    // one byte more takes the block path.
    if (SourceSize <= SingleUploadLimit) {
        UploadStream(ASource, 0, SourceSize, encoded, modified);
        return;
    }
    // Clears the query on every way out, exceptions included, so that a later upload is not sent
    // as a block or a block list.
    struct TClearQuery {
        TAzureBlobClient* client;
        ~TClearQuery() { client->UploadQuery.clear(); }
    } clearQuery{DataStorage.get()};
    // Rounds up: 67108865 bytes give 67108864 / 4194304 + 1 = 17 blocks, the last holding a single
    // byte.
    const int64_t blocks = (SourceSize - 1) / BlockSize + 1;
    QByteArray blockList = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (int64_t i = 1; i <= blocks; ++i) {
        CheckAborting();
        const int64_t offset = (i - 1) * BlockSize;
        const int64_t length = std::min(BlockSize, SourceSize - offset);
        // Zero padding gives all ids the same length, which the service requires within one blob.
        // Block 1 becomes "0000000001", in Base64 "MDAwMDAwMDAwMQ==". The "=" signs must be
        // percent-encoded in the query, while the list below takes the id as it is.
        const QByteArray id = QByteArray::number(i).rightJustified(10, '0').toBase64();
        DataStorage->UploadQuery = QStringLiteral("comp=block&blockid=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(id)));
        BlockBasePosition = offset;
        UploadStream(ASource, offset, length, encoded, modified);
        // The order of the list is the order of the bytes in the finished blob, so ids are added
        // in file order, each after its block has gone up.
        blockList += "<Latest>" + id + "</Latest>";
    }
    blockList += "</BlockList>";
    // The blocks become the blob's content only with this request. If an earlier block fails, it
    // is never sent and a blob already there keeps its content.
    DataStorage->UploadQuery = QStringLiteral("comp=blocklist");
    QBuffer list(&blockList);
    list.open(QIODevice::ReadOnly);
    // Keeps the reported position at the end of the file while the list goes up, instead of
    // starting again from 0.
    BlockBasePosition = SourceSize;
    UploadStream(list, 0, blockList.size(), encoded, modified);
}

void TdmAzure::FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                      const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) {
    // Announced here rather than in the stream version, so a caller that passes its own device
    // gets no start notice from this class.
    NotifyFTPWorkBegin(0, true);
    QFile file(ASourceFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + file.errorString());
    FTPPut(file, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend, UploadedTimestamp);
}
