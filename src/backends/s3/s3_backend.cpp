/*
 * Presents a bucket of Amazon S3 or a compatible store as a sync side, with object keys standing
 * for paths and requests sent through FS3Storage. FTPSetParameters fills in host, keys and
 * signature, FTPConnect finds or creates the bucket, and the file operations follow. Listing,
 * transfer and change requests run inside WithRetries, which decides between repeating and giving
 * up. FS3Storage also carries results from one request to the next, such as MD5Returned and
 * UploadID, so the order of requests matters in a multipart upload. Progress comes back through
 * StatusUpdate, and the Aborting flag stops both repeats and loops.
 */
#include "backends/s3/s3_backend.h"
#include "backends/transfer_pace.h"

#include "backends/local_download.h"
#include "backends/cloud_retry.h"
#include "backends/s3/s3_listing.h"
#include "foundation/generic_texts.h"
#include "foundation/internet_dates.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/stream_combiners.h"
#include "foundation/url_xml_codecs.h"
#include "prep/sync_profile_prep.h"
#include "profile/app_state.h"
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"
#include "traversal/backend_registry.h"
#include "traversal/ftp_folder_traverse.h"

#include <QBuffer>
#include <utility>
#include <QFile>
#include <QFileDevice>
#include <QThread>

#include <set>

namespace {

// The largest int32 value serves as a part number that marks the request completing a multipart
// upload; real parts count from 1.
constexpr int32_t kCompleteUpload = 2147483647;
// S3's limits for one part, 5 MiB and 5 GiB in bytes; the last part of an upload may be smaller
// than the minimum.
constexpr int64_t kMinPart = 5242880;
constexpr int64_t kMaxPart = 5368709120LL;

void s3BackendLogLine(const QString& line) {
    if (ThreadLogActive()) walkerlog::protocolLine(walkerlog::logTime() + u' ' + line);
}

// The read-abort hook of the program's HTTP client while this back-end is configured.
bool progressCanceling() {
    CloudProcessMessages();
    TFProgress* progress = FProgress();
    // Without a progress object nothing counts as cancelled.
    return progress && progress->Canceling();
}

// Empties a download destination from its start position on, so a new attempt starts clean.
void s3BackendEmptyFrom(QIODevice& Dest, qint64 Start) {
    // A QBuffer is cut through its byte array and a file through resize; another kind of device
    // only gets its position set back.
    if (auto* buffer = qobject_cast<QBuffer*>(&Dest)) buffer->buffer().truncate(Start);
    else if (auto* file = qobject_cast<QFileDevice*>(&Dest)) file->resize(Start);
    // Cutting the data does not bring the position back, so without this seek a new attempt would
    // write behind a gap.
    Dest.seek(Start);
}

}  // namespace

void RegisterS3Backends() {
    RegisterBackend(6, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmAmazon>(); });
}

// Both callbacks capture this, which works because FS3Storage is a member and this object owns it.
TdmAmazon::TdmAmazon() : FS3Storage(std::make_unique<TS3Storage>(QString(), QString())) {
    FS3Storage->OnStatusChange = [this](THookSocketReason Reason, const QString& Value) { StatusUpdate(Reason, Value); };
    PauseStep = CloudPauseStep;
    FS3Storage->OnCertificateCheck = [this](const QString& URL, X509* Certificate, const QString& ErrorText) {
        const bool accepted = VerifySSLServerCertificate(URL, Certificate, ErrorText);
        // The old value is kept in the expression, so a refusal is not wiped out by a certificate
        // accepted later, before WithRetries has read the flag.
        CertificateRefused = CertificateRefused || !accepted;
        return accepted;
    };
}

TdmAmazon::~TdmAmazon() = default;

TFTPListItems* TdmAmazon::FTPDirectoryListing() { return DirectoryListing ? &*DirectoryListing : nullptr; }

// Without an owning walker there is no run to ask, and the answer is false.
bool TdmAmazon::JobAborting() {
    tZQFTPFolderTraverse* walker = OwningWalker();
    return walker && walker->RunAborting();
}

// Raises EZQFTPError on purpose of type: WithRetries passes that type on without repeating the
// request.
void TdmAmazon::CheckAborting() {
    CloudProcessMessages();
    if (Aborting || JobAborting()) throw EZQFTPError(txtOperationCanceled());
}

// Starts a new attempts record for this one call; WithRetries uses the other overload to carry one
// record through its whole loop.
bool TdmAmazon::HandleException(const std::exception& E, int RetryNumber) {
    TCloudAttempts attempts(CloudRunOf(theProfile()));
    return HandleException(E, RetryNumber, attempts);
}

bool TdmAmazon::HandleException(const std::exception& E, int RetryNumber, TCloudAttempts& Attempts) {
    if (JobAborting() || Aborting || !Attempts.Retried(E, RetryNumber)) return false;
    // The wait grows with the retry number: retry 0 pauses one step and retry 2 three steps.
    // Aborting is tested before each step, so a cancel does not sit out the rest.
    for (int step = 0; step <= RetryNumber && !Aborting; ++step) PauseStep();
    return !Aborting;
}

// BeforeEach runs ahead of the first attempt too, and inside the try, so its exceptions are
// treated like those of Request. EZQFTPError goes straight to the caller; other exceptions are
// repeated while HandleException agrees.
void TdmAmazon::WithRetries(const std::function<void()>& Request, const std::function<void()>& BeforeEach) {
    TCloudAttempts attempts(CloudRunOf(theProfile()));
    for (int retry = 0;; ++retry) {
        try {
            if (BeforeEach) BeforeEach();
            Request();
            return;
        } catch (const EZQFTPError&) {
            throw;
        } catch (const std::exception& E) {
            // A refused certificate is reported instead of repeated, as asking again would meet
            // the same refusal. The exchange clears the flag, so the next request's failure is not
            // blamed on this one.
            if (std::exchange(CertificateRefused, false)) throw EZQFTPError(NotVerifiedSSLServerMessage());
            // The bare throw keeps the original type, which FTPConnect and FTPListDirectory need
            // to find an EAmazonS3Exception and its status.
            if (!HandleException(E, retry, attempts)) throw;
        }
    }
}

// Object keys carry no slash in front: current folder "/a" and "b.txt" give "a/b.txt". An absolute
// path loses its leading slashes but is not normalized otherwise.
QByteArray TdmAmazon::MakeFullPath(const QByteArray& Path) const {
    QByteArray key = Path.startsWith('/') ? Path : NormalizePathA(FTPCurrentDir + '/' + Path, '/');
    while (key.startsWith('/')) key.remove(0, 1);
    return key;
}

QString TdmAmazon::EncodeKey(const QByteArray& Key) { return QString::fromLatin1(TS3Storage::UriEncode(Key, true)); }

bool TdmAmazon::BucketNameValid() const {
    if (BucketName.size() < 3 || BucketName.size() > 255) return false;
    // Upper case on this host raises an error of its own, so the user learns the reason instead of
    // the general message that follows a false result.
    if (FS3Storage->Host == S3CompatibleProviderHost && BucketName != BucketName.toLower())
        throw EZQFTPError(QStringLiteral("Bucket name must use only lower case"));
    for (const char c : BucketName)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    return true;
}

// Sends no request. RecursivelyDefinitelyEmpty describes the folder listed last, so it is dropped
// only when the folder changes. Aborting is cleared in either case, which lets operations run
// again after FTPAbort.
void TdmAmazon::FTPChangeDir(const QByteArray& AFolder) {
    const QByteArray folder = AFolder.startsWith('/') ? AFolder : FTPCurrentDir + '/' + AFolder;
    if (folder != FTPCurrentDir) {
        FTPCurrentDir = folder;
        RecursivelyDefinitelyEmpty = false;
    }
    Aborting = false;
}

void TdmAmazon::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                 const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                                 const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    FTPSettings = Settings;
    BaseFolder = _basefolder;
    // The program's settings may fix the signature for a store that takes only one of them, and
    // the region for one that does not say its own.
    const QString version = ReadSetting(QStringLiteral("S3SignatureVersion"), QStringLiteral("Main")).trimmed();
    // The setting "2" or "4" fixes that version and turns the fallback off; another value, or
    // none, starts with 4 and allows the fallback.
    FS3Storage->SignatureVersion = version == QStringLiteral("2") ? 2 : 4;
    FS3Storage->SignatureFallback = version != QStringLiteral("2") && version != QStringLiteral("4");
    FS3Storage->Region = ReadSetting(QStringLiteral("S3Region"), QStringLiteral("Main")).trimmed();
    Aborting = false;
    ForceUTCAlways = true;
    FS3Storage->PublicKey = QString::fromUtf8(_user);
    FS3Storage->PrivateKey = QString::fromUtf8(_password);
    FS3Storage->SetUseSSL(Settings.SecurityMode > 0);
    FS3Storage->SetTimeout(int(_timeout));
    if (Settings.ProxyType > 0) {
        FS3Storage->ProxyPass = QString::fromUtf8(Settings.ProxyPassword);
        FS3Storage->ProxyPort = QString::number(Settings.ProxyPort);
        FS3Storage->ProxyHost = QString::fromUtf8(Settings.ProxyHost);
        FS3Storage->ProxyUser = QString::fromUtf8(Settings.ProxyUser);
    }
    // The ASCIIMode setting is reused here: FTPPutItem passes it on as the flag for publicly
    // available objects.
    PubliclyAvailable = Settings.ASCIIMode;
    // "photos@myhost" means bucket "photos" on host "myhost", split at the first "@". Without one
    // the whole text is the bucket, on Amazon's own host.
    const int at = _server.indexOf('@');
    if (at >= 0) {
        BucketName = _server.left(at);
        FS3Storage->Host = QString::fromUtf8(_server.mid(at + 1));
    } else {
        BucketName = _server;
        FS3Storage->Host = AmazonS3Host;
    }
    HttpReadAbortHook = &progressCanceling;
}

void TdmAmazon::ProbeBucketOrRaise() {
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // Probing below the base folder lets a key that may list just that folder pass. "/data"
    // becomes "data/", whose slash at the end keeps "database" out.
    QByteArray base = BaseFolder;
    while (base.startsWith('/')) base.remove(0, 1);
    if (!base.isEmpty() && !base.endsWith('/')) base += '/';
    WithRetries([&] {
        s3BackendEmptyFrom(buffer, 0);
        FS3Storage->ListBucketItems(QString::fromUtf8(BucketName), buffer, QString(), EncodeKey(base), 10, true);
    });
}

// Turns a failed probe into false, where ProbeBucketOrRaise would hand the store's own error to
// the caller.
bool TdmAmazon::ProbeBucket() {
    try {
        ProbeBucketOrRaise();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The search for the bucket runs on a job's first connection; later ones check the name, clear
// Aborting and report success. The bucket is looked for in the account's own list, then by a
// probe, and is created when both fail.
void TdmAmazon::FTPConnect(uint32_t, bool Unattended, bool FirstConnectionInJob) {
    const QString bucket = QString::fromUtf8(BucketName);
    if (!BucketNameValid()) throw EZQFTPProtocolReplyError(QStringLiteral("Bucket name is not allowed: ") + bucket);
    Aborting = false;
    if (FirstConnectionInJob) {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        try {
            WithRetries([&] {
                s3BackendEmptyFrom(buffer, 0);
                FS3Storage->ListBuckets(buffer);
            });
        } catch (const std::exception& E) {
            // A key that may not list the account's buckets may still use this one; when the
            // bucket refuses it too, its answer names the bucket.
            const auto* refusal = dynamic_cast<const EAmazonS3Exception*>(&E);
            s3BackendLogLine(QStringLiteral("ListBuckets exception: ") + ExceptionMessage(E));
            if (!refusal || refusal->StatusCode != 403) throw;
            // When this passes, control goes on to the name test below; a bucket that is not named
            // there is probed once more and marked as shared.
            ProbeBucketOrRaise();
        }
        // The tags on both sides make this a match of the whole name, so "photo" is not found in
        // "<Name>photos</Name>".
        if (buffer.data().contains("<Name>" + BucketName + "</Name>")) {
            // The account's own bucket.
        } else if (ProbeBucket()) {
            isSharedBucket = true;
        } else {
            // An unattended run does not ask and goes on to create the bucket.
            if (!Unattended &&
                !GetDecisionW(bucket + QStringLiteral("\r\n\r\nBucket does not seem to exist. Try to create it?"), true,
                              false, true, 60))
                throw EZQFTPProtocolReplyError(QStringLiteral("Bucket does not exist"));
            TBucketLocation region = blStandard;
            if (!Unattended && FS3Storage->Host == AmazonS3Host) {
                const int choice = FChoice()->Choose(
                    QStringLiteral("Choose bucket location"),
                    {QStringLiteral("US Standard"), QStringLiteral("US-West (Northern California)"),
                     QStringLiteral("Europe (Ireland)"), QStringLiteral("Asia Pacific (Singapore)")},
                    false, 1);
                // Choices count from 1, so 3 gives blEurope. The first entry and a cancelled
                // dialog both end as blStandard.
                region = choice == 2 ? blUSWest : choice == 3 ? blEurope : choice == 4 ? blAsia : blStandard;
            }
            if ((region != blStandard || FS3Storage->Host == S3CompatibleProviderHost) && BucketName != BucketName.toLower())
                throw EZQFTPError(QStringLiteral("Bucket name must use only lower case"));
            walkerlog::runLogLine(QStringLiteral("Trying to create bucket ") + bucket);
            try {
                WithRetries([&] { FS3Storage->CreateBucket(bucket, region); });
            } catch (const std::exception& E) {
                const QString message = ExceptionMessage(E);
                walkerlog::runLogLine(txtError() + QStringLiteral(": ") + message);
                auto* profile = dynamic_cast<tSyncProfilePrep*>(theProfile());
                const QString upper = message.toUpper();
                // The search runs on an upper-case copy, so the spelling of the store's message
                // does not matter. Other messages are kept in LastErrorMsg and the exception is
                // passed on unchanged.
                if (upper.contains(QStringLiteral("CONFLICT")) || upper.contains(QStringLiteral("LENGTH REQ"))) {
                    const QString text = QStringLiteral("Bucket name is not available because it is used by another customer.");
                    walkerlog::runLogLine(text);
                    if (profile) profile->LastErrorMsg = text;
                    throw EZQFTPProtocolReplyError(text);
                }
                if (profile) profile->LastErrorMsg = message;
                throw;
            }
        }
    }
    NotifyFTPStatus(QStringLiteral("S3 Connect Successful"), true);
}

void TdmAmazon::FTPListDirectory(const QByteArray& ASpecifier, uint32_t, bool, bool, bool) {
    // Starts a new listing to which the pages are appended; when a later page fails, the items of
    // the earlier ones are still in it.
    DirectoryListing.emplace();
    QByteArray path = NormalizePathA(FTPCurrentDir + '/' + ASpecifier, '/');
    while (path.startsWith('/')) path.remove(0, 1);
    // Wildcards stand only in the specifier: a "?" or "*" of the folder's own name is a character.
    QByteArray folder = NormalizePathA(FTPCurrentDir + '/', '/');
    while (folder.startsWith('/')) folder.remove(0, 1);
    // For folder "a?b/" and specifier "*.txt" the search starts at 4, finds the "*" there and
    // leaves "a?b/" as prefix. If normalizing led out of the folder, the search covers the whole
    // path.
    const qsizetype specStart = path.startsWith(folder) ? folder.size() : 0;
    qsizetype wildcard = -1;
    for (qsizetype i = specStart; i < path.size() && wildcard < 0; ++i)
        if (path[i] == '*' || path[i] == '?') wildcard = i;
    QByteArray prefix = path;
    int maxKeys = 0;
    if (wildcard >= 0) {
        // S3 filters by prefix alone, so "docs/rep*.txt" is asked as "docs/rep"; what follows the
        // wildcard plays no part in the request.
        prefix.truncate(wildcard);
    } else if (!path.isEmpty() && !path.endsWith('/')) {
        maxKeys = 1;
    }
    const bool recursive = FTPListingIsRecursive();
    ProbablyRecursive = recursive;
    // cut is the length up to and including the prefix's last slash: "docs/rep" gives 5, and a
    // prefix without a slash gives 0. A recursive listing uses 0.
    const int cut = recursive ? 0 : int(prefix.lastIndexOf('/') + 1);
    s3BackendLogLine(QStringLiteral("Prefix length = ") + QString::number(cut) + QStringLiteral(" prefix=") + QString::fromUtf8(prefix));
    QString marker;
    // Every marker the store gave for this listing: one given again, or one that does not come
    // after the last (keys are listed in byte order), would list the same pages for ever.
    std::set<QByteArray> markers;
    // Ends in a throw on every path, so the code behind its calls can count on a usable marker.
    const auto refuseListing = [&](const QString& Why) {
        const QString text = QStringLiteral("The S3 store at ") + FS3Storage->Host +
                             QStringLiteral(" does not end its listing of s3://") + QString::fromUtf8(BucketName) + u'/' +
                             QString::fromUtf8(prefix) + QStringLiteral(": ") + Why;
        walkerlog::runLogLine(text);
        throw EZQFTPProtocolReplyError(text);
    };
    try {
        for (;;) {
            NotifyFTPStatus(marker.isEmpty() ? QStringLiteral("Getting S3 Listing")
                                             : QStringLiteral("Getting S3 Listing From ") + marker,
                            true);
            // Tested before a page is requested and again after it was read, so a cancel takes
            // effect between two pages of a long listing.
            CheckAborting();
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            WithRetries([&] {
                s3BackendEmptyFrom(buffer, 0);
                FS3Storage->ListBucketItems(QString::fromUtf8(BucketName), buffer, EncodeKey(marker.toUtf8()),
                                            EncodeKey(prefix), maxKeys, recursive);
            });
            // Gives the prefix back the leading slash that was stripped for the store.
            DirListingBase = '/' + prefix;
            s3BackendLogLine(QStringLiteral("----------"));
            s3BackendLogLine(QString::fromUtf8(buffer.data()));
            s3BackendLogLine(QStringLiteral("----------"));
            const TS3ListingPage page = ParseS3ListingPage(buffer.data(), prefix, cut, !recursive);
            for (const TFTPListItem& item : page.Items) {
                if (item.ItemType == ditDirectory) s3BackendLogLine(QStringLiteral("S3 subfolder: ") + item.FileName);
                DirectoryListing->Items.push_back(item);
            }
            RecursivelyDefinitelyEmpty = page.KeyCount == 0;
            CheckAborting();
            if (!page.IsTruncated) break;
            // The next page starts after the last key; a page of prefixes only moves on by the
            // reply's own marker (or its last prefix), never by repeating itself.
            QString next = page.LastKey;
            if (next.isEmpty()) next = page.NextMarker;
            if (next.isEmpty()) next = page.LastPrefix;
            if (next.isEmpty()) refuseListing(QStringLiteral("a page that goes on names no next marker"));
            // The comparison below works on UTF-8 bytes, the order in which S3 lists keys. QString
            // compares UTF-16 units, which puts some characters in a different order.
            const QByteArray nextBytes = next.toUtf8();
            if (!markers.insert(nextBytes).second)
                refuseListing(QStringLiteral("the marker \"") + next + QStringLiteral("\" came a second time"));
            // After marker "b", a next marker "a" is refused here even though it was not seen
            // before. The first page has no marker to compare with.
            if (!marker.isEmpty() && nextBytes <= marker.toUtf8())
                refuseListing(QStringLiteral("the marker \"") + next + QStringLiteral("\" does not come after \"") + marker +
                              u'"');
            marker = next;
        }
    } catch (const EZQFTPError&) {
        throw;
    } catch (const std::exception& E) {
        const auto* refusal = dynamic_cast<const EAmazonS3Exception*>(&E);
        // A 404 means a missing bucket when the store names no code or says NoSuchBucket; with
        // another code the original exception goes on.
        if (refusal && refusal->StatusCode == 404 &&
            (refusal->StoreCode.isEmpty() || refusal->StoreCode == QStringLiteral("NoSuchBucket")))
            throw EZQFTPProtocolReplyError(QStringLiteral("Bucket does not exist: s3://") + QString::fromUtf8(BucketName));
        throw;
    }
}

// Asks for one object, so IsDirectory stays false. Reading is set so that StatusUpdate reports the
// received bytes as progress.
int64_t TdmAmazon::FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                                    bool& IsDirectory) {
    int64_t size = -1;
    Timestamp = 0;
    IsDirectory = false;
    Reading = true;
    mBytesRead = 0;
    try {
        QString date;
        WithRetries([&] {
            FS3Storage->GetS3SizeAndDate(QString::fromUtf8(BucketName), EncodeKey(MakeFullPath(ASourceFile)), size, date);
        });
        Timestamp = InternetStrToGMT(date.toLatin1());
        return size;
    } catch (const std::exception& E) {
        // A store that gave no answer at all says nothing of the object: the caller learns that
        // the enquiry failed, rather than that the object is missing.
        const auto* refusal = dynamic_cast<const EAmazonS3Exception*>(&E);
        // A status of 0 or below stands for no HTTP answer. A real refusal such as 404 gives -1
        // instead.
        if (refusal && refusal->StatusCode <= 0) throw;
        return -1;
    }
}

TMD5 TdmAmazon::GetMD5(const QByteArray& Path) {
    WithRetries([&] { FS3Storage->GetS3MD5(QString::fromUtf8(BucketName), EncodeKey(MakeFullPath(Path))); });
    TMD5 md5;
    // An object uploaded in parts has an ETag with a dash and a part count, not a plain MD5. It
    // fails the length test, and the empty TMD5 tells the caller there is no checksum.
    if (FS3Storage->MD5Returned.size() == 32) HexToMD5Array(FS3Storage->MD5Returned.toLatin1(), md5);
    return md5.size() == 16 ? md5 : TMD5();
}

void TdmAmazon::FTPDelete(const QByteArray& AFileName) {
    try {
        WithRetries([&] { FS3Storage->DeleteS3Object(QString::fromUtf8(BucketName), EncodeKey(MakeFullPath(AFileName))); });
    } catch (const EZQFTPError&) {
        throw;
    } catch (const std::exception& E) {
        // Store errors become EZQFTPError, so callers deal with one type; an error that already
        // has it passes through the handler above unchanged.
        throw EZQFTPError(ExceptionMessage(E));
    }
}

// S3 has no rename, so the object is copied and the old key deleted. The delete comes after a
// successful copy, so a failed copy leaves the source in place; if the delete fails, both keys
// exist.
void TdmAmazon::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                          const TFileTime*) {
    if (AToFileName.isEmpty()) throw Exception(QStringLiteral("Length(TheToFileName)=0"));
    try {
        WithRetries([&] {
            FS3Storage->CopyS3Object(QString::fromUtf8(BucketName), EncodeKey(MakeFullPath(AFromFileName)),
                                     EncodeKey(MakeFullPath(AToFileName)));
        });
    } catch (const EZQFTPError&) {
        throw;
    } catch (const std::exception& E) {
        throw EZQFTPError(ExceptionMessage(E));
    }
    FTPDelete(AFromFileName);
}

void TdmAmazon::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool) {
    Reading = true;
    mBytesRead = 0;
    // Remembered because the stream need not start at 0; a repeated attempt writes from here and
    // leaves earlier bytes alone.
    const qint64 start = ADest.pos();
    TTransferPace pace(*FS3Storage);
    WithRetries(
        [&] {
            pace.Refresh(TheFTPTraverser);
            FS3Storage->GetS3Object(QString::fromUtf8(BucketName), EncodeKey(MakeFullPath(ASourceFile)), ADest);
        },
        [&] {
            // A failed attempt's bytes (an error document or a partial body) do not stay.
            s3BackendEmptyFrom(ADest, start);
            // The byte count goes back with the data, otherwise a repeated download would report
            // more than the object's size.
            mBytesRead = 0;
        });
}

// Resuming is not offered: Keep is passed as false, so the file starts empty and the stream form
// downloads from position 0.
void TdmAmazon::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool) {
    QFile file;
    QString error;
    if (!OpenLocalDownload(file, ADestFile, false, error))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot create file ") + ADestFile + QStringLiteral(": ") + error);
    FTPGet(ASourceFile, file, false);
}

// PartNumber and ASource together choose the request. Without a source, 0 starts a multipart
// upload; with one, 0 sends a whole object, 1 and up send a part, and kCompleteUpload sends the
// list of parts.
void TdmAmazon::FTPPutItem(QIODevice* ASource, const QByteArray& Key, int64_t SourceSize, int32_t PartNumber) {
    s3BackendLogLine(QStringLiteral("S3 FTPPut ") + QString::fromUtf8(Key));
    if (SourceSize <= 0 && ASource) SourceSize = ASource->size();
    if (SourceSize > kMaxPart) throw EZQFTPError(QStringLiteral("Object parts must be smaller than 5 GB for Amazon S3"));
    if (ASource) TestReadSourceStream(*ASource);
    // The file's progress counts each part once: a failed attempt's bytes go when it is repeated.
    const int64_t writtenBefore = mBytesWritten;
    TTransferPace pace(*FS3Storage);
    WithRetries(
        [&] {
            // Only the file's own bytes are paced; the request that completes a multipart upload
            // carries the list of parts.
            if (ASource && PartNumber != kCompleteUpload) pace.Refresh(TheFTPTraverser);
            FS3Storage->PutS3Object(QString::fromUtf8(BucketName), EncodeKey(Key), ASource, true, PubliclyAvailable,
                                    isSharedBucket, FTPSettings.ReducedRedundancy, PartNumber);
        },
        [&] {
            // Runs ahead of each attempt, so a cancelled job does not begin another request for a
            // part.
            CheckAborting();
            mBytesWritten = writtenBefore;
        });
}

// A source no larger than the part size goes up in one request. A larger one is started, sent part
// by part and completed, and a failure at any of these steps leads to the abort request below.
void TdmAmazon::FTPPut(QIODevice& ASource, const TFileTime*, const TFileTime*, const QByteArray& ADestFile,
                       int64_t SourceSize, int64_t, TDateTime*) {
    Reading = false;
    mBytesWritten = 0;
    const QByteArray key = MakeFullPath(ADestFile);
    if (SourceSize <= 0) SourceSize = ASource.size();
    CheckAborting();
    // A setting of 0 becomes 5242880. The result is written back, so the stored setting shows the
    // size really used.
    int64_t partSize = std::clamp<int64_t>(AppState().S3PartSize.load(), kMinPart, kMaxPart);
    AppState().S3PartSize = partSize;
    if (ASource.size() <= partSize) {
        FTPPutItem(&ASource, key, SourceSize, 0);
        return;
    }
    try {
        // The null source starts the multipart upload; the upload id it obtains is kept in
        // FS3Storage->UploadID, which the abort below needs.
        FTPPutItem(nullptr, key, 0, 0);
        // Rounds up: 12 MiB in parts of 5 MiB gives 3, the last one 2 MiB long, and exactly 10 MiB
        // gives 2 without an empty third part.
        const int64_t parts = (SourceSize - 1) / partSize + 1;
        QByteArray document = "<CompleteMultipartUpload>";
        for (int64_t n = 1; n <= parts; ++n) {
            CheckAborting();
            const int64_t offset = (n - 1) * partSize;
            const int64_t length = std::min(partSize, SourceSize - offset);
            // Shows the request just this range of the source, so the part need not be copied into
            // memory first.
            TSubStream window(&ASource, offset, length);
            FTPPutItem(&window, key, length, int32_t(n));
            // MD5Returned has to be read before the next request replaces it. S3 completes the
            // upload only when the ETags match the parts it stored.
            document += "<Part><PartNumber>" + QByteArray::number(n) + "</PartNumber><ETag>" +
                        FS3Storage->MD5Returned.toLatin1() + "</ETag></Part>";
        }
        document += "</CompleteMultipartUpload>";
        CheckAborting();
        QBuffer completion(&document);
        completion.open(QIODevice::ReadOnly);
        FTPPutItem(&completion, key, document.size(), kCompleteUpload);
    } catch (...) {
        try {
            // Parts of an unfinished upload stay in the store until it is completed or aborted.
            // The upload id is added after encoding, because the "?" has to reach the store as the
            // start of the query.
            FS3Storage->DeleteS3Object(QString::fromUtf8(BucketName),
                                       EncodeKey(key) + QStringLiteral("?uploadId=") + FS3Storage->UploadID);
        } catch (const std::exception& E) {
            // Only logged, so that the throw below still reports the error that stopped the upload
            // and not the failed abort.
            s3BackendLogLine(QStringLiteral("Abort of multipart upload failed: ") + ExceptionMessage(E));
        }
        throw;
    }
}

void TdmAmazon::FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                       const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) {
    NotifyFTPWorkBegin(0, true);
    QFile file(ASourceFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + file.errorString());
    FTPPut(file, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend, UploadedTimestamp);
}

// The flag is set before the storage is interrupted, so HandleException finds it when the broken
// request throws and does not repeat it. It stays set until FTPChangeDir, FTPSetParameters or
// FTPConnect clears it.
void TdmAmazon::FTPAbort() {
    Aborting = true;
    FS3Storage->Abort();
}

void TdmAmazon::StatusUpdate(THookSocketReason Reason, const QString& Value) {
    if ((Reason == HR_ReadCount || Reason == HR_WriteCount) && FS3Storage->NowTransferringData()) {
        bool ok = false;
        int64_t bytes = Value.toLongLong(&ok);
        // A value that is not a number adds nothing to the total.
        if (!ok) bytes = 0;
        int64_t& total = Reason == HR_ReadCount ? mBytesRead : mBytesWritten;
        // A total of 0 marks the first bytes of a transfer, and also of a repeated attempt whose
        // count was set back to 0.
        if (total == 0) NotifyFTPWorkBegin(0, false);
        total += bytes;
        // Reports just the direction of the current transfer: during a download, received bytes
        // are shown, while the bytes of the request itself are counted but not shown.
        if (Reading == (Reason == HR_ReadCount)) NotifyFTPWork(total, 0, false);
    } else if (Reason == HR_Wait) {
        NotifyFTPStatus(QStringLiteral("Waiting: ") + Value, false);
    }
    CloudProcessMessages();
}
