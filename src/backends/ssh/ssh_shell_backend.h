// TdmSyncFTP_SSH: the back-end of methods 11 and 12, a Unix account reached through one interactive
// SSH shell. The prompt is replaced by a fixed marker so that the end of every reply is known, and
// everything is done by command lines: cd, pwd, ls, rm, mkdir, rmdir, mv, touch, and for file
// contents the scp protocol run inside the shell (method 11) or base64 text (method 12).
//
// Failure contract: a command that prints anything where it should print nothing raises (cd:
// rm, mkdir, rmdir, mv, touch alike) raise EZQFTPError with the printed text; downloads of missing
// files raise EZQFTPError and write nothing; a refused upload raises EZQFTPError "Put error: ...";
// an abort raises EZQFTPCanceled "Operation Canceled".
#pragma once

#include "backends/ssh/ssh_base.h"

#include <atomic>
#include <functional>
#include <optional>

class TdmSyncFTP_SSH : public TdmSyncFTP_SSHBase {
public:
    explicit TdmSyncFTP_SSH(bool AUseSCP);
    ~TdmSyncFTP_SSH() override;

    static constexpr const char* PromptMarker = "EotGdjqdn098$";
    // The live objects of this class.
    static std::atomic<int32_t> LiveObjects;

    QByteArray Greeting;
    QByteArray Host, Username, Password;
    bool UseSCP = true;
    bool GetMD5Supported = true;

    void FTPReconnect();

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
    bool FTPRenameReplacing(const QByteArray& AFromFileName, const QByteArray& AToFileName) override;
    int FTPFileMode(const QByteArray& AFileName) override;
    bool FTPSetFileMode(const QByteArray& AFileName, int Mode) override;
    void FTPMakeDir(const QByteArray& AFolderName) override;
    void FTPRemoveDir(const QByteArray& AFolderName) override;
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override;
    bool FTPCanGetSize() override { return false; }
    bool FTPCanGetSizeAndTimestamp() override { return false; }
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray&, TDateTime&, bool&) override { return -1; }
    bool FTPCanGetSizeAndTimestampAndDirAttr() override { return false; }
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPAbort() override { Aborting = true; }
    uint32_t FTPRecvBufferSize() override { return 32768; }
    void SetFTPTimeout(uint32_t timeout) override { SocketTimeout = timeout; }
    TCanSetTimestamp FTPCanSetTimestamp() override { return cstDefinitely; }
    bool FTPCanResume() override { return false; }
    bool FTPCanRenameFolders() override { return true; }
    bool FTPHandlesEncoding() override { return true; }
    bool FTPReportsSeconds() override { return true; }
    bool DoVerifyUploadedFileSizes() override { return true; }
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override;
    bool ChDirVerifiesFolderExistence() override { return true; }
    bool CanGetMD5() override { return false; }
    TMD5 GetMD5(const QByteArray&) override { return TMD5(); }

    // Runs one command with the back-end's usual arguments; the cleaned output.
    QByteArray Command(const QByteArray& Cmd, const QByteArray& StdInText = QByteArray(), QIODevice* Source = nullptr,
                       QIODevice* Target = nullptr, bool ReportProgress = false);
    // Called after each base64 upload chunk with its number (tests use it to abort half-way).
    std::function<void(int)> OnChunkSent;

private:
    // A command whose output must be empty; raises Exception with the trimmed text otherwise.
    void SimpleCommand(const QByteArray& Cmd);
    void OpenShell();
    void CloseShell();
    TSshConnectionParams Params;
};

// The bytes of strict base64 text (line breaks ignored); nullopt when it is not base64.
std::optional<QByteArray> DecodeBase64Strictly(const QByteArray& Text);
