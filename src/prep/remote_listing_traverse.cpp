/*
 * Answers a folder walk from a listing file of the remote tree, and hands paths the listing cannot
 * cover to a wrapped walker. FindFirst turns the requested path into a folder relative to the base
 * and moves forward through the file until that folder is reached. Folders passed on the way are
 * kept in SkippedDirectories, sorted by name, and replayed when they are asked for later. ReadLine
 * supplies lines from a stored block or from the file, and FindNext pairs name and attribute lines
 * into records. CurrentListingFolder is the folder at the file's read position, CurrentFolder the
 * one requested. SplitJobNow marks a part end that must be switched past before reading goes on.
 */
#include "prep/remote_listing_traverse.h"

#include "prep/prep_log_lines.h"
#include "prep/sync_profile_prep.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/exceptions.h"
#include "foundation/path_utils.h"
#include "foundation/prep_exception.h"
#include "foundation/remote_path.h"
#include "foundation/url_pieces.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "profile/logging_options.h"
#include "traversal/listing_parsers.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The quotes and the colon are part of the marker, and the rest of the line is its value:
// "DIR":/docs carries /docs.
const QByteArray kDirPrefix = QByteArrayLiteral("\"DIR\":");
const QByteArray kErrPrefix = QByteArrayLiteral("\"ERR\":");
const QByteArray kSepPrefix = QByteArrayLiteral("\"SEP\":");
const QByteArray kVerPrefix = QByteArrayLiteral("\"VER\":");
const QByteArray kSepSlash = QByteArrayLiteral("\"SEP\":/");
// Both end markers are compared with the whole line, so a name that merely contains one is not
// mistaken for it. A part end means the listing goes on in another file; the end marker closes the
// listing as a whole.
const QByteArray kPartEnd = QByteArrayLiteral(":::PARTEND");
const QByteArray kEnd = QByteArrayLiteral(":::END");

// ERROR_INVALID_DATA: what a damaged line of the listing makes of the folder being read.
constexpr int32_t kInvalidData = 13;
// No line of a listing comes near this; a longer one is damage, not a name.
constexpr qsizetype kMaxLineLength = 1 << 20;
// A read that returns fewer bytes than this is taken as the end of the file.
constexpr int64_t kReadChunk = 1 << 16;

bool isDirLine(const QByteArray& l) { return l.startsWith(kDirPrefix); }
bool isErrLine(const QByteArray& l) { return l.startsWith(kErrPrefix); }

QString remoteListingTraverseStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The profile's most detailed logging: timing information and its detailed trace both on.
bool tracingWalk() {
    // Loaded once, so that both bits are tested on the same value.
    const uint32_t options = LoggingOptions.load();
    return (options & logWithTimingInfo) && (options & logDetailedTiming) && PrepLogOpen();
}

// Exactly Digits hexadecimal digits from Pos; false for anything else.
bool readHex(const QByteArray& l, qsizetype Pos, int Digits, uint64_t& Value) {
    // This keeps the index below inside the line. A later failure can leave a partial number in
    // Value, so callers may use it only when the result is true.
    if (Pos + Digits > l.size()) return false;
    Value = 0;
    for (int i = 0; i < Digits; ++i) {
        const char c = l[Pos + i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return false;
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 16 + 15 = 31.
        // Sixteen digits fill the 64 bits exactly.
        Value = (Value << 4) | uint64_t(v);
    }
    return true;
}

// HasReparseTag tells a line without a tag from one whose tag is 0.
struct TAttributeLine {
    uint32_t Attr = 0;
    int64_t Size = 0;
    TFileTime Time = 0;
    bool HasReparseTag = false;
    uint32_t ReparseTag = 0;
};

// "A:" + 8, "S:" + 16 and "M:" + 16 hex digits in columns 1, 11 and 29, optionally "R:" + 8 in
// column 47. A label out of place or a digit that is not hex makes the line incomplete.
bool parseAttributeLine(const QByteArray& l, TAttributeLine& a) {
    // Offsets here count from 0, so column 11 is offset 10. The shortest complete line has 2+8 +
    // 2+16 + 2+16 = 46 bytes.
    if (l.size() < 46 || !l.startsWith("A:") || l.mid(10, 2) != "S:" || l.mid(28, 2) != "M:") return false;
    uint64_t attr = 0, size = 0, time = 0;
    if (!readHex(l, 2, 8, attr) || !readHex(l, 12, 16, size) || !readHex(l, 30, 16, time)) return false;
    // A size beyond the signed range is no size a file can have.
    if (size > uint64_t(INT64_MAX) || time > uint64_t(INT64_MAX)) return false;
    a.Attr = uint32_t(attr);
    a.Size = int64_t(size);
    a.Time = TFileTime(time);
    // Whatever follows the 46 bytes must begin with a complete tag, otherwise the line as a whole
    // is refused. The three fields are already stored by then, so the result decides whether they
    // may be used.
    if (l.size() > 46) {
        uint64_t tag = 0;
        if (l.mid(46, 2) != "R:" || !readHex(l, 48, 8, tag)) return false;
        a.HasReparseTag = true;
        a.ReparseTag = uint32_t(tag);
    }
    return true;
}

}  // namespace

tZQRemoteListingTraverse::tZQRemoteListingTraverse(const QString& ListingFileName,
                                                   std::unique_ptr<tZQFolderTraverse>& Orig, const QString& ABasePath,
                                                   tSyncProfilePrep* _TheProfile, bool _IsRightSide,
                                                   bool _MustSwitchPartsInternally)
    : thelistingfilename(ListingFileName),
      TheProfile(_TheProfile),
      MustSwitchPartsInternally(_MustSwitchPartsInternally),
      IsRightSide(_IsRightSide) {
    BasePath = ABasePath;
    if (!OpenAndReadBeginningOfFile()) {
        // The destructor does not run when a constructor throws, so the handle has to be closed
        // here.
        CloseFile();
        throw EPrepException(QStringLiteral("I/O Error ") + QString::number(FReadError) +
                             QStringLiteral(" processing remote listing: ") + ListingFileName);
    }
    // Taken over only after the header has been read: if the constructor throws, the caller still
    // owns its walker.
    FOriginal = std::move(Orig);
}

// The walker disposes of its listing file unless the logging option asks to keep it. The file is
// opened without delete sharing, so the handle is closed before the deletion.
tZQRemoteListingTraverse::~tZQRemoteListingTraverse() {
    CloseFile();
    if (!thelistingfilename.isEmpty() && !(LoggingOptions.load() & logFileListDetails))
        fileapi::DeleteFile(thelistingfilename);
}

// A folder stored in several pieces appears once for each piece.
QStringList tZQRemoteListingTraverse::SkippedDirectoryNames() const {
    QStringList names;
    for (const TSkippedDirectory& b : SkippedDirectories) names.append(b.Folder);
    return names;
}

// ---- The file

void tZQRemoteListingTraverse::CloseFile() {
    // A handle of -1 means no open file, which makes repeated calls harmless.
    if (FHandle >= 0) fileapi::Close(FHandle);
    FHandle = -1;
    FBuffer.clear();
    FBufferPos = 0;
    FFileAtEnd = true;
}

// The failure stays recorded until a file is opened again, and AtEnd then reports that nothing
// more can be read. Returning false lets a caller pass the result straight on.
bool tZQRemoteListingTraverse::CheckIO(const char* Where, int Code) {
    if (Code == 0) return true;
    FReadFailed = true;
    FReadError = Code;
    PrepLog(QStringLiteral("I/O Error ") + QString::number(Code) + QStringLiteral(" processing remote listing: ") +
            QLatin1String(Where));
    return false;
}

// Returns one line without its line end, either LF or CR LF. False means the end of the file, a
// read failure or a listing already closed by its end marker; FReadFailed singles out the failure.
bool tZQRemoteListingTraverse::ReadFileLine(QByteArray& l) {
    if (FHandle < 0 || EndMarkerFound) return false;
    for (;;) {
        // Lines already handed out stay in front of FBufferPos until the next refill, which saves
        // moving the buffer for every line.
        const qsizetype eol = FBuffer.indexOf('\n', FBufferPos);
        if (eol >= 0) {
            l = FBuffer.mid(FBufferPos, eol - FBufferPos);
            FBufferPos = eol + 1;
            if (l.endsWith('\r')) l.chop(1);
            return true;
        }
        // Tested before more is read, so a file without line ends cannot grow the buffer beyond
        // the limit plus one chunk.
        if (FBuffer.size() - FBufferPos > kMaxLineLength) {
            CheckIO("ReadLn", kInvalidData);
            FFileAtEnd = true;
            return false;
        }
        if (FFileAtEnd) {
            // A file that ends with a line end stops here and yields no extra empty line.
            if (FBufferPos >= FBuffer.size()) return false;
            // The last line may lack its line end.
            l = FBuffer.mid(FBufferPos);
            FBuffer.clear();
            FBufferPos = 0;
            if (l.endsWith('\r')) l.chop(1);
            return true;
        }
        // The unfinished line moves to the front and the next chunk is appended to it. With 65536
        // bytes buffered and the last line end at offset 65500, the remaining 35 bytes are kept.
        FBuffer.remove(0, FBufferPos);
        FBufferPos = 0;
        const qsizetype had = FBuffer.size();
        FBuffer.resize(had + kReadChunk);
        const int64_t n = fileapi::Read(FHandle, FBuffer.data() + had, kReadChunk);
        if (n < 0) {
            FBuffer.resize(had);
            // CheckIO takes 0 as success, so a failed read without a system error code needs a
            // substitute.
            CheckIO("ReadLn", GetLastOSError() != 0 ? GetLastOSError() : oserr::ReadFault);
            FFileAtEnd = true;
            FBuffer.clear();
            return false;
        }
        FBuffer.resize(had + qsizetype(n));
        // A file whose length is an exact multiple of the chunk takes one more read, which returns
        // 0 bytes and sets the flag then.
        if (n < kReadChunk) FFileAtEnd = true;
    }
}

// Runs for the first part and again for each later one, so it resets the state that belongs to a
// single file. Stored folders and SplitJobNow are left alone: the folders stay valid across parts,
// and FindFirst clears the flag after a successful switch. Returns false on an I/O error and
// throws when the first line is of no known kind.
bool tZQRemoteListingTraverse::OpenAndReadBeginningOfFile() {
    CloseFile();
    FReadFailed = false;
    FReadError = 0;
    EndMarkerFound = false;
    FEndedWithoutMarker = false;
    FHandle = fileapi::Open(thelistingfilename, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (FHandle < 0) {
        FHandle = -1;
        return CheckIO("Reset", GetLastOSError() != 0 ? GetLastOSError() : oserr::FileNotFound);
    }
    // CloseFile has set this flag; unless it is cleared, no read would take place.
    FFileAtEnd = false;

    QByteArray l;
    // An empty file leaves the line empty, and the check below then rejects it.
    ReadFileLine(l);
    if (FReadFailed) return false;
    if (!l.startsWith(kVerPrefix) && !l.startsWith(kDirPrefix) && !l.startsWith(kSepPrefix)) {
        PrepLog(QStringLiteral("Incorrect first line in remote listing: ") + QString::fromUtf8(l.left(200)));
        CloseFile();
        throw EPrepException(QStringLiteral("Incorrect first line in remote listing"));
    }
    // Holds for a listing without a version line or with an unusable number. At this value
    // DecodeText does no unescaping.
    Version = 1.2;
    if (l.startsWith(kVerPrefix)) {
        bool ok = false;
        QByteArray number = l.mid(kVerPrefix.size()).trimmed();
        // A decimal comma is accepted as well: "1,3" is read as 1.3.
        number.replace(',', '.');
        const double v = number.toDouble(&ok);
        if (ok && v > 0 && v < 1000) Version = v;
        l.clear();
        ReadFileLine(l);
        if (FReadFailed) return false;
    }
    // A listing begins with its base folder's line; before it may stand the separator line, which
    // only a server that separates folders by "/" writes.
    ServerIsWindows = l != kSepSlash;
    if (l.startsWith(kSepPrefix)) {
        l.clear();
        ReadFileLine(l);
        if (FReadFailed) return false;
    }
    // Cleared first, so that the last folder of the previous part cannot linger if the header
    // names none.
    CurrentListingFolder.clear();
    ParseDirLine(l);
    return true;
}

// Closes the old part before deleting it, and spares it when the new name is the same, as that
// file is about to be opened. The member already holds the new name by then, so the destructor
// deals with the last part only.
bool tZQRemoteListingTraverse::SwitchToNextPart(const QString& ListingFileName) {
    const QString previous = thelistingfilename;
    CloseFile();
    thelistingfilename = ListingFileName;
    if (previous != ListingFileName && !(LoggingOptions.load() & logFileListDetails)) fileapi::DeleteFile(previous);
    // The header of a part holds the folder the part goes on with.
    return OpenAndReadBeginningOfFile();
}

bool tZQRemoteListingTraverse::SwitchPartThroughProfile() {
    if (FPartSwitchFailed) return false;
    // A part that cannot be had is never skipped: the walker does not ask for the one after it.
    FPartSwitchFailed = !TheProfile ||
                        !TheProfile->SwitchToNextRemoteListingPartWithinSameProfilePart(this, FOriginal.get(), IsRightSide);
    return !FPartSwitchFailed;
}

// ---- Lines

bool tZQRemoteListingTraverse::DecodeText(const QByteArray& Bytes, QString& Text) const {
    QByteArray raw = Bytes;
    // The small tolerance absorbs rounding in the parsed number. Escapes are resolved on the
    // bytes, before these are decoded as UTF-8.
    if (Version >= 1.3 - 1e-9) {
        try {
            raw = UnescapeFFBytesA(Bytes);
        } catch (const ERangeError&) {
            // An escape that stands for a control byte: no name the service writes.
            return false;
        }
    }
    Text = QString::fromUtf8(raw);
    return true;
}

void tZQRemoteListingTraverse::ParseDirLine(const QByteArray& l) {
    if (!isDirLine(l)) return;
    QString folder;
    if (!DecodeText(l.mid(kDirPrefix.size()), folder)) {
        // Never equal to a folder the walk asks for, which holds no NUL.
        CurrentListingFolder = QStringLiteral("/") + QChar(0) + QStringLiteral("/");
        return;
    }
    // Brings the folder into the form FindFirst builds, with a slash at both ends, so that plain
    // equality finds it: "docs" becomes "/docs/", and an empty value becomes "/".
    if (!folder.startsWith(u'/')) folder.prepend(u'/');
    if (!folder.endsWith(u'/')) folder.append(u'/');
    CurrentListingFolder = folder;
}

// Returns 0 for a line that is no error line. "5" gives 5, while text, zero or a negative number
// gives access denied.
int32_t tZQRemoteListingTraverse::ParseErrorLine(const QByteArray& l) {
    if (!isErrLine(l)) return 0;
    bool ok = false;
    const int32_t code = l.mid(kErrPrefix.size()).trimmed().toInt(&ok);
    // 0 would announce an item that is not there.
    return ok && code > 0 ? code : oserr::AccessDenied;
}

// Delivers the next line for the folder being read. False means that the folder is over, and
// FEndCode then says whether it ended normally or by an error. Lines that open another folder are
// delivered like the others, so the caller has to recognise them.
bool tZQRemoteListingTraverse::ReadLine(QByteArray& l) {
    FEndCode = oserr::NoMoreFiles;
    FFolderSwitched = false;
    while (FReplaying) {
        TSkippedDirectory& block = SkippedDirectories[CurrentSkippedDirectoryIndex];
        if (CurrentFolderLine < block.Lines.size()) {
            l = block.Lines[CurrentFolderLine++];
            return true;
        }
        // Copied because removeAt makes the reference to the block invalid. A block is removed
        // only once it is used up; a replay abandoned halfway can start again from its first line.
        const QString folder = block.Folder;
        const int32_t end = block.EndCode;
        SkippedDirectories.removeAt(CurrentSkippedDirectoryIndex);
        // The folder was cut off by an error when it was stored, so the replay ends with that same
        // error.
        if (end != oserr::NoMoreFiles) {
            ClearReplay();
            FEndCode = end;
            return false;
        }
        // A folder cut by a part end was stored in pieces; they follow one another.
        const int32_t next = FindSkippedDirectory(folder);
        if (next >= 0) {
            CurrentSkippedDirectoryIndex = next;
            CurrentFolderLine = 0;
            continue;
        }
        // The stored lines may be just the beginning of the folder, with the rest still ahead at
        // the file's read position.
        const bool fileGoesOn = FReplayThenFile && CurrentListingFolder == folder;
        ClearReplay();
        if (!fileGoesOn) return false;
    }

    for (;;) {
        QByteArray line;
        if (!ReadFileLine(line)) {
            if (FReadFailed) {
                FEndCode = FReadError;
            } else if (FHandle >= 0 && !EndMarkerFound && !SplitJobNow) {
                // The file stopped with neither an end marker nor a part end, so the current
                // folder may be incomplete. The end-of-file code keeps callers from taking it for
                // a normal end. The message is logged once.
                FEndedWithoutMarker = true;
                if (!FMissingEndLogged) {
                    FMissingEndLogged = true;
                    PrepLog(QStringLiteral("Remote listing ends without end marker: ") + thelistingfilename);
                }
                FEndCode = oserr::HandleEof;
            }
            return false;
        }
        if (line == kPartEnd) {
            if (MustSwitchPartsInternally) {
                // Copied because the switch overwrites CurrentListingFolder from the header of the
                // new part. If both parts name "/a/", reading simply continues and the caller
                // notices no break.
                const QString folder = CurrentListingFolder;
                if (SwitchPartThroughProfile()) {
                    if (CurrentListingFolder == folder) continue;
                    // The new part begins with another folder: this one is complete.
                    FFolderSwitched = true;
                    return false;
                }
                // The rest of this folder is in the part that could not be had.
                FEndCode = oserr::HandleEof;
            }
            // After a failed internal switch, the next FindFirst meets this flag, sees that
            // switching has failed and raises.
            SplitJobNow = true;
            return false;
        }
        if (line == kEnd) {
            // FEndCode keeps its normal value, so the last folder ends like any other, and
            // ReadFileLine delivers nothing more.
            EndMarkerFound = true;
            return false;
        }
        l = line;
        return true;
    }
}

// Looks ahead without consuming a line, reading a chunk if the buffer is used up. An unread end
// marker still counts as data, so false does not promise another folder.
bool tZQRemoteListingTraverse::AtEnd() {
    if (FHandle < 0 || EndMarkerFound || FReadFailed) return true;
    if (FBufferPos < FBuffer.size()) return false;
    if (!FFileAtEnd) {
        FBuffer.clear();
        FBufferPos = 0;
        FBuffer.resize(kReadChunk);
        const int64_t n = fileapi::Read(FHandle, FBuffer.data(), kReadChunk);
        if (n < 0) {
            FBuffer.clear();
            CheckIO("Eof", GetLastOSError() != 0 ? GetLastOSError() : oserr::ReadFault);
            FFileAtEnd = true;
            return true;
        }
        FBuffer.resize(qsizetype(n));
        if (n < kReadChunk) FFileAtEnd = true;
        if (n > 0) return false;
    }
    // The end of the file without the end marker (a part end stays to be switched past).
    if (!SplitJobNow) FEndedWithoutMarker = true;
    return true;
}

// Stored folders can still be answered after the file itself is used up.
bool tZQRemoteListingTraverse::FileCanAnswer() { return !SkippedDirectories.isEmpty() || !AtEnd(); }

// Relies on SkippedDirectories being sorted by folder. The lower bound yields the first of several
// equal entries, which is the earliest stored piece; -1 means that there is none.
int32_t tZQRemoteListingTraverse::FindSkippedDirectory(const QString& Folder) const {
    const auto it = std::lower_bound(SkippedDirectories.cbegin(), SkippedDirectories.cend(), Folder,
                                     [](const TSkippedDirectory& b, const QString& f) { return b.Folder < f; });
    if (it == SkippedDirectories.cend() || it->Folder != Folder) return -1;
    return int32_t(it - SkippedDirectories.cbegin());
}

// ThenFile says that the folder continues at the file's read position once its stored pieces are
// used up.
void tZQRemoteListingTraverse::StartReplay(int32_t Index, bool ThenFile) {
    FReplaying = true;
    FReplayThenFile = ThenFile;
    CurrentSkippedDirectoryIndex = Index;
    CurrentFolderLine = 0;
}

void tZQRemoteListingTraverse::ClearReplay() {
    FReplaying = false;
    FReplayThenFile = false;
    CurrentSkippedDirectoryIndex = -1;
    CurrentFolderLine = 0;
}

// Stores what is left of the current folder and moves on to the next one. Any replay must have
// been cleared before, since the lines have to come from the file. False means that no further
// folder was reached: a part end, the end of the listing or a read failure. A folder without
// entries is stored too, so that a later request finds it empty and not missing.
bool tZQRemoteListingTraverse::SkipCurrentDirectory() {
    if (tracingWalk()) PrepLog(remoteListingTraverseStamp() + QStringLiteral(" Skipping ") + CurrentListingFolder);
    TSkippedDirectory block;
    block.Folder = CurrentListingFolder;
    bool nextFolder = false;
    QString newFolder;
    for (;;) {
        QByteArray l;
        if (!ReadLine(l)) {
            // The switch to the new part has already consumed the line naming its folder, so the
            // name is taken from the member.
            if (FFolderSwitched) {
                nextFolder = true;
                newFolder = CurrentListingFolder;
            }
            block.EndCode = FEndCode;
            break;
        }
        if (isDirLine(l)) {
            ParseDirLine(l);
            newFolder = CurrentListingFolder;
            nextFolder = true;
            break;
        }
        block.Lines.append(l);
    }
    // After the equal ones, so that the pieces of one folder keep their order.
    const auto at = std::upper_bound(SkippedDirectories.begin(), SkippedDirectories.end(), block.Folder,
                                     [](const QString& f, const TSkippedDirectory& b) { return f < b.Folder; });
    SkippedDirectories.insert(at, std::move(block));
    // Without a following folder the name is cleared; otherwise a later replay of the folder just
    // stored would try to go on in the file.
    if (nextFolder)
        CurrentListingFolder = newFolder;
    else
        CurrentListingFolder.clear();
    return nextFolder;
}

[[noreturn]] static void raisePartFailure(const QString& Text) { throw EPrepException(Text); }

// ---- Listing

int32_t tZQRemoteListingTraverse::FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                                            bool ServerBaseHasBeenHandled, bool PrepareRecursive,
                                            uint32_t MaxAttempts, uint32_t Attempt) {
    // 1.
    F = nullptr;
    // A part end left over from earlier reading comes first, because the current file has nothing
    // more to give.
    if (SplitJobNow) {
        if (!SwitchPartThroughProfile()) {
            const QString text = QStringLiteral("SwitchToNextRemoteListingPartWithinSameProfilePart failed (1)");
            PrepLog(text);
            raisePartFailure(text);
        }
        SplitJobNow = false;
    }
    // The previous folder may have been abandoned halfway, in a replay or in the wrapped walker.
    ReadingDirectly = false;
    ClearReplay();

    // 2.
    const bool remoteBase = IsRemotePath(BasePath);
    QString base = remoteBase ? URLPathPart(BasePath) : NormalizePath(BasePath, u'/');
    QString path = remoteBase ? URLPathPart(Path) : NormalizePath(Path, u'/');
    while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
    thebasepath = base;

    // 3. The folder must lie in the base (a whole name of it, not a longer one).
    bool fromFile = FileCanAnswer() && path.startsWith(base) &&
                    (base == u"/" || path.size() == base.size() || path.at(base.size()) == u'/');
    QString folder;
    if (fromFile) {
        folder = path.mid(base == u"/" ? 0 : base.size());
        if (!folder.startsWith(u'/')) folder.prepend(u'/');
        fromFile = folder.endsWith(QLatin1String("/*"));
        if (fromFile) folder.chop(1);
    }
    const auto readDirectly = [&]() -> int32_t {
        // Set before the call, so that FindNext and FindClose go to the walker that began the
        // search.
        ReadingDirectly = true;
        if (!FOriginal) return oserr::PathNotFound;
        return FOriginal->FindFirst(Path, Attr, F, ForceFreshRead, ServerBaseHasBeenHandled, PrepareRecursive,
                                    MaxAttempts, Attempt);
    };
    if (!fromFile) {
        if (tracingWalk()) PrepLog(remoteListingTraverseStamp() + QStringLiteral(" Getting from original traverser"));
        return readDirectly();
    }
    CurrentFolder = folder;

    // 4.
    const auto begin = [&](int32_t stored) {
        // Without a stored piece the file already stands at the folder, and ReadLine takes its
        // lines from there.
        if (stored >= 0) StartReplay(stored, CurrentListingFolder == CurrentFolder);
    };
    // Storage is searched even if the file stands at this folder, since an earlier piece of it has
    // to be delivered first.
    const int32_t stored = FindSkippedDirectory(CurrentFolder);
    if (stored >= 0 || CurrentFolder == CurrentListingFolder) {
        begin(stored);
    } else {
        for (;;) {
            if (CurrentListingFolder == CurrentFolder) break;
            if (!SplitJobNow) {
                if (AtEnd()) break;
                if (SkipCurrentDirectory()) continue;
                // Nothing follows in this file. Only a part end leaves a chance of finding the
                // folder further on.
                if (!SplitJobNow) break;
            }
            // A part end on the way: the folder may be in the next part.
            if (!SwitchPartThroughProfile()) {
                const QString text = QStringLiteral("SwitchToNextRemoteListingPartWithinSameProfilePart failed (2)");
                PrepLog(text);
                PrepLog(QStringLiteral("Could not find folder:") + CurrentFolder + QStringLiteral(", CurrentListingFolder:") +
                        CurrentListingFolder);
                PrepLog(QStringLiteral("Job needs to be split here"));
                raisePartFailure(text);
            }
            // Cleared only after the new part is open; the loop then compares the folder named in
            // its header.
            SplitJobNow = false;
        }
        if (CurrentListingFolder == CurrentFolder) {
            begin(FindSkippedDirectory(CurrentFolder));
        } else {
            const int32_t again = FindSkippedDirectory(CurrentFolder);
            if (again >= 0) {
                if (tracingWalk())
                    PrepLog(remoteListingTraverseStamp() + QStringLiteral(" Actually, it's number ") + QString::number(again) +
                            QStringLiteral(": ") + SkippedDirectories[again].Folder);
                begin(again);
            } else {
                if (tracingWalk())
                    PrepLog(remoteListingTraverseStamp() + QStringLiteral(" Could not find folder:") + CurrentFolder +
                            QStringLiteral(", CurrentListingFolder:") + CurrentListingFolder);
                // A listing cut short says nothing about the folders it does not reach.
                if (FEndedWithoutMarker || FReadFailed) return readDirectly();
                // The listing was neither cut short nor unreadable, so a folder it does not name
                // counts as not existing.
                return oserr::PathNotFound;
            }
        }
    }

    // 5.
    return FindNext(F);
}

// Returns 0 with F filled, the normal end code when the folder is over, or an error code. An entry
// is a name line followed by its attribute line.
int32_t tZQRemoteListingTraverse::FindNext(PDirType& F) {
    // 1.
    if (ReadingDirectly) return FOriginal ? FOriginal->FindNext(F) : oserr::NoMoreFiles;
    for (;;) {
        // 2.
        QByteArray l;
        if (!ReadLine(l)) return FEndCode;
        if (l.isEmpty()) {
            PrepLog(QStringLiteral("Empty line in remote listing, folder ") + CurrentFolder);
            return kInvalidData;
        }
        // 3.
        if (isDirLine(l)) {
            // The line that opens the next folder is consumed here, so its name has to be
            // remembered for the next FindFirst.
            ParseDirLine(l);
            return oserr::NoMoreFiles;
        }
        // 4.
        if (isErrLine(l)) {
            // An error line where a name is expected concerns the folder itself. The folder line
            // after it is taken along, so that the walk stands at the next folder.
            const int32_t code = ParseErrorLine(l);
            QByteArray next;
            if (ReadLine(next) && isDirLine(next)) ParseDirLine(next);
            return code;
        }
        // 5.
        QByteArray attributes;
        // A name with no line after it is still reported, with its attributes unknown.
        const bool haveNext = ReadLine(attributes);
        if (haveNext && isErrLine(attributes)) {
            // An error line in place of the attributes concerns this one item. The record gets its
            // name although the result is an error, so that the caller can tell which item failed.
            FillRecord(F, l, nullptr);
            return ParseErrorLine(attributes);
        }
        // A refused name is passed over together with its attribute line, and the loop goes on
        // with the next name.
        if (FillRecord(F, l, haveNext ? &attributes : nullptr)) return 0;
    }
}

bool tZQRemoteListingTraverse::FillRecord(PDirType& F, const QByteArray& NameLine, const QByteArray* AttrLine) {
    QString name;
    // Checked before F is touched, so a refused name leaves the previous record as it was.
    if (!DecodeText(NameLine, name) || !ListedNameAcceptable(name, false)) return false;
    // Allocated for the first entry and reused for the following ones, until FindClose deletes it.
    if (!F) F = new DirType;
    DirType& d = *F;
    d.Init();
    d.Name = name;
    // What a listing does not say stays unknown: no attributes, no time, no size.
    d.Size = -1;
    d.LinkCount = 1;
    TAttributeLine a;
    // A damaged attribute line counts as a missing one: the item stays in the walk, with size -1.
    if (AttrLine && parseAttributeLine(*AttrLine, a)) {
        d.Attr = a.Attr;
        d.Size = a.Size;
        d.Time = a.Time;
        if (a.HasReparseTag) d.ReparseTag = a.ReparseTag;
    }
    return true;
}

// Gives the record back to whichever side produced it. It has to run before the next FindFirst,
// which sets F to null and decides anew where the entries come from.
void tZQRemoteListingTraverse::FindClose(PDirType& F) {
    if (ReadingDirectly && FOriginal) {
        FOriginal->FindClose(F);
        return;
    }
    delete F;
    F = nullptr;
}

// ---- Forwarded to the wrapped walker

int32_t tZQRemoteListingTraverse::ChDir(const QString& Path) {
    // The wrapped walker can be absent, so each forwarded call has an answer of its own for that
    // case.
    return FOriginal ? FOriginal->ChDir(Path) : oserr::PathNotFound;
}
bool tZQRemoteListingTraverse::DirectoryExists(const QString& Path, bool NoCache) {
    return FOriginal && FOriginal->DirectoryExists(Path, NoCache);
}
bool tZQRemoteListingTraverse::FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                                          int32_t Retries) {
    // While the listing is the source, the answer is true without asking the server.
    if (!ReadingDirectly) return true;
    return FOriginal && FOriginal->FileExists(Path, NeedToKnowIfIsDirectoryViaLastFileAttributes, Retries);
}
int64_t tZQRemoteListingTraverse::FileSize(const QString& Path, int32_t Retries) {
    return FOriginal ? FOriginal->FileSize(Path, Retries) : -1;
}
bool tZQRemoteListingTraverse::HandleFindClose(intptr_t hFindFile) {
    return FOriginal ? FOriginal->HandleFindClose(hFindFile) : true;
}
bool tZQRemoteListingTraverse::SettingTimeStamp(bool ShouldBeProbable) {
    return FOriginal && FOriginal->SettingTimeStamp(ShouldBeProbable);
}
void tZQRemoteListingTraverse::NotifyAborting() {
    if (FOriginal) FOriginal->NotifyAborting();
}
bool tZQRemoteListingTraverse::CanResume() { return FOriginal && FOriginal->CanResume(); }
bool tZQRemoteListingTraverse::CanRename() { return FOriginal && FOriginal->CanRename(); }
bool tZQRemoteListingTraverse::CanRenameFolders() { return FOriginal && FOriginal->CanRenameFolders(); }
// Without a wrapped walker this answers true, unlike the other capability queries here.
bool tZQRemoteListingTraverse::CanDeleteFolders() { return !FOriginal || FOriginal->CanDeleteFolders(); }
QChar tZQRemoteListingTraverse::GetDelim() { return FOriginal ? FOriginal->GetDelim() : QChar(u'/'); }
bool tZQRemoteListingTraverse::MakeSurePathExists(const QString& Path, int32_t& Counter, bool IncludesFileName,
                                                  bool RaiseException) {
    return FOriginal && FOriginal->MakeSurePathExists(Path, Counter, IncludesFileName, RaiseException);
}
bool tZQRemoteListingTraverse::SwitchPassiveMode() { return FOriginal && FOriginal->SwitchPassiveMode(); }
bool tZQRemoteListingTraverse::CanGetMD5() { return FOriginal && FOriginal->CanGetMD5(); }
TMD5 tZQRemoteListingTraverse::GetMD5(const QString& Path) { return FOriginal ? FOriginal->GetMD5(Path) : TMD5{}; }

// Renaming and deleting are refused even when a wrapped walker is present; they are not forwarded
// like the calls above.
tRenameResult tZQRemoteListingTraverse::RenameFolder(const QString&, const QString&) {
    throw EAbstractError(QStringLiteral("Abstract error: the remote-listing walker renames no folders"));
}
tRenameResult tZQRemoteListingTraverse::RenameFile(const QString&, const QString&) {
    throw EAbstractError(QStringLiteral("Abstract error: the remote-listing walker renames no files"));
}
bool tZQRemoteListingTraverse::DeleteFile(const QString&, bool&) {
    throw EAbstractError(QStringLiteral("Abstract error: the remote-listing walker deletes nothing"));
}

// Unwraps a listing walker and returns the walker inside it. Any other walker, or a listing walker
// with nothing inside, comes back unchanged.
std::unique_ptr<tZQFolderTraverse> ReleaseRemoteListingTraverser(std::unique_ptr<tZQFolderTraverse> Walker) {
    auto* listing = dynamic_cast<tZQRemoteListingTraverse*>(Walker.get());
    if (!listing || !listing->OriginalTraverser()) return Walker;
    // The listing walker itself is destroyed with the parameter, which closes its file and, unless
    // logging keeps it, deletes it.
    return listing->TakeOriginalTraverser();
}
