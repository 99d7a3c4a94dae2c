/*
 * Presents a web site as a remote file side over HTTP: folders are checked, file properties come
 * from reply headers, files are fetched or deleted, and uploads are refused. FTPSetParameters has
 * to run first, since it sets the server, the current folder and the Latin-1 names that MakeURL
 * builds URLs from. A name passes through MakeURL and NormalizeUrlDots to Send; when a request
 * fails, the retry loops ask HandleSocketError whether to try again, and raiseTranslated turns a
 * final failure into the error classes of the FTP interface. Blacklist and AvoidHead carry what
 * was learned from one request to the next, and ReadHeadReply leaves its results in the Head
 * fields.
 */
#include "backends/website/website_backend.h"

#include "backends/local_download.h"
#include "backends/webdav/webdav_backend.h"
#include "backends/website/page_scanner.h"
#include "filesystem/display_texts.h"
#include "filesystem/file_time_compare.h"
#include "foundation/internet_dates.h"
#include "foundation/path_utils.h"
#include "foundation/program_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "foundation/url_pieces.h"
#include "foundation/url_xml_codecs.h"
#include "platform/os_error.h"
#include "prep/sync_profile_prep.h"
#include "profile/timer_log.h"
#include "remote/lost_servers.h"
#include "remote/sync_ftp_traverser.h"
#include "traversal/backend_registry.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>

#include <limits>

namespace {

// The thread handles no messages while it sleeps, so they are processed on both sides of the
// pause. HandleSocketError reads Aborting again afterwards.
void websiteBackendPauseWithMessages(int ms) {
    AntiFreezeMessageProcessor();
    QThread::msleep(static_cast<unsigned long>(ms));
    AntiFreezeMessageProcessor();
}

// The first matching line wins, whatever its letter case. The colon is part of the prefix, so
// "Date" does not match a longer header name. A missing header and an empty one both give an empty
// result.
QByteArray websiteBackendHeaderValue(const QStringList& Headers, const char* Name) {
    const QString prefix = QString::fromLatin1(Name) + u':';
    for (const QString& line : Headers)
        if (line.startsWith(prefix, Qt::CaseInsensitive)) return line.mid(prefix.size()).trimmed().toLatin1();
    return QByteArray();
}

// The order matters: 404 is taken out before the general HTTP case, so that callers can tell a
// missing file from other refusals. The timeout code is looked at only for errors that are not
// HTTP replies.
[[noreturn]] void raiseTranslated(const EZQSocketError& E) {
    if (E.ErrorCode == 404) throw EZQFTPNotFound(E.Message());
    if (dynamic_cast<const EZQHttpError*>(&E)) throw EZQFTPProtocolReplyError(E.Message());
    if (E.ErrorCode == 10060) throw EZQFTPReadTimeout(E.Message());
    throw EZQFTPSocketError(E.Message());
}

// From Start on, the destination holds nothing again.
void websiteBackendEmptyFrom(QIODevice& Dest, qint64 Start) {
    if (auto* buffer = qobject_cast<QBuffer*>(&Dest)) {
        buffer->buffer().truncate(Start);
        buffer->seek(Start);
    } else if (auto* file = qobject_cast<QFileDevice*>(&Dest)) {
        // Buffered writes go out before the cut; written later, they would land in the emptied
        // part.
        file->flush();
        file->resize(Start);
        file->seek(Start);
    } else if (!Dest.isSequential()) {
        Dest.seek(Start);
    }
}

}  // namespace

TdmCIShttp::TdmCIShttp() {
    clHttpOwner = std::make_unique<TZQWebDav>(1, this);
    clHttp1 = clHttpOwner->HTTPObject();
    clHttp1->SetUserAgent(QStringLiteral("Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)"));
    clHttp1->SetAuthenticationType(zqatBasic);
    // Small replies such as short pages stay below this mark and report no progress. The total is
    // passed on as 0.
    clHttp1->SetOnProgress([this](void*, int64_t Done, int64_t) {
        if (Done > 10000) NotifyFTPWork(Done, 0, true);
    });
    // RedirectionOK decides what a redirect means. GetItemProperties sets it around its request
    // and then reads the target from RedirectedTo; with the flag off, the throw ends the request.
    // With several redirects in a row the last Location remains.
    clHttp1->SetOnHttpRedirect([this](void*, const QStringList&, int, const QString& Location, const QStringList&,
                                      QString&, bool&, bool&) {
        if (!RedirectionOK) throw EZQFTPNoRedirection(QStringLiteral("Redirection not supported."));
        RedirectedTo = Location.toUtf8();
    });
    clHttp1->SetOnHttpResponse([](void*, const QString& Method, const QString& Url, const QStringList& Header) {
        if (!ThreadLogActive()) return;
        ThreadLog.Writeln(QStringView(QStringLiteral("HTTP RESPONSE RECEIVED, Method: ") + Method + QStringLiteral(", URL=") + Url));
        for (const QString& line : Header) ThreadLog.Writeln(QStringView(line));
        ThreadLog.Writeln(QByteArrayView());
    });
}

TdmCIShttp::~TdmCIShttp() = default;

// Null when there is no profile or it is of another class, which is why the callers test the
// result.
tSyncProfilePrep* TdmCIShttp::Prep() const { return dynamic_cast<tSyncProfilePrep*>(theProfile()); }

void TdmCIShttp::LogLine(const QByteArray& Text) const {
    if (PLogFile && PLogFile->IsOpen()) PLogFile->Writeln(QByteArrayView(Text));
}

// Names are UTF-8 inside the back-end whatever isUTF8 says. The site's own bytes come in only when
// MakeURL calls SiteUrlOfName.
QByteArray TdmCIShttp::CharsetEncode(const QString& s) const { return s.toUtf8(); }

QString TdmCIShttp::CharsetDecode(const QByteArray& s) const {
    // A name may begin with a byte-order mark like with any other character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8.decode(s);
}

// Also notes Latin-1 segments in Latin1Names as a side effect, so that MakeURL can later build the
// URL with the bytes the link had.
QString TdmCIShttp::NameOfLink(const QByteArray& Link) { return SiteNameOfLink(Link, Latin1Names.get()); }

QByteArray TdmCIShttp::PathOfLink(const QByteArray& Link) { return NameOfLink(Link).toUtf8(); }

void TdmCIShttp::GetOneListing(const QByteArray&, bool, bool, const QByteArray&, const QString&) {
    throw EAbstractError(QStringLiteral("Abstract Error"));
}
int64_t TdmCIShttp::FTPGetSizeAndTimestampAndDirAttr(const QByteArray&, TDateTime&, bool&) {
    throw EAbstractError(QStringLiteral("Abstract Error"));
}
TMD5 TdmCIShttp::GetMD5(const QByteArray&) { throw EAbstractError(QStringLiteral("Abstract Error")); }

// The pointer refers to the listing this object holds, so it is not the caller's to delete. Null
// when there is no listing.
TFTPListItems* TdmCIShttp::FTPDirectoryListing() { return DirectoryListing ? &*DirectoryListing : nullptr; }

void TdmCIShttp::FTPChangeDir(const QByteArray& AFolder) {
    Aborting = false;
    clHttp1->ResetAbortFlag();
    // The walker clears the current folder when the change must reach the server: it asks
    // whether the folder is there.
    const bool askServer = FTPCurrentDir.isEmpty();
    // A relative folder is appended to the current one: "img" in "/docs" gives "/docs/img". The
    // same text as the current folder, "/" or an empty name replaces it instead.
    if (!AFolder.isEmpty() && AFolder != "/" && AFolder != FTPCurrentDir && !AFolder.startsWith('/'))
        FTPCurrentDir = FTPCurrentDir + '/' + AFolder;
    else
        FTPCurrentDir = AFolder;
    // Other changes are checked by the listings that follow them; the base decides once whether
    // the side is there.
    const bool base = IsBaseFolder(FTPCurrentDir);
    // VerifyFolder throws when the folder cannot be reached, so BaseFolderVerified is set only
    // after a success and a failed base is asked for again next time. FTPCurrentDir has already
    // changed by then.
    if (askServer || (base && !BaseFolderVerified)) {
        VerifyFolder();
        if (base) BaseFolderVerified = true;
    }
}

// Slashes at both ends are ignored: "/pub/" and "pub" are the same folder, and "/" equals an empty
// base.
bool TdmCIShttp::IsBaseFolder(const QByteArray& Folder) const {
    const auto bare = [](QByteArray f) {
        while (f.startsWith('/')) f.remove(0, 1);
        while (f.endsWith('/')) f.chop(1);
        return f;
    };
    return bare(Folder) == bare(TheBaseFolder);
}

void TdmCIShttp::VerifyFolder() {
    const QByteArray url = NormalizeUrlDots(MakeURL(FTPCurrentDir, true, false));
    LogLine("Checking " + url);
    // A folder has to answer under its own URL, so a redirect ends the check through the handler
    // set in the constructor.
    RedirectionOK = false;
    std::unique_ptr<QBuffer> scratch;
    for (int retry = 0;; ++retry) {
        try {
            if (AvoidHead) {
                // The answer's body is not needed, only whether there is one.
                scratch = std::make_unique<QBuffer>();
                scratch->open(QIODevice::ReadWrite);
                Send(QStringLiteral("GET"), url, scratch.get(), nullptr);
            } else {
                Send(QStringLiteral("HEAD"), url, nullptr, nullptr);
            }
            break;
        } catch (const EZQSocketError& e) {
            // Switches from HEAD to GET once. AvoidHead stays set for later requests until
            // FTPSetParameters clears it, and the switch uses up one of the counted retries.
            if (e.Message().contains(u"Timeout") && !AvoidHead) {
                AvoidHead = true;
                continue;
            }
            if (!HandleSocketError(e, retry)) {
                LogLine("Cannot access " + url + ": " + e.Message().toUtf8());
                // Said as the walker reads a folder that is not there.
                if (e.ErrorCode == 404) throw EZQFTPNotFound(QStringLiteral("HTTP 404 Not Found"));
                raiseTranslated(e);
            }
        }
    }
}

void TdmCIShttp::FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                                  const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                                  const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    FTPSettings = Settings;
    // HTTP header dates are in GMT, so the times of this side need no zone of the server.
    ForceUTCAlways = true;
    Aborting = AvoidHead = SkipClickedOnce = false;
    ParseCounter = MissingFiles = Downloaded = LocalUsed = FoldersFound = FilesFound = FilesToParse = 0;
    tSyncProfileBase* profile = theProfile();
    if (TFListProgress* lp = GetCurrentListProgress()) {
        lp->Height = 362;
        lp->cbParseHTML = profile ? profile->HTMLParseAll : true;
        lp->lbMissing.Caption = QStringLiteral("0");
    }
    PLogFile = ThreadRunLogFile;
    Blacklist.clear();
    ToParseList.clear();
    DirectFolderLinks.clear();
    if (TFListProgress* lp = GetCurrentListProgress()) {
        lp->lbServer.Caption = QString::fromUtf8(_server);
        lp->lbServer.Shown = true;
    }
    TheBaseFolder = _basefolder;
    BaseFolderVerified = false;
    // An empty current folder is the walker's request to ask the server (FTPChangeDir).
    FTPCurrentDir = "/";
    clHttp1->SetUserName(QString::fromUtf8(_user));
    clHttp1->SetPassword(QString::fromUtf8(_password));
    const bool https = _prefix.toUpper() == "HTTPS://";
    const int port = https ? WebHttpsPort : (FTPSettings.FTPPort > 0 ? FTPSettings.FTPPort : 80);
    // The HTTP client takes the port from the URL.
    QByteArray server = _server;
    const int colon = server.lastIndexOf(':');
    // The last colon introduces a port only if it stands behind any "]" and digits alone follow
    // it. "host:8080" has one; in "[::1]" the last colon is at 2 and the bracket at 4, so it has
    // none.
    bool hasPort = colon > 0 && colon > server.indexOf(']') && colon + 1 < server.size();
    for (int i = colon + 1; hasPort && i < server.size(); ++i) hasPort = server[i] >= '0' && server[i] <= '9';
    // Only a port that differs from the scheme's default is written: "host" with port 8080 becomes
    // "host:8080", while with port 80 over http it stays "host". A port already in the server text
    // is kept.
    if (!hasPort && port != (https ? 443 : 80)) server += ':' + QByteArray::number(port);
    TheServer = _prefix + server;
    // TheServer is the key of the shared set, so it must be complete, port included, before this
    // call.
    Latin1Names = SiteLatin1Names(TheServer);
    clHttp1->SetPort(port);
    clHttp1->SetTimeout(static_cast<int>(_timeout));
    clHttp1->SetAuthenticationType(FTPSettings.SSHAuth > 0 ? zqatBasic : zqatAutoDetect);
    // From 10 up the field carries the number of retries plus 10: 13 gives 3 and 10 gives none.
    // Smaller values mean the default of 2.
    clHttp1->SetMaxAuthRetries(FTPSettings.SSLVersion >= 10 ? FTPSettings.SSLVersion - 10 : 2);
    if (FTPSettings.ProxyType > 0) {
        clHttp1->SetProxyServer(QString::fromUtf8(FTPSettings.ProxyHost));
        clHttp1->SetProxyPort(FTPSettings.ProxyPort);
        clHttp1->SetProxyUsername(QString::fromUtf8(FTPSettings.ProxyUser));
        clHttp1->SetProxyPassword(QString::fromUtf8(FTPSettings.ProxyPassword));
        clHttp1->SetProxyAuthentication(FTPSettings.ProxyType == 1 ? zqatAutoDetect : zqatBasic);
    }
}

// Sends no request. It only clears the abort state and takes the character set from the lowest bit
// of FTPFlags, so an unreachable site shows up with the first request.
void TdmCIShttp::FTPConnect(uint32_t, bool, bool) {
    Aborting = false;
    isUTF8 = (FTPSettings.FTPFlags & 0x1) != 0;
    clHttpOwner->CharSet = isUTF8 ? QStringLiteral("utf-8") : QString();
}

// An error while closing is dropped, as the connection is being given up anyway.
void TdmCIShttp::FTPDisconnect() {
    try {
        clHttp1->Close();
    } catch (const std::exception&) {
    }
}

void TdmCIShttp::FTPAbort() {
    // Set before the client is stopped, so that the request that fails because of the abort finds
    // the flag in HandleSocketError and is not sent again.
    Aborting = true;
    clHttp1->Abort();
}

void TdmCIShttp::SetFTPTimeout(uint32_t timeout) { clHttp1->SetTimeout(static_cast<int>(timeout)); }

// ---- URLs

QByteArray TdmCIShttp::MakeFullPath(const QByteArray& Path) const {
    // A path that starts with "/../" names another server by its first segment. While the current
    // folder is such a path, rooted links belong to that server: in "/../host/dir" the slash is
    // found at 8, so "/img" becomes "/../host/img".
    if (Path.startsWith('/')) {
        if (FTPCurrentDir.startsWith("/../") && !Path.startsWith("/../")) {
            const int slash = FTPCurrentDir.indexOf('/', 4);
            if (slash < 0) return FTPCurrentDir + Path;
            return FTPCurrentDir.left(slash) + Path;
        }
        return Path;
    }
    if (Path.toUpper().startsWith("HTTP://")) return "/../" + Path.mid(7);
    if (FTPCurrentDir == "/") return '/' + Path;
    if (Path.isEmpty()) return FTPCurrentDir;
    return NormalizePathA(FTPCurrentDir + '/' + Path, '/');
}

// Path is a name unless isEncoded says that it is URL text already; encoding that again would
// spoil its escapes. For a path "/../host/a" the result is TheServer followed by it, and the
// callers' NormalizeUrlDots then resolves the ".." so that host takes the server's place.
QByteArray TdmCIShttp::MakeURL(const QByteArray& Path0, bool isFolder, bool isEncoded) {
    QByteArray Path = Path0;
    QByteArray result;
    const QByteArray upper = Path.toUpper();
    // An absolute URL brings its own server, so neither TheServer nor the current folder is added,
    // and no closing slash either.
    if (upper.startsWith("HTTP:") || upper.startsWith("HTTPS:"))
        return isEncoded ? Path : SiteUrlOfName(CharsetDecode(Path), *Latin1Names);
    Path = MakeFullPath(Path);
    result = TheServer.trimmed();
    if (result.isEmpty()) throw Exception(QStringLiteral("http: no server specified in the URL."));
    if (!Path.isEmpty() && Path != "/") {
        if (!Path.startsWith('/') && !result.endsWith('/')) result += '/';
        result += isEncoded ? Path : SiteUrlOfName(CharsetDecode(Path), *Latin1Names);
    }
    if (isFolder && !result.endsWith('/')) result += '/';
    return result;
}

// ---- Requests

void TdmCIShttp::Send(const QString& Method, const QByteArray& Url, QIODevice* Body, QStringList* Headers) {
    // The request is noted and logged before it is sent, so a failing one is on record as well.
    // Headers is filled only when SendRequest returns; after an exception the caller's list is as
    // it was.
    NoteRequest(Method + u' ' + QString::fromUtf8(Url));
    if (ThreadLogActive())
        ThreadLog.Writeln(QStringView(QStringLiteral("HTTP REQUEST METHOD ") + Method + QStringLiteral("\r\n") +
                                      QString::fromUtf8(Url) + QStringLiteral("\r\n")));
    clHttp1->StartNewRequest();
    QStringList headers;
    clHttp1->SendRequest(Method, QString::fromUtf8(Url), nullptr, &headers, Body);
    if (Headers) *Headers = headers;
}

// Returns true when the caller should send the same request again. False leaves the error to the
// caller, and a full web space raises at once from here.
bool TdmCIShttp::HandleSocketError(const EZQSocketError& E, int RetryNumber) {
    tSyncProfilePrep* p = Prep();
    // Another copier of the run found the site gone: this request would only meet it too.
    if (RemoteServerLost(p)) return false;
    // A fresh connection refused, or the host unknown: the site is gone, not one page or file.
    // The run's copying stops instead of sending every further file through its retries.
    if (E.ErrorCode == oserr::WsaConnRefused || E.ErrorCode == oserr::WsaHostNotFound) {
        MarkRemoteServerLost(p);
        return false;
    }
    // The callers count from 0, so failures 0 to 4 may be retried and number 5 is final: six
    // requests at most.
    if (RetryNumber >= 5) return false;
    if (p && p->DoEnquireAborting(true, true)) return false;
    if (Aborting) return false;
    if (E.ErrorCode == 413 || E.ErrorCode == 507) throw EZQFTPAllocationExceeded(txtWebSpaceIsFull());
    const QString upper = E.Message().toUpper();
    // Some errors are known only by their text, so the message is searched besides the codes.
    // 10060 is refused below even if its message matches, because a timeout has already cost the
    // full wait.
    const bool retry = E.ErrorCode == 10049 || E.ErrorCode == 10053 || E.ErrorCode == 10054 || E.ErrorCode == 10038 ||
                       E.ErrorCode == 500 || upper.contains(u"SOCKET ERROR") || upper.contains(u"INTERNAL SERVER") ||
                       E.Message() == u"Bad server response";
    if (!retry || E.ErrorCode == 10060) return false;
    websiteBackendPauseWithMessages(100);
    return !Aborting;
}

void TdmCIShttp::ReadHeadReply(const QStringList& Headers) {
    QByteArray when = websiteBackendHeaderValue(Headers, "Last-Modified");
    HeadHadLastModified = !when.isEmpty();
    // Date is only the time of the reply, so HeadHadLastModified keeps the difference for those
    // who need a real modification time.
    if (when.isEmpty()) when = websiteBackendHeaderValue(Headers, "Date");
    HeadTimestamp = ParseHTTPDateTime(when);
    // A value below 100.0 counts as a date that was not read, and the second parser gets its turn.
    if (HeadTimestamp < 100.0) HeadTimestamp = InternetStrToGMT(when);
    HeadContentType = websiteBackendHeaderValue(Headers, "Content-Type");
    bool ok = false;
    const qlonglong size = websiteBackendHeaderValue(Headers, "Content-Length").toLongLong(&ok);
    // -1 stands for an unknown size, both when the header is missing and when it is no number.
    HeadSize = ok ? size : -1;
}

// Leaves its answer in the Head fields. The sources are tried from cheap to costly: the other
// side's copy, the blacklist, the fixed answer for scripts, and only then the site. With HEAD
// requests switched off and no Force, the time stays 0 and the size -1.
void TdmCIShttp::HTTPHead(const QByteArray& AUrl, const QByteArray& FilenameToReport, bool Force) {
    HeadSize = -1;
    HeadTimestamp = 0;
    HeadHadLastModified = false;
    tSyncProfileBase* profile = theProfile();
    tSyncProfilePrep* prep = Prep();
    if (prep && profile && (profile->HTMLPreferLocalCopy || (profile->HTMLAvoidDynamic && IsScriptUrlA(AUrl)))) {
        QString type;
        if (prep->RetrieveOtherSidesFileProperties(NameOfLink(AUrl),
                                                   HeadTimestamp, HeadSize, type, TheFTPTraverser)) {
            HeadContentType = type.toLatin1();
            return;
        }
    }
    if (Blacklist.count(AUrl)) throw EZQHttpError(QStringLiteral("NOT FOUND"), 404);
    // A script makes its page on request, so it is given the current time and an unknown size
    // without being asked.
    if (IsScriptUrlA(AUrl)) {
        HeadTimestamp = NowGMT();
        HeadSize = -1;
        HeadContentType = "text/html";
        return;
    }
    if (!Force && !(profile ? profile->HTMLHEAD : true)) return;
    if (TFListProgress* lp = GetCurrentListProgress(); lp && lp->Visible()) {
        lp->StatusText = QStringLiteral("Checking      ");
        lp->lbPath.Caption = CharsetDecode(FTPCurrentDir).replace(u'/', u'\\');
        lp->lbFile.Caption = CharsetDecode(FilenameToReport);
    }
    std::unique_ptr<QBuffer> scratch;
    QStringList headers;
    try {
        for (int retry = 0;; ++retry) {
            try {
                if (AvoidHead) {
                    if (!scratch) scratch = std::make_unique<QBuffer>();
                    // QBuffer accepts new data only while it is closed. Without this reset a
                    // retried GET would add its body to the one before.
                    scratch->close();
                    scratch->setData(QByteArray());
                    scratch->open(QIODevice::ReadWrite);
                    Send(QStringLiteral("GET"), AUrl, scratch.get(), &headers);
                } else {
                    Send(QStringLiteral("HEAD"), AUrl, nullptr, &headers);
                }
                break;
            } catch (const EZQSocketError& e) {
                if (e.Message().contains(u"Timeout") && !AvoidHead) {
                    // A server that lets HEAD time out is asked with GET from now on.
                    AvoidHead = true;
                    continue;
                }
                if (!HandleSocketError(e, retry)) throw;
            }
        }
    } catch (...) {
        // Whatever the failure was, a further call for this URL is answered with 404 above instead
        // of meeting it again.
        Blacklist.insert(AUrl);
        throw;
    }
    ReadHeadReply(headers);
}

// Asks the site for one item and writes time, size and, after a redirect, the new name into it.
// KeepItemData leaves the item's own values in place where the reply has none. False means that
// the item should not be used.
bool TdmCIShttp::GetItemProperties(TFTPListItem* Item, bool& RedirectedToDifferentFolder, bool KeepItemData) {
    if (!Item) return false;
    RedirectedToDifferentFolder = false;
    QByteArray ItemURL = NormalizeUrlDots(MakeURL(CharsetEncode(Item->FileName), false, false));
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            // Redirects are allowed for this one request only; the flag is cleared on both ways
            // out, as VerifyFolder and others rely on it being off.
            RedirectionOK = true;
            RedirectedTo.clear();
            try {
                HTTPHead(ItemURL, CharsetEncode(Item->FileName), false);
            } catch (...) {
                RedirectionOK = false;
                Blacklist.insert(ItemURL);
                throw;
            }
            RedirectionOK = false;
            // Answered URLs enter the list as failed ones do, so a link that occurs again is not
            // asked for twice.
            Blacklist.insert(ItemURL);
            if (!RedirectedTo.isEmpty()) {
                QByteArray to = RedirectedTo;
                const int hash = to.indexOf('#');
                if (hash >= 0) to.truncate(hash);
                if (to.size() > TheServer.size() && to.startsWith(TheServer) && to[TheServer.size()] == '/')
                    to.remove(0, TheServer.size());
                // After the own server is removed, a remaining colon means another server or
                // scheme, which is not followed.
                if (to.contains(':')) throw EZQFTPNoRedirection(QStringLiteral("Redirection not supported."));
                // The server's Location is URL text; the item's name is what it stands for.
                const QByteArray toPath = PathOfLink(to);
                const QByteArray NewURL = NormalizeUrlDots(MakeURL(toPath, false, false));
                if (NewURL != ItemURL) {
                    // In the same folder the new file name is enough. Elsewhere the item gets its
                    // full path, and the caller must place it anew.
                    if (ExtractUrlPath(QString::fromUtf8(NewURL)) != ExtractUrlPath(QString::fromUtf8(ItemURL))) {
                        Item->FileName = CharsetDecode(NormalizeUrlDots(MakeFullPath(toPath)));
                        RedirectedToDifferentFolder = true;
                    } else {
                        Item->FileName = NameOfLink(ExtractUrlFileName(QString::fromUtf8(NewURL)).toUtf8());
                    }
                }
            }
            if (HeadTimestamp > 100.0 || !KeepItemData) Item->ModifiedDate = HeadTimestamp;
            if (Item->ModifiedDate == 0) Item->ModifiedDate = NowGMT();
            Item->ModifiedDateGMT = Item->ModifiedDate;
            if (HeadSize > 0 || !KeepItemData) Item->Size = HeadSize;
            return true;
        } catch (const EZQHttpError& e) {
            // An HTTP reply in this range is the site's final word on the item; other errors wait
            // a moment and go round again.
            if (e.ErrorCode >= 300 && e.ErrorCode <= 550) return false;
            websiteBackendPauseWithMessages(100);
        } catch (const EZQFTPNoRedirection&) {
            return false;
        } catch (const std::exception&) {
            websiteBackendPauseWithMessages(100);
        }
    }
    return false;
}

// Adds an item found through a link to a folder the listing has passed or is in. Item is a copy
// because its name, time and size may change on the way.
void TdmCIShttp::HandleLateAddition(TFTPListItem Item) {
    if (Item.FileName.isEmpty()) return;
    const QByteArray Name = CharsetEncode(Item.FileName);
    // A name holds a query only as look-alikes: every "/" of it separates folders.
    QByteArray Dir = Name.left(Name.lastIndexOf('/') + 1);
    if (Dir.size() > 1 && Dir.endsWith('/')) Dir.chop(1);
    bool now = Name.startsWith("/../") || AllFilesAreLate || IsUrlBelowA(Dir, FTPCurrentDir);
    if (!now) {
        // The first difference decides. With the current folder "/m/x", "/b" leaves "b" against
        // "m/x", sorts before it and is added now; "/z" sorts after it and is left out here.
        int common = 0;
        while (common < Dir.size() && common < FTPCurrentDir.size() && Dir[common] == FTPCurrentDir[common]) ++common;
        now = Dir.mid(common) < FTPCurrentDir.mid(common);
    }
    if (!now) return;
    const bool isDir = Item.ItemType == ditDirectory;
    const QByteArray URL = NormalizeUrlDots(MakeURL(Name, isDir, false));
    tSyncProfileBase* profile = theProfile();
    TLinkAction action = laAnalyze;
    bool differentDomain = false;
    if (Name.startsWith("/../")) {
        // "/../" may still lead to the same server, above the base folder. Only the normalized URL
        // shows which of the two settings applies.
        differentDomain = URL.left(TheServer.size()).toUpper() != TheServer.toUpper();
        action = profile ? (differentDomain ? profile->HTMLOtherDomains : profile->HTMLAboveBaseFolder) : laIgnore;
    }
    if (action == laIgnore) return;
    bool redirected = false;
    if (Item.Size < 0 || Item.ModifiedDate < 100.0) {
        try {
            GetItemProperties(&Item, redirected, true);
        } catch (const std::exception& e) {
            LogLine("Exception " + QByteArray(typeid(e).name()) + ": " + ExceptionMessage(e).toUtf8() + " @ 00000000");
            return;
        }
    }
    if (redirected) {
        // The new name may lie in another folder or on another server, so every decision above has
        // to be made again for it.
        HandleLateAddition(Item);
        return;
    }
    if (tSyncProfilePrep* prep = Prep())
        prep->LateAddEntry(NameOfLink(URL), Item.ModifiedDate, Item.Size,
                           action == laAnalyze && IsWebPageUrlA(URL), isDir, TheFTPTraverser, differentDomain);
}

// Fills AStream with a page, from the other side's copy if the settings or the dates allow it,
// else from the site. A download is also saved to the other side, where later calls can find it.
void TdmCIShttp::HTTPGet(const QByteArray& theURL, QIODevice& AStream, TDateTime Timestamp, bool TimeIsModification) {
    // The base page never comes from a local copy, so the scan starts with the site's present
    // state. Closing slashes are ignored in the comparison.
    const bool NotBase = RemoveTrailingSlashA(theURL) !=
                         RemoveTrailingSlashA(NormalizeUrlDots(MakeURL('/' + RemoveLeadingSlashA(TheBaseFolder), true, false)));
    tSyncProfileBase* profile = theProfile();
    tSyncProfilePrep* prep = Prep();
    const QString decoded = NameOfLink(theURL);
    const auto useLocal = [&] {
        if (!prep || !prep->LoadOtherSidesFile(decoded, AStream, TheFTPTraverser)) return false;
        ++LocalUsed;
        if (TFListProgress* lp = GetCurrentListProgress()) {
            lp->lbLocalUsed.Caption = QString::number(LocalUsed);
            lp->lbLocalUsed.Shown = true;
        }
        return true;
    };
    if (NotBase && profile && prep &&
        (profile->HTMLPreferLocalCopy || (profile->HTMLAvoidDynamic && IsScriptUrlA(theURL))) && useLocal())
        return;
    // Only a real modification time can show that the other side's copy is current; the copy must
    // be at least as new.
    if (NotBase && Timestamp > 100.0 && TimeIsModification && prep) {
        TDateTime otherTime = 0;
        int64_t otherSize = -1;
        QString type;
        if (prep->RetrieveOtherSidesFileProperties(decoded, otherTime, otherSize, type, TheFTPTraverser) &&
            CompareFileTimesNoSecs(otherTime, Timestamp) >= 0 && useLocal())
            return;
    }
    if (TFListProgress* lp = GetCurrentListProgress()) lp->StatusText = QStringLiteral("Downloading");
    FTPGet(CharsetEncode(decoded), AStream, false);
    if (prep) {
        // FTPGet leaves the position behind the last byte, and the copy has to be read from the
        // beginning.
        AStream.seek(0);
        prep->SaveFileToOtherSide(decoded, AStream, TheFTPTraverser, Timestamp);
    }
    ++Downloaded;
    if (TFListProgress* lp = GetCurrentListProgress()) {
        lp->lbDownloaded.Caption = QString::number(Downloaded);
        lp->lbDownloaded.Shown = true;
    }
}

void TdmCIShttp::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool) {
    NotifyFTPWorkBegin(0, true);
    // Bytes that were in the destination before the call are kept; a retry cuts back only to this
    // point.
    const qint64 start = ADest.isSequential() ? 0 : ADest.pos();
    const QByteArray url = NormalizeUrlDots(MakeURL(ASourceFile, false, false));
    for (int retry = 0;; ++retry) {
        LogLine("HTTPGET \"" + url + '"');
        try {
            // A failed attempt's bytes never stay in front of the next attempt's.
            websiteBackendEmptyFrom(ADest, start);
            // The HTTP library paces the file to the copier's bandwidth limit; listings and
            // pages go unpaced.
            auto* walker = dynamic_cast<tSyncFTPTraverser*>(TheFTPTraverser);
            const int64_t bytes = walker ? walker->TransferBytesPerSecond() : 0;
            // The destructor lifts the limit on every way out, an exception included, so the next
            // listing is not slowed down.
            struct TUnlimitedAfterwards {
                TZQHttpBase& http;
                ~TUnlimitedAfterwards() { http.SetBitsPerSec(0); }
            } unlimited{*clHttp1};
            // The client takes bits as an int. 1000 bytes per second become 8000; above 268435455
            // the product would overflow, and 0 is set, meaning no limit.
            clHttp1->SetBitsPerSec(bytes > 0 && bytes <= std::numeric_limits<int>::max() / 8 ? int(bytes * 8) : 0);
            Send(QStringLiteral("GET"), url, &ADest, nullptr);
            return;
        } catch (const EZQSocketError& e) {
            if (!HandleSocketError(e, retry)) raiseTranslated(e);
        }
    }
}

void TdmCIShttp::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool AResume) {
    QFile file;
    QString error;
    if (!OpenLocalDownload(file, ADestFile, false, error))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot create ") + ADestFile + QStringLiteral(": ") + error);
    // The stream overload does not read its last parameter, so the same request is sent with or
    // without AResume. The file closes when it leaves scope, also after an error.
    FTPGet(ASourceFile, file, AResume);
}

void TdmCIShttp::FTPPut(QIODevice&, const TFileTime*, const TFileTime*, const QByteArray&, int64_t, int64_t, TDateTime*) {
    throw Exception(QStringLiteral("Forbidden: HTTP Put not supported."));
}

void TdmCIShttp::FTPPut(const QString&, const TFileTime*, const TFileTime*, const QByteArray&, int64_t, int64_t,
                        TDateTime*) {
    throw Exception(QStringLiteral("Forbidden: HTTP Put not supported."));
}

// Sent once, without the retry loop of the other requests; a failure goes straight to the caller
// in translated form.
void TdmCIShttp::FTPDelete(const QByteArray& AFileName) {
    try {
        Send(QStringLiteral("DELETE"), NormalizeUrlDots(MakeURL(AFileName, false, false)), nullptr, nullptr);
    } catch (const EZQSocketError& e) {
        raiseTranslated(e);
    }
}

// HTTP has no call for removing only empty folders, so the folder is listed first and refused if
// it has entries. The current folder is restored before FTPDelete, because a relative AFolderName
// is resolved against it.
void TdmCIShttp::FTPRemoveDir(const QByteArray& AFolderName) {
    const QByteArray saved = FTPCurrentDir;
    try {
        FTPChangeDir(AFolderName);
        FTPListDirectory(QByteArray(), 0, true, false, false);
    } catch (...) {
        FTPCurrentDir = saved;
        throw;
    }
    FTPCurrentDir = saved;
    if (DirectoryListing && DirectoryListing->Count() > 0) throw EZQFTPFolderNotEmpty(QStringLiteral("Folder not empty"));
    FTPDelete(AFolderName);
}

// Asks with HEAD whether a single file is there. A failure gives false instead of an exception,
// and the URL is then refused without a request next time.
bool TdmCIShttp::FTPCheckOneFileDirectly(const QByteArray& Path, int64_t& Size, TDateTime& ModifiedDate, bool isFolder) {
    const QByteArray URL = NormalizeUrlDots(MakeURL(Path, isFolder, false));
    if (Blacklist.count(URL)) return false;
    // Scripts count as present, with the current time and an unknown size, as in HTTPHead.
    if (IsScriptUrlA(URL)) {
        ModifiedDate = NowGMT();
        Size = -1;
        return true;
    }
    if (TFListProgress* lp = GetCurrentListProgress(); lp && lp->Visible()) {
        lp->StatusText = QStringLiteral("Checking      ");
        lp->lbPath.Caption = ExtractUrlPath(QString::fromUtf8(Path)).replace(u'/', u'\\');
        lp->lbFile.Caption = ExtractUrlFileName(QString::fromUtf8(Path));
    }
    QStringList headers;
    try {
        for (int retry = 0;; ++retry) {
            try {
                Send(QStringLiteral("HEAD"), URL, nullptr, &headers);
                break;
            } catch (const EZQSocketError& e) {
                if (!HandleSocketError(e, retry)) throw;
            }
        }
    } catch (const std::exception&) {
        Blacklist.insert(URL);
        return false;
    }
    ReadHeadReply(headers);
    ModifiedDate = HeadTimestamp;
    Size = HeadSize;
    return true;
}

// Has to run before a back-end of kind 7 is looked up. Each request for one creates a new object
// with its own HTTP client; only the Latin-1 names are shared.
void RegisterWebSiteBackend() {
    RegisterBackend(7, [](int32_t, tSyncProfileBase*) -> std::unique_ptr<TdmSyncFTP_Base> {
        return std::make_unique<TdmCIShttp>();
    });
}
