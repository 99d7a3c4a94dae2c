// TdmSyncFTP_SecureBlackBox: the back-end of method 3, a server reached over SFTP. File operations
// go through one SFTP session; a recursive listing can instead run "ls -alR" on a command
// connection of its own (a separate SSH log-on per command) into a temporary file that is then
// read and deleted. Uploads take part in partial updating: with the copier's slice digests only
// changed slices of an existing remote file are rewritten, and the file is cut to the new size.
//
// Failure contract: library failures raise EZQFTPError with the library's message; an abort during
// a transfer raises EZQFTPCanceled "Operation Canceled"; an unreadable source raises
// EZQFTPAccessDenied "CANNOT OPEN SOURCE FILE: ..."; a remote file that cannot be opened raises
// EZQFTPAccessDenied "Cannot open " + name; a failed cut after a partial update raises EZQFTPError.
#pragma once

#include "backends/ssh/ssh_base.h"

#include <atomic>

struct sftp_session_struct;
struct TPartialUpdateLogic;
class TFileCopyClass;

class TdmSyncFTP_SecureBlackBox : public TdmSyncFTP_SSHBase {
public:
    TdmSyncFTP_SecureBlackBox();
    ~TdmSyncFTP_SecureBlackBox() override;

    // The live objects of this class.
    static std::atomic<int32_t> LiveObjects;

    QByteArray Host, Username, Password;
    bool GetMD5Supported = true;
    bool CannotSetAttributes = false;
    int SFTPVersion = 0;
    // The partial-update record to use instead of the owning copier's (tests and callers that
    // copy without a walker's copier); nullptr: the copier's, when there is one.
    TPartialUpdateLogic* PartialUpdateRecord = nullptr;
    TFileCopyClass* PartialUpdateCopier = nullptr;

    void GetOneListing(const QByteArray&, bool, bool, const QByteArray&, const QString&) override {}
    TFTPListItems* FTPDirectoryListing() override;
    void FTPChangeDir(const QByteArray& AFolder) override;
    void FTPListDirectory(const QByteArray& ASpecifier, uint32_t Attr, bool ADetails, bool SaveResponseToLog,
                          bool PrepareRecursive) override;
    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override;
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override;
    void FTPDisconnect() override;
    bool FTPConnected() override;
    QByteArray FTPRetrieveCurrentDir() override;
    void FTPDelete(const QByteArray& AFileName) override;
    int FTPFileMode(const QByteArray& AFileName) override;
    bool FTPSetFileMode(const QByteArray& AFileName, int Mode) override;
    void FTPMakeDir(const QByteArray& AFolderName) override;
    void FTPRemoveDir(const QByteArray& AFolderName) override;
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override;
    int64_t FTPGetFileSize(const QByteArray& ASourceFile) override;
    bool FTPCanGetSize() override { return true; }
    int64_t FTPGetSizeAndTimestamp(const QByteArray& ASourceFile, TDateTime& Timestamp) override;
    bool FTPCanGetSizeAndTimestamp() override { return true; }
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override;
    bool FTPCanGetSizeAndTimestampAndDirAttr() override { return true; }
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPAbort() override { Aborting = true; }
    uint32_t FTPRecvBufferSize() override { return 32768; }
    void SetFTPTimeout(uint32_t timeout) override { SocketTimeout = timeout; }
    TCanSetTimestamp FTPCanSetTimestamp() override { return CannotSetAttributes ? cstNotAtAll : cstDefinitely; }
    bool FTPCanResume() override { return true; }
    bool FTPCanRenameFolders() override { return true; }
    bool FTPHandlesEncoding() override { return true; }
    bool FTPCanHaveLeadingSpaces() override { return true; }
    bool FTPReportsSeconds() override { return true; }
    bool DoVerifyUploadedFileSizes() override { return true; }
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override;
    bool ChDirVerifiesFolderExistence() override { return true; }
    bool CanGetMD5() override { return false; }
    TMD5 GetMD5(const QByteArray&) override { return TMD5(); }

protected:
    // Gives the remote file its size; false with the library's text in Error when refused.
    virtual bool SetRemoteSize(const QByteArray& Path, uint64_t Size, QString& Error);

private:
    void RequireSftp();
    QString SftpErrorText();
    TSshConnectionParams Params;
    bool AutoAdjustTransferBlock = true;
    int32_t DownloadBlockSize = 0, UploadBlockSize = 0;
    ssh_session_struct* Session = nullptr;
    sftp_session_struct* Sftp = nullptr;
};
