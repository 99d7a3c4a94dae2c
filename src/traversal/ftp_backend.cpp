/*
 * Gives the remote back-ends their common ground: default answers to optional operations,
 * forwarding of status and progress to the owning walker, and the mapping of query characters in
 * file names. The walker is found through TheFTPTraverser; while that is unset or points to
 * another kind of walker, nothing is forwarded. Status text goes from NotifyFTPStatus to the
 * walker's BackendStatus, then waits in a locked buffer until TakeChangedStatusText collects it.
 * Size questions fall through from the narrow form to the widest one, which each back-end must
 * implement.
 */
#include "traversal/ftp_backend.h"

#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "platform/code_pages.h"
#include "traversal/ftp_folder_traverse.h"

#include <cmath>

namespace {

constexpr double kMsPerDay = 86400000.0;

// The milliseconds of the day of a time, rounded as the clock shows them.
int64_t MsOfDay(TDateTime t) {
    // The absolute value keeps the fraction usable for negative dates: -1.25 gives 0.25, which is
    // 06:00.
    const double frac = std::fabs(t - std::trunc(t));
    // Rounding can reach a full day: a time a hair before midnight gives 86400000, which the
    // remainder turns into 0, so the result stays within 0 to 86399999.
    return std::llround(frac * kMsPerDay) % 86400000;
}

QString FromServerBytes(const QByteArray& data, bool UTF8) {
    return UTF8 ? QString::fromUtf8(data) : FromAnsi(data);
}

QByteArray ToServerBytes(const QString& text, bool UTF8) { return UTF8 ? text.toUtf8() : ToAnsi(text); }

// Maps From's characters to To's from the first Start on.
QString MapFrom(const QString& Name, QChar Start, const QString& From, const QString& To) {
    // Characters before the first Start stay as they are, so with the query mapping "a:b?c:d"
    // becomes "a:b¿c·d" and the first colon survives.
    const qsizetype first = Name.indexOf(Start);
    if (first < 0) return Name;
    QString result = Name;
    for (qsizetype i = first; i < result.size(); ++i) {
        const qsizetype k = From.indexOf(result[i]);
        if (k >= 0) result[i] = To[k];
    }
    return result;
}

// The two strings are paired by position and must keep equal length, since MapFrom uses an index
// found in one to read the other.
const QString kQueryChars = QStringLiteral("?/:");
const QString kLookAlikes = QStringLiteral(u"\u00BF\u00B4\u00B7");

}  // namespace

// Any clock part of the argument is dropped first; the added 30 seconds are the 30000 ms that
// TimestampHasTime looks for.
TDateTime DateOnlyTimestamp(TDateTime date) { return std::trunc(date) + 30.0 / 86400.0; }

bool TimestampHasTime(TDateTime t) {
    const int64_t ms = MsOfDay(t);
    // Comparing whole milliseconds absorbs the rounding error of the floating-point date. A
    // genuine 00:00:30.000, or any time ending in .999, also counts as having no clock.
    return ms % 1000 != 999 && ms != 30000;
}

// ---- Construction.

TdmSyncFTP_Base::TdmSyncFTP_Base() {
    FTPPathDelim = '/';
    bool ok = false;
    const int32_t level = ReadSetting(QStringLiteral("MinRecursionLevel"), QStringLiteral("Main")).trimmed().toInt(&ok);
    MinRecursionLevel = ok ? level : 0;
}

TdmSyncFTP_Base::~TdmSyncFTP_Base() = default;

// ---- Bodies of the slots the base answers.

bool TdmSyncFTP_Base::FTPListingIsRecursive() { return RecursiveListingDetected; }
bool TdmSyncFTP_Base::FTPFoldersExplicitlyListed() { return true; }
void TdmSyncFTP_Base::FTPReadSpecificFiles(const QByteArray&, bool, bool) {}
void TdmSyncFTP_Base::FTPReadSpecificFiles(const QStringList&, bool, bool) {}
// The stamp is asked for and thrown away. A back-end that implements only
// FTPGetSizeAndTimestampAndDirAttr thereby answers all three size questions, and the matching
// capability questions chain in the same way, so overriding the widest one to true enables the
// narrower ones.
int64_t TdmSyncFTP_Base::FTPGetFileSize(const QByteArray& ASourceFile) {
    TDateTime stamp = 0;
    return FTPGetSizeAndTimestamp(ASourceFile, stamp);
}
bool TdmSyncFTP_Base::FTPCanGetSize() { return FTPCanGetSizeAndTimestamp(); }
int64_t TdmSyncFTP_Base::FTPGetSizeAndTimestamp(const QByteArray& ASourceFile, TDateTime& Timestamp) {
    bool isDirectory = false;
    return FTPGetSizeAndTimestampAndDirAttr(ASourceFile, Timestamp, isDirectory);
}
bool TdmSyncFTP_Base::FTPCanGetSizeAndTimestamp() { return FTPCanGetSizeAndTimestampAndDirAttr(); }
bool TdmSyncFTP_Base::FTPCanGetSizeAndTimestampAndDirAttr() { return false; }

void TdmSyncFTP_Base::FTPRecover() {
    const bool connected = FTPConnected();
    if (ThreadLogActive())
        ThreadLog.Writeln(QStringLiteral("TdmSyncFTP_Base.FTPRecover: FTPConnected=") +
                          (connected ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
    // An existing connection is left alone; otherwise an exception from FTPConnect passes to the
    // caller, and the second log line appears only after success.
    if (connected) return;
    FTPConnect(20000, true, false);
    if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("TdmSyncFTP_Base.FTPRecover: after FTPConnect call"));
}

bool TdmSyncFTP_Base::FTPCheckOneFileDirectly(const QByteArray&, int64_t&, TDateTime&, bool) { return false; }
TCanSetTimestamp TdmSyncFTP_Base::FTPCanSetTimestamp() { return cstNot; }
bool TdmSyncFTP_Base::FTPCanResume() { return false; }
bool TdmSyncFTP_Base::FTPCanRename() { return true; }
bool TdmSyncFTP_Base::FTPRenameReplacing(const QByteArray&, const QByteArray&) { return false; }
int TdmSyncFTP_Base::FTPFileMode(const QByteArray&) { return -1; }
bool TdmSyncFTP_Base::FTPSetFileMode(const QByteArray&, int) { return false; }
bool TdmSyncFTP_Base::FTPCanRenameFolders() { return false; }
bool TdmSyncFTP_Base::FTPHandlesEncoding() { return false; }
bool TdmSyncFTP_Base::FTPHasTrash() { return false; }
int64_t TdmSyncFTP_Base::GetFreeSpace() { return -1; }
bool TdmSyncFTP_Base::FTPCanHaveLeadingSpaces() { return false; }
bool TdmSyncFTP_Base::DoVerifyUploadedFileSizes() { return true; }
bool TdmSyncFTP_Base::DoVerifyDownloadedFileSizes() { return DoVerifyUploadedFileSizes(); }
bool TdmSyncFTP_Base::FTPSetTimestamp(const QByteArray&, TFileTime, TFileTime) { return false; }
bool TdmSyncFTP_Base::FTPNeedQuestionmarksForSpaces() { return false; }
bool TdmSyncFTP_Base::FTPShouldDeleteIncompleteUploads() { return false; }
void TdmSyncFTP_Base::ClearKnownFoldersCache() {
    if (tZQFTPFolderTraverse* walker = OwningWalker()) walker->ClearKnownRemoteFolders();
}
bool TdmSyncFTP_Base::ChDirVerifiesFolderExistence() { return false; }
bool TdmSyncFTP_Base::SwitchPassiveMode() { return false; }
bool TdmSyncFTP_Base::CanGetMD5() { return false; }

// ---- Shared services.

tZQFTPFolderTraverse* TdmSyncFTP_Base::OwningWalker() const {
    // The cast gives nullptr both for an unset pointer and for a walker of another class, so
    // callers must test the result.
    return dynamic_cast<tZQFTPFolderTraverse*>(TheFTPTraverser);
}

tSyncProfileBase* TdmSyncFTP_Base::theProfile() const {
    tZQFTPFolderTraverse* walker = OwningWalker();
    return walker ? walker->RunProfile() : nullptr;
}

bool TdmSyncFTP_Base::RunAborting() const {
    tZQFTPFolderTraverse* walker = OwningWalker();
    return walker && walker->RunAborting();
}

void TdmSyncFTP_Base::NotifyFTPStatus(const QString& AStatusText, bool CanProcessMessages) {
    if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("Status: ") + AStatusText);
    if (tZQFTPFolderTraverse* walker = OwningWalker()) walker->BackendStatus(AStatusText, CanProcessMessages);
}

void TdmSyncFTP_Base::NotifyFTPWork(int64_t AWorkCount, int64_t AResumedFrom, bool CanProcessMessages) {
    if (tZQFTPFolderTraverse* walker = OwningWalker()) walker->BackendWork(AWorkCount, AResumedFrom, CanProcessMessages);
}

void TdmSyncFTP_Base::NotifyFTPWorkBegin(int64_t ResumedAt, bool) {
    // The start of a transfer never lets the walker pump messages: the transfer is not set up yet.
    if (tZQFTPFolderTraverse* walker = OwningWalker()) walker->BackendWorkBegin(ResumedAt);
}

bool TdmSyncFTP_Base::PresentInDirectoryListing(const QString& AName, bool Additional) const {
    const std::optional<TFTPListItems>& listing = Additional ? AdditionalItems : DirectoryListing;
    if (!listing) return false;
    // A name without "?" comes back unchanged, so for such names the second comparison below
    // simply ignores case: "README" matches a listed "readme". With a query, "a?b/c" also matches
    // "a¿b´c".
    const QString mapped = ReplaceQueryCharsWithLookAlikes(AName);
    for (const TFTPListItem& item : listing->Items)
        if (item.FileName == AName || item.FileName.compare(mapped, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool TdmSyncFTP_Base::IsGene6(const QString& Features) {
    // Built once, on the first call. Each entry is a run of feature lines joined by CRLF, and the
    // checksum names expand to lines such as XCRC "filename" SP EP.
    static const QStringList lists = [] {
        const auto checksums = [](std::initializer_list<const char*> names) {
            QStringList lines;
            for (const char* name : names) lines << QString::fromLatin1(name) + QStringLiteral(" \"filename\" SP EP");
            return lines;
        };
        QStringList one = {"AUTH TLS", "CLNT", "EPRT", "EPSV", "MDTM", "MLST type*;size*;created;modify*;",
                           "PASV", "PBSZ", "PROT", "REST STREAM", "SIZE", "SSCN", "TVFS", "UTF8"};
        one << checksums({"XCRC", "XMD5"});
        QStringList two = {"AUTH TLS", "CCC", "CLNT", "CPSV", "EPRT", "EPSV", "MDTM", "MFCT", "MFMT",
                           "MLST type*;size*;create;modify*;", "MODE Z", "PASV", "PBSZ", "PROT", "REST STREAM",
                           "SIZE", "SSCN", "TVFS", "UTF8"};
        two << checksums({"XCRC", "XMD5", "XSHA1"});
        return QStringList{one.join(QStringLiteral("\r\n")), two.join(QStringLiteral("\r\n"))};
    }();
    // Removing blanks on both sides makes indentation irrelevant, but line breaks, order and case
    // must still agree. Other lines may stand before or after the run, not inside it.
    const auto noBlanks = [](QString s) { return s.remove(u' '); };
    const QString reply = noBlanks(Features);
    for (const QString& list : lists)
        if (reply.contains(noBlanks(list))) return true;
    return false;
}

void tZQFTPFolderTraverse::BackendStatus(const QString& Text, bool) { SetStatusText(Text); }

void tZQFTPFolderTraverse::SetStatusText(const QString& Text) {
    // The text and its changed flag are set under one lock, so a reader never sees one without the
    // other. A newer text replaces one not yet collected.
    const std::lock_guard lock(StatusTextLock);
    FTPStatusText = Text.left(255);
    FTPStatusChanged = true;
}

bool tZQFTPFolderTraverse::TakeChangedStatusText(QString& Text) {
    const std::lock_guard lock(StatusTextLock);
    // Text is left untouched when nothing new has arrived.
    if (!FTPStatusChanged) return false;
    FTPStatusChanged = false;
    Text = FTPStatusText;
    return true;
}

// A walker whose protocol moves no single files says so as any failed transfer does.
void tZQFTPFolderTraverse::ZQPut(const QString&, QIODevice*, int64_t, bool, bool, bool, TFileCopyClass*,
                                 const QString& ADestFile, bool, bool, int64_t, const TFileTime*, const TFileTime*,
                                 bool) {
    throw EZQFTPError(QStringLiteral("Uploads are not possible through this connection: ") + ADestFile);
}

void tZQFTPFolderTraverse::ZQGet(const QString& ASourceFile, const QString&, int64_t, bool, bool, TFileCopyClass*,
                                 bool, bool, bool, int64_t, const TFileTime*, const TFileTime*) {
    throw EZQFTPError(QStringLiteral("Downloads are not possible through this connection: ") + ASourceFile);
}

void tZQFTPFolderTraverse::ZQGet(const QString& ASourceFile, QIODevice*, int64_t, bool, bool, TFileCopyClass*, bool,
                                 bool, int64_t, const TFileTime*, const TFileTime*) {
    throw EZQFTPError(QStringLiteral("Downloads are not possible through this connection: ") + ASourceFile);
}

// ---- Routines.

QString ReplaceQueryCharsWithLookAlikes(const QString& Name) {
    return MapFrom(Name, u'?', kQueryChars, kLookAlikes);
}

QString ReplaceLookAlikesWithQueryChars(const QString& Name) {
    // The reverse cannot tell mapped characters from original ones: a "´" that was in the name
    // after the "¿" also becomes "/".
    return MapFrom(Name, QChar(0x00BF), kLookAlikes, kQueryChars);
}

QByteArray EncodeQueryCharsInName(const QByteArray& data, bool UTF8) {
    // Returning the bytes as they came avoids a conversion that could alter characters the
    // encoding cannot represent.
    if (!data.contains('?')) return data;
    return ToServerBytes(ReplaceQueryCharsWithLookAlikes(FromServerBytes(data, UTF8)), UTF8);
}

QByteArray DecodeQueryCharsInName(const QByteArray& data, bool UTF8) {
    const QString text = FromServerBytes(data, UTF8);
    // The test needs decoded text, because "¿" is two bytes in UTF-8 and depends on the code page
    // otherwise. Without one, the original bytes are returned, not the converted text.
    if (!text.contains(QChar(0x00BF))) return data;
    return ToServerBytes(ReplaceLookAlikesWithQueryChars(text), UTF8);
}

void TestReadSourceStream(QIODevice& Stream) {
    const int64_t size = Stream.size();
    const int64_t n = std::min<int64_t>(100000, size);
    // An empty source passes without a read.
    if (n <= 0) return;
    const int64_t position = Stream.pos();
    // With 150000 bytes and the position at 100000, only 50000 remain, so reading starts at 50000
    // to get the full 100000.
    if (size - position < n && !Stream.seek(size - n))
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + Stream.errorString());
    QByteArray buffer(static_cast<qsizetype>(n), Qt::Uninitialized);
    const int64_t got = Stream.read(buffer.data(), n);
    // The error text is taken before the seek, which could replace it, and the position is
    // restored before a short read raises.
    const QString error = Stream.errorString();
    Stream.seek(position);
    if (got != n) throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + error);
}
