#include "prep/cache_traverse.h"

#include "database/database_log_lines.h"
#include "database/folder_contents.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/reparse_points.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "platform/file_api.h"
#include "profile/logging_options.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>

namespace {

constexpr int32_t kNoMoreFiles = 18;
constexpr int32_t kPathNotFound = 3;
constexpr uint32_t kPresent = vfHasData | vfExists;
// A folder the database does not show on the slot is looked for in its records this far down.
constexpr int kDeepestProbe = 64;

// The part of a folder-relative path after its last '/'.
QString lastComponent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    const qsizetype i = p.lastIndexOf(u'/');
    return i < 0 ? p : p.mid(i + 1);
}

bool printableAscii(QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; }
bool asciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}
char16_t asciiLower(QChar c) {
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
}

// Keeps the database's idea of which side a path comes from for the length of a scope: other
// users of the database (the Vestrel check, the copy phase) rely on what was set before.
class TTakeFromScope {
public:
    TTakeFromScope(tSyncDatabase& db, bool isRight, const QString& path)
        : Db(db), SavedIsRight(db.TakeFromPathIsRight), SavedPath(db.TakeFromPath) {
        Db.TakeFromPathIsRight = isRight;
        Db.TakeFromPath = path;
    }
    ~TTakeFromScope() {
        Db.TakeFromPathIsRight = SavedIsRight;
        Db.TakeFromPath = SavedPath;
    }
    TTakeFromScope(const TTakeFromScope&) = delete;
    TTakeFromScope& operator=(const TTakeFromScope&) = delete;

private:
    tSyncDatabase& Db;
    bool SavedIsRight;
    QString SavedPath;
};

// A slot shows the item as an existing file: it has no items below it.
bool fileOnSomeSlot(const tDatabaseRec& rec) {
    for (int n = 1; n <= 5; ++n) {
        const uint32_t f = rec.Vols[size_t(n)].ItemFlags;
        if ((f & vfExists) && !(f & vfFolder)) return true;
    }
    return false;
}

void insertSorted(QStringList& list, const QString& name) {
    const auto at = std::lower_bound(list.begin(), list.end(), name);
    if (at == list.end() || *at != name) list.insert(at, name);
}

bool containsSorted(const QStringList& list, const QString& name) {
    return std::binary_search(list.begin(), list.end(), name);
}

}  // namespace

bool SortsPastPrefixCaseInsensitively(const QString& Name, const QString& Prefix) {
    for (qsizetype i = 0; i < Prefix.size(); ++i) {
        if (i >= Name.size()) return false;  // a shorter name sorts before the range
        const QChar n = Name[i], p = Prefix[i];
        if (!printableAscii(n) || !printableAscii(p)) return false;
        if (asciiLower(n) == asciiLower(p)) continue;
        // Letters and digits have weights of their own in every collation in use, digits before
        // letters, letters by the alphabet: here the order is certain.
        if (!asciiAlnum(n) || !asciiAlnum(p)) return false;
        return asciiLower(n) > asciiLower(p);
    }
    return false;  // the name begins with the prefix: inside the range
}

// ---- tZQCacheFolderTraverse.

tZQCacheFolderTraverse::tZQCacheFolderTraverse(std::unique_ptr<tZQFolderTraverse> Orig, tSyncDatabase* db,
                                               TFolderContents* fc, bool _isLeft)
    : tZQCacheFolderTraverse(std::move(Orig), TDatabaseSource([db] { return db; }), fc, _isLeft) {}

tZQCacheFolderTraverse::tZQCacheFolderTraverse(std::unique_ptr<tZQFolderTraverse> Orig, TDatabaseSource db,
                                               TFolderContents* fc, bool _isLeft)
    : FolderContents(fc), isLeft(_isLeft), Original(std::move(Orig)), Source(std::move(db)) {
    CacheReadAllowed = true;
    if (Original) {
        BasePath = Original->BasePath;
        DetectHardLinks = Original->DetectHardLinks;
    }
}

tZQCacheFolderTraverse::~tZQCacheFolderTraverse() {
    if (RunLogDetail(logWithTimingInfo)) {
        const auto seconds = [](int64_t ms) { return QString::number(double(ms) / 1000.0, 'f', 2); };
        ThreadRunLogFile->Writeln(QStringLiteral("Cache Timing - GotoFolder: ") + seconds(GotoFolderTicks) +
                                  QStringLiteral("s, ReadRec: ") + seconds(ReadRecordTicks) +
                                  QStringLiteral("s, Alternates: ") + seconds(AlternatesTicks) +
                                  QStringLiteral("s, NextFile: ") + seconds(NextFileTicks));
    }
}

tSyncDatabase* tZQCacheFolderTraverse::database() { return Source ? Source() : nullptr; }

void tZQCacheFolderTraverse::copyState() {
    if (!Original) return;
    InOutRes = Original->InOutRes;
    ErrorMsg = Original->ErrorMsg;
    LastFileAttributes = Original->LastFileAttributes;
    UsingBlockSize = Original->UsingBlockSize;
    VaxMode = Original->VaxMode;
}

bool tZQCacheFolderTraverse::slotReady(tSyncDatabase* db) {
    if (!db) {
        VolIdx = 0;
        return false;
    }
    if (db != SlotDatabase) {
        // Another database object than the one the slot was found for: nothing known of it yet.
        SlotDatabase = db;
        VolIdx = 0;
        CheckedForEmpty = false;
        EmptyDetected = false;
        NoEntriesForVolume = false;
        NothingPresentBelow.clear();
    }
    if (VolIdx == 0) {
        const int32_t slot = isLeft ? db->LeftVolIdx : db->RightVolIdx;
        // The slots are settled after the walkers are made: until then there is none to read.
        if (slot < 1 || slot > 5) return false;
        VolIdx = slot;
        NoEntriesForVolume = !db->AnyEntriesForVolumeIdx(VolIdx);
    }
    if (!CheckedForEmpty) {
        CheckedForEmpty = true;
        EmptyDetected = db->IsEmpty() || NoEntriesForVolume;
    }
    return VolIdx >= 1 && VolIdx <= 5 && !EmptyDetected;
}

bool tZQCacheFolderTraverse::ReadsFromDatabase() { return slotReady(database()); }

void tZQCacheFolderTraverse::resetListing() {
    Alternates.reset();
    AlternateIdx = 0;
    AlternatesOf.clear();
    FoundSubfolders.clear();
    MustHaveSubfolders.clear();
    MustHaveIdx = 0;
    Items.clear();
    ItemIdx = 0;
    prevname.clear();
    seekextra.clear();
    FoundMatchForSeekExtra = false;
    CurrentDBIdx = 0;
}

int32_t tZQCacheFolderTraverse::findDirectly(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                                             bool ServerBaseHasBeenHandled, bool PrepareRecursive,
                                             uint32_t MaxAttempts, uint32_t Attempt) {
    ReadingDirectly = true;
    if (!Original) {
        InOutRes = kPathNotFound;
        return kPathNotFound;
    }
    if (!BasePath.isEmpty()) Original->BasePath = BasePath;
    const int32_t code = Original->FindFirst(Path, Attr, F, ForceFreshRead, ServerBaseHasBeenHandled,
                                             PrepareRecursive, MaxAttempts, Attempt);
    copyState();
    return code;
}

int32_t tZQCacheFolderTraverse::FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                                          bool ServerBaseHasBeenHandled, bool PrepareRecursive,
                                          uint32_t MaxAttempts, uint32_t Attempt) {
    F = nullptr;
    CacheUsed = false;
    ReadingDirectly = false;
    resetListing();
    const auto direct = [&] {
        return findDirectly(Path, Attr, F, ForceFreshRead, ServerBaseHasBeenHandled, PrepareRecursive, MaxAttempts,
                            Attempt);
    };
    tSyncDatabase* db = database();
    if (!slotReady(db) || !CacheReadAllowed) return direct();

    const bool remote = IsRemotePath(BasePath);
    QString folder = remote ? URLPathPart(Path) : Path;
    QString base = remote ? URLPathPart(BasePath) : BasePath;
    while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
    if (base.isEmpty()) return direct();
    thebasepath = base;

    // A pattern of a prefix and one final '*' lists the items beginning with the prefix; any
    // other pattern is the real walker's to match.
    const qsizetype star = folder.indexOf(u'*');
    if (star >= 0) {
        const qsizetype slash = folder.lastIndexOf(u'/', star);
        if (slash < 0 || star != folder.size() - 1 || folder.indexOf(u'?', slash) >= 0) return direct();
        seekextra = folder.mid(slash + 1, star - slash - 1);
        folder = folder.left(slash) + QStringLiteral("/*");
    }
    if (!folder.endsWith(QLatin1String("/*")) || folder.left(folder.size() - 1).contains(u'*') ||
        folder.contains(u'?'))
        return direct();
    const QString listed = folder.left(folder.size() - 1);  // with its trailing '/'
    if (base == QLatin1String("/")) {
        CurrentFolder = listed;
    } else {
        if (!listed.startsWith(base + u'/')) return direct();
        CurrentFolder = listed.mid(base.size());
    }
    if (!CurrentFolder.startsWith(u'/')) CurrentFolder.prepend(u'/');

    CacheUsed = true;
    const int32_t found = readFolder(*db);
    if (found != 0) {
        InOutRes = found;
        return found;
    }
    const int32_t code = FindNext(F);
    if (code != 0) {
        delete F;
        F = nullptr;
    }
    return code;
}

bool tZQCacheFolderTraverse::presentOnSlot(const tDatabaseRec& rec) const {
    return (rec.Vols[size_t(VolIdx)].ItemFlags & kPresent) == kPresent;
}

QString tZQCacheFolderTraverse::relativePath(const tSyncDatabase& db, const QString& ItemPath) const {
    const QString& offset = isLeft ? db.LeftPathOffset : db.RightPathOffset;
    if (offset.isEmpty()) return ItemPath;
    QString full = NormalizePath(thebasepath + offset + ItemPath, u'/');
    if (full.startsWith(QLatin1String("//"))) full.remove(0, 1);
    if (thebasepath == QLatin1String("/")) return full;
    if (!full.startsWith(thebasepath + u'/')) return QString();
    return full.mid(thebasepath.size());
}

bool tZQCacheFolderTraverse::anyPresentBelow(tSyncDatabase& db, const QString& FolderItemPath) {
    if (NothingPresentBelow.contains(FolderItemPath)) return false;
    // Breadth first: the database walks one folder's records at a time.
    QStringList pending{FolderItemPath};
    QStringList visited;
    QSet<int32_t> seen;
    for (int depth = 0; depth < kDeepestProbe && !pending.isEmpty(); ++depth) {
        QStringList next;
        for (const QString& folder : pending) {
            if (NothingPresentBelow.contains(folder)) continue;
            visited << folder;
            int32_t idx = db.GotoFolder(folder, true);
            for (bool more = idx > 0; more; more = db.AdvanceToNextFile(idx)) {
                if (seen.contains(idx)) continue;
                seen.insert(idx);
                tDatabaseRec rec;
                if (!db.ReadRecord(idx, rec)) continue;
                if (presentOnSlot(rec)) return true;
                if (!rec.ItemPath.isEmpty() && rec.ItemPath != folder && !fileOnSomeSlot(rec)) next << rec.ItemPath;
            }
        }
        pending = next;
    }
    // A tree searched to its end holds nothing for the slot anywhere: the listings of its
    // folders that follow need not search it again.
    if (pending.isEmpty())
        for (const QString& folder : visited) NothingPresentBelow.insert(folder);
    return false;
}

int32_t tZQCacheFolderTraverse::readFolder(tSyncDatabase& db) {
    QElapsedTimer timer;
    timer.start();
    TDBLock lock(db, QStringLiteral("CacheFind"));
    const TTakeFromScope takeFrom(db, !isLeft, thebasepath);
    // A folder the database does not know is missing, not empty; the top level always exists.
    if (CurrentFolder != QLatin1String("/")) {
        QString folder = CurrentFolder;
        folder.chop(1);
        if (db.FindRecord(folder, true, false, false) <= 0) {
            GotoFolderTicks += timer.elapsed();
            return kPathNotFound;
        }
    }
    CurrentDBIdx = db.GotoFolder(CurrentFolder, false);
    GotoFolderTicks += timer.elapsed();
    if (CurrentDBIdx < 0) return kPathNotFound;

    // Folders without a record present on the slot that may still hold items that have one.
    QStringList probe;
    QStringList probeNames;
    int32_t idx = CurrentDBIdx;
    for (bool more = idx > 0; more; more = db.AdvanceToNextFile(idx)) {
        tDatabaseRec rec;
        {
            QElapsedTimer read;
            read.start();
            const bool ok = db.ReadRecord(idx, rec);
            ReadRecordTicks += read.elapsed();
            // A record that cannot be read is passed over; the ones after it still count.
            if (!ok) continue;
        }
        const QString rel = relativePath(db, rec.ItemPath);
        if (rel.isEmpty() || !rel.startsWith(CurrentFolder) || rel.size() == CurrentFolder.size()) continue;
        const QString below = rel.mid(CurrentFolder.size());
        const qsizetype slash = below.indexOf(u'/');
        const QString name = slash < 0 ? below : below.left(slash);
        if (name.isEmpty()) continue;
        if (!seekextra.isEmpty()) {
            if (!name.startsWith(seekextra)) {
                // The records come in the index's case-insensitive order: past the prefix's range
                // nothing further can match, but a name in another spelling inside it ends nothing.
                if (FoundMatchForSeekExtra && SortsPastPrefixCaseInsensitively(name, seekextra)) break;
                continue;
            }
            FoundMatchForSeekExtra = true;
        }
        if (slash >= 0) {
            // A record further down shows that its first folder below this one exists.
            if (presentOnSlot(rec)) insertSorted(MustHaveSubfolders, name);
            continue;
        }
        if (!presentOnSlot(rec)) {
            // Not on this side. A folder the database made for items below it may still have
            // items there that are: it is asked once the folder's own records are read.
            if (!fileOnSomeSlot(rec)) {
                probe << rec.ItemPath;
                probeNames << name;
            }
            continue;
        }
        Items.push_back(TCachedItem{rec, name});
    }
    for (qsizetype i = 0; i < probe.size(); ++i)
        if (!containsSorted(MustHaveSubfolders, probeNames[i]) && anyPresentBelow(db, probe[i]))
            insertSorted(MustHaveSubfolders, probeNames[i]);
    FoundMatchForSeekExtra = false;
    return 0;
}

void tZQCacheFolderTraverse::deliver(PDirType& F, const TCachedItem& item) {
    if (!F) F = new DirType;
    DirType& d = *F;
    d.Init();
    const tDBFileRec& v = item.Rec.Vols[size_t(VolIdx)];
    d.Size = v.ItemSize;
    d.Time = v.ItemTime;
    if (v.ItemFlags & vfFolder) {
        d.Attr = FILE_ATTRIBUTE_DIRECTORY;
        insertSorted(FoundSubfolders, item.Name);
    } else if (v.ItemFlags & vfLink) {
        d.Attr = FILE_ATTRIBUTE_REPARSE_POINT;
    } else {
        d.Attr = FILE_ATTRIBUTE_ARCHIVE;
    }
    if (v.ItemFlags & vfLink) {
        d.Attr |= FILE_ATTRIBUTE_REPARSE_POINT;
        d.IsSymlink = true;
        d.ReparseTag = IO_REPARSE_TAG_SYMLINK;
    }
    if (!isLeft) {
        d.EncFlags = v.ItemFlags & 0x790;
        if (v.ItemFlags & 0x20) d.EncFlags |= 0x8;
        d.LastPartNum = uint16_t(std::min<uint32_t>(v.SplitZipParts, 65535));
    }
    d.Name = item.Name;
    d.OtherName = item.Rec.OrigNames[size_t(VolIdx)];
    // The sequence data are never negative in a valid record; a damaged one reads as none.
    d.SeqNum = uint32_t(std::max<int16_t>(v.SeqNum, 0));
    d.Kind = v.CPKind;
    d.SeqID = v.SeqID;
    d.DependsOnSeqNum = v.DependsOn;
    d.LinkCount = 1;
    OrigAttrForAlternates = d.Attr;
    if (!seekextra.isEmpty()) FoundMatchForSeekExtra = true;
    prevname = item.Name;
}

void tZQCacheFolderTraverse::deliverFolder(PDirType& F, const QString& Name) {
    if (!F) F = new DirType;
    DirType& d = *F;
    d.Init();
    d.Attr = FILE_ATTRIBUTE_DIRECTORY;
    d.Time = 0;
    d.Size = 0;
    d.Name = Name;
    d.LinkCount = 1;
    prevname.clear();
}

bool tZQCacheFolderTraverse::nextAlternate(PDirType& F) {
    while (Alternates && AlternateIdx < Alternates->size()) {
        const QString name = lastComponent(Alternates->at(AlternateIdx++));
        // The item's own name among its versions (kept for its checksums) is the item itself.
        if (name.isEmpty() || name == prevname || name == AlternatesOf) continue;
        const qsizetype dot = prevname.indexOf(u'.');
        const QString stem = dot < 0 ? prevname : prevname.left(dot);
        if (!name.startsWith(stem)) break;
        if (!F) F = new DirType;
        DirType& d = *F;
        d.Init();
        d.Name = name;
        d.Attr = OrigAttrForAlternates & 0x30;
        d.Size = 1000;  // a placeholder: the version's size is in its name or unknown
        d.LinkCount = 1;
        prevname = name;
        return true;
    }
    Alternates.reset();
    AlternateIdx = 0;
    return false;
}

int32_t tZQCacheFolderTraverse::FindNext(PDirType& F) {
    if (ReadingDirectly) {
        if (!Original) return kNoMoreFiles;
        const int32_t code = Original->FindNext(F);
        copyState();
        return code;
    }
    QElapsedTimer timer;
    timer.start();
    int32_t result = kNoMoreFiles;
    if (nextAlternate(F)) {
        result = 0;
    } else if (ItemIdx < Items.size()) {
        const TCachedItem& item = Items[ItemIdx++];
        deliver(F, item);
        const tDBFileRec& v = item.Rec.Vols[size_t(VolIdx)];
        if (!isLeft && (v.ItemFlags & vfAlternates)) {
            if (tSyncDatabase* db = database()) {
                QElapsedTimer alternates;
                alternates.start();
                Alternates = db->GetAlternates(item.Rec, VolIdx, nullptr, nullptr, nullptr, nullptr, nullptr);
                AlternateIdx = 0;
                AlternatesOf = item.Name;
                AlternatesTicks += alternates.elapsed();
            }
        }
        result = 0;
    } else {
        while (MustHaveIdx < MustHaveSubfolders.size()) {
            const QString& name = MustHaveSubfolders[MustHaveIdx++];
            if (containsSorted(FoundSubfolders, name)) continue;
            deliverFolder(F, name);
            result = 0;
            break;
        }
    }
    NextFileTicks += timer.elapsed();
    InOutRes = result;
    return result;
}

void tZQCacheFolderTraverse::FindClose(PDirType& F) {
    if (ReadingDirectly && Original) {
        Original->FindClose(F);
        copyState();
    }
    delete F;
    F = nullptr;
    ReadingDirectly = false;
    resetListing();
}

// ---- Forwarded operations.

int32_t tZQCacheFolderTraverse::ChDir(const QString& Path) {
    if (!Original) return kPathNotFound;
    const int32_t code = Original->ChDir(Path);
    copyState();
    return code;
}

bool tZQCacheFolderTraverse::DirectoryExists(const QString& Path, bool NoCache) {
    if (!Original) return false;
    const bool exists = Original->DirectoryExists(Path, NoCache);
    copyState();
    return exists;
}

bool tZQCacheFolderTraverse::FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                                        int32_t Retries) {
    // The real side answers: a file the database remembers may be gone, one it does not may be
    // new, and a wrong answer here would decide a copy.
    LastFileAttributes = 0;
    if (!Original) return false;
    const bool exists = Original->FileExists(Path, NeedToKnowIfIsDirectoryViaLastFileAttributes, Retries);
    copyState();
    return exists;
}

int64_t tZQCacheFolderTraverse::FileSize(const QString& Path, int32_t Retries) {
    if (!Original) return -1;
    const int64_t size = Original->FileSize(Path, Retries);
    copyState();
    return size;
}

bool tZQCacheFolderTraverse::HandleFindClose(intptr_t hFindFile) {
    return Original ? Original->HandleFindClose(hFindFile) : false;
}

bool tZQCacheFolderTraverse::SettingTimeStamp(bool ShouldBeProbable) {
    return Original ? Original->SettingTimeStamp(ShouldBeProbable) : false;
}

void tZQCacheFolderTraverse::NotifyAborting() {
    if (Original) Original->NotifyAborting();
}

bool tZQCacheFolderTraverse::CanResume() { return Original ? Original->CanResume() : false; }
bool tZQCacheFolderTraverse::CanRename() { return Original ? Original->CanRename() : false; }
bool tZQCacheFolderTraverse::CanRenameFolders() { return Original ? Original->CanRenameFolders() : false; }
bool tZQCacheFolderTraverse::CanDeleteFolders() { return Original ? Original->CanDeleteFolders() : true; }
QChar tZQCacheFolderTraverse::GetDelim() { return Original ? Original->GetDelim() : tZQFolderTraverse::GetDelim(); }
bool tZQCacheFolderTraverse::SwitchPassiveMode() { return Original ? Original->SwitchPassiveMode() : false; }
bool tZQCacheFolderTraverse::CanGetMD5() { return Original ? Original->CanGetMD5() : false; }

TMD5 tZQCacheFolderTraverse::GetMD5(const QString& Path) {
    if (!Original) return TMD5();
    const TMD5 md5 = Original->GetMD5(Path);
    copyState();
    return md5;
}

bool tZQCacheFolderTraverse::MakeSurePathExists(const QString& Path, int32_t& Counter, bool IncludesFileName,
                                                bool RaiseException) {
    if (!Original) return false;
    if (!BasePath.isEmpty()) Original->BasePath = BasePath;
    const bool made = Original->MakeSurePathExists(Path, Counter, IncludesFileName, RaiseException);
    copyState();
    if (!made) return false;
    tSyncDatabase* db = database();
    if (!db || !slotReady(db)) return true;
    // The folder is recorded below the base, as the database keeps items; one elsewhere is not.
    const bool remote = IsRemotePath(BasePath);
    QString folder = remote ? URLPathPart(Path) : Path;
    if (IncludesFileName) folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(u'/'), 0));
    QString base = remote ? URLPathPart(BasePath) : BasePath;
    while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    QString relative;
    if (base == QLatin1String("/"))
        relative = folder;
    else if (folder.startsWith(base + u'/'))
        relative = folder.mid(base.size());
    if (relative.isEmpty() || relative == QLatin1String("/")) return true;
    TDBLock lock(*db, QStringLiteral("CacheMkPath"));
    const TTakeFromScope takeFrom(*db, !isLeft, base);
    db->MakeSurePathExists(relative, VolIdx, 0, false);
    return true;
}

// Changes go to the real walker, which callers get back with ReleaseCacheTraverser first.
tRenameResult tZQCacheFolderTraverse::RenameFolder(const QString&, const QString&) {
    throw EAbstractError(QStringLiteral("Abstract error: the walker has no RenameFolder"));
}

tRenameResult tZQCacheFolderTraverse::RenameFile(const QString&, const QString&) {
    throw EAbstractError(QStringLiteral("Abstract error: the walker has no RenameFile"));
}

bool tZQCacheFolderTraverse::DeleteFile(const QString&, bool&) {
    throw EAbstractError(QStringLiteral("Abstract error: the walker has no DeleteFile"));
}

std::unique_ptr<tZQFolderTraverse> ReleaseCacheTraverser(std::unique_ptr<tZQFolderTraverse> Walker) {
    auto* cache = dynamic_cast<tZQCacheFolderTraverse*>(Walker.get());
    if (!cache || !cache->OriginalTraverser()) return Walker;
    std::unique_ptr<tZQFolderTraverse> original = cache->ReleaseOriginal();
    Walker.reset();
    return original;
}
