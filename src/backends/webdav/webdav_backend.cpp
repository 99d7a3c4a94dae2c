/*
 * Carries out a sync run's file operations on a WebDAV server through one HTTP client object.
 * FTPSetParameters builds the server address, FTPConnect tests the credentials, and FTPChangeDir
 * sets the folder that FTPListDirectory reads. An operation turns its path into a URL with
 * MakeURL, sends it, lets HandleSocketError decide about a repeat, and leaves with an exception of
 * the back-end family. What one copier learns about the server (known folders, aliases, the time
 * property) sits behind Shared() under a lock, so the other copiers of the run use it too.
 */
#include "backends/webdav/webdav_backend.h"

#include "backends/local_download.h"
#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/date_time.h"
#include "foundation/internet_dates.h"
#include "foundation/path_utils.h"
#include "foundation/program_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/url_pieces.h"
#include "foundation/url_xml_codecs.h"
#include "platform/os_error.h"
#include "prep/sync_profile_prep.h"
#include "profile/timer_log.h"
#include "remote/lost_servers.h"
#include "remote/sync_ftp_traverser.h"
#include "traversal/backend_registry.h"

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QThread>
#include <QTime>

#include <functional>
#include <limits>

// This name and the label below are searched for in the upper-cased server name, so a lower-case
// letter in either would never match. This one makes FTPMakeDir leave out the trailing slash from
// its first request; the label changes the header that carries an upload's time.
QByteArray WebDAVNoSlashMkcolHost = "WEBDAV.4SHARED.COM";
QByteArray WebDAVHumyoLabel = "HUMYO.";
// Replaces the profile's port for https servers. An https server on another port therefore needs
// that port written in its address, which FTPSetParameters keeps.
int WebHttpsPort = 443;

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QByteArray two(int v) { return QByteArray::number(v).rightJustified(2, '0'); }

QByteArray nowText() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1(); }

void webdavBackendLogLine(const QByteArray& text) {
    // The view points into a temporary that lives until the end of this statement, so Writeln has
    // to be done with the text when it returns.
    if (ThreadLogActive()) ThreadLog.Writeln(QByteArrayView(QDate::currentDate().toString(Qt::ISODate).toLatin1() + ' ' + text));
}

// One line for a refusal of the side's credentials: the status, why, and the URL asked (which
// never holds the credentials). Empty for any other failure.
QString refusalText(const EZQSocketError& E, const QString& Url) {
    // FTPConnect also uses an empty result as its test for "not a refusal", so a text added here
    // for another status would make that status fail the connection. The 407 line leaves out the
    // URL because the proxy refused, not the server behind it.
    const QString where = Url.isEmpty() ? QString() : QStringLiteral(" for ") + Url;
    switch (E.ErrorCode) {
        case 401: return QStringLiteral("HTTP 401 Unauthorized: wrong user name or password") + where;
        case 403: return QStringLiteral("HTTP 403 Forbidden: the server refuses this user access") + where;
        case 407: return QStringLiteral("HTTP 407 Proxy Authentication Required: wrong proxy user name or password");
        default: return QString();
    }
}

// Turns a failure of the HTTP layer into the back-end family; the back-end's own pass unchanged.
// Url is the request's, for the message of a refused log-in.
[[noreturn]] void raiseTranslated(const EZQSocketError& E, const QString& Url = QString()) {
    // The order matters: a missing item gets its own exception, and refusals get their plain text
    // before the general HTTP case would pass on the library's message. 10060 is the socket
    // timeout; whatever is left counts as a socket failure.
    if (E.ErrorCode == 404) throw EZQFTPNotFound(E.Message());
    const QString refused = refusalText(E, Url);
    if (!refused.isEmpty()) throw EZQFTPProtocolReplyError(refused);
    if (dynamic_cast<const EZQHttpError*>(&E) || dynamic_cast<const EZQWebDAVError*>(&E))
        throw EZQFTPProtocolReplyError(E.Message());
    if (E.ErrorCode == 10060) throw EZQFTPReadTimeout(E.Message());
    throw EZQFTPSocketError(E.Message());
}

// Url: the back-end's last request URL, read when the failure arrives.
template <class F>
auto translated(const QString& Url, F&& f) -> decltype(f()) {
    // Belongs outside an operation's retry loop. Inside the loop HandleSocketError still needs the
    // original error code, which the translated exception no longer offers in that form.
    try {
        return f();
    } catch (const EZQSocketError& e) {
        raiseTranslated(e, Url);
    }
}

// One request of the WebDAV client with every library's failures seen alike (below).
template <class F>
auto request(TZQWebDav& W, F&& f) -> decltype(f());
// Raises EZQHttpError unless the last reply had a success status (below).
void requireSuccess(TZQWebDav& W);

// Lets the GUI breathe while the back-end waits.
void pauseWithMessages(int ms) {
    // Messages are handled on both sides of the sleep, so an abort clicked during the pause has
    // taken effect by the time the caller looks at its flag.
    AntiFreezeMessageProcessor();
    QThread::msleep(static_cast<unsigned long>(ms));
    AntiFreezeMessageProcessor();
}

// From Start on, the destination holds nothing again.
void webdavBackendEmptyFrom(QIODevice& Dest, qint64 Start) {
    // FTPGet calls this before each attempt. After 3 MB of a broken download the file is cut back
    // to Start and written from there, instead of getting the second attempt appended. A
    // sequential device cannot go back and is left as it is.
    if (auto* buffer = qobject_cast<QBuffer*>(&Dest)) {
        buffer->buffer().truncate(Start);
        buffer->seek(Start);
    } else if (auto* file = qobject_cast<QFileDevice*>(&Dest)) {
        // Flushed first, so that bytes still in the write buffer cannot land in the file after it
        // was cut.
        file->flush();
        file->resize(Start);
        file->seek(Start);
    } else if (!Dest.isSequential()) {
        Dest.seek(Start);
    }
}

bool readsAsPositiveInt(const QByteArray& V) {
    // Text that is no number counts as false: "1" marks a collection, while "0", an empty value
    // and "true" do not.
    bool ok = false;
    const long long n = V.trimmed().toLongLong(&ok);
    return ok && n > 0;
}

TDateTime readTime(const QByteArray& V, bool& GMTFormat) {
    // The HTTP date form is tried first. Only when it gives 0 and the other parser succeeds is
    // GMTFormat raised; it is never lowered here. FTPSetTimestamp later picks the form of the
    // times it writes by this flag, so reading a listing influences writing.
    TDateTime t = ParseHTTPDateTime(V.trimmed());
    if (t == 0) {
        t = InternetStrToGMT(V);
        if (t > 0) GMTFormat = true;
    }
    return t;
}

}  // namespace

// Gives the time value FTPSetTimestamp sends while GMTFormat is off. 5 March 2024, 09:07:02
// becomes 2024-03-05T09-07-02Z; milliseconds are dropped and no time zone is converted, so When
// has to be in GMT already.
QByteArray DateTimeToISO8601(TDateTime When) {
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDate(When, y, m, d);
    DecodeTime(When, h, n, s, ms);
    return QByteArray::number(y).rightJustified(4, '0') + '-' + two(m) + '-' + two(d) + 'T' + two(h) + '-' + two(n) +
           '-' + two(s) + 'Z';
}

// Uses the fixed English names above, since HTTP dates must not follow the system's language. 5
// March 2024, 09:07:02 becomes "Tue, 05 Mar 2024 09:07:02 GMT". When has to be in GMT already, as
// nothing is converted.
QByteArray HttpDateText(TDateTime When) {
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDate(When, y, m, d);
    DecodeTime(When, h, n, s, ms);
    QDate date(y, m, d);
    // Qt counts Monday as 1 and Sunday as 7; the remainder by 7 turns Sunday into 0, the first
    // entry of kDays. An invalid date falls back to entry 0 instead of reading outside the table.
    const int dow = date.isValid() ? date.dayOfWeek() % 7 : 0;
    return QByteArray(kDays[dow]) + ", " + two(d) + ' ' + kMonths[(m >= 1 && m <= 12) ? m - 1 : 0] + ' ' +
           QByteArray::number(y).rightJustified(4, '0') + ' ' + two(h) + ':' + two(n) + ':' + two(s) + " GMT";
}

// ---- Construction

TdmCISWebDAV::TdmCISWebDAV(int LibNum) : TheLibNum(LibNum) { CreateWebDAVObject(); }

TdmCISWebDAV::~TdmCISWebDAV() = default;

// The handlers set here capture this object, so the client must not outlive it; the unique_ptr
// member sees to that. The log-in type and the retry count are only starting values, which
// FTPSetParameters replaces.
void TdmCISWebDAV::CreateWebDAVObject() {
    ZQWebDAV1 = std::make_unique<TZQWebDav>(TheLibNum, this);
    ZQWebDAV1->LockTimeOut = QStringLiteral("Infinite, Second-86400");
    ZQWebDAV1->Depth = wdResourceAndChildren;
    ZQWebDAV1->CharSet = QStringLiteral("utf-8");
    ZQWebDAV1->SetUserAgent(QStringLiteral("Mozilla/4.0 (compatible)"));
    ZQWebDAV1->SetMaxAuthRetries(2);
    ZQWebDAV1->SetAuthenticationType(zqatBasic);
    ZQWebDAV1->OnGetPropertyValues = [this](void*, const TZQWebDAVProperty& P, const QByteArray& Xml) {
        QByteArray text = Xml;
        // A quota property is rewritten into the form the next test expects, so both ways of
        // reporting it end in the same parsing. The prefix is 26 characters long, hence mid(26).
        // An unreadable number sets FreeSpace to -1, the value FTPConnect starts with.
        if (P.Name.endsWith("quota-available-bytes")) text = "<quota-available-bytes> = " + P.Value;
        if (text.startsWith("<quota-available-bytes> = ")) {
            bool ok = false;
            const qlonglong n = text.mid(26, 100).trimmed().toLongLong(&ok);
            FreeSpace = ok ? n : -1;
        }
        webdavBackendLogLine(nowText() + " WEBDAV GET PROPERTY VALUES\r\n" + text + "\r\n");
    };
    ZQWebDAV1->SetOnHttpResponse([this](void*, const QString& Method, const QString& Url, const QStringList& Header) {
        ZQWebDAV1ReceiveResponse(Method, Url, Header);
    });
    ZQWebDAV1->SetOnProgress([this](void*, int64_t Position, int64_t) {
        // Positions below 8192 and repeats are passed over: 4096 reports nothing, 8192 and then
        // 16384 report twice. FTPPut also reads LastSendProgress at its end to judge whether the
        // whole file went out, so this handler does more than feed a display.
        if (Position >= 8192 && Position > LastSendProgress) {
            LastSendProgress = Position;
            NotifyFTPWork(Position, 0, true);
        }
    });
    ZQWebDAV1->SetOnHttpRedirect([this](void*, const QStringList&, int, const QString& Location, const QStringList&,
                                        QString& Method, bool& CanRedirect, bool& Handled) {
        // Each method has its own answer to a redirect: CONNECT is marked as handled, GET is
        // followed, DELETE is refused as access denied. Other methods fail, because a changing
        // request should not move to another address unasked.
        const QString m = Method.toUpper();
        if (m == u"CONNECT") {
            Handled = true;
            return;
        }
        if (m == u"GET") {
            webdavBackendLogLine(" Trying to process redirect.");
            CanRedirect = true;
            return;
        }
        if (m == u"DELETE") throw EZQFTPAccessDenied(QStringLiteral("CANNOT DELETE THIS FOLDER"));
        // The box appears only on the GUI thread with dialogs allowed, so an unattended run gets
        // just the exception.
        if (IsGuiThread && !NoDialogs)
            QuestionHost().MessageBox(QStringLiteral("The WebDAV server has a new address. Please specify ") + Location +
                                          QStringLiteral(" in the profile."),
                                      QStringLiteral("WebDAV"), 0, 1);
        throw EZQFTPNoRedirection(QStringLiteral("Redirection not supported."));
    });
}

tSyncProfilePrep* TdmCISWebDAV::Prep() const { return dynamic_cast<tSyncProfilePrep*>(theProfile()); }

// Returns pointers to the run's shared knowledge, or to this object's own members when no such
// profile is attached. The profile's lock is taken in here for creating the containers, so call
// this before locking s.Lock, not while holding it. The lock is released on return: callers take
// it again around each read or write.
TWebDAVShared TdmCISWebDAV::Shared() {
    TWebDAVShared s;
    if (tSyncProfilePrep* p = Prep()) {
        std::lock_guard lock(p->WebDAVLock);
        if (!p->KnownFolders) p->KnownFolders = std::make_unique<std::set<QByteArray>>();
        if (!p->AliasList) p->AliasList = std::make_unique<QMap<QByteArray, int>>();
        if (!p->OrigNameList) p->OrigNameList = std::make_unique<QList<QByteArray>>();
        // The struct is filled by position, so this list and the one for the object's own members
        // must both follow the order of its fields.
        s = {p->KnownFolders.get(), p->AliasList.get(), p->OrigNameList.get(), &p->WebDAVlastmodpropname,
             &p->WebDAVlastmodGMTtimestampformat, &p->WebDAVUseWin32LastModifiedTime,
             &p->WebDAVFoldersIdentifiedByProperties, &p->WebDAVForceUTF8, &p->WebDAVLock};
        return s;
    }
    return {&OwnKnownFolders, &OwnAliasList, &OwnOrigNameList, &OwnLastModPropName, &OwnGMTFormat, &OwnUseWin32,
            &OwnFoldersByProperties, &OwnForceUTF8, &OwnLock};
}

void TdmCISWebDAV::SetUTF8Flag() {
    // Flag 0x1 makes listings decode names as UTF-8 instead of Latin-1. The walker holds its own
    // copy of the settings, so both copies are changed to stay in agreement.
    FTPSettings.FTPFlags |= 0x1;
    if (auto* walker = dynamic_cast<tSyncFTPTraverser*>(TheFTPTraverser)) walker->FTPSettings.FTPFlags |= 0x1;
}

void TdmCISWebDAV::FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                                    const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                                    const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    // Has to run before any request, since TheServer, the log-in and the time method all come from
    // here. It may run again on the same object: the client is created only if it is missing, and
    // the abort flag is cleared.
    ForceUTCAlways = true;
    BaseFolder = _basefolder;
    if (!ZQWebDAV1) CreateWebDAVObject();
    AvoidTrailingSlashForMKCOL = !WebDAVNoSlashMkcolHost.isEmpty() && _server.toUpper().contains(WebDAVNoSlashMkcolHost);
    TWebDAVShared s = Shared();
    CrushFTP = Settings.FTPSetTimestamp == 2;
    Humyo = _server.toUpper().contains(WebDAVHumyoLabel);
    FTPSettings = Settings;
    Aborting = false;
    {
        std::lock_guard lock(*s.Lock);
        // Set only while empty, so a copier starting late does not overwrite the property name
        // another one has already learned from the server.
        if (s.LastModPropName->isEmpty()) {
            *s.LastModPropName = "a:getlastmodified";
            *s.GMTFormat = false;
        }
        // An earlier reply showed the server to send UTF-8; new settings would lose that, so the
        // flag is put back.
        if (*s.ForceUTF8) SetUTF8Flag();
    }
    MaxRetries = 5;
    ZQWebDAV1->SetUserName(QString::fromUtf8(_user));
    ZQWebDAV1->SetPassword(QString::fromUtf8(_password));
    int port = FTPSettings.FTPPort;
    // Port 21, 22 or none is not meant for HTTP and becomes 80; for https the profile's port is
    // not used at all.
    const bool https = _prefix.toUpper() == "HTTPS://";
    if (https) port = WebHttpsPort;
    else if (port == 21 || port == 22 || port <= 0) port = 80;
    // The HTTP clients take the port from the URL.
    QByteArray server = _server;
    // A colon counts as a port separator only after any "]" and with nothing but digits behind it.
    // "host:8081" keeps its port. "[::1]" has its last colon inside the brackets, so with port
    // 8080 it becomes "[::1]:8080". The scheme's usual port, 80 or 443, is left out.
    const int colon = server.lastIndexOf(':');
    bool hasPort = colon > 0 && colon > server.indexOf(']') && colon + 1 < server.size();
    for (int i = colon + 1; hasPort && i < server.size(); ++i) hasPort = server[i] >= '0' && server[i] <= '9';
    if (!hasPort && port != (https ? 443 : 80)) server += ':' + QByteArray::number(port);
    TheServer = _prefix + server;
    ZQWebDAV1->SetPort(port);
    ZQWebDAV1->SetTimeout(static_cast<int>(_timeout));
    switch (FTPSettings.SSHAuth) {
        case 0: ZQWebDAV1->SetAuthenticationType(zqatAutoDetect); break;
        case 2: ZQWebDAV1->SetAuthenticationType(zqatNTLM); break;
        case 3: ZQWebDAV1->SetAuthenticationType(zqatDigest); break;
        default: ZQWebDAV1->SetAuthenticationType(zqatBasic); break;
    }
    ZQWebDAV1->SetUseExpect100((FTPSettings.FTPFlags & 0x1000) != 0);
    // Values from 10 up carry the number of log-in retries: 13 gives 3 and 10 gives none. Smaller
    // values leave the count at 2.
    ZQWebDAV1->SetMaxAuthRetries(FTPSettings.SSLVersion >= 10 ? FTPSettings.SSLVersion - 10 : 2);
    if (FTPSettings.ProxyType > 0) {
        ZQWebDAV1->SetProxyServer(QString::fromUtf8(FTPSettings.ProxyHost));
        ZQWebDAV1->SetProxyPort(FTPSettings.ProxyPort);
        ZQWebDAV1->SetProxyUsername(QString::fromUtf8(FTPSettings.ProxyUser));
        ZQWebDAV1->SetProxyPassword(QString::fromUtf8(FTPSettings.ProxyPassword));
        ZQWebDAV1->SetProxyAuthentication(FTPSettings.ProxyType == 1 ? zqatAutoDetect : zqatBasic);
    }
    CM4All = FTPSettings.FTPSetTimestamp == 3;
}

void TdmCISWebDAV::FTPConnect(uint32_t, bool, bool FirstConnectionInJob) {
    // FirstAttempt lets the first property request try other request forms. The enquiry below goes
    // straight to the client and not through WebDAVGetAllProperties, so it does not use up that
    // chance. FreeSpace is unknown (-1) until a reply reports a quota.
    Aborting = false;
    FirstAttempt = true;
    FreeSpace = -1;
    if (!FirstConnectionInJob || BaseFolder.isEmpty()) return;
    // HTTP has no log-in of its own: the side's folder is asked once, so that refused credentials
    // fail the connection with their own message instead of passing for a missing folder.
    try {
        ZQWebDAV1->Depth = wdResourceOnly;
        const QByteArray url = MakeURL(BaseFolder, true, true);
        NoteRequest(QStringLiteral("PROPFIND ") + QString::fromUtf8(url));
        request(*ZQWebDAV1, [&] { return ZQWebDAV1->GetAllProperties(QString::fromUtf8(url), FTPSettings.FTPCommandNumber); });
    } catch (const EZQSocketError& e) {
        // Only the statuses refusalText knows (401, 403, 407) end the connection; other HTTP or
        // socket errors are dropped here and show up again at the first real use.
        if (!refusalText(e, LastRequestURL).isEmpty()) raiseTranslated(e, LastRequestURL);
    } catch (const std::exception&) {
        // Anything else is judged where the folder is used.
    }
}

void TdmCISWebDAV::FTPDisconnect() {
    // Errors while closing are dropped, since the connection is being given up anyway.
    FilesSynced = 0;
    try {
        ZQWebDAV1->Close();
    } catch (const std::exception&) {
    }
}

void TdmCISWebDAV::GetOneListing(const QByteArray&, bool, bool, const QByteArray&, const QString&) {
    // This enquiry and the two below raise for every call; sizes, times and folder marks come with
    // the items of FTPListDirectory.
    throw EAbstractError(QStringLiteral("Abstract Error"));
}

int64_t TdmCISWebDAV::FTPGetSizeAndTimestampAndDirAttr(const QByteArray&, TDateTime&, bool&) {
    throw EAbstractError(QStringLiteral("Abstract Error"));
}

TMD5 TdmCISWebDAV::GetMD5(const QByteArray&) { throw EAbstractError(QStringLiteral("Abstract Error")); }

// Null until the first listing. The next listing replaces the content behind the pointer, and
// FTPRemoveDir lists as well, so take what you need before calling either.
TFTPListItems* TdmCISWebDAV::FTPDirectoryListing() { return DirectoryListing ? &*DirectoryListing : nullptr; }

int TdmCISWebDAV::TransferBitsPerSecond() {
    auto* walker = dynamic_cast<tSyncFTPTraverser*>(TheFTPTraverser);
    // The walker gives bytes while the client wants bits: 1000000 becomes 8000000. The largest
    // convertible figure is 268435455 bytes, which gives 2147483640 and still fits an int. Without
    // a walker the result is 0, meaning unlimited.
    const int64_t bytes = walker ? walker->TransferBytesPerSecond() : 0;
    // A limit beyond what the client's figure holds is no limit on any line.
    if (bytes <= 0 || bytes > std::numeric_limits<int>::max() / 8) return 0;
    return int(bytes * 8);
}

void TdmCISWebDAV::SetFTPTimeout(uint32_t timeout) { ZQWebDAV1->SetTimeout(static_cast<int>(timeout)); }

void TdmCISWebDAV::RaiseTimeoutAtLeast(int Ms) {
    // Only ever raises: with 60000 asked, 30000 becomes 60000 and 120000 stays. The higher value
    // remains for later requests until SetFTPTimeout or FTPSetParameters sets another.
    if (ZQWebDAV1->Timeout() < Ms) ZQWebDAV1->SetTimeout(Ms);
}

void TdmCISWebDAV::FTPAbort() {
    // The flag is set before the client is stopped, so when the broken request's error reaches
    // HandleSocketError, it is not taken for a fault worth repeating.
    Aborting = true;
    ZQWebDAV1->Abort();
}

void TdmCISWebDAV::FTPRecover() {
    // Makes the object usable after an abort or a failure. The client's own abort flag is cleared
    // after the try block, so that happens even when Reset or Close throws.
    Aborting = false;
    try {
        ZQWebDAV1->Reset();
        ZQWebDAV1->Close();
    } catch (const std::exception&) {
    }
    ZQWebDAV1->ResetAbortFlag();
    TdmSyncFTP_Base::FTPRecover();
}

void TdmCISWebDAV::ClearKnownFoldersCache() {
    TWebDAVShared s = Shared();
    {
        // The inner block gives the lock back before the base class does its part.
        std::lock_guard lock(*s.Lock);
        s.KnownFolders->clear();
    }
    TdmSyncFTP_Base::ClearKnownFoldersCache();
}

TCanSetTimestamp TdmCISWebDAV::FTPCanSetTimestamp() {
    TWebDAVShared s = Shared();
    bool win32 = false;
    {
        std::lock_guard lock(*s.Lock);
        win32 = *s.UseWin32;
    }
    // A time can be set if the profile chose a method or the server was recognised by its replies.
    // SetTimestampError overrules all of that: once a server has refused a time, the answer stays
    // cstNot for this object.
    if ((CrushFTP || CM4All || FTPSettings.FTPSetTimestamp > 0 || win32) && !SetTimestampError) return cstDefinitely;
    return cstNot;
}

// ---- URLs

QByteArray TdmCISWebDAV::MakeFullPath(const QByteArray& Path) const {
    // Relative names are taken from FTPCurrentDir, so the result depends on the last FTPChangeDir.
    // The root has its own case because joining there would double the slash.
    if (Path.startsWith('/')) return Path;
    if (FTPCurrentDir == "/") return '/' + Path;
    return NormalizePathA(FTPCurrentDir + '/' + Path, '/');
}

QByteArray TdmCISWebDAV::MakeURL(const QByteArray& Path0, bool isFolder, bool WithServer) {
    const QByteArray Path = MakeFullPath(Path0);
    // With flag 0x8 listings show display names, which need not match the resource's real name.
    // ApplyProperty stored the real URL for each, and that is returned as it came, without further
    // encoding. The index is checked against the list before it is used.
    if (FTPSettings.FTPFlags & 0x8) {
        TWebDAVShared s = Shared();
        std::lock_guard lock(*s.Lock);
        const auto found = s.AliasList->find(Path.toUpper());
        if (found != s.AliasList->end() && found.value() >= 0 && found.value() < s.OrigNameList->size())
            return s.OrigNameList->at(found.value());
    }
    QByteArray result;
    if (WithServer) {
        result = TheServer.trimmed();
        if (result.isEmpty()) throw Exception(QStringLiteral("WebDAV: no server specified in the URL."));
    }
    if (!Path.isEmpty() && Path != "/") {
        if (!Path.startsWith('/') && (result.isEmpty() || !result.endsWith('/'))) result += '/';
        const QByteArray encoded = EncodePath(Path);
        // Server and path must meet in exactly one slash: when both bring one, the path's is
        // dropped.
        result += result.endsWith('/') && encoded.startsWith('/') ? encoded.mid(1) : encoded;
    } else if (result.isEmpty()) {
        result = "/";
    }
    if (isFolder && !result.endsWith('/')) result += '/';
    return result;
}

// Slashes stay, as they separate folders; a percent sign is encoded too. A file called "%41" is
// sent as "%2541", and DecodedHrefPath turns that back into "%41".
QByteArray TdmCISWebDAV::EncodePath(const QByteArray& Path) { return Path.toPercentEncoding("/"); }

QByteArray TdmCISWebDAV::DecodedHrefPath(const QByteArray& Href) {
    QByteArray path = Href.trimmed();
    const int scheme = path.indexOf("://");
    if (scheme >= 0) {
        const int slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    // Decoded exactly once: a name that holds "%41" or "%25" stays as it was.
    return QByteArray::fromPercentEncoding(path);
}

QByteArray TdmCISWebDAV::RemoveURL(const QByteArray& Path, const QByteArray& URL) {
    const auto withoutSlash = [](QByteArray p) {
        while (p.endsWith('/')) p.chop(1);
        return p;
    };
    const QByteArray resource = DecodedHrefPath(Path);
    const QByteArray folder = withoutSlash(DecodedHrefPath(URL));
    if (withoutSlash(resource).toUpper() == folder.toUpper()) return QByteArray();
    // Servers differ in the case of escapes and in what they escape: paths compare decoded.
    if (resource.size() > folder.size() && resource[folder.size()] == '/' &&
        resource.left(folder.size()).toUpper() == folder.toUpper())
        return resource.mid(folder.size() + 1);
    // A path outside the folder yields its last part. The search starts before the final
    // character, so "/x/y/b/" gives "b/" and keeps the slash that FTPListDirectory reads as a
    // folder mark.
    const int last = resource.lastIndexOf('/', resource.size() - 2);
    return last < 0 ? resource : resource.mid(last + 1);
}

// ---- Retrying

bool TdmCISWebDAV::HandleSocketError(const EZQSocketError& E, int RetryNumber) {
    // True means the caller should send the request again; on false it raises the error it holds.
    // The order counts: a lost server and an abort are looked at before anything is repeated or
    // waited for.
    tSyncProfilePrep* run = Prep();
    // Another copier of the run found the server gone: this request would only meet it too.
    if (RemoteServerLost(run)) return false;
    // No connection at all, refused or to a host nobody knows: the server is gone, not one file.
    // The run's copying stops instead of sending every further file through its retries.
    if (E.ErrorCode == oserr::WsaConnRefused || E.ErrorCode == oserr::WsaHostNotFound) {
        MarkRemoteServerLost(run, E.Message());
        return false;
    }
    // RetryNumber starts at 0, so with MaxRetries at 5 the numbers 0 to 4 may repeat and a request
    // is sent six times at most.
    if (RetryNumber >= MaxRetries) return false;
    if (run && run->DoEnquireAborting(true, true)) return false;
    if (Aborting) return false;
    // A full store cannot be mended by repeating, so this throws and leaves the caller's loop at
    // once.
    if (E.ErrorCode == 413 || E.ErrorCode == 507) throw EZQFTPAllocationExceeded(txtWebSpaceIsFull());
    // The connection is dropped even if no repeat follows, so that the next request starts on a
    // fresh one.
    if (E.ErrorCode == -1) {
        try {
            ZQWebDAV1->Reset();
            ZQWebDAV1->Close();
        } catch (const std::exception&) {
        }
    }
    const QString upper = E.Message().toUpper();
    // Broken connections such as 10054 (connection reset) and passing server states such as 423
    // (locked) are worth another try. Some errors can be told only by their message, hence the
    // text tests. A timeout, 10060, is ruled out even if its message fits, as each repeat could
    // last the full timeout again.
    static const int kCodes[] = {10049, 10022, 10053, 10054, 10038, 423, 500, 502};
    bool retry = std::find(std::begin(kCodes), std::end(kCodes), E.ErrorCode) != std::end(kCodes) ||
                 upper.contains(u"SOCKET ERROR") || upper.contains(u"PROXY ERROR") ||
                 upper.contains(u"INTERNAL SERVER") || E.Message() == u"Bad server response";
    if (!retry || E.ErrorCode == 10060) return false;
    pauseWithMessages(100);
    try {
        ZQWebDAV1->Reset();
        ZQWebDAV1->Close();
    } catch (const std::exception&) {
    }
    // The pause handled messages, so FTPAbort may have run since the test further up.
    return !Aborting;
}

// ---- Properties

namespace {

// Libraries 2 and 3 leave a failed status for the caller to see.
void raiseForStatus(TZQWebDav& W) {
    // Redirects and interim replies pass here; requests that need a clear success call
    // requireSuccess as well.
    const int status = W.HTTPObject()->StatusCode();
    if (status >= 400)
        throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(status), status);
}

// An upload or a move is done only when the server says so with a success status: any other
// answer (a redirect not followed, an interim reply) leaves the item where it was.
void requireSuccess(TZQWebDav& W) {
    // 201 and 204 pass, while 302 or 100 raises. FTPPut and FTPRename depend on this: a file
    // counted as stored or moved by mistake could lead to the loss of its other copy.
    const int status = W.HTTPObject()->StatusCode();
    if (status < 200 || status > 299)
        throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(status) +
                               QStringLiteral(": the server did not confirm the request"),
                           status);
}

// One request of the WebDAV client with every library's failures seen alike.
template <class F>
auto request(TZQWebDav& W, F&& f) -> decltype(f()) {
    try {
        // A void call has no result to keep while the status is checked, so it needs its own
        // branch.
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            raiseForStatus(W);
        } else {
            auto result = f();
            raiseForStatus(W);
            return result;
        }
    } catch (const EZQWebDAVError&) {
        // The WebDAV library's own error is exchanged for one with the HTTP status where there is
        // one. Callers can then test ErrorCode for 404, 405 or 412 whichever library is in use;
        // without a failed status the first error goes on.
        raiseForStatus(W);
        throw;
    }
}

}  // namespace

void TdmCISWebDAV::WebDAVGetAllProperties(const QByteArray& theURL, bool CanRecurse) {
    // Lowers FirstAttempt on every way out, exceptions included, so other request forms are tried
    // at most once per connection. The flag's value is read before that, right below.
    struct ClearFirst {
        bool& flag;
        ~ClearFirst() { flag = false; }
    } clearFirst{FirstAttempt};
    const bool mayTryVariants = FirstAttempt && CanRecurse;
    // Enquiries run unlimited, whatever pace an earlier transfer has set.
    ZQWebDAV1->SetBitsPerSec(0);
    std::exception_ptr failure;
    int count = 0;
    for (int retry = 0;; ++retry) {
        try {
            NoteRequest(QStringLiteral("PROPFIND ") + QString::fromUtf8(theURL));
            count = request(*ZQWebDAV1, [&] { return ZQWebDAV1->GetAllProperties(QString::fromUtf8(theURL), FTPSettings.FTPCommandNumber); });
            failure = nullptr;
            break;
        } catch (const EZQSocketError& e) {
            webdavBackendLogLine(nowText() + " WebDAVGetAllProperties exception: " + e.Message().toUtf8());
            // Another form of the request cannot mend a missing folder or refused credentials.
            if (e.ErrorCode == 404 || e.ErrorCode == 401 || e.ErrorCode == 407) throw;
            if (HandleSocketError(e, retry)) continue;
            failure = std::current_exception();
            break;
        }
    }
    // Reached with an empty answer or a failure that was not repeated. An empty answer alone
    // raises nothing: the caller gets an empty property list and judges it.
    if ((count == 0 && CanRecurse) || failure) {
        if (mayTryVariants) {
            for (int k = 0; k < 2; ++k) {
                // Steps through the request forms 0, 1 and 2 in a circle: starting at 1, it tries
                // 2 and then 0. The inner call passes false, so it cannot start this search
                // itself. A form that brings properties stays in FTPCommandNumber for the later
                // requests.
                FTPSettings.FTPCommandNumber = FTPSettings.FTPCommandNumber >= 2 ? 0 : FTPSettings.FTPCommandNumber + 1;
                try {
                    WebDAVGetAllProperties(theURL, false);
                } catch (const std::exception&) {
                    continue;
                }
                if (ZQWebDAV1->ResourceProperties().Count() > 0) {
                    failure = nullptr;
                    break;
                }
            }
        }
        if (failure) std::rethrow_exception(failure);
    }
    // A reply known to be UTF-8 switches this object and the walker at once, and through ForceUTF8
    // the copiers whose parameters are set later. Flag 0x80 in the settings prevents it.
    if (ZQWebDAV1->XMLisUTF8 && !(FTPSettings.FTPFlags & 0x80)) {
        SetUTF8Flag();
        TWebDAVShared s = Shared();
        std::lock_guard lock(*s.Lock);
        *s.ForceUTF8 = true;
    }
}

void TdmCISWebDAV::FolderPropertyCheck(const TZQWebDAVProperty& P) {
    // Looks at a folder's own entry, so the server's support for this time property is known even
    // if the folder holds no files. FTPCanSetTimestamp and FTPSetTimestamp then rely on it. It
    // takes the shared lock itself, so do not call it with the lock held.
    if (!P.Name.contains("Win32LastModifiedTime")) return;
    TWebDAVShared s = Shared();
    std::lock_guard lock(*s.Lock);
    *s.LastModPropName = P.Name;
    *s.UseWin32 = true;
    if (ParseHTTPDateTime(P.Value.trimmed()) == 0 && InternetStrToGMT(P.Value) > 0) *s.GMTFormat = true;
}

void TdmCISWebDAV::FTPChangeDir(const QByteArray& AFolder) {
    // Sets the folder that relative names start from, after making sure that the server has it. A
    // failure leaves FTPCurrentDir unchanged.
    Aborting = false;
    ZQWebDAV1->ResetAbortFlag();
    TWebDAVShared s = Shared();
    {
        std::lock_guard lock(*s.Lock);
        // A folder known to the run costs no request. The current folder passes without being
        // listed only while the cache holds something, so after ClearKnownFoldersCache it is asked
        // for again.
        if (s.KnownFolders->count(AFolder) || (AFolder == FTPCurrentDir && !s.KnownFolders->empty())) {
            FTPCurrentDir = AFolder;
            return;
        }
    }
    translated(LastRequestURL, [&] {
        const QByteArray FolderURL = MakeURL(AFolder, true, true);
        ZQWebDAV1->Depth = wdResourceOnly;
        try {
            WebDAVGetAllProperties(FolderURL, true);
        } catch (const EZQSocketError& e) {
            // Only a missing folder gets this message with its name; refusals and connection
            // errors go on with their own.
            if (e.ErrorCode != 404) throw;
            webdavBackendLogLine("NOT FOUND: " + AFolder);
            throw EZQFTPNotFound(QStringLiteral("WebDAV not found: ") + QString::fromUtf8(AFolder));
        }
        const TZQWebDAVPropertyList& props = ZQWebDAV1->ResourceProperties();
        webdavBackendLogLine("FTPChangeDir(" + AFolder + "), theURL=" + FolderURL);
        bool found = false;
        for (int i = 0; i < props.Count(); ++i) {
            const TZQWebDAVProperty& p = props.Items(i);
            webdavBackendLogLine("Found Uri=" + p.Uri + ", Name=" + p.Name + ", Value=" + p.Value);
            FolderPropertyCheck(p);
            const QByteArray decoded = DecodedHrefPath(p.Uri);
            const bool sameUri = p.Uri == FolderURL || decoded.contains(AFolder);
            // Servers mark a folder in one of two ways: a positive "iscollection" number, or
            // "collection" inside "resourcetype". An answer without a matching mark or path is
            // treated like a missing folder.
            const bool collection = (p.Name.contains("iscollection") && readsAsPositiveInt(p.Value)) ||
                                    (p.Name.contains("resourcetype") && p.Value.contains("collection"));
            if ((sameUri && collection) || decoded == AFolder + '/') {
                found = true;
                std::lock_guard lock(*s.Lock);
                *s.FoldersByProperties = true;
            }
        }
        if (!found) {
            webdavBackendLogLine("NOT FOUND: " + AFolder);
            throw EZQFTPNotFound(QStringLiteral("WebDAV not found: ") + QString::fromUtf8(AFolder));
        }
        if (AFolder.startsWith('/')) FTPCurrentDir = AFolder;
        else FTPCurrentDir = RemoveTrailingSlashA(FTPCurrentDir) + '/' + AFolder;
        std::lock_guard lock(*s.Lock);
        // Stored as the full path, also when AFolder was relative; FTPRemoveDir erases the entry
        // in the same form.
        s.KnownFolders->insert(FTPCurrentDir);
    });
}

void TdmCISWebDAV::ApplyProperty(TFTPListItem& Item, const QByteArray& N, const QByteArray& V) {
    webdavBackendLogLine(Item.FileName.toUtf8() + ": " + N + "=" + V);
    // Called once per property, in whatever order the server sends them, so each branch has to
    // work without the others having run. The lock is held to the end because several branches
    // write to the shared knowledge.
    TWebDAVShared s = Shared();
    std::lock_guard lock(*s.Lock);
    if (N.contains("getcontentlength")) {
        bool ok = false;
        const qlonglong n = V.trimmed().toLongLong(&ok);
        // A size that cannot be read becomes 0.
        Item.Size = ok ? n : 0;
    } else if (N.contains("Win32LastModifiedTime")) {
        // This time wins in either order: it overwrites a "getlastmodified" that came before, and
        // one that follows is skipped because ModifiedDate is no longer 0.
        Item.ModifiedDate = readTime(V, *s.GMTFormat);
        Item.ModifiedDateGMT = Item.ModifiedDate;
        *s.LastModPropName = N;
        *s.UseWin32 = true;
    } else if (N.contains("getlastmodified") && Item.ModifiedDate == 0) {
        Item.ModifiedDate = readTime(V, *s.GMTFormat);
        Item.ModifiedDateGMT = Item.ModifiedDate;
        if (!*s.UseWin32) *s.LastModPropName = N;
    } else if (N.contains("iscollection")) {
        if (readsAsPositiveInt(V)) {
            Item.ItemType = ditDirectory;
            *s.FoldersByProperties = true;
        }
    } else if (N.contains("resourcetype")) {
        if (V.contains("collection")) {
            Item.ItemType = ditDirectory;
            *s.FoldersByProperties = true;
        }
    } else if ((FTPSettings.FTPFlags & 0x8) && N.contains("displayname")) {
        // Here the display name becomes the file name. The real URL, parked in UserText by
        // FTPListDirectory, goes into OrigNameList, and the upper-cased path under the new name
        // points to its index. MakeURL finds it there.
        if (Item.FileName.trimmed().toUtf8() != V.trimmed()) {
            s.OrigNameList->append(QByteArray(Item.UserText));
            (*s.AliasList)[NormalizePathA(FTPCurrentDir + '/' + V, '/').toUpper()] = int(s.OrigNameList->size() - 1);
            Item.FileName = (FTPSettings.FTPFlags & 0x1) ? QString::fromUtf8(V) : QString::fromLatin1(V);
        }
    }
}

void TdmCISWebDAV::FTPListDirectory(const QByteArray& ASpecifier, uint32_t, bool, bool, bool PrepareRecursive) {
    translated(LastRequestURL, [&] {
        // Starts a new listing; pointers to items of the previous one are invalid from here on.
        DirectoryListing.emplace();
        DAVRecursive = false && PrepareRecursive;  // recursive listings are switched off
        DirListingBase = FTPCurrentDir;
        const QByteArray FolderURL = MakeURL(FTPCurrentDir, true, true);
        QByteArray URL = FolderURL;
        // A specifier without wildcards names one item, which is asked for alone. With "*" or "?"
        // the whole folder is read, and the pattern is not applied here.
        if (!ASpecifier.isEmpty() && !ASpecifier.contains('?') && !ASpecifier.contains('*')) {
            URL = MakeURL(NormalizePathA(FTPCurrentDir + '/' + ASpecifier, '/'), false, true);
            ZQWebDAV1->Depth = wdResourceOnly;
        } else {
            ZQWebDAV1->Depth = DAVRecursive ? wdInfinity : wdResourceAndChildren;
        }
        auto* walker = dynamic_cast<tSyncFTPTraverser*>(TheFTPTraverser);
        // The display flag has to be lowered on failure too, hence the catch-all below that passes
        // the error on.
        if (walker) walker->ShowListingProgress = true;
        try {
            WebDAVGetAllProperties(URL, true);
        } catch (...) {
            if (walker) walker->ShowListingProgress = false;
            throw;
        }
        if (walker) walker->ShowListingProgress = false;
        const TZQWebDAVDepth depth = ZQWebDAV1->Depth;
        TWebDAVShared s = Shared();
        QByteArray lastUri;
        int current = -1;
        const TZQWebDAVPropertyList& props = ZQWebDAV1->ResourceProperties();
        for (int i = 0; i < props.Count(); ++i) {
            const TZQWebDAVProperty& p = props.Items(i);
            QByteArray Uri = p.Uri.trimmed();
            // A server that leaves blanks unescaped in its hrefs: the stored URL is sent again.
            Uri.replace(" ", "%20");
            // Bare paths get the server in front, so the comparison with lastUri and the stored
            // alias URL have one form.
            if (!Uri.contains("://")) Uri = TheServer + Uri;
            // The listed folder's own entry, whatever scheme, port or escapes its href uses.
            if (depth != wdResourceOnly && RemoveURL(Uri, URL).isEmpty()) {
                FolderPropertyCheck(p);
                continue;
            }
            // The client delivers one entry per property. Neighbours with the same URL belong to
            // one file, so size and time of "a.txt" end up in one item. The item is reached by
            // index because adding to the list may move its elements.
            if (Uri == lastUri && current >= 0) {
                ApplyProperty((*DirectoryListing)[current], p.Name, p.Value);
                continue;
            }
            lastUri = Uri;
            TFTPListItem& item = DirectoryListing->Add();
            current = DirectoryListing->Count() - 1;
            item.UserText = Uri;
            QByteArray name = RemoveURL(Uri, FolderURL);
            bool byProperties = false;
            {
                std::lock_guard lock(*s.Lock);
                byProperties = *s.FoldersByProperties;
            }
            // The slash is always removed from the name, but it marks a folder only as long as the
            // server has not shown that it marks folders by properties. From then on the
            // properties alone decide.
            if (name.endsWith('/')) {
                name.chop(1);
                if (!byProperties) item.ItemType = ditDirectory;
            }
            item.FileName = (FTPSettings.FTPFlags & 0x1) ? QString::fromUtf8(name) : QString::fromLatin1(name);
            ApplyProperty(item, p.Name, p.Value);
        }
        // UserText held the URL just for ApplyProperty; users of the listing get it empty.
        for (TFTPListItem& item : DirectoryListing->Items) item.UserText.clear();
    });
}

// ---- Changing the server

void TdmCISWebDAV::FTPDelete(const QByteArray& AFileName) {
    // The URL is built again for each attempt. When HandleSocketError gives up, the original error
    // leaves the loop and is translated outside it.
    ++FilesSynced;
    RaiseTimeoutAtLeast(60000);
    translated(LastRequestURL, [&] {
        for (int retry = 0;; ++retry) {
            try {
                ZQWebDAV1->Depth = wdResourceOnly;
                const QByteArray url = MakeURL(AFileName, false, true);
                NoteRequest(QStringLiteral("DELETE ") + QString::fromUtf8(url));
                request(*ZQWebDAV1, [&] { ZQWebDAV1->Delete(QString::fromUtf8(url)); });
                return;
            } catch (const EZQSocketError& e) {
                if (!HandleSocketError(e, retry)) throw;
            }
        }
    });
}

void TdmCISWebDAV::FTPMakeDir(const QByteArray& AFolderName) {
    // Creating a folder that exists counts as success, so callers need not check first. The inner
    // try deals with the two ways of writing the URL, the outer one with existing folders and
    // connection errors.
    RaiseTimeoutAtLeast(60000);
    translated(LastRequestURL, [&] {
        for (int retry = 0;; ++retry) {
            try {
                try {
                    const QByteArray url = MakeURL(AFolderName, !AvoidTrailingSlashForMKCOL, true);
                    NoteRequest(QStringLiteral("MKCOL ") + QString::fromUtf8(url));
                    request(*ZQWebDAV1, [&] { ZQWebDAV1->MakeDir(QString::fromUtf8(url)); });
                } catch (const EZQHttpError& e) {
                    // An existing folder needs no second try without the "/".
                    if (e.ErrorCode == 405) throw;
                    const QByteArray url = MakeURL(AFolderName, false, true);
                    NoteRequest(QStringLiteral("MKCOL ") + QString::fromUtf8(url));
                    request(*ZQWebDAV1, [&] { ZQWebDAV1->MakeDir(QString::fromUtf8(url)); });
                    // Set only after the form without the slash has worked, so later folders skip
                    // the request that would fail.
                    AvoidTrailingSlashForMKCOL = true;
                }
                return;
            } catch (const EZQSocketError& e) {
                // 405 is the answer to MKCOL on an existing folder. The message is searched as
                // well, for errors that carry the status only in their text.
                if (e.ErrorCode == 405 || e.Message().toUpper().contains(u"405 METHOD")) return;
                if (!HandleSocketError(e, retry)) throw;
            }
        }
    });
}

void TdmCISWebDAV::FTPRemoveDir(const QByteArray& AFolderName) {
    ++FilesSynced;
    RaiseTimeoutAtLeast(60000);
    // The emptiness check has to move into the folder. The old one is restored before the URL is
    // built: with "sub" below "/dav", a relative name would otherwise turn into "/dav/sub/sub".
    const QByteArray saved = FTPCurrentDir;
    try {
        FTPChangeDir(AFolderName);
        FTPListDirectory(QByteArray(), 0, true, false, false);
    } catch (...) {
        FTPCurrentDir = saved;
        throw;
    }
    FTPCurrentDir = saved;
    const TFTPListItems& listing = *DirectoryListing;
    // A DELETE on a WebDAV folder takes everything in it along, so this check is what protects
    // remaining files. An entry called "." is the folder itself and does not count.
    if (listing.Count() >= 2 || (listing.Count() == 1 && listing[0].FileName != u"."))
        throw EZQFTPFolderNotEmpty(QStringLiteral("Folder not empty"));
    translated(LastRequestURL, [&] {
        for (int retry = 0;; ++retry) {
            try {
                ZQWebDAV1->Depth = wdInfinity;
                const QByteArray url = MakeURL(AFolderName, true, true);
                NoteRequest(QStringLiteral("DELETE ") + QString::fromUtf8(url));
                request(*ZQWebDAV1, [&] { ZQWebDAV1->Delete(QString::fromUtf8(url)); });
                ZQWebDAV1->Depth = wdResourceOnly;
                break;
            } catch (const EZQSocketError& e) {
                ZQWebDAV1->Depth = wdResourceOnly;
                if (!HandleSocketError(e, retry)) throw;
            }
        }
        TWebDAVShared s = Shared();
        std::lock_guard lock(*s.Lock);
        // Without this, FTPChangeDir would still accept the deleted folder from the cache, without
        // asking the server.
        s.KnownFolders->erase(MakeFullPath(AFolderName));
    });
}

void TdmCISWebDAV::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName,
                             const TFileTime* settimestamp, const TFileTime* creationtimestamp) {
    RaiseTimeoutAtLeast(60000);
    ++FilesSynced;
    ZQWebDAV1->Depth = wdDefault;
    bool toTrash = false;
    translated(LastRequestURL, [&] {
        // The normal form sends the destination as a full URL, the alternative one as a path only.
        // The source is always a full URL.
        const QByteArray From = MakeURL(AFromFileName, false, true);
        const QByteArray To = MakeURL(AToFileName, false, !UseAlternativeMoveSyntax);
        const bool trashMove = CM4All && AToFileName.contains("/dav/.Trash");
        // A restart with the other syntax repeats the whole rename with the same names.
        const auto restart = [&] { FTPRename(AFromFileName, AToFileName, settimestamp, creationtimestamp); };
        const auto once = [&](const QByteArray& S, const QByteArray& D, bool overwrite, bool& switched) {
            // Returns true if a restart has already done the whole rename, so the caller must stop
            // there; false means this single MOVE is finished. Errors leave as exceptions.
            bool restarted = false;
            ZQWebDAV1->Depth = wdDefault;
            QString extra;
            QByteArray dest = D;
            if (CM4All && AToFileName.contains("/dav/.Trash")) {
                try {
                    WebDAVGetAllProperties(S, true);
                } catch (const std::exception& e) {
                    // A source that is already gone leaves nothing to put into the trash, so this
                    // is not an error.
                    if (ExceptionMessage(e).toUpper().contains(u"HTTP ERROR 404")) return false;
                    throw;
                }
                const TZQWebDAVPropertyList& props = ZQWebDAV1->ResourceProperties();
                for (int i = 0; i < props.Count(); ++i)
                    if (props.Items(i).Name.endsWith(":id")) {
                        // The item's id is added below the trash name, so with id 17 the
                        // destination ends in "/17". Since the file no longer lies under
                        // AToFileName, toTrash also prevents setting its time at the end.
                        dest += '/' + props.Items(i).Value;
                        break;
                    }
                extra = QStringLiteral("X-CM4all-MediaCenter-ShowTrash: yes");
                toTrash = true;
            }
            for (int retry = 0;; ++retry) {
                try {
                    NoteRequest(QStringLiteral("MOVE ") + QString::fromUtf8(S) + QStringLiteral(" -> ") +
                                      QString::fromUtf8(dest) + (overwrite ? QString() : QStringLiteral(" (no overwrite)")));
                    request(*ZQWebDAV1,
                            [&] { ZQWebDAV1->Move(QString::fromUtf8(S), QString::fromUtf8(dest), overwrite, extra); });
                    requireSuccess(*ZQWebDAV1);
                    return false;
                } catch (const EZQSocketError& e) {
                    // 400 and 502 are taken as a dislike of the destination's form. The flag is
                    // set before the restart and stays set, so a second switch cannot happen and
                    // later renames start with the form that worked.
                    if ((e.ErrorCode == 400 || e.ErrorCode == 502) && !UseAlternativeMoveSyntax) {
                        UseAlternativeMoveSyntax = true;
                        switched = true;
                        restart();
                        restarted = true;
                        return restarted;
                    }
                    // The file in the way will still be there on a repeat; the caller takes
                    // another route instead.
                    if (!overwrite && e.ErrorCode == 412) throw;
                    if (!HandleSocketError(e, retry)) throw;
                }
            }
        };
        // Names and folders compare as paths on the server, whichever form the destination takes.
        const QByteArray fromPath = MakeURL(AFromFileName, false, false), toPath = MakeURL(AToFileName, false, false);
        const QByteArray fromName = AnsiURLNameAfterSlash(fromPath), toName = AnsiURLNameAfterSlash(toPath);
        const QByteArray fromFolder = AnsiURLFolderPart(fromPath), toFolder = AnsiURLFolderPart(toPath);
        bool switched = false;
        // Changing name and folder takes two moves: "/a/x.txt" to "/b/y.txt" goes through
        // "/a/y.txt". If only one of them changes, or the file goes to the trash, a single MOVE
        // does it.
        if (fromName != toName && fromFolder != toFolder && !trashMove) {
            // First the new name in the old folder, never over a file that is there.
            const QByteArray Mid =
                RemoveTrailingSlashA(AnsiURLFolderPart(MakeURL(AFromFileName, false, !UseAlternativeMoveSyntax))) + '/' +
                toName;
            bool direct = false;
            try {
                if (once(From, Mid, false, switched)) return;
            } catch (const EZQSocketError& e) {
                // 412 says that the middle name is taken. That file is left alone and the source
                // moves to its destination in one step; other errors end the rename.
                if (e.ErrorCode != 412) throw;
                direct = true;
            }
            if (switched) return;
            if (direct) {
                if (once(From, To, true, switched)) return;
            } else if (once(Mid, To, true, switched)) {
                return;
            }
        } else {
            if (once(From, To, true, switched)) return;
        }
        if (settimestamp && FTPCanSetTimestamp() > cstNot && !toTrash)
            FTPSetTimestamp(AToFileName, *settimestamp, creationtimestamp ? *creationtimestamp : 0);
    });
}

// ---- Transfers

void TdmCISWebDAV::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool) {
    ++FilesSynced;
    if (auto* walker = dynamic_cast<tSyncFTPTraverser*>(TheFTPTraverser)) walker->ShowListingProgress = false;
    NotifyFTPWorkBegin(0, true);
    LastSendProgress = 0;
    // Asks the server for the file as stored instead of the output of a script. The guard below
    // removes the header on every way out, so later requests do not carry it.
    ZQWebDAV1->SetExtraCustomHeaderField(QStringLiteral("Translate: f"));
    struct DropHeader {
        TZQWebDav& w;
        ~DropHeader() { w.SetExtraCustomHeaderField(QString()); }
    } drop{*ZQWebDAV1};
    // The caller may have written something before this point; only what lies behind it belongs to
    // the download.
    const qint64 start = ADest.isSequential() ? 0 : ADest.pos();
    translated(LastRequestURL, [&] {
        for (int retry = 0;; ++retry) {
            try {
                // A failed attempt's bytes never stay in front of the next attempt's.
                webdavBackendEmptyFrom(ADest, start);
                // Read again for each attempt, as the copier's share may have changed. The guard
                // inside the try block lifts the limit before an error is handled, so no other
                // request inherits it.
                ZQWebDAV1->SetBitsPerSec(TransferBitsPerSecond());
                const QByteArray url = MakeURL(ASourceFile, false, true);
                NoteRequest(QStringLiteral("GET ") + QString::fromUtf8(url));
                struct TUnlimitedAfterwards {
                    TZQWebDav& w;
                    ~TUnlimitedAfterwards() { w.SetBitsPerSec(0); }
                } unlimited{*ZQWebDAV1};
                ZQWebDAV1->Get(QString::fromUtf8(url), &ADest);
                return;
            } catch (const EZQSocketError& e) {
                if (!HandleSocketError(e, retry)) throw;
                LastSendProgress = 0;
            }
        }
    });
}

void TdmCISWebDAV::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool AResume) {
    // The local file is opened before anything is asked of the server, so an unwritable target
    // fails without a request.
    QFile file;
    QString error;
    if (!OpenLocalDownload(file, ADestFile, false, error))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot create ") + ADestFile + QStringLiteral(": ") + error);
    FTPGet(ASourceFile, file, AResume);
    file.close();
}

void TdmCISWebDAV::FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                          const QByteArray& ADestFile, int64_t, int64_t, TDateTime*) {
    RaiseTimeoutAtLeast(60000);
    TestReadSourceStream(ASource);
    ++FilesSynced;
    if (auto* walker = dynamic_cast<tSyncFTPTraverser*>(TheFTPTraverser)) walker->ShowListingProgress = false;
    // Errors are translated by hand in this method, because the extra header must be cleared first
    // and a full store has to be told apart by its message.
    const qint64 size = ASource.size();
    ASource.seek(0);
    NotifyFTPWorkBegin(0, true);
    LastSendProgress = 0;
    const auto dateText = [](TFileTime ft) { return HttpDateText(FileTimeToDateTimeSafe(ft)); };
    for (int retry = 0;; ++retry) {
        // Built again in each round, because a failed attempt clears the header. A time sent along
        // this way sets TimestampSetWhileUploading, and FTPSetTimestamp then reports success
        // without a request.
        QString header;
        if (CrushFTP && timestamp) {
            header = QString::fromLatin1((Humyo ? "lastmodifieddate: " : "Last-Modified: ") + dateText(*timestamp));
            TimestampSetWhileUploading = true;
        } else if (FTPSettings.FTPSetTimestamp == 4 && timestamp) {
            // A missing or zero creation time is replaced by the modification time.
            const TFileTime created = creationtimestamp && *creationtimestamp ? *creationtimestamp : *timestamp;
            header = QString::fromLatin1("X-Websafe-Created: " + dateText(created) + "\r\nX-Websafe-Modified: " +
                                         dateText(*timestamp));
            TimestampSetWhileUploading = true;
        }
        ZQWebDAV1->SetExtraCustomHeaderField(header);
        try {
            ZQWebDAV1->SetBitsPerSec(TransferBitsPerSecond());
            // A failed attempt leaves the source somewhere in the middle; without this the repeat
            // would send only the rest.
            ASource.seek(0);
            const QByteArray url = MakeURL(ADestFile, false, true);
            NoteRequest(QStringLiteral("PUT ") + QString::fromUtf8(url));
            struct TUnlimitedAfterwards {
                TZQWebDav& w;
                ~TUnlimitedAfterwards() { w.SetBitsPerSec(0); }
            } unlimited{*ZQWebDAV1};
            ZQWebDAV1->Put(QString::fromUtf8(url), &ASource);
            requireSuccess(*ZQWebDAV1);
            ZQWebDAV1->SetExtraCustomHeaderField(QString());
            break;
        } catch (const EZQSocketError& e) {
            ZQWebDAV1->SetExtraCustomHeaderField(QString());
            if (e.Message().toUpper().contains(u"INSUFFICIENT STOR")) throw EZQFTPAllocationExceeded(txtWebSpaceIsFull());
            bool again = false;
            try {
                again = HandleSocketError(e, retry);
            } catch (const EZQFTPError&) {
                throw;
            }
            if (!again) raiseTranslated(e, LastRequestURL);
            // Otherwise the failed attempt's mark would hide the repeat's progress and could
            // satisfy the completeness check at the end.
            LastSendProgress = 0;
        } catch (const EZQFTPError&) {
            ZQWebDAV1->SetExtraCustomHeaderField(QString());
            throw;
        } catch (const std::exception& e) {
            ZQWebDAV1->SetExtraCustomHeaderField(QString());
            // A full store can also arrive as a general exception with the program's own text; it
            // gets the same type as the other cases.
            if (ExceptionMessage(e).contains(txtWebSpaceIsFull())) throw EZQFTPAllocationExceeded(txtWebSpaceIsFull());
            throw;
        }
    }
    // A success status is not enough for large files. If 5 MB were to be sent and the last
    // progress was 3 MB, the upload counts as refused. Files below 1048576 bytes are exempt; the
    // progress handler may report nothing at all for the smallest.
    if (ASource.size() > LastSendProgress && size >= 1048576) {
        webdavBackendLogLine("File might be incomplete, LastSendProgress=" + QByteArray::number(qlonglong(LastSendProgress)) +
                ", but file size is " + QByteArray::number(qlonglong(ASource.size())));
        throw EZQFTPAllocationExceeded(txtFileNotAcceptedPossiblyTooBig());
    }
}

void TdmCISWebDAV::FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                          const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                          TDateTime* UploadedTimestamp) {
    // The file stays open for the whole upload, repeats included, and is closed when this method
    // ends.
    QFile file(ASourceFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + file.errorString());
    FTPPut(file, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend, UploadedTimestamp);
}

// ---- Times

bool TdmCISWebDAV::FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime) {
    // In these cases the time travels with the upload's header, so there is nothing left to send.
    // Failures are returned as false and not thrown: a file that was copied well does not fail
    // over its time.
    if (TimestampSetWhileUploading || FTPSettings.FTPSetTimestamp == 2 || FTPSettings.FTPSetTimestamp == 4) return true;
    if (SetTimestampError) return false;
    try {
        const QByteArray URL = MakeURL(aFileName, false, true);
        const TDateTime T = FileTimeToDateTimeSafe(timestamp);
        TWebDAVShared s = Shared();
        QByteArray propName;
        bool gmt = false, win32 = false, special = false;
        {
            // The names are copied under the lock and the request is sent without it, so other
            // copiers do not wait for the network. Methods 3 and 1 bring their own property name
            // and overwrite what was learned from the server.
            std::lock_guard lock(*s.Lock);
            if (FTPSettings.FTPSetTimestamp == 3) {
                *s.GMTFormat = true;
                *s.LastModPropName = "getlastmodified xmlns=\"DAV:\"";
                special = true;
            } else if (FTPSettings.FTPSetTimestamp == 1) {
                *s.GMTFormat = true;
                *s.LastModPropName = "srt_modifiedtime";
            }
            propName = *s.LastModPropName;
            gmt = *s.GMTFormat;
            win32 = *s.UseWin32;
        }
        // The form follows GMTFormat, which readTime sets from the server's own times and the two
        // methods above switch on.
        const QByteArray value = gmt ? HttpDateText(T) : DateTimeToISO8601(T);
        for (int retry = 0;; ++retry) {
            try {
                NoteRequest(QStringLiteral("PROPPATCH ") + QString::fromUtf8(URL));
                if (win32) {
                    // The name may have been learned with the server's prefix.
                    // "a:Win32LastModifiedTime" is cut to the part behind the colon, as the
                    // request declares the prefix Z for it.
                    QByteArray name = propName;
                    if (name.contains(':')) name = name.mid(name.lastIndexOf(':') + 1);
                    request(*ZQWebDAV1, [&] {
                        return ZQWebDAV1->SetProperties(QString::fromUtf8(URL), {name}, {value}, special, "Z",
                                                        " xmlns:D=\"DAV:\" xmlns:Z=\"urn:schemas-microsoft-com:\"");
                    });
                } else {
                    request(*ZQWebDAV1, [&] {
                        return ZQWebDAV1->SetProperties(QString::fromUtf8(URL), {propName}, {value}, special,
                                                        QByteArray(), ZQWebDAV1->GetNameSpaceString());
                    });
                }
                return true;
            } catch (const EZQHttpError&) {
                // Passed on without a repeat, because the server has answered and would refuse
                // again.
                throw;
            } catch (const EZQSocketError& e) {
                if (!HandleSocketError(e, retry)) throw;
            }
        }
    } catch (const EZQHttpError&) {
        // One refusal settles it for this object: later calls return false at once and
        // FTPCanSetTimestamp answers cstNot. Connection errors end in the handler below, which
        // leaves the flag alone, so the next file is tried again.
        SetTimestampError = true;
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Reply headers

void TdmCISWebDAV::ZQWebDAV1ReceiveResponse(const QString& Method, const QString& Url, const QStringList& Header) {
    // The server's name in a reply decides how times are written later. CrushFTP makes FTPPut send
    // the time with the file and is only ever switched on here, so a method chosen in the profile
    // is kept.
    for (const QString& line : Header) {
        if (line.startsWith(u"Server: AppleDotMacServer-1B5411") || line.startsWith(u"Server: AppleDotMacServer-CrushFTP") ||
            (line.startsWith(u"Server: CrushFTP Version") && line.mid(25, 5) >= u"4.3.4"))
            CrushFTP = true;
        if (line.startsWith(u"Server: Microsoft-IIS/")) {
            bool ok = false;
            // "Server: Microsoft-IIS/10.0" yields 10.0 and selects the Win32 time property for the
            // whole run. Text behind the number makes the conversion fail, and then nothing
            // changes.
            const double version = line.mid(22).trimmed().toDouble(&ok);
            if (ok && version >= 7.0) {
                TWebDAVShared s = Shared();
                std::lock_guard lock(*s.Lock);
                *s.LastModPropName = "Win32LastModifiedTime";
                *s.UseWin32 = true;
            }
        }
    }
    if (ThreadLogActive()) {
        webdavBackendLogLine(nowText() + " WEBDAV RESPONSE RECEIVED, Method: " + Method.toUtf8() + ", URL=" + Url.toUtf8());
        for (const QString& line : Header) ThreadLog.Writeln(QStringView(line));
        ThreadLog.Writeln(QByteArrayView());
    }
}

// ---- Registration

void RegisterWebDAVBackends() {
    // Pairs a profile's method number with the client library to use: method 5 creates an object
    // with library 2.
    const std::pair<int, int> methods[] = {{4, 1}, {5, 2}, {10, 3}};
    for (const auto& [method, lib] : methods) {
        // A plain copy for the lambda to capture: the function is called long after this loop, and
        // structured bindings cannot be captured in older C++ standards.
        const int library = lib;
        RegisterBackend(method, [library](int32_t, tSyncProfileBase*) -> std::unique_ptr<TdmSyncFTP_Base> {
            return std::make_unique<TdmCISWebDAV>(library);
        });
    }
}
