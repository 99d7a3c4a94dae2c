// TdmAmazon: a side on an S3 bucket (Amazon or "bucket@host" of an S3-compatible store), method 6.
// Requests are signed with version 4 unless the program setting "S3SignatureVersion" (section
// Main) says "2"; "4" there forbids the fall-back to version 2 after a refusal. The setting
// "S3Region" names the region for a store that does not tell it. Keys go into requests
// percent-encoded segment by segment.
// Files are objects keyed by their path below the bucket root; folders exist only as common key
// prefixes, so they are neither created nor removed. Object times are the store's own (UTC) and
// cannot be set; renames are copies followed by deletes. Large files go up as multipart uploads
// whose parts are checked against the returned ETags.
//
// Failure contract: operations raise the EZQFTPError family or the client's EAmazonS3Exception;
// failures whose text holds "SOCKET", "BAD REQUEST", "COMMUNICATION PROBLEM" or "INTERNAL SERVER"
// are retried up to 20 times first, except that a server which refuses the fresh connection after a
// broken one is gone: the run is marked and the failure raised at once. Deletes and renames pass
// store failures on as EZQFTPError; size queries never raise.
#pragma once

#include "backends/s3/register_s3.h"
#include "backends/s3/s3_storage.h"
#include "backends/cloud_retry.h"
#include "traversal/ftp_backend.h"

#include <atomic>
#include <functional>
#include <memory>

class TdmAmazon : public TdmSyncFTP_Base {
public:
    TdmAmazon();
    ~TdmAmazon() override;

    std::unique_ptr<TS3Storage> FS3Storage;
    QByteArray BucketName;
    // The side's folder in the bucket, for the messages of a failed connection.
    QByteArray BaseFolder;
    std::atomic<bool> Aborting{false};
    bool Reading = false;
    bool PubliclyAvailable = false;
    bool isSharedBucket = false;
    int64_t mBytesRead = 0, mBytesWritten = 0;
    // One step of a retry pause (100 ms, processing messages); replaceable so that checks run at once.
    std::function<void()> PauseStep;
    // The store's certificate was refused during the latest request: no retry can change that.
    bool CertificateRefused = false;

    void GetOneListing(const QByteArray&, bool, bool, const QByteArray&, const QString&) override {}
    TFTPListItems* FTPDirectoryListing() override;
    void FTPChangeDir(const QByteArray& AFolder) override;
    void FTPListDirectory(const QByteArray& ASpecifier, uint32_t Attr, bool ADetails, bool SaveResponseToLog,
                          bool PrepareRecursive) override;
    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override;
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override;
    void FTPDisconnect() override {}
    bool FTPConnected() override { return true; }
    QByteArray FTPRetrieveCurrentDir() override { return FTPCurrentDir; }
    bool FTPListingIsRecursive() override { return FTPSettings.FTPCommandNumber == 2; }
    bool FTPFoldersExplicitlyListed() override { return false; }
    void FTPDelete(const QByteArray& AFileName) override;
    void FTPMakeDir(const QByteArray&) override {}
    void FTPRemoveDir(const QByteArray&) override {}
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override;
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override;
    bool FTPCanGetSizeAndTimestampAndDirAttr() override { return true; }
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPAbort() override;
    uint32_t FTPRecvBufferSize() override { return 32768; }
    void SetFTPTimeout(uint32_t timeout) override { FS3Storage->SetTimeout(int(timeout)); }
    TCanSetTimestamp FTPCanSetTimestamp() override { return cstNotAtAll; }
    bool FTPCanResume() override { return false; }
    bool FTPCanRename() override { return true; }
    bool FTPCanRenameFolders() override { return false; }
    bool FTPHandlesEncoding() override { return true; }
    bool FTPCanHaveLeadingSpaces() override { return true; }
    bool FTPReportsSeconds() override { return true; }
    bool DoVerifyUploadedFileSizes() override { return false; }
    bool FTPSetTimestamp(const QByteArray&, TFileTime, TFileTime) override { return false; }
    bool ChDirVerifiesFolderExistence() override { return false; }
    bool CanGetMD5() override { return true; }
    TMD5 GetMD5(const QByteArray& Path) override;

    // The object key of a path (not yet percent-encoded).
    QByteArray MakeFullPath(const QByteArray& Path) const;
    // The key as it goes into a request.
    static QString EncodeKey(const QByteArray& Key);
    // 3 to 255 letters, digits, "-", "." and "_". Raises EZQFTPError for an upper-case name on the
    // provider that needs lower case.
    bool BucketNameValid() const;
    // Lists a few keys of the side's folder: whether the bucket answers the account.
    bool ProbeBucket();
    void ProbeBucketOrRaise();
    void FTPPutItem(QIODevice* ASource, const QByteArray& Key, int64_t SourceSize, int32_t PartNumber);
    // Whether a failed request is tried again (after the pause that goes with RetryNumber).
    bool HandleException(const std::exception& E, int RetryNumber);
    // The same within the attempts of one request, which tell whether the server is gone
    // (backends/cloud_retry.h).
    bool HandleException(const std::exception& E, int RetryNumber, TCloudAttempts& Attempts);
    void StatusUpdate(THookSocketReason Reason, const QString& Value);
    void CheckAborting();

private:
    // Runs Request until it works or HandleException refuses another try.
    void WithRetries(const std::function<void()>& Request, const std::function<void()>& BeforeEach = nullptr);
    bool JobAborting();
};
