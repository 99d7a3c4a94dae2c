// TdmAzure: a side on a container of an Azure blob storage account, method 9. The side's URL names
// the container where a server stands ("AZ://account:key@container/folder", the account's own
// service host), or a host with the container as the first folder
// ("AZ://account:key@127.0.0.1:10000/container/folder", "AZ://account:key@acct.example.net/container");
// https unless the side's security mode is none. Blobs are files;
// folders exist only through the "/" in blob names. File times travel as the blob metadata entry
// "zqlastmodified" with each upload (and with the copy a rename makes); files above 64 MiB go up
// in 4 MiB blocks.
//
// Failure contract: operations raise the EZQFTPError family or the client's EAzureError (whose
// texts with "SOCKET", "BAD REQUEST", "COMMUNICATION PROBLEM" or "INTERNAL SERVER" are retried up
// to 20 times first, except that a server which refuses the fresh connection after a broken one is
// gone: the run is marked and the failure raised at once). Property requests never raise.
#pragma once

#include "backends/azure/azure_blob_client.h"
#include "backends/azure/register_azure.h"
#include "backends/cloud_retry.h"
#include "traversal/ftp_backend.h"

#include <atomic>
#include <functional>
#include <memory>

class TdmAzure : public TdmSyncFTP_Base {
public:
    // Endpoint: the service's base URL (see TAzureBlobClient); empty for the account's own.
    explicit TdmAzure(const QString& Endpoint = QString());
    ~TdmAzure() override;

    std::unique_ptr<TAzureBlobClient> DataStorage;
    QByteArray Host, Username, Password;
    QByteArray BucketName;
    std::atomic<bool> Aborting{false};
    bool Reading = false;
    bool PubliclyAvailable = false, isSharedBucket = false;
    int64_t BlockBasePosition = 0;
    // One step of a retry pause (100 ms, processing messages); replaceable so that checks run at once.
    std::function<void()> PauseStep;
    // The service's certificate was refused during the latest request: no retry can change that.
    bool CertificateRefused = false;

    static constexpr int64_t SingleUploadLimit = 67108864;
    static constexpr int64_t BlockSize = 4194304;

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
    void FTPAbort() override { Aborting = true; }
    uint32_t FTPRecvBufferSize() override { return 32768; }
    void SetFTPTimeout(uint32_t) override {}
    TCanSetTimestamp FTPCanSetTimestamp() override { return cstDefinitely; }
    bool FTPCanResume() override { return false; }
    bool FTPCanRename() override { return true; }
    bool FTPCanRenameFolders() override { return false; }
    bool FTPHandlesEncoding() override { return true; }
    bool FTPCanHaveLeadingSpaces() override { return true; }
    bool FTPReportsSeconds() override { return true; }
    bool DoVerifyUploadedFileSizes() override { return false; }
    bool FTPSetTimestamp(const QByteArray&, TFileTime, TFileTime) override { return true; }
    bool FTPShouldDeleteIncompleteUploads() override { return true; }
    bool ChDirVerifiesFolderExistence() override { return false; }
    TMD5 GetMD5(const QByteArray&) override { return TMD5(); }

    // The blob name of a path of the side (the container folder of a host URL left out).
    QByteArray MakeFullPath(const QByteArray& Path) const;
    // The container's folder in the side's paths ("cont/"), empty when the URL names no host.
    QByteArray ContainerFolder;
    bool BucketNameValid() const { return TAzureBlobClient::ContainerNameValid(QString::fromUtf8(BucketName)); }
    // Whether a failed request is tried again (after the pause that goes with RetryNumber).
    bool HandleException(const std::exception& E, int RetryNumber);
    // The same within the attempts of one request, which tell whether the server is gone
    // (backends/cloud_retry.h).
    bool HandleException(const std::exception& E, int RetryNumber, TCloudAttempts& Attempts);
    void CheckAborting();

private:
    // One request with its attempts; raises what the last attempt raised, and EZQFTPNotConnected
    // without sending anything once the run is marked as having lost its server.
    void WithRetries(const std::function<void()>& Request, const std::function<void()>& BeforeEach = nullptr);
    // A path of the side without its leading "/" and its container folder.
    QByteArray BlobPath(QByteArray Path) const;
    QString DefaultEndpoint;
    void UploadStream(QIODevice& Source, int64_t Offset, int64_t Length, const QByteArray& EncodedName,
                      const std::optional<QDateTime>& Modified);
    bool JobAborting();
};
