/*
 * Keeps what a two-sided run knows about its files in records with five volume slots each.
 * DetermineDatabaseVolIndices first matches the left and right folders to slots of the
 * configuration and works out the path offsets; HandleOffset then turns an item's path into the
 * form under which its record is filed. AddRecord and UpdateRecordAsNeeded copy an entry's two
 * sides into the slots LeftVolIdx and RightVolIdx, so these must be set before them. A side whose
 * index is outside 1 to 5 is left out.
 */
#include "database/sync_database.h"
#include "foundation/program_texts.h"

#include "database/volume_identity.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/config_locations.h"
#include "foundation/date_format.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "foundation/system_info.h"
#include "foundation/xchars.h"
#include "platform/safe_file_write.h"
#include "platform/temp_folder.h"
#include "profile/logging_options.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

constexpr uint32_t logVestrelDetails = 0x80;

void runLog(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(line);
}

void detailLog(const QString& line) {
    if (RunLogDetail(logVestrelDetails)) ThreadRunLogFile->Writeln(line);
}

QString withoutCredentials(const QString& path) {
    QString credentials, rest;
    SplitCredentialsFromURL(path, credentials, rest);
    return rest;
}

// The rest of a local path after the base, keeping its leading '/'.
QString restBeyond(const QString& a, const QString& b) {
    // Works by length alone, so the caller must have found a inside b first. With b "/data/" the
    // base is "/data" and "/data/x/y" gives "/x/y"; with b "/" the base is empty and a comes back
    // whole.
    QString base = b;
    while (base.endsWith(u'/')) base.chop(1);
    return a.mid(base.size());
}

bool pathWithin(const QString& a, const QString& b) {
    if (IsRemotePath(a) || IsRemotePath(b)) {
        QString base = b;
        while (base.endsWith(u'/')) base.chop(1);
        return a.compare(base, Qt::CaseInsensitive) == 0 ||
               a.startsWith(base + u'/', Qt::CaseInsensitive);
    }
    return IsPathWithin(a, b, false);
}

// Gives the parent, or an empty text when there is none: "/a/b/" gives "/a", "/a" gives "/", and
// both "/" and "a" give nothing. Loops that climb from folder to folder rely on that empty text to
// end.
QString cutLastComponent(const QString& path) {
    QString p = path;
    while (p.endsWith(u'/') && p.size() > 1) p.chop(1);
    const int i = p.lastIndexOf(u'/');
    if (i <= 0) return p == QLatin1String("/") || i < 0 ? QString() : QStringLiteral("/");
    return p.left(i);
}

// The entry's flag bits that a right slot mirrors: 0x8 is stored as 0x20, 0x10, 0x80 and
// 0x100..0x400 as themselves.
uint32_t mirroredFlags(uint32_t entryFlags) {
    uint32_t out = entryFlags & (0x10 | 0x80 | 0x100 | 0x200 | 0x400);
    if (entryFlags & 0x8) out |= 0x20;
    return out;
}

constexpr uint32_t kReparseAttr = 0x400;

}  // namespace

void ClearDatabaseRec(tDatabaseRec& rec) { rec = tDatabaseRec(); }

// Adds the bytes up as little-endian 32-bit words and keeps 31 bits: "/ab" gives 47 + 97 * 256 +
// 98 * 65536 = 6447407. The cast to uint8_t keeps bytes from 0x80 up from counting as negative. It
// is a plain sum, so paths whose four-byte groups only stand in another order get the same value.
uint32_t PathWordSum(const QByteArray& s) {
    uint64_t sum = 0;
    for (qsizetype i = 0; i < s.size(); ++i) sum += uint64_t(uint8_t(s[i])) << (8 * (i % 4));
    return uint32_t(sum % 2147483648ULL);
}

uint32_t RemoteIdentityHash(const QString& identity) {
    uint32_t h = uint32_t(WordSumHash(identity.toUtf8())) & 0x7FFFFFFF;
    // Small values are lifted out of the way, 3 to 4099, because a volume ID of 0 marks a free
    // slot in the configuration and DetermineVolIdx lifts what it looks for in the same way.
    if (h < 10) h += 4096;
    return h;
}

QString DatabaseComputerName() {
    // Worked out once per process and then kept, so a later change of the host name is not
    // noticed. Only a name from gethostname is cut to 16 characters; one from the environment is
    // used in full. The array is zeroed and one byte is held back, so that even a cut name ends in
    // a null.
    static const QString name = [] {
        char host[256] = {0};
        if (gethostname(host, sizeof host - 1) == 0 && host[0]) return QString::fromLocal8Bit(host).left(16);
        for (const char* var : {"HOSTNAME", "HOST", "COMPUTERNAME", "USER", "USERNAME"}) {
            const QByteArray v = qgetenv(var);
            if (!v.isEmpty()) return QString::fromLocal8Bit(v);
        }
        return QString();
    }();
    return name;
}

QString GetDatabaseFolder(bool PerUser, bool UseSecondName) {
    // The program's data name in lower case, as its folders are named on disk ("quorvanta" unless a
    // branding renames the product). Branded builds name their second folder the same way.
    Q_UNUSED(UseSecondName);
    const QString product = ProductFolderName.toLower();
    if (!PerUser) return GetAllUsersDataFolder() + QStringLiteral("/Database");
    // An unset and an empty XDG_DATA_HOME are treated alike: both lead to .local/share in the home
    // folder.
    QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + u'/' + product + QStringLiteral("/Database");
}

bool CopyDatabaseFile(const QString& source, const QString& target) {
    TSafeWriteOptions options;
    // A new copy can be read and written by the owner and the group, and by nobody else, as far as
    // the process's own mask allows.
    options.NewFileMode = 0660;
    return SafeCopyFile(source, target, options) == 0;
}

void DumpBinaryDataToFile(const QString& caption, const QByteArray& data) {
    QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss-zzz")) + u' ' + caption;
    // A caption may hold a path; its slashes would otherwise be taken for folders below the
    // temporary folder.
    name.replace(u'/', u'_');
    QByteArray text = "\r\n";
    for (qsizetype i = 0; i < data.size(); i += 32) {
        // Each row shows 32 bytes as 64 hex digits in two groups of 32 digits. For 40 bytes there
        // is one full row and one with the remaining 16 digits, which has no second group.
        const QByteArray line = data.mid(i, 32).toHex().toUpper();
        text += line.left(32);
        if (line.size() > 32) text += "   " + line.mid(32);
        text += "\r\n";
    }
    TSafeWriteOptions options;
    options.NewFileMode = 0644;
    SafeWriteFile(SystemTempFolder() + u'/' + name, text, options);
}

// ---- tSyncDatabase.

tSyncDatabase::tSyncDatabase(IDatabaseOwner* theProfile) : FProfile(theProfile) { NoMoreMemory = false; }

tSyncDatabase::~tSyncDatabase() = default;

// A Clock that is set replaces the local time in the stamps these methods write, so a stamp made
// here should come from Now and not from LocalNow.
TDateTime tSyncDatabase::Now() const {
    return Clock ? Clock() : LocalNow();
}

void tSyncDatabase::CP(const QString& text) {
    if (FProfile) FProfile->DatabaseCheckpoint(text);
}

void tSyncDatabase::Enter(const QString& Where) {
    // Background work is waited for before the lock is asked for, so this call does not add a hold
    // on the lock while it waits.
    if (BackgroundWorkRunning.load(std::memory_order_acquire)) AwaitBackgroundWork();
    // The checkpoints tell where a stuck run waits for the lock and who holds it; a free lock (or
    // one this thread holds already) is taken at once, with nothing to tell, several times per item.
    if (!CritSect.try_lock()) {
        if (FProfile) CP(QStringLiteral("DBE(") + Where + u'/' + CritSectOwnedBy + u')');
        CritSect.lock();
        if (FProfile) CP(QStringLiteral("DBEOK(") + Where + u')');
    }
    // A nested Enter overwrites the name and Leave does not put the former one back, so it tells
    // the latest place that took the lock, not the outermost.
    CritSectOwnedBy = Where;
}

// Gives up instead of waiting, both for background work and for the lock. A true must be matched
// by one Leave; after a false there is nothing to release.
bool tSyncDatabase::TryEnter(const QString& Where) {
    // Work that is over is joined by the next Enter; what it left is the caller's to read now.
    if (BackgroundWorkRunning.load(std::memory_order_acquire) && !BackgroundWorkOver()) return false;
    if (!CritSect.try_lock()) return false;
    CritSectOwnedBy = Where;
    return true;
}

void tSyncDatabase::Leave() { CritSect.unlock(); }

QString tSyncDatabase::InUseLine() {
    return QStringLiteral("Using reference database in file ") + dbfilename + QStringLiteral(" (") + StatisticsString() +
           u')';
}

QString tSyncDatabase::StatisticsString() { return QString::number(GetEntryCount()) + QStringLiteral(" Entries"); }

int32_t tSyncDatabase::ReadRecord(const QString& path, tDatabaseRec& rec, bool PathisHandled) {
    TDBLock lock(*this, QStringLiteral("ReadRecP"));
    QString p = path;
    const int32_t num = FindRecord(p, true, false, PathisHandled);
    // Unknown path and failed read both end in 0, so the caller cannot rely on rec then.
    // MakeSurePathExists, for one, clears it before building a new record.
    if (num <= 0) return 0;
    return ReadRecord(num, rec) ? num : 0;
}

void tSyncDatabase::CheckFileRecord(tDBFileRec& rec) {
    // An empty item that is no folder and whose time is below 10 * 2^32 counts as absent. The cast
    // to unsigned makes a negative time huge, so such an item keeps its vfExists.
    if (rec.ItemSize == 0 && (uint64_t(rec.ItemTime) >> 32) < 10 && (rec.ItemFlags & vfFolder) == 0)
        rec.ItemFlags &= ~vfExists;
}

// ---- Volume slots.

namespace {

// The volumes looked up so far in the DetermineDatabaseVolIndices running on this thread: its
// steps ask for the same few paths several times, and each is looked up once per call.
thread_local QHash<QString, TVolumeIdentity>* VolumesOfThisCall = nullptr;

TVolumeIdentity volumeIdentity(const QString& localPath) {
    if (!VolumesOfThisCall) return VolumeIdentityOf(localPath);
    const auto kept = VolumesOfThisCall->constFind(localPath);
    if (kept != VolumesOfThisCall->constEnd()) return *kept;
    const TVolumeIdentity vol = VolumeIdentityOf(localPath);
    VolumesOfThisCall->insert(localPath, vol);
    return vol;
}

}  // namespace

void tSyncDatabase::DetermineDatabaseVolIndices(const QString& LeftPath, const QString& RightPath,
                                                QString& DBLeftPath, QString& DBRightPath, bool CalcOffsetsOnly) {
    TDBLock lock(*this, QStringLiteral("DetVolIdx"));
    QHash<QString, TVolumeIdentity> volumes;
    QHash<QString, TVolumeIdentity>* const outer = std::exchange(VolumesOfThisCall, &volumes);
    // Puts the outer call's map back on every way out, exceptions included. Without it the pointer
    // would go on naming this call's map after that map is gone.
    const auto restore = qScopeGuard([outer] { VolumesOfThisCall = outer; });
    // With no entries there is nothing filed under the stored bases, so they are dropped and the
    // run's own folders take their place below.
    if (!HasEntries()) {
        DBLeftPath.clear();
        DBRightPath.clear();
    }
    // Credentials are cut off first, because these paths go on into the configuration and the log.
    const QString left = withoutCredentials(LeftPath);
    const QString right = withoutCredentials(RightPath);
    DBLeftPath = withoutCredentials(DBLeftPath);
    DBRightPath = withoutCredentials(DBRightPath);
    // Noted before the empty bases are filled in, since afterwards a base that was stored and one
    // that was just taken from the run look the same.
    const bool leftWasEmpty = DBLeftPath.trimmed().isEmpty();
    const bool rightWasEmpty = DBRightPath.trimmed().isEmpty();
    if (leftWasEmpty) DBLeftPath = left.trimmed();
    if (rightWasEmpty) DBRightPath = right.trimmed();
    const bool sameDrives = DriveOfPath(DBLeftPath).compare(DriveOfPath(DBRightPath), Qt::CaseInsensitive) == 0;
    DetermineLeftVolIdx(DBLeftPath, DBRightPath, left, CalcOffsetsOnly, sameDrives);
    // The left side has to come first: its slot is handed over here so that the right side can
    // avoid it.
    DetermineRightVolIdx(DBRightPath, LeftVolIdx, right, CalcOffsetsOnly, sameDrives);
    // Only one side had a stored base, so the other is shifted by the same way. With a stored left
    // base "/a" and the run's left folder "/a/docs" the offset is "/..", and the right base is
    // then made from the right folder with "/.." behind it.
    if (leftWasEmpty != rightWasEmpty) {
        if (rightWasEmpty) {
            RightPathOffset = LeftPathOffset;
            DBRightPath = NormalizePath(right + RightPathOffset, u'/');
        } else {
            LeftPathOffset = RightPathOffset;
            DBLeftPath = NormalizePath(left + LeftPathOffset, u'/');
        }
    }
    // The two sides must not share a slot, or each would overwrite what the other stored. This
    // also gives both a slot when CalcOffsetsOnly left the two indices at 0.
    if (LeftVolIdx == RightVolIdx) {
        LeftVolIdx = 1;
        RightVolIdx = 2;
    }
}

bool tSyncDatabase::DetermineLeftVolIdx(const QString& s, const QString& differentfrom, const QString& profilepath,
                                        bool CalcOffsetsOnly, bool SameDrives) {
    // With CalcOffsetsOnly the slot chosen earlier stays and the configuration is not touched;
    // only the way from the run's folder to the stored base is worked out anew.
    if (!CalcOffsetsOnly) LeftVolIdx = DetermineVolIdx(s, differentfrom, SameDrives);
    LeftPathOffset = CalculatePathOffset(s, withoutCredentials(profilepath));
    return true;
}

bool tSyncDatabase::DetermineRightVolIdx(const QString& s, int32_t differentfrom, const QString& profilepath,
                                         bool CalcOffsetsOnly, bool SameDrives) {
    if (!CalcOffsetsOnly) {
        RightVolIdx = DetermineVolIdx(s, QString(), SameDrives);
        // The "*" makes DetermineVolIdx derive the ID of a local path from the path itself, which
        // gives the right side a chance of a slot of its own on a volume it shares with the left.
        if (RightVolIdx == differentfrom) RightVolIdx = DetermineVolIdx(s, QStringLiteral("*"), SameDrives);
    }
    RightPathOffset = CalculatePathOffset(s, withoutCredentials(profilepath));
    return true;
}

namespace {

// The remote identity of a URL: "/" + host and path without scheme and credentials; a GDOCS URL
// by its first component, "/" and the rest.
QString remoteIdentity(const QString& url) {
    QString rest = withoutCredentials(url);
    const int i = rest.indexOf(QLatin1String("://"));
    rest = rest.mid(i < 0 ? 0 : i + 3);
    rest.replace(u'\\', u'/');
    return u'/' + rest;
}
}  // namespace

// Works out an ID for the path, looks for it among the five slots and returns the slot, taking a
// free or the longest unused one if there is no match. The configuration is written on either way.
// The argument differentfrom is the other side's path, empty for no comparison, or "*" to have a
// local ID made from the path.
int32_t tSyncDatabase::DetermineVolIdx(const QString& s, const QString& differentfrom, bool SameDrives) {
    TDBLock lock(*this, QStringLiteral("DetVol"));
    detailLog(QStringLiteral("DetermineVolIdx(Path=") + PathForLog(s, false) + QStringLiteral(", Other=") +
              PathForLog(differentfrom, false) + u')');
    uint32_t id = 0;
    QString sysId, label;
    bool removable = false;
    int64_t freeSpace = 0;
    if (IsRemotePath(s)) {
        sysId = remoteIdentity(s);
        id = RemoteIdentityHash(sysId);
        label = sysId;
        detailLog(QStringLiteral("FTPHash:") + QString::number(id));
    } else {
        const TVolumeIdentity vol = volumeIdentity(s);
        sysId = vol.SysID.isEmpty() ? DatabaseComputerName() : vol.SysID;
        detailLog(QStringLiteral("DriveType:") + sysId);
        uint32_t other = 0;
        if (differentfrom.isEmpty() || differentfrom == QLatin1String("*"))
            other = 0;
        else if (IsRemotePath(differentfrom))
            other = RemoteIdentityHash(remoteIdentity(differentfrom));
        else
            other = volumeIdentity(differentfrom).VolID;
        detailLog(QStringLiteral("Other Vol ID:") + QString::number(other));
        id = vol.VolID;
        label = vol.Label;
        removable = vol.Removable;
        freeSpace = vol.FreeSpace;
        detailLog(QStringLiteral("Vol ID:") + QString::number(id));
        // An ID of 10 or less is not taken as telling volumes apart either. If both sides report
        // 5000, the left one gets the word sum of its path instead of 5000.
        if (differentfrom == QLatin1String("*") || id == other || id <= 10) {
            // Two folders on one volume: the path itself tells them apart.
            id = PathWordSum(s.toUtf8());
            if (id < 10) id += 4096;
            detailLog(QStringLiteral("Vol ID from hash:") + QString::number(id));
        }
    }
    tDBConfigRec cfg;
    ReadConfig(cfg);
    while (id < 10) id += 4096;
    detailLog(QStringLiteral("Looking for Vol ID:") + QString::number(id));
    int32_t found = 0, freeSlot = 0;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        // Path and ID are both tried, one per pass. On the same drive the path goes first, as the
        // volume's ID cannot separate the two sides; on different drives the ID goes first, so a
        // volume is recognised after its path has changed.
        const bool byPath = (pass == 0) == SameDrives;
        for (int i = 1; i <= 5 && !found; ++i) {
            // Remembers the lowest free slot on the way, for use when neither pass finds a match.
            if (cfg.VolIDs[i] == 0 && !freeSlot) freeSlot = i;
            if (byPath) {
                detailLog(QStringLiteral("Vol #") + QString::number(i) + QStringLiteral(" path = ") + cfg.Paths[i]);
                // Local paths must match exactly, case included, because names that differ only in
                // case can be two folders.
                const bool same = IsRemotePath(s) ? cfg.Paths[i].compare(s, Qt::CaseInsensitive) == 0
                                                  : cfg.Paths[i] == s;
                if (cfg.VolIDs[i] != 0 && same) found = i;
            } else {
                detailLog(QStringLiteral("Vol #") + QString::number(i) + QStringLiteral(" ID = ") +
                          QString::number(cfg.VolIDs[i]));
                if (cfg.VolIDs[i] == id) found = i;
            }
        }
    }
    const TDateTime now = Now();
    auto fill = [&](int i) {
        cfg.LastUsed[i] = now;
        cfg.VolLabels[i] = label;
        cfg.Paths[i] = s;
        cfg.VolSizes[i] = freeSpace;
        if (removable) cfg.VolFlags[i] = 1;
        cfg.SysIDs[i] = sysId;
    };
    if (found) {
        // The slot's VolIDs value is not part of fill, so a slot found by its path keeps the ID it
        // had.
        fill(found);
        WriteConfig(cfg);
        return found;
    }
    int32_t slot = freeSlot;
    if (!slot) {
        // No slot is free, so the one unused for longest is given up. The search starts from a
        // date far ahead, and the strict comparison lets the lower slot win a tie: with last uses
        // on days 50, 20, 40, 20 and 60 slot 2 goes. The side handled just before was stamped with
        // the current time, which protects it while an older slot exists.
        TDateTime earliest = 0;
        TryEncodeDate(2199, 12, 31, earliest);
        for (int i = 1; i <= 5; ++i)
            if (cfg.LastUsed[i] < earliest) {
                earliest = cfg.LastUsed[i];
                slot = i;
            }
        if (!slot) slot = 1;
        // The records still hold data of the volume that had this slot; left there, it would pass
        // for data of the new one.
        ClearVolInAllRecords(slot);
    }
    cfg.VolIDs[slot] = id;
    fill(slot);
    WriteConfig(cfg);
    return slot;
}

// Picks the first slot, not the best, that belongs to neither side, is in use, comes from another
// system than the left side, is not marked removable and had enough free space. ThirdVolIdx stays
// 0 when none fits.
bool tSyncDatabase::DetermineThirdVolIdx() {
    ThirdVolIdx = 0;
    tDBConfigRec cfg;
    // Mostly nothing is written: the kept configuration then answers, without waiting for a read
    // of the rows that may still be going on.
    if (!KeptConfig(cfg)) {
        TDBLock lock(*this, QStringLiteral("Det3rd"));
        ReadConfig(cfg);
    }
    for (int i = 1; i <= 5; ++i) {
        if (i == LeftVolIdx || i == RightVolIdx || cfg.VolIDs[i] == 0) continue;
        if (LeftVolIdx >= 1 && LeftVolIdx <= 5 && cfg.SysIDs[i] == cfg.SysIDs[LeftVolIdx]) continue;
        if (cfg.VolFlags[i] & 1) continue;
        // This is the free space DetermineVolIdx recorded when the volume was last used, not what
        // is free now.
        if (cfg.VolSizes[i] < 2097152000LL) continue;
        TDBLock lock(*this, QStringLiteral("Det3rd"));
        ThirdVolIdx = i;
        cfg.LastUsed[i] = Now();
        WriteConfig(cfg);
        return true;
    }
    return false;
}

// Describes the way from folder b to folder a: it climbs from b until a lies within, then adds the
// rest of a. From "/data/docs" to "/data" that is "/..", to "/data/docs/x" it is "/x", and to
// "/data/pics" it is "/../pics".
QString tSyncDatabase::CalculatePathOffset(const QString& a, const QString& b) {
    // A stored base on another volume cannot be reached by steps up.
    if (DriveOfPath(a).compare(DriveOfPath(b), Qt::CaseInsensitive) != 0) return QStringLiteral("\\?\\") + a;
    QString prefix;
    QString cur = b;
    QString previous;
    bool first = true;
    for (;;) {
        if (!first && cur == previous) return prefix;
        first = false;
        previous = cur;
        if (pathWithin(a, cur)) return prefix + restBeyond(a, cur);
        prefix += QStringLiteral("/..");
        cur = cutLastComponent(cur);
        // There is nothing left to climb, so a is given whole, marked by the prefix, instead of as
        // a way from b.
        if (cur.isEmpty()) return QStringLiteral("\\?\\") + a;
    }
}

// Turns a path relative to the run's folder into one relative to the stored base. Take offset
// "/../pics", run folder "/data/docs" and path "/a.txt": the step up puts the folder's last name
// in front, "/docs/a.txt", and as that is not below "/pics" one step up is added,
// "/../docs/a.txt".
QString tSyncDatabase::HandleTheOffset(const QString& path, const QString& offset, const QString& takefrom) {
    QString result = path;
    if (offset.isEmpty()) return result;
    QString off = offset;
    QString from = takefrom;
    // The check of the fourth character keeps a folder whose name merely begins with two dots from
    // being taken for a step up.
    while (off.startsWith(QLatin1String("/..")) && (off.size() == 3 || off[3] == u'/') && !from.isEmpty()) {
        off = off.mid(3);
        while (from.endsWith(u'/') && from.size() > 1) from.chop(1);
        const int i = from.lastIndexOf(u'/');
        if (i < 0) {
            result = u'/' + from + result;
            from.clear();
        } else {
            result = from.mid(i) + result;
            from = from.left(i);
        }
    }
    if (off.isEmpty()) return result;
    // The base lies below the run's folder: with offset "/x", "/x/a.txt" becomes "/a.txt". The
    // path "/x" itself becomes empty, which AddRecord refuses.
    if (result == off || result.startsWith(off + u'/')) return result.mid(off.size());
    const int components = off.split(u'/', Qt::SkipEmptyParts).size();
    QString up;
    for (int i = 0; i < components; ++i) up += QStringLiteral("/..");
    return up + result;
}

QString tSyncDatabase::HandleOffset(const QString& path) {
    return HandleTheOffset(path, TakeFromPathIsRight ? RightPathOffset : LeftPathOffset, TakeFromPath);
}

// HandleOffset shifts a path by one side's offset only, so a single record path suits both sides
// just when the two offsets agree.
bool tSyncDatabase::OffsetsOK() const { return LeftPathOffset.compare(RightPathOffset, Qt::CaseInsensitive) == 0; }

// ---- Records from entries.

namespace {
// The package kind and sequence of the right side's file; numbers the record's 16-bit places
// cannot hold raise, as nothing stored may be cut.
void setPackageSequence(tDBFileRec& v, const TFileListEntry& entry) {
    v.CPKind = entry.Kind;
    // The largest number that still fits is 32767; 32768 raises.
    if (entry.DependsOnSeqNum < INT16_MIN || entry.DependsOnSeqNum > INT16_MAX || entry.SeqNum > INT16_MAX)
        throw ERangeError(QStringLiteral("Range check error"));
    v.DependsOn = int16_t(entry.DependsOnSeqNum);
    v.SeqID = entry.SeqID;
    v.SeqNum = int16_t(entry.SeqNum);
}

void fillSlots(tDatabaseRec& rec, const TFileListEntry& entry, int32_t LeftVol, int32_t RightVol, TDateTime now) {
    if (LeftVol >= 1 && LeftVol <= 5) {
        tDBFileRec& v = rec.Vols[LeftVol];
        v.LastAction = uint8_t(entry.DoneCopyMode);
        v.LastActionTime = now;
        // Of the former flags only vfChecksums outlives the refill. vfHasData is set even for a
        // side that does not exist, which tells a known absence from a slot that was never filled.
        v.ItemFlags = (v.ItemFlags & vfChecksums) | vfHasData;
        if (entry.GetLeftExists()) v.ItemFlags |= vfExists;
        if (entry.GetIsFolder()) v.ItemFlags |= vfFolder;
        if (entry.LeftAttr & kReparseAttr) v.ItemFlags |= vfLink;
        v.ItemTime = entry.LeftTime;
        v.ItemSize = entry.LeftSize;
        v.SplitZipParts = 0;
    }
    if (RightVol >= 1 && RightVol <= 5) {
        tDBFileRec& v = rec.Vols[RightVol];
        v.LastAction = uint8_t(entry.DoneCopyMode);
        v.LastActionTime = now;
        v.ItemFlags = (v.ItemFlags & vfChecksums) | vfHasData | mirroredFlags(entry.Flags);
        if (entry.GetRightExists()) v.ItemFlags |= vfExists;
        if (entry.GetRightIsFolder()) v.ItemFlags |= vfFolder;
        if (entry.RightAttr & kReparseAttr) v.ItemFlags |= vfLink;
        v.ItemTime = entry.RightTime;
        v.ItemSize = entry.RightSize;
        v.SplitZipParts = entry.LastPartNum;
        const QString rightName = entry.GetRightName();
        // An empty name here stands for the same name as the entry's.
        rec.OrigNames[RightVol] = rightName != entry.GetName() ? rightName : QString();
        setPackageSequence(v, entry);
        if (entry.GetAlternates()) v.ItemFlags |= vfAlternates;
    }
}
}  // namespace

void tSyncDatabase::fillSlotsFromEntry(tDatabaseRec& rec, const TFileListEntry& entry, int32_t LeftVol,
                                       int32_t RightVol) {
    fillSlots(rec, entry, LeftVol, RightVol, Now());
}

void FillDatabaseRecFromEntry(tDatabaseRec& rec, const TFileListEntry& entry, int32_t LeftVol, int32_t RightVol) {
    // A free function has no database and so no Clock to ask; its stamps are local time.
    fillSlots(rec, entry, LeftVol, RightVol, LocalNow());
}

int32_t tSyncDatabase::AddRecord(const TFileListEntry& entry, bool MightBeListedAlready, bool RemoveBinaryRecords,
                                 tRecordTypes RemoveTypes) {
    QString path = NormalizePath(entry.GetRelativeFolder() + u'/' + entry.GetName(), u'/');
    if (!path.startsWith(u'/')) path.prepend(u'/');
    TDBLock lock(*this, QStringLiteral("AddRecE"));
    const QString handled = HandleOffset(path);
    tDatabaseRec rec;
    int32_t num = 0;
    // Only the run's slots are written: a record known in those alone is written in those alone.
    bool whole = true;
    if (MightBeListedAlready) {
        QString found = handled;
        num = FindRecord(found, true, false, true);
        if (num > 0 && !ReadRecordForCheck(num, rec, whole)) num = 0;
        // A failed read may have left whole at false, but a new record is written in full.
        if (num <= 0) whole = true;
    }
    if (handled.isEmpty()) {
        runLog(QStringLiteral("HandledPath='', so this item cannot be added to the DB."));
        return -1;
    }
    if (num <= 0) ClearDatabaseRec(rec);
    tSlots<uint32_t> oldFlags{};
    // Kept before the refill, which drops vfAlternates; later these flags tell which slots had
    // binary records to delete.
    for (int i = 1; i <= 5; ++i) oldFlags[i] = rec.Vols[i].ItemFlags;
    rec.RecordType = rtMain;
    rec.ItemPath = handled;
    fillSlotsFromEntry(rec, entry, LeftVolIdx, RightVolIdx);
    auto write = [&]() -> int32_t {
        // There are three ways to write: a new record is added, a fully known one is replaced, and
        // one known only in the run's slots is merged. For the merge, slots 1 and 2 give the mask
        // 2 + 4 = 6.
        if (num <= 0) return AddRecord(handled, rec, true, 0);
        if (whole) return UpdateRecord(handled, num, rec, true);
        uint8_t runSlots = 0;
        for (const int32_t slot : {LeftVolIdx, RightVolIdx})
            if (slot >= 1 && slot <= 5) runSlots |= uint8_t(1u << slot);
        return UpdateRecordSlots(handled, num, rec, runSlots);
    };
    int32_t result = 0;
    // SaveEntryFirst decides whether the record is written before or after its alternates. The two
    // tests are opposites, so write runs once as long as the answer stays the same during the
    // call.
    if (SaveEntryFirst()) result = write();
    if (num > 0 && RemoveBinaryRecords) {
        for (int32_t slot : {RightVolIdx, LeftVolIdx})
            if (slot >= 1 && slot <= 5 && (oldFlags[slot] & (vfAlternates | vfChecksums)))
                DeleteBinaryRecords(rec.FileID, RemoveTypes, slot);
    }
    if (entry.GetAlternates()) AddAlternates(rec, entry);
    if (!SaveEntryFirst()) result = write();
    return result;
}

// A true means that something was written. No change, an unreadable record and a failed write all
// give false.
bool tSyncDatabase::UpdateRecordAsNeeded(TFileListEntry& entry, int32_t num, bool PreserveExistingFlags) {
    TDBLock lock(*this, QStringLiteral("UpdRecAN"));
    tDatabaseRec rec;
    if (num < 1) return false;
    bool whole = true;
    if (!ReadRecordForCheck(num, rec, whole)) return false;
    // A record known only in the slots of the run is judged from them first: mostly nothing has
    // changed, and the whole record is read only when something is to be written.
    if (!whole) {
        if (updateRecordAsNeeded(entry, num, rec, PreserveExistingFlags, true) == TRecordUpdate::Nothing) return false;
        // The trial has already put the new values into rec. Compared again as it is, it would
        // show no difference and nothing would be written, so the record is read afresh.
        rec = tDatabaseRec();
        if (!ReadRecord(num, rec)) return false;
    }
    return updateRecordAsNeeded(entry, num, rec, PreserveExistingFlags, false) == TRecordUpdate::Written;
}

bool tSyncDatabase::ReadRecordForCheck(int32_t num, tDatabaseRec& rec, bool& Whole) {
    // Here a record is read in full, so Whole is true even if the read fails and no trial follows.
    Whole = true;
    return ReadRecord(num, rec);
}

// Lays the marked slots of rec over the stored record, so that slots rec does not know are not
// wiped. Bit n stands for slot n and bit 0 is not used. Afterwards rec holds the merged record,
// for callers that go on working with it; it stays as it was when the stored one cannot be read
// and 0 is returned.
int32_t tSyncDatabase::UpdateRecordSlots(const QString& path, int32_t num, tDatabaseRec& rec, uint8_t Slots) {
    TDBLock lock(*this, QStringLiteral("UpdRecSl"));
    tDatabaseRec stored;
    if (!ReadRecord(num, stored)) return 0;
    for (int n = 1; n <= 5; ++n) {
        if (!(Slots & (1u << n))) continue;
        stored.Vols[n] = rec.Vols[n];
        stored.OrigNames[n] = rec.OrigNames[n];
    }
    stored.FileID = rec.FileID;
    stored.RecordType = rec.RecordType;
    if (!rec.ItemPath.isEmpty()) stored.ItemPath = rec.ItemPath;
    rec = std::move(stored);
    return UpdateRecord(path, num, rec, true);
}

namespace {
// The flags a slot is to hold for the entry's side, from the flags it holds (old).
uint32_t slotFlagsFor(const TFileListEntry& entry, bool right, uint32_t old) {
    // Only vfChecksums is carried over from old. A caller that needs another stored flag to last,
    // as updateRecordAsNeeded does with vfAbsenceRecorded, adds it itself.
    uint32_t flags = (old & vfChecksums) | vfHasData;
    if (right ? entry.GetRightExists() : entry.GetLeftExists()) flags |= vfExists;
    if (right ? entry.GetRightIsFolder() : entry.GetIsFolder()) flags |= vfFolder;
    if ((right ? entry.RightAttr : entry.LeftAttr) & kReparseAttr) flags |= vfLink;
    if (right) flags |= mirroredFlags(entry.Flags);
    return flags;
}
}  // namespace

bool tSyncDatabase::rightNameIsName(const TFileListEntry& entry) {
    // A name that begins with the marker character may be given without it.
    if (!entry.OtherName.IsEmpty())
        return entry.OtherName == entry.Name && !(entry.Name.Count() > 1 && entry.Name[0] == '\x01');
    // With no other name given, these flags are the ones under which the right name may differ
    // from the entry's. A false therefore does not prove that the names differ.
    return !(entry.Flags2 & (EncIncomplete | EncVersion)) && !(entry.Flags & (EncTimestamp | EncPackage | EncCryptMethod));
}

// A test that only reads, comparing the same fields as updateRecordAsNeeded; a field added to one
// belongs in the other too. Alternates on either the stored or the entry's side give false, since
// their binary records need handling that a comparison cannot replace.
bool tSyncDatabase::slotsAreCurrent(const TFileListEntry& entry, const tDBFileRec& Left, const tDBFileRec& Right) const {
    if (Left.ItemFlags > vfValidMask || Right.ItemFlags > vfValidMask) return false;
    if (Left.ItemFlags != slotFlagsFor(entry, false, Left.ItemFlags) || Left.ItemTime != entry.LeftTime ||
        Left.ItemSize != entry.LeftSize)
        return false;
    if ((Right.ItemFlags & vfAlternates) || entry.GetAlternates()) return false;
    return Right.ItemFlags == slotFlagsFor(entry, true, Right.ItemFlags) && Right.ItemTime == entry.RightTime &&
           Right.ItemSize == entry.RightSize && Right.SplitZipParts == entry.LastPartNum &&
           Right.CPKind == entry.Kind && Right.DependsOn == entry.DependsOnSeqNum && Right.SeqID == entry.SeqID &&
           Right.SeqNum == int32_t(entry.SeqNum) && rightNameIsName(entry);
}

tSyncDatabase::TRecordUpdate tSyncDatabase::updateRecordAsNeeded(TFileListEntry& entry, int32_t num, tDatabaseRec& rec,
                                                                 bool PreserveExistingFlags, bool Trial) {
    // A trial changes nothing outside rec: whatever would be logged or written needs the whole record.
    bool needsWhole = false;
    bool changed = false;
    // What a trial sets in rec is not kept.
    const TDateTime now = Trial ? 0 : Now();
    uint32_t rightOldFlags = 0;
    auto sideUpdate = [&](int32_t slot, bool right) {
        tDBFileRec& v = rec.Vols[slot];
        const uint32_t stored = v.ItemFlags;
        uint32_t old = stored;
        if (stored > vfValidMask) {
            if (Trial) {
                needsWhole = true;
                return;
            }
            runLog((right ? QStringLiteral("Incorrect right vol flags: ") : QStringLiteral("Incorrect left vol flags: ")) +
                   QString::number(stored) + QStringLiteral(" size: ") + QString::number(v.ItemSize) +
                   QStringLiteral(" name: ") + entry.GetRelativePath(true));
            // Nothing is carried over from unusable flags, neither checksums nor alternates nor a
            // recorded absence.
            old = 0;
        }
        if (right) rightOldFlags = old;
        const bool exists = right ? entry.GetRightExists() : entry.GetLeftExists();
        const uint32_t flags = slotFlagsFor(entry, right, old);
        const int64_t time = right ? entry.RightTime : entry.LeftTime;
        const int64_t size = right ? entry.RightSize : entry.LeftSize;
        // Stands apart from the comparison below: a new part count is written even if the rest is
        // the same or the slot is otherwise left alone because the file is absent.
        if (right && v.SplitZipParts != entry.LastPartNum) {
            v.SplitZipParts = entry.LastPartNum;
            changed = true;
        }
        // Only the right slot keeps a name of its own.
        const QString rightName = right ? entry.GetRightName() : QString();
        bool same = stored == flags && v.ItemTime == time && v.ItemSize == size;
        if (right)
            same = same && v.CPKind == entry.Kind && v.DependsOn == entry.DependsOnSeqNum && v.SeqID == entry.SeqID &&
                   v.SeqNum == int32_t(entry.SeqNum) &&
                   (rightName == entry.GetName() || rightName == rec.OrigNames[slot]);
        if (same) return;
        if (!exists && PreserveExistingFlags) return;
        // The absence is on record already. Leaving the slot alone keeps the action and time
        // stored with it, such as those from UpdateForFolderDeletion.
        if (!exists && (old & (vfHasData | vfAbsenceRecorded | vfExists)) == (vfHasData | vfAbsenceRecorded)) return;
        v.LastAction = 0;
        v.LastActionTime = now;
        // A recorded absence lasts while the item stays away and is dropped once it exists again.
        v.ItemFlags = flags | (!(flags & vfExists) ? (old & vfAbsenceRecorded) : 0);
        v.ItemTime = time;
        v.ItemSize = size;
        if (right) {
            rec.OrigNames[slot] = rightName != entry.GetName() ? rightName : QString();
            setPackageSequence(v, entry);
        }
        changed = true;
    };
    if (LeftVolIdx >= 1 && LeftVolIdx <= 5) sideUpdate(LeftVolIdx, false);
    if (RightVolIdx >= 1 && RightVolIdx <= 5) {
        sideUpdate(RightVolIdx, true);
        if (Trial)
            return needsWhole || changed || (rightOldFlags & vfAlternates) || entry.GetAlternates()
                       ? TRecordUpdate::NeedsWhole
                       : TRecordUpdate::Nothing;
        tDBFileRec& v = rec.Vols[RightVolIdx];
        // The slot had alternates, but the entry brings none, though checksums are kept for the
        // file. The right name then becomes the only alternate, which changes the entry and leads
        // to the branch that stores alternates, not to the one that deletes them.
        if ((rightOldFlags & vfAlternates) && !entry.GetAlternates() && !entry.GetIsFolder() &&
            (v.ItemFlags & vfChecksums)) {
            auto* list = new QStringList{entry.GetRightName()};
            list->sort();
            entry.SetAlternates(list);
        }
        if (entry.GetAlternates()) {
            AddAlternates(rec, entry);
            v.ItemFlags |= vfAlternates;
            if (!isSQL() || !(rightOldFlags & vfAlternates)) changed = true;
        } else if (rightOldFlags & vfAlternates) {
            // Flag and binary records go together: a flag left behind would announce alternates
            // that are no longer stored.
            DeleteBinaryRecords(rec.FileID, rtAlternates, RightVolIdx);
            v.ItemFlags &= ~vfAlternates;
            changed = true;
        }
    }
    if (Trial) return needsWhole || changed ? TRecordUpdate::NeedsWhole : TRecordUpdate::Nothing;
    if (!changed) return TRecordUpdate::Nothing;
    return UpdateRecord(QString(), num, rec, true) > 0 ? TRecordUpdate::Written : TRecordUpdate::Failed;
}

void tSyncDatabase::markFolderOnBothSides(const QString& path, bool PathisHandled, const QString& lockName,
                                          uint8_t action, uint32_t flags) {
    TDBLock lock(*this, lockName);
    tDatabaseRec rec;
    // Only a folder that has a record is marked; an unknown path adds none. The flags are replaced
    // as a whole, so earlier bits such as vfChecksums do not last.
    const int32_t num = ReadRecord(path, rec, PathisHandled);
    if (num <= 0) return;
    const TDateTime now = Now();
    for (int32_t slot : {LeftVolIdx, RightVolIdx}) {
        if (slot < 1 || slot > 5) continue;
        rec.Vols[slot].LastAction = action;
        rec.Vols[slot].LastActionTime = now;
        rec.Vols[slot].ItemFlags = flags;
    }
    UpdateRecord(QString(), num, rec, true);
}

void tSyncDatabase::UpdateForFolderDeletion(const QString& path, bool IsLeft, bool PathisHandled) {
    // The record stays, as a folder known to be gone. This mix of flags, with vfExists missing, is
    // the state in which updateRecordAsNeeded leaves an absent side untouched.
    markFolderOnBothSides(path, PathisHandled, QStringLiteral("UpdFDel"), 7, vfHasData | vfFolder | vfAbsenceRecorded);
}

void tSyncDatabase::UpdateForFolderExistence(const QString& path, bool PathisHandled) {
    markFolderOnBothSides(path, PathisHandled, QStringLiteral("UpdFEx"), 0, vfHasData | vfExists | vfFolder);
}

void tSyncDatabase::MakeSurePathExists(const QString& Path, int32_t VolIdx, int64_t Timestamp, bool PathisHandled) {
    if (Path.isEmpty()) return;
    const QString path = Path.startsWith(u'/') ? Path : u'/' + Path;
    TDBLock lock(*this, QStringLiteral("MkPathEx"));
    // A database error is logged and goes no further. Each level of the recursion has its own
    // handler, so a folder is still tried after its parent failed.
    try {
        const QString form = PathisHandled ? path : HandleOffset(path);
        if (form.isEmpty() || form == QLatin1String("/")) return;
        const QString parent = cutLastComponent(form);
        // Parents come first: for "/a/b/c" the records of "/a", "/a/b" and "/a/b/c" are handled in
        // this order. The parent is cut from a path that has been shifted already, so true keeps
        // the offset from being applied twice.
        if (!parent.isEmpty() && parent != QLatin1String("/")) MakeSurePathExists(parent, VolIdx, Timestamp, true);
        tDatabaseRec rec;
        const int32_t num = ReadRecord(form, rec, true);
        if (num <= 0) ClearDatabaseRec(rec);
        rec.ItemPath = form;
        // A VolIdx below 1 stands for all five slots.
        const int first = VolIdx >= 1 ? VolIdx : 1;
        const int last = VolIdx >= 1 ? VolIdx : 5;
        bool needsUpdate = false;
        const TDateTime now = Now();
        for (int i = first; i <= last && i <= 5; ++i) {
            // A known folder is written only if one of its slots lacks some of these bits.
            // Otherwise the new time and stamp set below stay in memory and the stored ones
            // remain.
            if ((rec.Vols[i].ItemFlags & 0x7) != 0x7) needsUpdate = true;
            rec.Vols[i].LastAction = 0;
            rec.Vols[i].LastActionTime = now;
            rec.Vols[i].ItemFlags = 7;
            rec.Vols[i].ItemTime = Timestamp;
        }
        if (num <= 0)
            AddRecord(form, rec, true, 0);
        else if (needsUpdate)
            UpdateRecord(form, num, rec, true);
    } catch (const std::exception& e) {
        const auto* ex = dynamic_cast<const Exception*>(&e);
        runLog(QStringLiteral("Database Exception ") + QString::fromLatin1(typeid(e).name()) + QStringLiteral(": ") +
               (ex ? ex->Message() : QString::fromUtf8(e.what())));
    }
}

// Changes rec in memory only; the caller has to write it. Vol 0 marks all five slots, other values
// outside 1 to 5 mark none, and record types without a flag change nothing.
void tSyncDatabase::MarkBinaryDataFlag(tDatabaseRec& rec, tRecordTypes RecordType, int32_t Vol) {
    uint32_t bit = 0;
    if (RecordType == rtMD5) bit = vfChecksums;
    else if (RecordType == rtAlternates) bit = vfAlternates;
    else return;
    if (Vol >= 1 && Vol <= 5) rec.Vols[Vol].ItemFlags |= bit;
    else if (Vol == 0)
        for (int i = 1; i <= 5; ++i) rec.Vols[i].ItemFlags |= bit;
}

void tSyncDatabase::RecordImportBases() {
    if (ImportLeftBase.trimmed().isEmpty() || ImportRightBase.trimmed().isEmpty()) return;
    TDBLock lock(*this, QStringLiteral("ImportBases"));
    QString storedLeft, storedRight;
    // Called for what it leaves in the configuration, where both bases get their slots. The two
    // texts it fills start out empty, so the bases are entered as they are.
    DetermineDatabaseVolIndices(ImportLeftBase, ImportRightBase, storedLeft, storedRight, false);
    // The indices and offsets belong to the import's bases, not to a run. At 0 the code that fills
    // slots passes over both sides.
    LeftVolIdx = 0;
    RightVolIdx = 0;
    LeftPathOffset.clear();
    RightPathOffset.clear();
}

// An empty database suits any pair of folders; one whose configuration cannot be read suits none.
bool tSyncDatabase::MadeForSides(const QString& LeftBase, const QString& RightBase) {
    if (!HasEntries()) return true;
    tDBConfigRec cfg;
    if (!ReadConfig(cfg)) return false;
    const auto folder = [](QString path) {
        path = withoutCredentials(path).trimmed();
        while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
        return path;
    };
    const auto recorded = [&cfg, &folder](const QString& base) {
        const QString plain = folder(base);
        for (int i = 1; i <= 5; ++i) {
            if (cfg.VolIDs[i] == 0 || cfg.Paths[i].isEmpty()) continue;
            const QString slot = folder(cfg.Paths[i]);
            if (IsRemotePath(plain) ? slot.compare(plain, Qt::CaseInsensitive) == 0 : slot == plain) return true;
        }
        return false;
    };
    return recorded(LeftBase) && recorded(RightBase);
}
