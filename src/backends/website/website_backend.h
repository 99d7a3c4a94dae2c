// TdmCIShttp: an ordinary web site as a read-only source side (method 7). A web site has no folder
// listings: the back-end fetches the folder's index page and further pages, collects their links
// (website_listing.cpp), takes sizes and times from HEAD replies, from the columns of server index
// pages or from the copy on the other side, and downloads files with GET. Links out of the folder
// being listed wait in AdditionalItems or go to the preparation at once (late additions).
//
// The source's paths (FTPCurrentDir, the walker's names) are the names' text in UTF-8; links are
// read into names and names made into URLs by site_names.h, which keeps the site's own bytes.
//
// Server certificates are checked like every other TLS back-end's: against the system's CAs, then
// the remembered fingerprints ("KnownSSLServers"); unattended, an unknown one stops the request.
//
// The base folder is asked for when the walker first changes to it, any folder when the walker
// asks whether it exists: a site that is down, answers an error for its base or shows a
// certificate nobody accepted is a side that cannot be reached, never an empty one. A folder whose index page cannot be fetched and of which no other page tells
// anything fails its listing (EZQFTPNotFound for a 404).
//
// Failure contract: uploads raise Exception "Forbidden: HTTP Put not supported."; a refused
// redirect EZQFTPNoRedirection "Redirection not supported."; full storage EZQFTPAllocationExceeded;
// a non-empty folder EZQFTPFolderNotEmpty; a URL without a server Exception
// "http: no server specified in the URL."; other HTTP replies and transport failures the
// EZQFTPError family with the client's message.
#pragma once

#include "backends/website/site_names.h"
#include "remote/webdav_client.h"
#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <set>

class TTextFile;
class TFListProgress;
class tSyncProfilePrep;

class TdmCIShttp : public TdmSyncFTP_Base {
public:
    TdmCIShttp();
    ~TdmCIShttp() override;

    std::unique_ptr<TZQWebDav> clHttpOwner;  // library 1's client, reached through clHttp1
    TZQHttpBase* clHttp1 = nullptr;
    QByteArray TheBaseFolder;
    QByteArray TheServer;
    bool SkipClickedOnce = false;
    bool RedirectionOK = false;
    bool PreFillAdditionalItemsMode = false;
    bool Aborting = false;
    bool AllFilesAreLate = false;
    QByteArray RedirectedTo;
    int32_t ParseCounter = 0, MissingFiles = 0, Downloaded = 0, LocalUsed = 0, FoldersFound = 0, FilesFound = 0,
            FilesToParse = 0;
    TDateTime HeadTimestamp = 0;
    bool HeadHadLastModified = false;  // HeadTimestamp came from Last-Modified, not from Date
    QByteArray HeadContentType;
    int64_t HeadSize = -1;
    bool isUTF8 = false;
    bool AvoidHead = false;
    std::set<QByteArray> DirectFolderLinks, ToParseList, Blacklist;
    // The pages scanned so far, by their URL without its query and a digest of their bytes, with
    // the URL each was scanned under: the same page with another query and the same bytes (a
    // query the server ignores) is the same document under another address.
    std::map<QByteArray, QByteArray> ScannedDocuments;
    // The bounds of a site's tree: a folder this many levels below the base folder, or with a
    // longer path, is not listed (a site that links "x/" on every page would be followed without
    // end).
    static constexpr int kMaxSiteDepth = 64;
    static constexpr int kMaxSitePathLength = 4096;
    TTextFile* PLogFile = nullptr;

    void GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental, const QByteArray& thesubfolder,
                       const QString& FTPCommand) override;
    TFTPListItems* FTPDirectoryListing() override;
    void FTPChangeDir(const QByteArray& AFolder) override;
    void FTPListDirectory(const QByteArray& ASpecifier, uint32_t Attr, bool ADetails, bool SaveResponseToLog,
                          bool PrepareRecursive) override;
    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override;
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override;
    void FTPDisconnect() override;
    bool FTPConnected() override { return true; }
    bool FTPHandlesEncoding() override { return true; }
    QByteArray FTPRetrieveCurrentDir() override { return FTPCurrentDir; }
    void FTPReadSpecificFiles(const QByteArray& theItems, bool _ClearBuffers, bool _AllFilesAreLate) override;
    void FTPReadSpecificFiles(const QStringList& theItems, bool _ClearBuffers, bool _AllFilesAreLate) override;
    void FTPDelete(const QByteArray& AFileName) override;
    void FTPMakeDir(const QByteArray&) override {}
    void FTPRemoveDir(const QByteArray& AFolderName) override;
    // Nothing is renamed on a web site, so the back-end says it cannot rename.
    void FTPRename(const QByteArray&, const QByteArray&, const TFileTime*, const TFileTime*) override {}
    bool FTPCanRename() override { return false; }
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override;
    bool FTPCanGetSizeAndTimestampAndDirAttr() override { return false; }
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPAbort() override;
    void FTPRecover() override {}
    uint32_t FTPRecvBufferSize() override { return 32768; }
    bool FTPCheckOneFileDirectly(const QByteArray& Path, int64_t& Size, TDateTime& ModifiedDate, bool isFolder) override;
    void SetFTPTimeout(uint32_t timeout) override;
    TCanSetTimestamp FTPCanSetTimestamp() override { return cstNotAtAll; }
    bool FTPCanResume() override { return false; }
    bool FTPCanHaveLeadingSpaces() override { return true; }
    bool FTPReportsSeconds() override { return true; }
    bool DoVerifyUploadedFileSizes() override { return false; }
    bool FTPSetTimestamp(const QByteArray&, TFileTime, TFileTime) override { return false; }
    bool ChDirVerifiesFolderExistence() override { return false; }
    TMD5 GetMD5(const QByteArray& Path) override;

    // A name as the source's path and back (UTF-8).
    QByteArray CharsetEncode(const QString& s) const;
    QString CharsetDecode(const QByteArray& s) const;
    // The name a link or URL of the site stands for, and the same as the source's path.
    QString NameOfLink(const QByteArray& Link);
    QByteArray PathOfLink(const QByteArray& Link);
    // The URL of a path (isEncoded: the path is URL text already and goes as it is).
    QByteArray MakeURL(const QByteArray& Path, bool isFolder, bool isEncoded);
    QByteArray MakeFullPath(const QByteArray& Path) const;
    void HTTPHead(const QByteArray& AUrl, const QByteArray& FilenameToReport, bool Force);
    // The page at theURL into AStream, saved to the other side with Timestamp. Its copy on the other
    // side stands in for it when that copy is as new, unless Timestamp is only the time of the
    // server's reply (TimeIsModification false: a page without Last-Modified, such as an index
    // page the server makes, whose copy would hide every change within the same minute).
    void HTTPGet(const QByteArray& theURL, QIODevice& AStream, TDateTime Timestamp, bool TimeIsModification = true);
    // Size and time of Item from a HEAD (or GET) reply; false when the server has no such item. A
    // redirect to another origin of a logged-in site is not followed (the log-in stays on the
    // site's server): the item counts as not found, as any redirect off the site does.
    bool GetItemProperties(TFTPListItem* Item, bool& RedirectedToDifferentFolder, bool KeepItemData);
    void HandleLateAddition(TFTPListItem Item);
    bool HandleSocketError(const EZQSocketError& E, int RetryNumber);

    // Web page listing (website_listing.cpp). ParseWebPage answers false for a page whose bytes
    // were scanned already under the same URL with another query (its links are not read again).
    bool ParseWebPage(const QByteArray& URL, TDateTime Timestamp, bool TimeIsModification = true);
    void TakeOverAdditionalItems();
    void ParseListedPages();
    // Scans the text of the page at URL for links and adds what they name to the listing or the
    // additional items.
    void ScanLinks(const QByteArray& Text, const QByteArray& URL, bool IsIndexPage);

    // The last 1000 requests sent, as "METHOD url" (tests read them).
    QStringList RequestLog;
    void NoteRequest(const QString& Line) {
        if (RequestLog.size() >= 1000) RequestLog.removeFirst();
        RequestLog << Line;
    }

private:
    // FTPListDirectory with the client's failures as they came.
    void ListFolder(const QByteArray& ASpecifier);
    tSyncProfilePrep* Prep() const;
    void LogLine(const QByteArray& Text) const;
    void UpdateLabel(int Which);
    // One request: HEAD, GET or DELETE, its reply headers in Headers.
    void Send(const QString& Method, const QByteArray& Url, QIODevice* Body, QStringList* Headers);
    void ReadHeadReply(const QStringList& Headers);
    bool RunSelectionAccepts(const QString& Name, const QString& FullPath, bool IsFolder);
    void RecordFiltered(const QString& Path);
    bool IsBaseFolder(const QByteArray& Folder) const;
    // Asks the server for the current folder; raises the back-end family's failure when it cannot
    // be had (EZQFTPNotFound for a 404, the message of an unaccepted certificate as it came).
    void VerifyFolder();

    // Segments of the site that were read as Latin-1, so that their URLs keep those bytes.
    std::shared_ptr<TLatin1Names> Latin1Names = std::make_shared<TLatin1Names>();
    bool BaseFolderVerified = false;
};

void RegisterWebSiteBackend();
