// Handing out the entries of a remote listing one by one. Many back-ends deliver one recursive
// listing for a whole tree; each folder of the tree is then served from it: the folder index tells
// where a folder's items begin, and the folder test decides which items belong to the folder being
// walked and which subfolders it has (a recursive listing often shows a folder only through the
// paths of its files).
//
// Every entry leaves here as the local walker would deliver it: UTC write time, Windows-style
// attributes, a plain name. Links are link items (never folders to enter), pipes, sockets and
// devices are left out with a log line, and names the program cannot take as items are left out too.
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"

#include "filesystem/paths_and_urls.h"
#include "filesystem/reparse_points.h"
#include "foundation/date_texts.h"
#include "foundation/date_time.h"
#include "foundation/internet_dates.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/wide_mask.h"
#include "platform/file_names.h"
#include "prep/sync_profile_prep.h"
#include "traversal/listing_parsers.h"
#include "traversal/logging_options.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using walkerlog::logTime;
using walkerlog::protocolLine;
using walkerlog::runLogLine;
using walkerlog::runLogExceptionLine;

namespace {

// An item that was passed over; FindNext goes on with the next one.
constexpr int32_t kPassedOver = -1;

// What a listed item that holds no content is, for the log.
QString specialKindOf(TDirItemType Type) {
    switch (Type) {
    case ditFIFO: return QStringLiteral("named pipe");
    case ditSocket: return QStringLiteral("socket");
    case ditCharDev: return QStringLiteral("character device");
    case ditBlockDev: return QStringLiteral("block device");
    default: return QStringLiteral("special file");
    }
}

QString withoutLeadingSlashes(QString s) {
    while (s.startsWith(QLatin1Char('/'))) s.remove(0, 1);
    return s;
}

QString attrText(uint32_t Attr) { return QString::number(Attr); }

}  // namespace

// ---- Times

TFileTime tSyncFTPTraverser::ConvertFTPTimeToOurUTCTime(TDateTime ModifiedDate) {
    TDateTime t = ModifiedDate;
    const bool hasTime = TimestampHasTime(t);
    LastConvertedTimeHadClock = hasTime;
    if (!hasTime) t = std::trunc(t);
    const int32_t offset = FTPSettings.ListingTimezoneOffsetMinutes;
    if (FTPSettings.FTPFlags & 0x200) {
        if (offset != 0) {
            // A date without a time of day moves only when the server lists in this computer's
            // zone: then the offset is exactly the zone's distance from UTC.
            const int32_t localBiasMinutes = int32_t(std::lround(LocalTimeZoneBias() * 1440.0));
            if (hasTime || offset == -localBiasMinutes) t += double(offset) / 1440.0;
        }
        return DateTimeToFileTimeSafe(t);
    }
    if (!hasTime) return DateTimeToFileTimeSafe(t);
    t += double(offset) / 1440.0;
    TFileTime utc = 0;
    if (!LocalFileTimeToFileTime(DateTimeToFileTimeSafe(t), utc)) return DateTimeToFileTimeSafe(t);
    return utc;
}

// ---- Names

bool tSyncFTPTraverser::SameRemoteName(const QString& a, const QString& b) const {
    return a.compare(b, VaxMode ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// ---- The folder index

void tSyncFTPTraverser::CreateFolderIndex() {
    FolderIndex = std::make_unique<QStringList>();
    FolderIndexItems.clear();
    TFTPListItems* listing = dmSyncFTP ? dmSyncFTP->FTPDirectoryListing() : nullptr;
    if (!listing) return;
    const bool explicitFolders = dmSyncFTP->FTPFoldersExplicitlyListed();
    const QString base = FTPToWideCharSet(dmSyncFTP->DirListingBase);
    QString previous;
    for (int32_t i = 0; i < listing->Count(); ++i) {
        QString path = (*listing)[i].FileName;
        if (explicitFolders) {
            const QString name = FTPWideReplacements(path);
            path = base == QLatin1String("/") ? QLatin1Char('/') + name
                                               : NormalizePath(base + QLatin1Char('/') + name, QLatin1Char('/'));
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = withoutLeadingSlashes(slash < 0 ? QString() : path.left(slash));
        if (!folder.isEmpty() && folder != previous) {
            FolderIndex->append(folder);
            FolderIndexItems.push_back(i);
            previous = folder;
        }
    }
}

int32_t tSyncFTPTraverser::FindCurrentFolderInIndex() {
    GotExactFolder = false;
    const QString c = withoutLeadingSlashes(FTPToWideCharSet(dmSyncFTP->FTPCurrentDir));
    if (c.isEmpty()) {
        FolderNum = 0;
        return 0;
    }
    if (!FolderIndex) CreateFolderIndex();
    const QStringList& index = *FolderIndex;
    const QString prefix = c + QLatin1Char('/');
    const auto startsWithPrefix = [&](const QString& entry) {
        return entry.startsWith(prefix, VaxMode ? Qt::CaseInsensitive : Qt::CaseSensitive);
    };
    FolderNum = -1;
    for (qsizetype k = 0; k < index.size(); ++k)
        if (SameRemoteName(index[k], c)) {
            FolderNum = int32_t(k);
            GotExactFolder = true;
            break;
        }
    if (FolderNum < 0)
        for (qsizetype k = 0; k < index.size(); ++k)
            if (startsWithPrefix(index[k])) {
                FolderNum = int32_t(k);
                break;
            }
    const int32_t result = FolderNum >= 0 ? FolderIndexItems[size_t(FolderNum)] : 0;
    while (FolderNum > 0 && startsWithPrefix(index[FolderNum - 1])) {
        --FolderNum;
        GotExactFolder = false;
    }
    return result;
}

bool tSyncFTPTraverser::ListingFolderMatch(int32_t FileIndexNum, const TFTPListItem& Item, QString* AFolder,
                                           bool& AfterEnd, const QString& useFolder) {
    if (AFolder) AFolder->clear();
    AfterEnd = false;
    const bool explicitFolders = dmSyncFTP->FTPFoldersExplicitlyListed();
    const QString base = FTPToWideCharSet(dmSyncFTP->DirListingBase);
    const QString name = FTPWideReplacements(Item.FileName);
    QString f = useFolder;
    if (f.isEmpty()) {
        f = explicitFolders ? CombinePath(base, name, QLatin1Char('/')) : name;
        const qsizetype slash = f.lastIndexOf(QLatin1Char('/'));
        f = slash < 0 ? QString() : f.left(slash);
    }
    f = withoutLeadingSlashes(f);
    if (f.endsWith(QLatin1Char('/'))) f.chop(1);
    const QString r = withoutLeadingSlashes(FTPToWideCharSet(dmSyncFTP->FTPCurrentDir));
    const bool result = SameRemoteName(f, r);
    if (!result) {
        QString reported = name;
        if (!r.isEmpty()) {
            const QString p = f.left(r.size() + 1);
            const QString wanted = r + QLatin1Char('/');
            if (!SameRemoteName(p, wanted)) {
                // Outside the current folder; the listing is in order, so an item after the folder's
                // range ends it.
                reported.clear();
                AfterEnd = VaxMode ? p.toUpper() > wanted.toUpper() : p > wanted;
            } else {
                const QString plainBase = withoutLeadingSlashes(base);
                if (explicitFolders && r != plainBase) {
                    reported.remove(0, r.size() - plainBase.size());
                    if (reported.startsWith(QLatin1Char('/'))) reported.remove(0, 1);
                } else {
                    reported.remove(0, r.size() + 1);
                }
            }
        }
        if (!reported.isEmpty()) {
            const qsizetype slash = reported.indexOf(QLatin1Char('/'));
            reported = slash < 0 ? QString() : reported.left(slash);
        }
        if (AFolder) *AFolder = reported;
    }
    if (RunLogDetail(logFileListDetails))
        runLogLine(QStringLiteral("ListingFolderMatch(") + QString::number(FileIndexNum).rightJustified(5) +
                   QStringLiteral(", Want=") + r + QStringLiteral(", Have=") + f + QStringLiteral(", Result=") +
                   (result ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
    return result;
}

// ---- Enumeration

int32_t tSyncFTPTraverser::FindNext(PDirType& F) {
    for (;;) {
        const int32_t result = NextListedEntry(F);
        if (result == kPassedOver) continue;
        if (result == 0 && !EnumerationMask.isEmpty() && !MatchesWideMask(F->Name, EnumerationMask)) {
            protocolLine(logTime() + QStringLiteral(" FindFirst: skipping ") + F->Name);
            continue;
        }
        return result;
    }
}

int32_t tSyncFTPTraverser::NextListedEntry(PDirType& F) {
    if (!F) F = new DirType;
    TFTPListItems* listing = dmSyncFTP ? dmSyncFTP->FTPDirectoryListing() : nullptr;
    const bool recursive = listing && dmSyncFTP->FTPListingIsRecursive();
    if (!listing || (!recursive && FileIndex >= listing->Count())) {
        const int32_t result = listing ? 18 : 3;
        protocolLine(logTime() + QStringLiteral(" FindNext result A:") + QString::number(result));
        return result;
    }
    try {
        if (recursive) {
            if (!NowListingFolders) {
                bool found = false;
                while (FileIndex < listing->Count()) {
                    bool afterEnd = false;
                    if (ListingFolderMatch(FileIndex, (*listing)[FileIndex], nullptr, afterEnd, QString())) {
                        found = true;
                        break;
                    }
                    ++FileIndex;
                    if (afterEnd) break;
                }
                if (!found) NowListingFolders = true;
            }
            if (NowListingFolders) return NextSubfolder(*F, *listing);
        }
        return DeliverItem(*F, (*listing)[FileIndex], recursive);
    } catch (const std::exception& e) {
        const QString line = QStringLiteral(" FTP Exception (2): ") + ExceptionMessage(e) + QStringLiteral(" in FindNext");
        if (ThreadLogActive()) {
            protocolLine(logTime() + line);
            if (Profile) runLogExceptionLine(line);
        }
        return 3;
    }
}

int32_t tSyncFTPTraverser::NextSubfolder(DirType& d, TFTPListItems& listing) {
    for (;;) {
        if (GotExactFolder || FolderNum < 0) ++FolderNum;
        GotExactFolder = true;
        // Folders came as items of their own in the file phase.
        if (dmSyncFTP->FTPFoldersExplicitlyListed() && !NeedToListFoldersForServURecursive) return 18;
        if (!FolderIndex || FolderNum >= FolderIndex->size()) return 18;
        if (RunLogDetail(logFileListDetails)) runLogLine(QStringLiteral("CALC NEXT FOLDER"));
        const int32_t item = FolderIndexItems[size_t(FolderNum)];
        if (item < 0 || item >= listing.Count()) return 18;
        QString name;
        bool afterEnd = false;
        ListingFolderMatch(item, listing[item], &name, afterEnd, QString());
        if (afterEnd) return 18;
        if (!dmSyncFTP->FTPCanHaveLeadingSpaces()) name = name.trimmed();
        if (name.isEmpty() || SameRemoteName(name, LastFolderReturned)) continue;
        if (SubfoldersReturned && std::any_of(SubfoldersReturned->cbegin(), SubfoldersReturned->cend(),
                                              [&](const QString& s) { return SameRemoteName(s, name); }))
            continue;
        if (!ListedNameAcceptable(name, false)) continue;
        if (!NameCanBeItem(name)) continue;
        d.Init();
        d.Attr = FILE_ATTRIBUTE_DIRECTORY;
        d.Name = name;
        d.Size = 0;
        d.LinkCount = 1;
        if (name.startsWith(QLatin1Char('.'))) d.Attr |= FILE_ATTRIBUTE_HIDDEN;
        if (!dmSyncFTP->FTPReportsSeconds()) d.EncFlags = TimeWithoutSeconds;
        LastFolderReturned = name;
        protocolLine(logTime() + QStringLiteral(" FindNext result B:0"));
        return 0;
    }
}

bool tSyncFTPTraverser::NameCanBeItem(const QString& Name) {
    if (!fsname::HasRawBytes(Name) || ServerTakesRawBytes()) return true;
    // This protocol carries names as text: a name that is not text could only be sent altered.
    const QString line = QStringLiteral("Skipped a listed name that this server cannot take back unchanged: ") +
                         fsname::ForDisplay(Name);
    runLogLine(line);
    protocolLine(line);
    return false;
}

int32_t tSyncFTPTraverser::DeliverItem(DirType& d, const TFTPListItem& item, bool recursive) {
    const auto passOver = [this] {
        ++FileIndex;
        return kPassedOver;
    };
    uint32_t attr = 0;
    bool link = false;
    switch (item.ItemType) {
    case ditDirectory:
        if (!WithFolders) return passOver();
        attr = FILE_ATTRIBUTE_DIRECTORY;
        break;
    case ditFile:
        attr = FILE_ATTRIBUTE_ARCHIVE;
        break;
    case ditSymbolicLink:
    case ditSymbolicLinkDir:
        // A link is an item of its own: never a folder to enter, whatever it points to.
        attr = FILE_ATTRIBUTE_REPARSE_POINT;
        link = true;
        break;
    default: {
        // Pipes, sockets and devices hold no file content: reading one could wait for ever or
        // deliver what is no file. They are named in the log and counted, never listed.
        QString name = item.FileName;
        const qsizetype delim = name.lastIndexOf(QLatin1Char(dmSyncFTP->FTPPathDelim));
        if (recursive && delim >= 0) name = name.mid(delim + 1);
        runLogLine(QStringLiteral("Not copied: ") + PathForLog(CombinePath(EnumerationFolder, name, QLatin1Char('/')), false) +
                   QStringLiteral(" is a ") + specialKindOf(item.ItemType));
        if (Profile) ++Profile->SpecialFilesSkipped;
        return passOver();
    }
    }

    QString name = dmSyncFTP->FTPCanHaveLeadingSpaces() ? item.FileName : item.FileName.trimmed();
    name = FTPWideReplacements(name);
    if (recursive) {
        const qsizetype delim = name.lastIndexOf(QLatin1Char(dmSyncFTP->FTPPathDelim));
        if (delim >= 0) name = name.mid(delim + 1);
    }
    if (name.isEmpty() || !ListedNameAcceptable(name, false) || !NameCanBeItem(name)) return passOver();

    d.Init();
    d.Attr = attr;
    d.Name = name;
    d.OtherName.clear();
    d.IsSymlink = link;
    if (link) d.ReparseTag = IO_REPARSE_TAG_SYMLINK;
    d.LinkCount = 1;
    if (recursive && attr == FILE_ATTRIBUTE_DIRECTORY) {
        if (!SubfoldersReturned) SubfoldersReturned = std::make_unique<QStringList>();
        SubfoldersReturned->append(name);
    }
    // An FTP server states a time in UTC only in its machine-readable listing (or a full ISO time
    // with its zone): that time is exact to the second. Any other FTP time is uncertain: minutes
    // for recent files, the date alone for older ones, in the server's zone.
    const bool ftpBackend = UseFTPLibrary >= 0 && UseFTPLibrary <= 2;
    const bool exactUTC = ftpBackend && item.ModifiedDateGMT != 0 && item.ModifiedDateGMT >= 0 &&
                          item.ModifiedDateGMT <= 500003;
    d.EncFlags = dmSyncFTP->FTPReportsSeconds() || exactUTC ? 0 : TimeWithoutSeconds;
    if (name.startsWith(QLatin1Char('.'))) d.Attr |= FILE_ATTRIBUTE_HIDDEN;
    if (item.MD5.size() == qsizetype(sizeof(TMD5Digest))) {
        TMD5Digest digest{};
        std::memcpy(digest.data(), item.MD5.constData(), digest.size());
        d.MD5 = TMD5Digests(&digest, 1);
    }

    TDateTime listed = item.ModifiedDate;
    if (!(listed >= 0 && listed <= 500003)) listed = 0;
    d.Time = exactUTC ? DateTimeToFileTimeSafe(item.ModifiedDateGMT) : ConvertFTPTimeToOurUTCTime(listed);
    d.CreationTime = 0;
    if (ThreadLogActive())
        protocolLine(QStringLiteral("Time ") + QString::number(listed, 'f', 6) + QStringLiteral(" becomes ") +
                     QString::number(d.Time) + QStringLiteral(", utc: ") + FileTimeToStr(d.Time, true, true) +
                     QStringLiteral(", (ofs: ") + QString::number(FTPSettings.ListingTimezoneOffsetMinutes) +
                     QStringLiteral(") for ") + name);
    d.Size = item.Size < 0 ? -1 : item.Size;
    protocolLine(logTime() + QStringLiteral(" FTPTrav.FindNext: ") + name + QStringLiteral(" / attr: ") +
                 attrText(d.Attr));
    ++FileIndex;
    return 0;
}

void tSyncFTPTraverser::FindClose(PDirType& F) {
    {
        const std::lock_guard lock(StatusTextLock);
        FTPStatusText.clear();
        FTPStatusChanged = false;
    }
    delete F;
    F = nullptr;
}

bool tSyncFTPTraverser::HandleFindClose(intptr_t) { return true; }
