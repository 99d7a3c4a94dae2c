/*
 * Offers Google Docs storage through the program's FTP-style interface, by HTTP requests to the
 * document feeds. The feeds know resource ids and links, not paths, so a path cache translates:
 * listings, uploads, new folders, renames and moves fill it, and the other operations look their
 * paths up there. The cache and the login tokens lie in the run profile, or in one process-wide
 * state for back-ends without a profile, and TCacheLock guards the cache. FTPSetParameters comes
 * first, then FTPConnect, which gets the token, then a listing before paths can be used. Requests
 * pass through Send, and the retry loops leave it to HandleException whether to try again.
 */
#include "backends/google/google_backend.h"

#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/url_xml_codecs.h"
#include "prep/sync_profile_prep.h"
#include "prep/sync_results.h"
#include "profile/app_state.h"
#include "profile/deletion_log.h"
#include "remote/http_helpers.h"
#include "traversal/backend_registry.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>

QString GoogleDocsFeedHost = QStringLiteral("docs.google.com");
QString GoogleAccountsHost = QStringLiteral("www.google.com");
// If this is not empty, FTPSetParameters uses it in place of the cacert.pem beside the program.
QString GoogleCertificateBundle;

namespace {

// One mebibyte, the size of the pieces ResumableUpload sends; the last piece may be shorter.
constexpr int64_t kChunkSize = 1048576;
// 10 * 1024 * 1024 * 1024 bytes; FTPPut refuses a larger source before sending anything.
constexpr int64_t kLargestUpload = 10737418240;
const char* const kAtomEntryOpen =
    "<entry xmlns=\"http://www.w3.org/2005/Atom\" xmlns:docs=\"http://schemas.google.com/docs/2007\">";

// Guards gFormats, gFormatsSet and the pointer gFormatsOnce; the store is read under the once flag
// (a fresh flag after ResetGoogleDocsFormats).
std::mutex gFormatsLock;
// True once formats were loaded or saved. A load that ends after a save sees it and leaves the
// saved values alone.
bool gFormatsSet = false;
TGoogleDocsSettings gFormats;
// A once_flag cannot be rearmed, so a reset puts a new one here. The shared pointer keeps the old
// flag alive for a thread that is still inside call_once with it.
std::shared_ptr<std::once_flag> gFormatsOnce = std::make_shared<std::once_flag>();

// The cache and tokens of a back-end made without a run profile.
std::recursive_mutex gNoRunLock;

// The program's own Exception carries its text as a QString; the text of any other exception is
// read as UTF-8.
QString MessageOf(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) return own->Message();
    return QString::fromUtf8(E.what());
}

QString Stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

// A UTF-8 text as XML character data: the markup characters only, so that letters beyond ASCII
// stay the UTF-8 they are (a byte-wise escape would turn each of their bytes into a character).
QByteArray XmlText(const QByteArray& Text) {
    QByteArray out;
    out.reserve(Text.size());
    // One pass over the input: an ampersand written as part of an escape is not looked at again,
    // so nothing is escaped twice.
    for (const char c : Text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Without a slash lastIndexOf gives -1, so the copy starts at 0 and the whole path is the name.
QByteArray NameAfterLastSlash(const QByteArray& Path) { return Path.mid(Path.lastIndexOf('/') + 1); }

// The result includes the dot, and just the last dot of the last name counts: "/v1.2/a.tar.gz"
// gives ".gz" and "/v1.2/readme" gives an empty text.
QString ExtensionOf(const QByteArray& Path) {
    const QByteArray name = NameAfterLastSlash(Path);
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : QString::fromUtf8(name.mid(dot));
}

// Can the existing resource take the new content in place?
bool UploadCompatibleType(const QString& Ext, const QByteArray& ResID, bool Converting) {
    const QString ext = Ext.toUpper();
    // The test for an empty extension is needed because contains finds an empty text in any list,
    // which would make a name without an extension fit each of these types.
    const auto listed = [&](const char* List) { return !ext.isEmpty() && QString::fromLatin1(List).contains(ext); };
    // Stored without conversion, a PDF is expected under a "pdf:" id and anything else under a
    // "file:" id; an id of another kind cannot take the content.
    if (!Converting) return ext == u".PDF" ? ResID.startsWith("pdf:") : ResID.startsWith("file:");
    if (ResID.startsWith("file:")) return false;
    if (ResID.startsWith("document:")) return listed(".DOC,.DOCX,.TXT,.HTML,.HTM,.TXT,.RTF");
    if (ResID.startsWith("spreadsheet:")) return listed(".XLS,.XLSX,.ODS,.CSV,.TSV,.TXT,.TSB");
    if (ResID.startsWith("presentation:")) return listed(".PPT,.PPS");
    if (ResID.startsWith("pdf:")) return ext == u".PDF";
    return false;
}

// Empties a download destination back to where the download began.
void TruncateTo(QIODevice& Dest, qint64 Start) {
    // Files and buffers are really cut back to Start. Any other device is just moved there, and
    // what it holds beyond that point stays until it is overwritten.
    if (auto* file = qobject_cast<QFileDevice*>(&Dest)) {
        file->resize(Start);
    } else if (auto* buffer = qobject_cast<QBuffer*>(&Dest)) {
        buffer->buffer().truncate(Start);
    }
    Dest.seek(Start);
}

// The read-abort hook: the progress dialog of the calling thread was cancelled.
bool GoogleReadAbort() {
    // On the GUI thread the pending events are handled first, as a click on Cancel could not reach
    // the dialog otherwise while a transfer runs. Without a progress dialog the transfer goes on.
    if (IsGuiThread) QuestionHost().ProcessMessages();
    TFProgress* progress = FProgress();
    return progress != nullptr && progress->Canceling();
}

}  // namespace

// The flag is copied under the lock, but the settings are read without it: the lambda takes
// gFormatsLock itself, and since that mutex is not recursive, holding it across call_once would
// block the thread on itself.
void LoadGoogleDocsFormats() {
    std::shared_ptr<std::once_flag> once;
    {
        std::lock_guard<std::mutex> lock(gFormatsLock);
        once = gFormatsOnce;
    }
    std::call_once(*once, [] {
        const auto read = [](const char* Name, const QString& Default) {
            const QString value = ReadSetting(QString::fromLatin1(Name), QStringLiteral("Main"));
            // A setting that is missing or empty gives the default.
            return value.isEmpty() ? Default : value;
        };
        TGoogleDocsSettings loaded;
        loaded.Formats.Spreadsheet = read("GoogleDocsSpreadsheetFormat", QStringLiteral(".xls"));
        loaded.Formats.Document = read("GoogleDocsDocumentFormat", QStringLiteral(".doc"));
        loaded.Formats.Presentation = read("GoogleDocsPresentationFormat", QStringLiteral(".ppt"));
        loaded.ConvertableTypes = read("GoogleDocsConvertableTypes", QStringLiteral(".xls,.doc,.ppt"));
        std::lock_guard<std::mutex> lock(gFormatsLock);
        // SaveGoogleDocsFormats may have run while the settings were being read; its newer values
        // must not be overwritten by the older ones read here.
        if (gFormatsSet) return;
        gFormats = loaded;
        gFormatsSet = true;
    });
}

TGoogleDocsSettings GoogleDocsSettings() {
    LoadGoogleDocsFormats();
    // The caller gets a copy made under the lock, so a save on another thread cannot change it
    // while it is in use.
    std::lock_guard<std::mutex> lock(gFormatsLock);
    return gFormats;
}

void SaveGoogleDocsFormats(const TGoogleDocsSettings& Settings) {
    {
        // Memory comes first and the settings store second, outside the lock. Setting gFormatsSet
        // also covers the case that nothing was loaded yet: the load still to come then keeps
        // these values.
        std::lock_guard<std::mutex> lock(gFormatsLock);
        gFormats = Settings;
        gFormatsSet = true;
    }
    WriteSetting(QStringLiteral("GoogleDocsSpreadsheetFormat"), Settings.Formats.Spreadsheet, QStringLiteral("Main"));
    WriteSetting(QStringLiteral("GoogleDocsDocumentFormat"), Settings.Formats.Document, QStringLiteral("Main"));
    WriteSetting(QStringLiteral("GoogleDocsPresentationFormat"), Settings.Formats.Presentation,
                 QStringLiteral("Main"));
    WriteSetting(QStringLiteral("GoogleDocsConvertableTypes"), Settings.ConvertableTypes, QStringLiteral("Main"));
}

void ResetGoogleDocsFormats() {
    std::lock_guard<std::mutex> lock(gFormatsLock);
    gFormatsSet = false;
    gFormats = TGoogleDocsSettings();
    // With the fresh flag the next GoogleDocsSettings call reads the store again; clearing
    // gFormatsSet alone would not do, since the used-up flag would skip the load.
    gFormatsOnce = std::make_shared<std::once_flag>();
}

// ---- The path cache and its lock

namespace {

// The path lists are shared with the run's WebDAV back-ends, which hold WebDAVLock alone.
struct TCacheLock {
    // The order is fixed: first the run's results, or gNoRunLock where there are none, then
    // WebDAVLock; the destructor releases them in reverse. Other code that needs both must take
    // them in this order, or two threads can block each other. The lock is taken again by a thread
    // that holds it, for example when CacheEntry calls EnsureCacheLists, so what is underneath has
    // to allow nesting.
    explicit TCacheLock(tSyncProfilePrep* Profile)
        : FResults(Profile ? Profile->SR.get() : nullptr), FShared(Profile ? &Profile->WebDAVLock : nullptr) {
        if (FResults) FResults->EnterChanging();
        else gNoRunLock.lock();
        if (FShared) FShared->lock();
    }
    ~TCacheLock() {
        if (FShared) FShared->unlock();
        if (FResults) FResults->LeaveChanging();
        else gNoRunLock.unlock();
    }
    // A copy would release the same locks a second time.
    TCacheLock(const TCacheLock&) = delete;
    TCacheLock& operator=(const TCacheLock&) = delete;
    tSyncResults* FResults;
    std::recursive_mutex* FShared;
};

// The cache's key of a path: paths are compared ignoring case.
QByteArray AliasKey(const QByteArray& Path) { return Path.toUpper(); }

}  // namespace

// What a back-end without a run profile keeps for itself.
struct TGoogleOwnRunState {
    // AliasList maps the key of a path to an index that is valid in OrigNameList (the links),
    // ResourceIds and EditLinkList alike, so these three must grow together. Removing a path takes
    // away its AliasList entry alone; its slot in the lists stays, because closing the gap would
    // shift the indexes of the other paths.
    std::unique_ptr<QMap<QByteArray, int>> AliasList;
    std::unique_ptr<QList<QByteArray>> OrigNameList, ResourceIds;
    std::unique_ptr<QStringList> EditLinkList;
    // FTPAuth is the token for the "writely" service and goes with ordinary requests, FTPAuth2 the
    // one for "wise", used for spreadsheet exports.
    QByteArray FTPAuth, FTPAuth2;
    bool DeleteDuplicates = false, WarnedDuplicates = false;
};

namespace {
// A single state for the whole process: all back-ends without a run profile share its paths, its
// tokens and the answer about duplicates.
TGoogleOwnRunState& OwnState() {
    static TGoogleOwnRunState state;
    return state;
}
}  // namespace

// Picks the profile's field or the process-wide one. The two must have the same type: then the
// expression names the field itself, so it can be assigned to or bound to a reference.
#define GOOGLE_FIELD(ProfileField, OwnField) (FProfile ? FProfile->ProfileField : OwnState().OwnField)

// The cast gives null for a missing profile and also for one that is no tSyncProfilePrep; in both
// cases the process-wide state is used.
TdmGoogle::TdmGoogle(tSyncProfileBase* Profile) : FProfile(dynamic_cast<tSyncProfilePrep*>(Profile)) {
    FTPCurrentDir = "/";
    mHttp.OnStatus = [this](THookSocketReason Reason, const QString& Value) { StatusUpdate(Reason, Value); };
    mHttp.VerifyCert = true;
    // The certificates are looked for beside the running program, found through the link in /proc,
    // so the working directory does not matter.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    mHttp.CAFile = QFileInfo(program).dir().filePath(QStringLiteral("cacert.pem"));
    // Waits (RetryNumber + 1) * 100 ms, so 100 ms before the first retry and one second before the
    // tenth. The short steps let an abort end the wait early and keep the window responsive.
    RetryWait = [this](int RetryNumber) {
        for (int step = 0; step <= RetryNumber && !Aborting; ++step) {
            if (IsGuiThread) QuestionHost().ProcessMessages();
            QThread::msleep(100);
            if (IsGuiThread) QuestionHost().ProcessMessages();
        }
    };
}

TdmGoogle::~TdmGoogle() = default;

void TdmGoogle::Protocol(const QString& Line) const {
    if (ThreadLogActive()) ThreadLog.Writeln(Stamp() + u' ' + Line);
}

bool TdmGoogle::RunAborting() const { return FProfile != nullptr && FProfile->DoEnquireAborting(false, false); }

// The pending events are handled before the flags are read, so that a cancel just clicked counts
// at once.
void TdmGoogle::CheckAborting() {
    if (IsGuiThread) QuestionHost().ProcessMessages();
    if (Aborting || RunAborting()) throw EZQFTPError(txtOperationCanceled());
}

// Decides from the text of the error whether it may pass: the message must hold 400, 500 or 503 in
// parentheses. The code that throws thus takes part in the decision by how it writes the status.
// Callers count from 0, so numbers 0 to 9 allow ten retries after the first attempt.
bool TdmGoogle::HandleException(const std::exception& E, int RetryNumber) {
    if (RetryNumber > 9 || RunAborting() || Aborting) return false;
    const QString message = MessageOf(E);
    if (!message.contains(QStringLiteral("(400)")) && !message.contains(QStringLiteral("(500)")) &&
        !message.contains(QStringLiteral("(503)"))) {
        Protocol(QStringLiteral("Not retrying after ") + message);
        return false;
    }
    if (RetryWait) RetryWait(RetryNumber);
    // The wait may have ended because of an abort, so the flag is looked at once more.
    return !Aborting;
}

void TdmGoogle::StatusUpdate(THookSocketReason Reason, const QString& Value) {
    // Value is the amount added since the last call and is summed up here. Reading tells the
    // directions apart: during an upload the bytes of the server's replies do not count as
    // progress, and during a download the bytes of the request do not.
    if (Reason == HR_ReadCount && Reading && mHttp.NowTransferringData()) {
        if (mBytesRead == 0) NotifyFTPWorkBegin(0, false);
        mBytesRead += Value.toLongLong();
        NotifyFTPWork(mBytesRead, 0, false);
    } else if (Reason == HR_WriteCount && !Reading && mHttp.NowTransferringData()) {
        if (mBytesWritten == 0) NotifyFTPWorkBegin(0, false);
        mBytesWritten += Value.toLongLong();
        NotifyFTPWork(mBytesWritten, 0, false);
    } else if (Reason == HR_Wait) {
        NotifyFTPStatus(QStringLiteral("Waiting: ") + Value, false);
    }
}

QString TdmGoogle::FeedAddress() const {
    return QStringLiteral("https://") + GoogleDocsFeedHost + QStringLiteral("/feeds/default/private/full");
}

// Makes a path absolute and takes one slash off its end, the root excepted. With the current
// folder "/Work", "a/" becomes "/Work/a", while "/a" stays as it is.
QByteArray TdmGoogle::FullPath(const QByteArray& Path) const {
    QByteArray p = Path;
    if (!p.startsWith('/')) p = (FTPCurrentDir.endsWith('/') ? FTPCurrentDir : FTPCurrentDir + '/') + p;
    if (!p.startsWith('/')) p.prepend('/');
    if (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p;
}

QString TdmGoogle::FolderContentsAddress(const QByteArray& FolderPath) {
    // A folder that is not in the cache raises EZQFTPNotFound here, before any request is sent.
    const QByteArray id = GetResourceIdFor(FolderPath, false, true);
    return FeedAddress() + u'/' + QString::fromUtf8(URLEncodeA(id, 0)) + QStringLiteral("/contents");
}

void TdmGoogle::PrepareGoogleHeaders(bool isspread) {
    // Starting from an empty list keeps extras of an earlier request, such as If-Match, out of
    // this one. Callers therefore append their own headers after this call.
    mHttp.Headers.clear();
    mHttp.Headers.append(QStringLiteral("GData-Version: 3.0"));
    const QByteArray token = isspread ? GOOGLE_FIELD(FTPAuth2, FTPAuth2) : GOOGLE_FIELD(FTPAuth, FTPAuth);
    mHttp.Headers.append(QStringLiteral("Authorization: GoogleLogin auth=") + QString::fromLatin1(token));
}

TdmGoogle::TReply TdmGoogle::Send(const QString& Method, const QString& Url, const QByteArray& Body,
                                  const QString& ContentType, QIODevice* Dest, int Redirects) {
    // An abort that came between two requests must stop the next one too.
    if (Aborting) throw EZQFTPError(txtOperationCanceled());
    // mHttp.Headers holds the request's headers on the way in and the reply's afterwards. They are
    // saved here and put back on both ways out, so the caller can send again with the same ones;
    // the reply's headers are found in the TReply.
    const QStringList requestHeaders = mHttp.Headers;
    // QBuffer works on an array it may change and that must outlive it, hence the local copy of
    // the constant argument.
    QByteArray body = Body;
    QBuffer source(&body);
    source.open(QIODevice::ReadOnly);
    QBuffer received;
    received.open(QIODevice::WriteOnly);
    mHttp.SendDocument = body.isEmpty() ? nullptr : &source;
    // With a Dest the content goes straight there and reply.Body stays empty, so such a caller has
    // just the status to judge by.
    mHttp.ReceiveDocument = Dest ? Dest : &received;
    mHttp.MimeType = ContentType;
    mHttp.ResetStopFlag();
    TReply reply;
    try {
        reply.Completed = Redirects > 0 ? mHttp.HTTPMethodWithRedirect(Method, Url, Redirects)
                                        : mHttp.HTTPMethod(Method, Url);
    } catch (...) {
        // Both pointers may lead to buffers on this function's stack and must not remain in mHttp
        // after an exception either.
        mHttp.SendDocument = nullptr;
        mHttp.ReceiveDocument = nullptr;
        mHttp.Headers = requestHeaders;
        throw;
    }
    // Status 0 stands for a request that was not completed, so a result code left from an earlier
    // one is not taken for this one's.
    reply.Status = reply.Completed ? mHttp.ResultCode : 0;
    reply.Headers = mHttp.Headers;
    reply.Body = received.data();
    mHttp.SendDocument = nullptr;
    mHttp.ReceiveDocument = nullptr;
    mHttp.Headers = requestHeaders;
    return reply;
}

QByteArray TdmGoogle::LocationOf(const QStringList& Headers) const {
    // The 10 characters skipped are the header's name, its colon and the blank. The first such
    // line counts; without one the result is empty.
    for (const QString& line : Headers)
        if (line.startsWith(QStringLiteral("Location: "))) return line.mid(10).trimmed().toUtf8();
    return QByteArray();
}

// ---- Parameters, connection, login

void TdmGoogle::FTPSetParameters(const QByteArray&, const QByteArray&, const QByteArray& _user,
                                 const QByteArray& _password, const QByteArray&, uint32_t _timeout,
                                 const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    LoadGoogleDocsFormats();
    ForceUTCAlways = true;
    EnsureCacheLists();
    // The flag can switch the deletion of duplicates on but not off: the field is shared, and
    // another back-end or the user's answer may have set it already.
    if (Settings.FTPFlags & 0x4000) GOOGLE_FIELD(GoogleDocsDeleteDuplicates, DeleteDuplicates) = true;
    FTPSettings = Settings;
    Aborting = false;
    Username = _user;
    Password = _password;
    mHttp.Timeout = int(_timeout);
    if (Settings.ProxyType > 0) {
        mHttp.ProxyPass = QString::fromUtf8(Settings.ProxyPassword);
        mHttp.ProxyPort = QString::number(Settings.ProxyPort);
        mHttp.ProxyHost = QString::fromUtf8(Settings.ProxyHost);
        mHttp.ProxyUser = QString::fromUtf8(Settings.ProxyUser);
    }
    // This comes after the constructor's choice of cacert.pem and replaces it.
    if (!GoogleCertificateBundle.isEmpty()) mHttp.CAFile = GoogleCertificateBundle;
    HttpReadAbortHook = &GoogleReadAbort;
}

// May be called again at any point, as it creates just what is missing. Lists made later are
// filled up to the length of OrigNameList: if that has 3 entries and ResourceIds is new, it gets 3
// empty ids, and the next append lands at index 3 in each list.
void TdmGoogle::EnsureCacheLists() {
    TCacheLock lock(FProfile);
    auto& alias = GOOGLE_FIELD(AliasList, AliasList);
    if (!alias) alias = std::make_unique<QMap<QByteArray, int>>();
    auto& orig = GOOGLE_FIELD(OrigNameList, OrigNameList);
    if (!orig) orig = std::make_unique<QList<QByteArray>>();
    auto& ids = GOOGLE_FIELD(ResourceIds, ResourceIds);
    if (!ids) ids = std::make_unique<QList<QByteArray>>();
    // Another kind of back-end may have made the link list for itself.
    while (ids->size() < orig->size()) ids->append(QByteArray());
    auto& edits = GOOGLE_FIELD(EditLinkList, EditLinkList);
    if (!edits) edits = std::make_unique<QStringList>();
    while (edits->size() < orig->size()) edits->append(QString());
}

void TdmGoogle::FTPConnect(uint32_t, bool, bool) {
    // Bound to the shared field, so back-ends of one run that connect one after the other use the
    // token of the first login.
    QByteArray& token = GOOGLE_FIELD(FTPAuth, FTPAuth);
    if (token.isEmpty()) token = GetAuthFor("writely");
}

// The dash separates the parts of the "source" field in the login request, so none may be left in
// the version: "7.1 (beta-2)" becomes "7.1_beta_2".
QString TdmGoogle::SourceTag(const QString& Version) {
    QString tag = Version;
    tag.replace(u'-', u'_');
    tag.remove(u' ');
    tag.replace(u'(', u'_');
    tag.remove(u')');
    return tag;
}

QByteArray TdmGoogle::GetAuthFor(const QByteArray& ServiceName) {
    // Send refuses to work while this flag is set, so an abort left over from earlier would stop
    // the login.
    Aborting = false;
    const QByteArray tag = SourceTag(ProgramVersionText()).toUtf8();
    QByteArray captchaToken, captchaAnswer;
    for (int retry = 0;; ++retry) {
        try {
            // Runs again only after a captcha was answered, and then sends the same login with the
            // token and the answer added. Failures leave it as exceptions and are handled by the
            // outer loop, which counts the retries; an answer already given is kept for those.
            for (;;) {
                QByteArray body = "accountType=HOSTED_OR_GOOGLE&Email=" + URLEncodeA(Username, 0) +
                                  "&Passwd=" + URLEncodeA(Password, 0) + "&service=" + ServiceName +
                                  "&source=OndrelithSoftware-" + AppState().ProductNameText().toUtf8() + '-' + tag;
                if (!captchaAnswer.isEmpty()) body += "&logintoken=" + captchaToken + "&logincaptcha=" + captchaAnswer;
                mHttp.Headers.clear();
                const TReply reply =
                    Send(QStringLiteral("POST"),
                         QStringLiteral("https://") + GoogleAccountsHost + QStringLiteral("/accounts/ClientLogin"),
                         body, QStringLiteral("application/x-www-form-urlencoded"));
                if (reply.Ok()) {
                    const TGoogleLoginReply login = ParseGoogleLoginReply(reply.Body);
                    // This text holds no status in parentheses, so HandleException does not retry
                    // it.
                    if (login.Auth.isEmpty()) throw Exception(QStringLiteral("Google Authentication Problem"));
                    NotifyFTPStatus(QStringLiteral("Google Connect Successful"), false);
                    return login.Auth;
                }
                if (reply.Body.contains("Error=CaptchaRequired")) {
                    // The captcha needs a dialog, which a background thread cannot show.
                    if (!IsGuiThread)
                        throw Exception(QStringLiteral("Cannot show captcha in background task - please run in foreground"));
                    const TGoogleLoginReply login = ParseGoogleLoginReply(reply.Body);
                    if (!login.CaptchaToken.isEmpty() && !login.CaptchaUrl.isEmpty()) {
                        mHttp.Headers.clear();
                        const TReply image =
                            Send(QStringLiteral("GET"),
                                 QStringLiteral("http://") + GoogleAccountsHost + QStringLiteral("/accounts/") +
                                     QString::fromUtf8(login.CaptchaUrl),
                                 QByteArray(), QString());
                        if (!image.Ok() || image.Body.isEmpty())
                            throw Exception(QStringLiteral("Unable to download captcha image"));
                        QString answer;
                        if (!QuestionHost().TFGoogleCaptcha(image.Body, answer))
                            throw Exception(QStringLiteral("Captcha dialog canceled"));
                        // An empty answer is not sent; it ends in the authentication error below,
                        // as does a reply without a captcha token or address.
                        if (!answer.isEmpty()) {
                            captchaToken = login.CaptchaToken;
                            captchaAnswer = answer.toUtf8();
                            continue;
                        }
                    }
                }
                // The status stands in parentheses so that HandleException can recognise it: a 503
                // is tried again, a 403 is not.
                throw Exception(QStringLiteral("Google Authentication Error (") + QString::number(reply.Status) +
                                QStringLiteral("): ") + QString::fromUtf8(reply.Body) + u' ' + mHttp.ResultString);
            }
        } catch (const std::exception& E) {
            if (HandleException(E, retry)) continue;
            Protocol(QStringLiteral("Google Auth exception: ") + MessageOf(E));
            throw;
        }
    }
}

// There is no connection to end: requests carry their token themselves, so the back-end counts as
// connected at any time.
void TdmGoogle::FTPDisconnect() {}
bool TdmGoogle::FTPConnected() { return true; }
QByteArray TdmGoogle::FTPRetrieveCurrentDir() { return FTPCurrentDir; }
void TdmGoogle::GetOneListing(const QByteArray&, bool, bool, const QByteArray&, const QString&) {}
// Null until the first FTPListDirectory. The pointer leads into a member that the next listing
// replaces, so it must not be kept beyond that.
TFTPListItems* TdmGoogle::FTPDirectoryListing() { return DirectoryListing ? &*DirectoryListing : nullptr; }

// ---- The path cache

QByteArray TdmGoogle::GetResourceIdFor(const QByteArray& Path, bool AddCurrent, bool RaiseExcept) {
    QByteArray p = Path;
    // With AddCurrent false a relative path is taken from the root, not from the current folder.
    if (AddCurrent && !p.startsWith('/')) p = (FTPCurrentDir.endsWith('/') ? FTPCurrentDir : FTPCurrentDir + '/') + p;
    if (!p.startsWith('/')) p.prepend('/');
    if (p.size() > 1 && p.endsWith('/')) p.chop(1);
    QByteArray result;
    {
        TCacheLock lock(FProfile);
        EnsureCacheLists();
        const auto& alias = *GOOGLE_FIELD(AliasList, AliasList);
        const auto found = alias.constFind(AliasKey(p));
        // The lookup leaves its result in two members as well. Callers test lastrefi, -1 for an
        // unknown path, and not the returned id, since the id of a known path can be empty where
        // EnsureCacheLists filled the list up. The next lookup overwrites both members.
        lastrefidx = found == alias.constEnd() ? -1 : int32_t(std::distance(alias.constBegin(), found));
        lastrefi = found == alias.constEnd() ? -1 : found.value();
        if (lastrefi >= 0) result = GOOGLE_FIELD(ResourceIds, ResourceIds)->value(lastrefi);
    }
    if (lastrefi < 0 && RaiseExcept)
        throw EZQFTPNotFound(QStringLiteral("Resource ID unknown for ") + QString::fromUtf8(p));
    return result;
}

QByteArray TdmGoogle::GetURLFor(const QByteArray& Path, bool RaiseExcept) {
    const QByteArray p = FullPath(Path);
    // Called for its side effect: it sets lastrefi, which picks the link below.
    GetResourceIdFor(p, false, false);
    if (lastrefi < 0) {
        if (RaiseExcept) throw Exception(QStringLiteral("URL unknown for ") + QString::fromUtf8(p));
        return QByteArray();
    }
    TCacheLock lock(FProfile);
    return URLDecodeA(GOOGLE_FIELD(OrigNameList, OrigNameList)->value(lastrefi), 0);
}

void TdmGoogle::CacheEntry(const QByteArray& Path, const QByteArray& Link, const QByteArray& ResID,
                           const QByteArray& EditLink) {
    TCacheLock lock(FProfile);
    EnsureCacheLists();
    auto& alias = *GOOGLE_FIELD(AliasList, AliasList);
    auto& orig = *GOOGLE_FIELD(OrigNameList, OrigNameList);
    auto& ids = *GOOGLE_FIELD(ResourceIds, ResourceIds);
    auto& edits = *GOOGLE_FIELD(EditLinkList, EditLinkList);
    const auto found = alias.constFind(AliasKey(Path));
    // A known path keeps its index and gets new contents, so nothing that leads to the index has
    // to change. If two items of a listing have the same path, the later one is what the path
    // names.
    if (found != alias.constEnd()) {
        const int i = found.value();
        orig[i] = Link;
        ids[i] = ResID;
        edits[i] = QString::fromUtf8(EditLink);
        return;
    }
    // The index is taken before the three appends, which give the new slot the same position in
    // each list; it is entered in AliasList last.
    const int i = int(orig.size());
    orig.append(Link);
    ids.append(ResID);
    edits.append(QString::fromUtf8(EditLink));
    alias.insert(AliasKey(Path), i);
}

void TdmGoogle::ProcessXML(const QByteArray& str, const QByteArray& Path, bool AddCurrentDir,
                           TDateTime* UploadedTimestamp) {
    // Takes the entry a change was answered with into the cache, so that the new or changed item
    // can be used without another listing.
    const TGoogleEntryReply entry = ParseGoogleEntry(str);
    // The time is passed on even if the entry lacks what the cache needs; a reply without a time
    // leaves the caller's value as it was.
    if (UploadedTimestamp && entry.Updated != 0) *UploadedTimestamp = entry.Updated;
    if (!entry.Complete()) return;
    QByteArray p = Path;
    if (AddCurrentDir && !p.startsWith('/')) p = (FTPCurrentDir.endsWith('/') ? FTPCurrentDir : FTPCurrentDir + '/') + p;
    if (!p.startsWith('/')) p.prepend('/');
    CacheEntry(p, entry.ContentSrc, entry.ResourceId, entry.EditMediaLink);
}

// ---- Folders and listings

void TdmGoogle::FTPChangeDir(const QByteArray& AFolder) {
    // The root needs no lookup, and an empty name leaves the current folder as it is.
    if (AFolder != "/" && !AFolder.isEmpty()) {
        QByteArray id = GetResourceIdFor(AFolder, true, false);
        bool cacheEmpty = false;
        {
            TCacheLock lock(FProfile);
            cacheEmpty = GOOGLE_FIELD(AliasList, AliasList)->isEmpty();
        }
        // The folders are fetched just when nothing at all is cached; with a filled cache an
        // unknown path counts as a folder that does not exist.
        if (lastrefi < 0 && cacheEmpty) {
            // Must be worked out before the next line, since a relative name depends on the
            // current folder, and that is set to the root because FTPListDirectory lists the
            // current folder.
            const QByteArray wanted = FullPath(AFolder);
            FTPCurrentDir = "/";
            FTPListDirectory("", 16, true, false, false);
            id = GetResourceIdFor(wanted, false, false);
        }
        if (lastrefi < 0) throw EZQFTPError(QStringLiteral("Folder does not exist: ") + QString::fromUtf8(AFolder));
    }
    Aborting = false;
    if (AFolder.isEmpty()) return;
    FTPCurrentDir = AFolder.startsWith('/') ? AFolder : FullPath(AFolder);
    if (FTPCurrentDir.size() > 1 && FTPCurrentDir.endsWith('/')) FTPCurrentDir.chop(1);
}

void TdmGoogle::ListPages(const QString& Address) {
    // The pages are collected here one after the other; the entries of an earlier listing must be
    // gone first.
    FEntries.clear();
    QString url = Address;
    // A server whose 'next' link leads back to a page already read would be asked for ever.
    QStringList visited{Address};
    for (int page = 1;; ++page) {
        NotifyFTPStatus(page == 1 ? QStringLiteral("Getting Docs List")
                                  : QStringLiteral("Getting Docs List Part ") + QString::number(page),
                        true);
        TReply reply;
        for (int retry = 0;; ++retry) {
            try {
                // Set anew for each attempt, right before the request they belong to.
                PrepareGoogleHeaders(false);
                reply = Send(QStringLiteral("GET"), url, QByteArray(), QString());
                if (!reply.Ok())
                    throw EZQFTPError(QStringLiteral("Could not get listing from Google (") +
                                      QString::number(reply.Status) + u')');
                break;
            } catch (const std::exception& E) {
                if (HandleException(E, retry)) continue;
                throw;
            }
        }
        DirListingBase = "/";
        Protocol(QStringLiteral("----------------------------------------\r\n") + QString::fromUtf8(reply.Body) +
                 QStringLiteral("\r\n----------------------------------------"));
        TGoogleFeedPage parsed = ParseGoogleFeed(reply.Body, GoogleDocsSettings().Formats);
        for (TGoogleFeedEntry& e : parsed.Entries) FEntries.push_back(std::move(e));
        // An abort between two pages ends the listing with an exception, so a partial list does
        // not pass for a full one.
        CheckAborting();
        if (parsed.NextLink.isEmpty()) break;
        url = QString::fromUtf8(parsed.NextLink);
        if (visited.contains(url)) {
            Protocol(QStringLiteral("The next page was read before: ") + url);
            break;
        }
        visited.append(url);
    }
}

void TdmGoogle::SplitMultiParentItems() {
    // Taken before the loop: the copies added at the end have one parent each and need no visit.
    const size_t count = FEntries.size();
    for (size_t i = 0; i < count; ++i) {
        // An item in the folders A and B becomes two entries: a copy with A is added at the end
        // and the original keeps B. The entries are reached by index each time because adding one
        // may move the others in memory.
        while (FEntries[i].ParentLinks.size() > 1) {
            TGoogleFeedEntry copy = FEntries[i];
            copy.ParentLinks = {FEntries[i].ParentLinks.takeFirst()};
            FEntries.push_back(std::move(copy));
        }
    }
}

// A chain of parents that comes back to an item on it is cut there: that item keeps its plain name.
void TdmGoogle::FindParent(size_t idx, std::vector<bool>& Visiting) {
    // No link means that the name is final: the item lies at the top, or it was dealt with before,
    // perhaps on the way to one of its children.
    if (FEntries[idx].ParentLinks.isEmpty()) return;
    const QByteArray parentLink = FEntries[idx].ParentLinks.first();
    for (size_t j = 0; j < FEntries.size(); ++j) {
        if (j == idx || FEntries[j].SelfLink != parentLink) continue;
        if (Visiting[j]) break;
        Visiting[idx] = true;
        // The parent comes first, so its name is already the whole path when it is put in front.
        // For c in b in a, the call for c first turns b into "a/b" and then c into "a/b/c".
        FindParent(j, Visiting);
        Visiting[idx] = false;
        FEntries[idx].Name = FEntries[j].Name + u'/' + FEntries[idx].Name;
        break;
    }
    // Marks the entry as done, or a second visit would put the folders in front again. It also
    // settles an entry whose parent is not in the listing: that one keeps its plain name.
    FEntries[idx].ParentLinks.clear();
}

void TdmGoogle::FTPListDirectory(const QByteArray&, uint32_t Attr, bool, bool, bool) {
    DirectoryListing.emplace();
    // The folder listed is the current one and not the first argument, so FTPChangeDir has to come
    // before.
    if (FTPCurrentDir.isEmpty()) FTPCurrentDir = "/";
    const bool root = FTPCurrentDir == "/";
    QString address = FeedAddress();
    if (root) {
        // With this value the feed is asked for folders alone; FTPChangeDir uses it to fill an
        // empty cache.
        if (Attr == 16) address += QStringLiteral("/-/folder");
    } else {
        address = FolderContentsAddress(FTPCurrentDir);
    }
    address += QStringLiteral("?showfolders=true&max-results=100000");
    // A listing from the root is treated as one of the whole tree, with the folders as part of the
    // names; below the root it is not.
    RecursiveListingDetected = ProbablyRecursive = root;
    try {
        ListPages(address);
    } catch (const std::exception& E) {
        if (MessageOf(E).toUpper() == u"NOT FOUND")
            throw EZQFTPProtocolReplyError(QStringLiteral("Could not get list from Google"));
        throw;
    }
    // Must come before FindParent, which follows just the first parent of an entry and then clears
    // the links: an item in two folders would otherwise show up in one.
    SplitMultiParentItems();
    std::vector<bool> visiting(FEntries.size(), false);
    for (size_t i = 0; i < FEntries.size(); ++i) FindParent(i, visiting);

    // The names are relative to the listed folder while the cache holds absolute paths, so the
    // folder is put in front with exactly one slash between.
    const QByteArray folder = root ? QByteArray("/") : FTPCurrentDir + '/';
    for (const TGoogleFeedEntry& e : FEntries)
        CacheEntry(folder + e.Name.toUtf8(), e.ContentSrc, e.ResourceId, e.EditLink);

    std::stable_sort(FEntries.begin(), FEntries.end(), [](const TGoogleFeedEntry& a, const TGoogleFeedEntry& b) {
        return QString::compare(a.Name, b.Name, Qt::CaseSensitive) < 0;
    });
    Protocol(QStringLiteral("********* THE SORTED LISTING **********"));
    for (const TGoogleFeedEntry& e : FEntries) Protocol(e.Name);
    Protocol(QStringLiteral("****************************"));

    QString names;
    const bool deleting = GOOGLE_FIELD(GoogleDocsDeleteDuplicates, DeleteDuplicates);
    // When duplicates are deleted outright, names comes back empty, and the question below is
    // skipped.
    ScanDuplicates(deleting, names);
    if (!names.isEmpty()) {
        bool& warned = GOOGLE_FIELD(FTPWarnedDuplicates, WarnedDuplicates);
        const bool unattended = FProfile != nullptr && FProfile->RunningUnattended;
        bool yes = false;
        // The question is put once, in an attended run on the GUI thread. The answer is stored
        // with the run and so holds for later listings too.
        if (IsGuiThread && !unattended && !warned) {
            yes = AskQuestion(QStringLiteral("Warning: duplicate names found on Google Docs. Would you like to delete the "
                                             "extra/duplicate files?\r\n\r\n") +
                                  names +
                                  QStringLiteral("\r\n\r\nShould these (and possibly more) duplicates be cleaned up?"),
                              false, false, 0);
            GOOGLE_FIELD(GoogleDocsDeleteDuplicates, DeleteDuplicates) = yes;
            warned = true;
            // The first scan just reported; this one goes over the entries again and deletes. It
            // must come before the items are made below, so that what was deleted is not listed.
            if (yes) ScanDuplicates(true, names);
        }
        if (!yes && ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QString());
    }

    for (const TGoogleFeedEntry& e : FEntries) {
        TFTPListItem& item = DirectoryListing->Add();
        item.FileName = e.Name;
        // Folders have no size and are given as -1.
        item.Size = e.Folder ? -1 : e.Size;
        item.ModifiedDate = e.Updated;
        item.ItemType = e.Folder ? ditDirectory : ditFile;
        item.EditLink = QString::fromUtf8(e.EditLink);
        // The id travels with the item, so the caller has it without a cache lookup.
        item.UserText = e.ResourceId;
    }
}

// Neighbours alike in name (ignoring case) and parent are duplicates. Deleting, the older of a
// pair goes from the server and from the listing, and the path names the one that stays.
void TdmGoogle::ScanDuplicates(bool Deleting, QString& Names) {
    Names.clear();
    size_t i = 0;
    while (i + 1 < FEntries.size()) {
        TGoogleFeedEntry& a = FEntries[i];
        TGoogleFeedEntry& b = FEntries[i + 1];
        // The names include their folders by now, so "Work/a" and "Home/a" do not count as alike.
        if (a.Name.toUpper() != b.Name.toUpper() || a.ParentLinks != b.ParentLinks) {
            ++i;
            continue;
        }
        const QString line = (Deleting ? QStringLiteral("DELETING DUPLICATE ") : QStringLiteral("DUPLICATE NAME: ")) + a.Name;
        Protocol(line);
        if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(line);
        if (!Deleting) {
            // Limits the text for the question: once it has 10240 characters no further name is
            // added, though the log lines above are still written.
            if (Names.size() < 10240) Names += (Names.isEmpty() ? QString() : QStringLiteral(", ")) + a.Name;
            ++i;
            continue;
        }
        // With equal times the first of the two counts as the older and goes.
        const size_t older = b.Updated < a.Updated ? i + 1 : i;
        const size_t survivor = older == i ? i + 1 : i;
        // Must come before CacheEntry: it drops the paths that name the deleted id, and CacheEntry
        // then gives the path to the item that stays. The other way round would also work for the
        // path, but an exception here has to leave the list of entries untouched, which it does.
        DeleteResourceId(FEntries[older].ResourceId);
        const TGoogleFeedEntry& s = FEntries[survivor];
        const QByteArray folder = FTPCurrentDir == "/" ? QByteArray("/") : FTPCurrentDir + '/';
        CacheEntry(folder + s.Name.toUtf8(), s.ContentSrc, s.ResourceId, s.EditLink);
        // The index stays where it is, so the survivor is compared with the next entry; of three
        // alike two go.
        FEntries.erase(FEntries.begin() + std::ptrdiff_t(older));
    }
}

int64_t TdmGoogle::FTPGetSizeAndTimestampAndDirAttr(const QByteArray&, TDateTime& Timestamp, bool& IsDirectory) {
    // Answers "unknown" for any path without asking the server: no time, no folder, size -1.
    Timestamp = 0;
    IsDirectory = false;
    return -1;
}

// ---- Changes

void TdmGoogle::DeleteResourceId(const QByteArray& ResID) {
    // Held over the request, its retries and the cleaning of the cache, so that no other thread
    // using the cache can pick up the id of a resource that is just being deleted.
    TCacheLock lock(FProfile);
    for (int retry = 0;; ++retry) {
        try {
            PrepareGoogleHeaders(false);
            // The asterisk lets the request apply to whatever version the server has now, so no
            // version tag need be known.
            mHttp.Headers.append(QStringLiteral("If-Match: *"));
            const TReply reply =
                Send(QStringLiteral("DELETE"), FeedAddress() + u'/' + QString::fromUtf8(URLEncodeA(ResID, 0)),
                     QByteArray(), QString());
            if (!reply.Ok())
                throw EZQFTPError(QStringLiteral("Error deleting from Google (") + QString::number(reply.Status) + u')');
            break;
        } catch (const std::exception& E) {
            if (HandleException(E, retry)) continue;
            // The new text leaves the status out. For FTPPut this means that an upload is not
            // repeated just because the old document could not be deleted after it.
            throw EZQFTPError(QStringLiteral("Error deleting from Google"));
        }
    }
    // The entries that still name this resource; a path that names another one by now stays.
    auto& alias = *GOOGLE_FIELD(AliasList, AliasList);
    auto& ids = *GOOGLE_FIELD(ResourceIds, ResourceIds);
    // One resource can be cached under several paths, as when it lies in several folders, so all
    // entries are looked through and not just one path removed.
    for (auto it = alias.begin(); it != alias.end();) {
        if (ids.value(it.value()) == ResID) it = alias.erase(it);
        else ++it;
    }
}

void TdmGoogle::FTPDelete(const QByteArray& AFileName) {
    // The path must be in the cache; otherwise EZQFTPNotFound is raised and nothing is sent.
    const QByteArray id = GetResourceIdFor(AFileName, true, true);
    Protocol(QStringLiteral("ID for ") + QString::fromUtf8(AFileName) + QStringLiteral(" is ") + QString::fromUtf8(id));
    DeleteResourceId(id);
}

// A folder is a resource with an id like a document, so the same request removes it.
void TdmGoogle::FTPRemoveDir(const QByteArray& AFolderName) { FTPDelete(AFolderName); }

void TdmGoogle::FTPMakeDir(const QByteArray& AFolderName) {
    const QByteArray name = XmlText(NameAfterLastSlash(AFolderName));
    const QByteArray body = QByteArray("<?xml version='1.0' encoding='UTF-8'?>") +
                            "<entry xmlns=\"http://www.w3.org/2005/Atom\">"
                            "<category scheme=\"http://schemas.google.com/g/2005#kind\" "
                            "term=\"http://schemas.google.com/docs/2007#folder\"/>"
                            "<title>" + name + "</title></entry>";
    // The folder goes into the folder its path names.
    const QByteArray full = FullPath(AFolderName);
    // The minimum of 1 keeps the slash of the root: "/new" has its last slash at 0 and gives "/",
    // while "/a/new" gives "/a".
    const QByteArray parent = full.left(std::max<qsizetype>(full.lastIndexOf('/'), 1));
    const QString url = parent == "/" ? FeedAddress() : FolderContentsAddress(parent);
    PrepareGoogleHeaders(false);
    const TReply reply = Send(QStringLiteral("POST"), url, body, QStringLiteral("application/atom+xml"));
    if (!reply.Ok())
        throw EZQFTPError(QStringLiteral("Error creating folder on Google storage (") + QString::number(reply.Status) +
                          u')');
    // Caches the new folder under its path, so that it can be entered or filled at once.
    ProcessXML(reply.Body, full, false, nullptr);
}

void TdmGoogle::RenameGoogleDoc(const QByteArray& AFromFileName, const QByteArray& NewName) {
    const QByteArray full = FullPath(AFromFileName);
    const QByteArray id = GetResourceIdFor(full, false, true);
    const QByteArray folder = full.left(std::max<qsizetype>(full.lastIndexOf('/'), 1));
    QString url;
    // In the root the item is addressed directly, elsewhere through the contents of its folder,
    // which must then be cached as well.
    if (folder == "/") url = FeedAddress() + u'/' + QString::fromUtf8(URLEncodeA(id, 0));
    else url = FolderContentsAddress(folder) + u'/' + QString::fromUtf8(URLEncodeA(id, 0));
    PrepareGoogleHeaders(false);
    mHttp.Headers.append(QStringLiteral("If-Match: *"));
    const QByteArray body = QByteArray("<?xml version='1.0' encoding='UTF-8'?>") + kAtomEntryOpen + "<title>" +
                            XmlText(NewName) + "</title></entry>";
    const TReply reply = Send(QStringLiteral("PUT"), url, body, QStringLiteral("application/atom+xml"));
    if (!reply.Ok())
        throw EZQFTPError(QStringLiteral("Error renaming item on Google storage (") + QString::number(reply.Status) +
                          u')');
    const QByteArray target = (folder == "/" ? folder : folder + '/') + NewName;
    ProcessXML(reply.Body, target, false, nullptr);
    // The old path goes from the cache after the new one was entered. If just the case changed,
    // both have the same key, and removing it would take away the entry written a moment ago.
    if (target.toLower() != full.toLower()) {
        TCacheLock lock(FProfile);
        GOOGLE_FIELD(AliasList, AliasList)->remove(AliasKey(full));
    }
}

void TdmGoogle::MoveGoogleDoc(const QByteArray& AFilename, const QByteArray& AFromFolder, const QByteArray& AToFolder) {
    // The root has no id, and an empty id below means that its step is left out: moving out of the
    // root just adds the item to the target folder, moving into it just takes the item out of the
    // source folder.
    const QByteArray sourceId = AFromFolder == "/" ? QByteArray() : GetResourceIdFor(AFromFolder, false, true);
    const QByteArray targetId = AToFolder == "/" ? QByteArray() : GetResourceIdFor(AToFolder, false, true);
    const QByteArray itemPath = (AFromFolder == "/" ? AFromFolder : AFromFolder + '/') + AFilename;
    const QByteArray itemId = GetResourceIdFor(itemPath, false, true);
    // A move is two requests, first into the target folder and then out of the source. If the
    // second fails the item is in both folders; in the reverse order a failure could leave it in
    // neither.
    if (!targetId.isEmpty()) {
        PrepareGoogleHeaders(false);
        const QByteArray body = QByteArray("<?xml version='1.0' encoding='UTF-8'?>") + kAtomEntryOpen + "<id>" +
                                XmlText(itemId) + "</id></entry>";
        const TReply reply = Send(QStringLiteral("POST"),
                                  FeedAddress() + u'/' + QString::fromUtf8(URLEncodeA(targetId, 0)) +
                                      QStringLiteral("/contents"),
                                  body, QStringLiteral("application/atom+xml"));
        if (!reply.Ok())
            throw EZQFTPError(QStringLiteral("Error moving item on Google storage (") + QString::number(reply.Status) +
                              u')');
        ProcessXML(reply.Body, (AToFolder == "/" ? AToFolder : AToFolder + '/') + AFilename, false, nullptr);
    }
    if (!sourceId.isEmpty()) {
        PrepareGoogleHeaders(false);
        mHttp.Headers.append(QStringLiteral("If-Match: *"));
        const TReply reply = Send(QStringLiteral("DELETE"),
                                  FeedAddress() + u'/' + QString::fromUtf8(URLEncodeA(sourceId, 0)) +
                                      QStringLiteral("/contents/") + QString::fromUtf8(URLEncodeA(itemId, 0)),
                                  QByteArray(), QString());
        if (!reply.Ok())
            throw EZQFTPError(QStringLiteral("Error moving item on Google storage (") + QString::number(reply.Status) +
                              u')');
    }
    TCacheLock lock(FProfile);
    if (!targetId.isEmpty()) GOOGLE_FIELD(AliasList, AliasList)->remove(AliasKey(itemPath));
}

void TdmGoogle::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                          const TFileTime*) {
    const auto lastName = [](const QByteArray& p) {
        // A colon separates too, so "x:name" gives "name". With neither sign both searches give -1
        // and the whole text is the name.
        return p.mid(std::max(p.lastIndexOf('/'), p.lastIndexOf(':')) + 1);
    };
    const QByteArray fromName = lastName(AFromFileName);
    const QByteArray toName = lastName(AToFileName);
    // Renaming comes first, since the move below looks the item up in its old folder under the new
    // name.
    if (fromName != toName) RenameGoogleDoc(AFromFileName, toName);
    // A target without a slash names no folder, so the item stays where it is.
    if (!AToFileName.contains('/')) return;
    const auto folderOf = [&](const QByteArray& p) {
        const QByteArray full = FullPath(p);
        return full.left(std::max<qsizetype>(full.lastIndexOf('/'), 1));
    };
    const QByteArray fromFolder = AFromFileName.contains('/') ? folderOf(AFromFileName) : FullPath(FTPCurrentDir);
    const QByteArray toFolder = folderOf(AToFileName);
    // Within one folder there is nothing to move; adding and removing the same parent would
    // leave the document in no folder at all.
    if (fromFolder.toLower() == toFolder.toLower()) return;
    MoveGoogleDoc(toName, fromFolder, toFolder);
}

// ---- Transfers

void TdmGoogle::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool) {
    // Makes StatusUpdate count received bytes; the counter starts at 0 for the whole download,
    // retries included.
    Reading = true;
    mBytesRead = 0;
    // The destination may already hold data before this position; that part is kept when a retry
    // cuts it back.
    const qint64 start = ADest.pos();
    for (int retry = 0;; ++retry) {
        try {
            // A retried download starts again where the first one began.
            if (retry > 0) TruncateTo(ADest, start);
            QByteArray link = GetURLFor(ASourceFile, true);
            Protocol(QStringLiteral("URL for ") + QString::fromUtf8(ASourceFile) + QStringLiteral(" is ") +
                     QString::fromUtf8(link));
            const QByteArray lower = link.toLower();
            const TGoogleDocsFormats f = GoogleDocsSettings().Formats;
            // The settings hold extensions such as ".xls" while the address wants "xls"; a value
            // without the dot passes unchanged.
            const auto format = [](const QString& Ext) { return Ext.mid(Ext.startsWith(u'.') ? 1 : 0).toUtf8(); };
            bool spread = false;
            // Documents, presentations and spreadsheets are exported in the format from the
            // settings, recognised by their link. Any other link belongs to a stored file and is
            // fetched as it is.
            if (lower.contains("/feeds/download/documents/export?docid")) link += "&exportFormat=" + format(f.Document);
            else if (lower.contains("/feeds/download/documents/export/export?id")) link += "&format=" + format(f.Document);
            else if (lower.contains("/feeds/download/presentations/export"))
                link += "&exportFormat=" + format(f.Presentation);
            else if (lower.contains("/feeds/download/spreadsheets/export")) {
                link += "&exportFormat=" + format(f.Spreadsheet);
                spread = true;
                // Spreadsheet exports need a token of their own, fetched at the first one and then
                // kept in the shared state. It has to be there before PrepareGoogleHeaders(true)
                // puts it into the headers.
                QByteArray& token = GOOGLE_FIELD(FTPAuth2, FTPAuth2);
                if (token.isEmpty()) token = GetAuthFor("wise");
            }
            PrepareGoogleHeaders(spread);
            const TReply reply = Send(QStringLiteral("GET"), QString::fromUtf8(link), QByteArray(), QString(), &ADest, 1);
            if (!reply.Ok())
                throw EZQFTPError(QStringLiteral("Error ") + QString::number(reply.Status) +
                                  QStringLiteral(" downloading from Google"));
            return;
        } catch (const std::exception& E) {
            if (HandleException(E, retry)) continue;
            throw;
        }
    }
}

void TdmGoogle::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool) {
    QFile f(ADestFile);
    // The file is created or emptied before the download starts, so a failed download does not
    // leave the former content in place.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot create ") + ADestFile + QStringLiteral(": ") + f.errorString());
    FTPGet(ASourceFile, f, false);
}

TdmGoogle::TReply TdmGoogle::ResumableUpload(const QString& Method, const QString& Url, const QByteArray& Entry,
                                             bool IfMatch, QIODevice& ASource, const QByteArray& ADestFile,
                                             int64_t SourceSize, const QStringList& SavedHeaders) {
    // Sends the source in two stages: a first request opens a session, whose address comes back in
    // the Location header, and then the chunks go to that address in order. SavedHeaders are the
    // common base for all these requests.
    mHttp.Headers = SavedHeaders;
    if (IfMatch) mHttp.Headers.append(QStringLiteral("If-Match: *"));
    mHttp.Headers.append(QStringLiteral("X-Upload-Content-Type: ") + GetMimeTypeForFile(QString::fromUtf8(ADestFile)));
    mHttp.Headers.append(QStringLiteral("X-Upload-Content-Length: ") + QString::number(SourceSize));
    // An update in place sends no entry, so the first request has no body and its content type is
    // given as a header.
    if (Entry.isEmpty()) mHttp.Headers.append(QStringLiteral("Content-Type: text/plain"));
    TReply first = Send(Method, Url, Entry, Entry.isEmpty() ? QString() : QStringLiteral("application/atom+xml"));
    if (!first.Completed || first.Status != 200) {
        // Just status 200 opens a session here. Any other answer, and one without an address, goes
        // back marked as not completed, with its status and body kept for the error message.
        first.Completed = first.Completed && first.Status == 200;
        return first;
    }
    const QByteArray location = LocationOf(first.Headers);
    if (location.isEmpty()) {
        first.Completed = false;
        return first;
    }
    // Rounds up: 1048576 bytes make one chunk and 1048577 make two, the second with a single byte.
    // An empty source still needs one request, hence the 1.
    const int64_t chunks = SourceSize <= 0 ? 1 : (SourceSize - 1) / kChunkSize + 1;
    TReply last;
    for (int64_t k = 1; k <= chunks; ++k) {
        CheckAborting();
        const int64_t from = (k - 1) * kChunkSize;
        const int64_t length = k < chunks ? kChunkSize : SourceSize - from;
        // Each chunk has its own count of retries, so trouble early in a long upload does not use
        // up those of later chunks.
        for (int retry = 0;; ++retry) {
            try {
                // A failed attempt has moved the position on, so it is set anew each time.
                // Positions count from the start of the source, which must therefore allow
                // seeking.
                ASource.seek(from);
                const QByteArray data = length > 0 ? ASource.read(length) : QByteArray();
                if (data.size() != length)
                    throw EZQFTPAccessDenied(QStringLiteral("CANNOT READ SOURCE FILE: ") + ASource.errorString());
                // Starts again from the common headers, as Send puts back those of the chunk
                // before, with its Content-Range. The range includes its last byte: the second
                // chunk of 1500000 bytes is "1048576-1499999/1500000". An empty source has no last
                // byte, so it gets no such header.
                mHttp.Headers = SavedHeaders;
                if (length > 0)
                    mHttp.Headers.append(QStringLiteral("Content-Range: bytes %1-%2/%3")
                                             .arg(from)
                                             .arg(from + length - 1)
                                             .arg(SourceSize));
                last = Send(QStringLiteral("PUT"), QString::fromUtf8(location), data, QString());
                // Status 308 says that the server waits for more, which is right for any chunk but
                // the last; that one has to end in success.
                if ((k < chunks && last.Completed && last.Status == 308) || last.Ok()) break;
                throw EZQFTPError(QStringLiteral("Error uploading to Google storage (") + QString::number(last.Status) +
                                  QStringLiteral("): ") + QString::fromUtf8(GoogleErrorFromXML(last.Body)));
            } catch (const EZQFTPAccessDenied&) {
                throw;
            } catch (const std::exception& E) {
                if (HandleException(E, retry)) continue;
                throw;
            }
        }
    }
    return last;
}

void TdmGoogle::UploadOnce(QIODevice& ASource, const QByteArray& ADestFile, int64_t SourceSize, bool& Replace,
                           int RetryCount, bool& RetryAfterDelete, TDateTime* UploadedTimestamp) {
    // Goes round a second time at most: the repeat in step f sets Replace, which makes exists
    // false, and then a new document is uploaded.
    for (;;) {
        // a. Is the document there? One to replace is uploaded anew and goes only once the new one
        // is stored.
        const QByteArray link = GetURLFor(ADestFile, false);
        bool exists = !link.isEmpty();
        QByteArray resId, editLink;
        if (exists) {
            // Relies on lastrefi as GetURLFor left it, so no other lookup may come in between.
            TCacheLock lock(FProfile);
            resId = GOOGLE_FIELD(ResourceIds, ResourceIds)->value(lastrefi);
            editLink = GOOGLE_FIELD(EditLinkList, EditLinkList)->value(lastrefi).toUtf8();
        }
        // Remembers the id of the old document, since the path will name the new one by the time
        // the old one is deleted.
        const QByteArray toReplace = Replace ? resId : QByteArray();
        if (Replace) exists = false;

        // b. to d.
        PrepareGoogleHeaders(false);
        QByteArray entry = QByteArray("<?xml version='1.0' encoding='UTF-8'?>") + kAtomEntryOpen + "<title>" +
                           XmlText(NameAfterLastSlash(ADestFile)) + "</title></entry>";
        const QString ext = ExtensionOf(ADestFile);
        // A file is converted if its extension occurs in the setting, whatever the case; a name
        // without an extension is not, and the query then tells the server to keep it as it is.
        const bool converting =
            !ext.isEmpty() && GoogleDocsSettings().ConvertableTypes.toUpper().contains(ext.toUpper());
        const QString query = converting ? QString() : QStringLiteral("?convert=false");
        const QStringList saved = mHttp.Headers;

        TReply reply;
        bool inPlace = false;
        if (exists && !editLink.isEmpty() && UploadCompatibleType(ext, resId, converting)) {
            // e.
            inPlace = true;
            reply = ResumableUpload(QStringLiteral("PUT"), QString::fromUtf8(editLink), QByteArray(), true, ASource,
                                    ADestFile, SourceSize, saved);
        } else if (exists) {
            // f.
            if (RetryCount < 3) {
                // The document is there but cannot take this content, because it has no edit link
                // or is of another kind, so it is to be replaced. From the fourth attempt on this
                // counts as failed.
                Replace = true;
                continue;
            }
            reply.Completed = false;
        } else {
            // g.
            reply = ResumableUpload(QStringLiteral("POST"),
                                    QStringLiteral("https://") + GoogleDocsFeedHost +
                                        QStringLiteral("/feeds/upload/create-session/default/private/full") + query,
                                    entry, false, ASource, ADestFile, SourceSize, saved);
            const QByteArray location = LocationOf(reply.Headers);
            // The session address names no folder, so the new document is afterwards added to the
            // current one by its Location. FTPCurrentDir decides here and not the path in
            // ADestFile, so the caller must have changed to the right folder. The second reply
            // takes the place of the first and is the one judged and cached below.
            if (reply.Ok() && FTPCurrentDir != "/" && !location.isEmpty()) {
                const QByteArray folderId = GetResourceIdFor(FTPCurrentDir, false, true);
                if (folderId.isEmpty())
                    throw EZQFTPError(QStringLiteral("Error uploading, folder ") + QString::fromUtf8(FTPCurrentDir) +
                                      QStringLiteral(" not found"));
                mHttp.Headers = saved;
                const QByteArray body = QByteArray("<?xml version='1.0' encoding='UTF-8'?>") + kAtomEntryOpen +
                                        "<id>" + XmlText(location) + "</id></entry>";
                reply = Send(QStringLiteral("POST"),
                             FeedAddress() + u'/' + QString::fromUtf8(URLEncodeA(folderId, 0)) +
                                 QStringLiteral("/contents"),
                             body, QStringLiteral("application/atom+xml"));
            }
        }
        (void)inPlace;
        if (!reply.Ok()) {
            // h. A refused update of an existing document is replaced by a new one next time.
            if (reply.Status == 400 && exists && RetryCount < 3) {
                Replace = true;
                RetryAfterDelete = true;
            }
            throw EZQFTPError(QStringLiteral("Error uploading to Google storage (") + QString::number(reply.Status) +
                              QStringLiteral("): ") + QString::fromUtf8(GoogleErrorFromXML(reply.Body)));
        }
        // i.
        ProcessXML(reply.Body, ADestFile, true, UploadedTimestamp);
        // Comes last, so that a failed upload leaves the old document in place. The path already
        // names the new id by now, and DeleteResourceId removes just entries with the old one.
        if (!toReplace.isEmpty()) DeleteResourceId(toReplace);
        return;
    }
}

void TdmGoogle::FTPPut(QIODevice& ASource, const TFileTime*, const TFileTime*, const QByteArray& ADestFile,
                       int64_t SouceSize, int64_t, TDateTime* UploadedTimestamp) {
    Reading = false;
    mBytesWritten = 0;
    Protocol(QStringLiteral("Google FTPPut ") + QString::fromUtf8(ADestFile));
    // A size that is zero or negative counts as not given and is taken from the source itself.
    int64_t size = SouceSize <= 0 ? ASource.size() : SouceSize;
    if (size > kLargestUpload) throw EZQFTPError(QStringLiteral("Files must be no larger than 10 GB for Google"));
    TestReadSourceStream(ASource);
    // Declared outside the loop: once an attempt has found that the document must be replaced, the
    // later ones keep to that.
    bool replace = false;
    for (int retry = 0;; ++retry) {
        bool retryAfterDelete = false;
        try {
            UploadOnce(ASource, ADestFile, size, replace, retry, retryAfterDelete, UploadedTimestamp);
            return;
        } catch (const std::exception& E) {
            if (retryAfterDelete || HandleException(E, retry)) continue;
            throw;
        }
    }
}

void TdmGoogle::FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                       const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) {
    NotifyFTPWorkBegin(0, false);
    QFile f(ASourceFile);
    if (!f.open(QIODevice::ReadOnly))
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + f.errorString());
    FTPPut(f, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend, UploadedTimestamp);
}

void TdmGoogle::FTPAbort() {
    // Both steps are needed: the flag stops the next request, Abort the one now running. The flag
    // is cleared by FTPSetParameters, FTPChangeDir and GetAuthFor.
    Aborting = true;
    mHttp.Abort();
}

uint32_t TdmGoogle::FTPRecvBufferSize() { return 32768; }
void TdmGoogle::SetFTPTimeout(uint32_t) {}
// Goes with FTPSetTimestamp below, which does nothing and returns false.
TCanSetTimestamp TdmGoogle::FTPCanSetTimestamp() { return cstNotAtAll; }
bool TdmGoogle::FTPCanResume() { return false; }
bool TdmGoogle::FTPCanRename() { return true; }
bool TdmGoogle::FTPCanRenameFolders() { return false; }
bool TdmGoogle::FTPHandlesEncoding() { return true; }
bool TdmGoogle::FTPCanHaveLeadingSpaces() { return true; }
bool TdmGoogle::FTPReportsSeconds() { return true; }
bool TdmGoogle::DoVerifyUploadedFileSizes() { return false; }
bool TdmGoogle::FTPSetTimestamp(const QByteArray&, TFileTime, TFileTime) { return false; }
// Holds because FTPChangeDir raises an error for a folder it cannot find, so callers need no test
// of their own.
bool TdmGoogle::ChDirVerifiesFolderExistence() { return true; }
TMD5 TdmGoogle::GetMD5(const QByteArray&) { return TMD5(); }

// Enters the back-end under method number 8; the registry gets a function that makes a new
// TdmGoogle for the profile it is given, which may be null.
void RegisterGoogleBackends() {
    RegisterBackend(8, [](int32_t, tSyncProfileBase* Profile) -> std::unique_ptr<TdmSyncFTP_Base> {
        return std::make_unique<TdmGoogle>(Profile);
    });
}
