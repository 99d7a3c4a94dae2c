// File shares in the comparison: the share tables of both sides, read at the top level of the merge
// walk, and the questions the per-pair decision asks about a pair of shares (selected, the share a
// side is reached through, same folder, same permissions, completely known).
//
// Share numbers come from the entries' size fields; every query tests a number against its table
// before it looks into it, and answers an invalid one neutrally (true for the identity tests, false
// for selection and completeness).
//
// Case: the folders of shares on this computer are local paths and compare exactly; share names
// ignore case, as Samba's do.
#include "prep/sync_profile_prep.h"

#include "filesystem/file_security.h"
#include "filesystem/list_order.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"
#include "platform/security_image.h"
#include "prep/prep_log_lines.h"
#include "profile/app_state.h"

#include <algorithm>
#include <vector>

namespace {

// The drive type of a side reached over the network.
constexpr uint32_t kNetworkDrive = 4;

// The profile as the folder filter of the share listing.
class TProfileShareFilter : public IShareFolderFilter {
public:
    explicit TProfileShareFilter(tSyncProfilePrep& Profile) : profile_(Profile) {}
    bool ShareSelectedFoldersOnly() const override { return profile_.ShareSelectedFoldersOnly(); }
    bool FolderSelected(const QString& path) const override { return profile_.FolderSelected(path); }

private:
    tSyncProfilePrep& profile_;
};

// The share lines of the run log: with the share logging switch (command line or logging option).
bool shareLogging() { return (AppState().LogShares.load() || LogShareDetails.load()) && PrepLogOpen(); }

QString boolText(bool b) { return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

bool isLocalPath(const QString& path) { return path.startsWith(u'/'); }

// Local paths compare exactly; any other form (a drive or network text) ignores case.
Qt::CaseSensitivity pathCase(const QString& a, const QString& b) {
    return isLocalPath(a) && isLocalPath(b) ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

bool isSeparator(QChar c) { return c == u'/' || c == u'\\'; }

// The part of a path that no folder may be taken from: "/", "X:\" or "\\server\share".
qsizetype rootLength(const QString& path) {
    if (path.startsWith(QLatin1String("\\\\"))) {
        const qsizetype server = path.indexOf(u'\\', 2);
        if (server < 0) return path.size();
        const qsizetype share = path.indexOf(u'\\', server + 1);
        return share < 0 ? path.size() : share;
    }
    if (path.size() >= 2 && path[1] == u':') return std::min<qsizetype>(3, path.size());
    return isLocalPath(path) ? 1 : 0;
}

QString withoutTrailingSeparators(QString path) {
    const qsizetype root = rootLength(path);
    while (path.size() > root && isSeparator(path.back())) path.chop(1);
    return path;
}

// The same folder, whether or not either text ends in a separator.
bool samePath(const QString& a, const QString& b) {
    return withoutTrailingSeparators(a).compare(withoutTrailingSeparators(b), pathCase(a, b)) == 0;
}

// Takes the last folder off a path: its name, and the path without it (the root stays). Empty
// name when the path is down to its root.
QString takeLastFolder(QString& path) {
    const qsizetype root = rootLength(path);
    qsizetype end = path.size();
    while (end > root && isSeparator(path[end - 1])) --end;
    qsizetype start = end;
    while (start > root && !isSeparator(path[start - 1])) --start;
    if (start == end) return {};
    const QString name = path.mid(start, end - start);
    qsizetype cut = start;
    while (cut > root && isSeparator(path[cut - 1])) --cut;
    path.truncate(std::max(cut, root));
    return name;
}

// Both paths lose the trailing folders they have in common: "/srv/data/docs" and
// "/backup/data/docs" become "/srv" and "/backup", so that a folder below one maps to the same
// place below the other.
void removeCommonTrailingFolders(QString& a, QString& b) {
    for (;;) {
        QString restA = a, restB = b;
        const QString lastA = takeLastFolder(restA), lastB = takeLastFolder(restB);
        if (lastA.isEmpty() || lastB.isEmpty() || lastA.compare(lastB, pathCase(a, b)) != 0) return;
        a = restA;
        b = restB;
    }
}

// A descriptor the system would accept: a well-formed self-relative descriptor of revision 1.
bool validDescriptor(const QByteArray& descriptor) {
    TDescriptorView view;
    return !descriptor.isEmpty() &&
           ParseSelfRelativeDescriptor(descriptor.constData(), uint32_t(descriptor.size()), view) &&
           view.Revision == 1;
}

bool indexOK(const T502Array& table, int64_t idx) { return idx >= 1 && idx <= table.size(); }

}  // namespace

bool tSyncProfilePrep::LeftShareInfoIndexOK(int64_t Idx) const { return indexOK(LeftShareInfo, Idx); }

bool tSyncProfilePrep::RightShareInfoIndexOK(int64_t Idx) const { return indexOK(RightShareInfo, Idx); }

void tSyncProfilePrep::ListSharesIntoListings(const QString& LeftPath, const QString& RightPath,
                                              TDirList& LeftListing, TDirList& RightListing) {
    const TProfileShareFilter filter(*this);
    const auto listSide = [&](bool right) {
        T502Array& table = right ? RightShareInfo : LeftShareInfo;
        QString& localFolder = right ? RightShareLocalFolder : LeftShareLocalFolder;
        QString& baseNetpath = right ? RightShareBaseNetpath : LeftShareBaseNetpath;
        TDirList& listing = right ? RightListing : LeftListing;
        // Nothing of an earlier listing may stand for this one when the computer cannot be asked.
        table.clear();
        localFolder.clear();
        baseNetpath.clear();
        const QString& basePath = right ? RightPath : LeftPath;
        if (IsRemotePath(basePath)) {
            // A server reached by a protocol has no shares this computer could enumerate; its
            // side must not pass for this computer.
            PrepLog(QStringLiteral("Error listing file shares for ") + basePath + QStringLiteral(": ") +
                    QString::number(oserr::NotSupported) + u' ' + SysErrorMessageText(true, oserr::NotSupported));
            (right ? RightShareInfoCount : LeftShareInfoCount) = 0;
            return -int64_t(oserr::NotSupported);
        }
        std::vector<std::unique_ptr<DirType>> items;
        int64_t added = 0, tableCount = 0;
        const int64_t result =
            ListShares(&items, basePath, added, table, tableCount, &filter, localFolder, baseNetpath);
        (right ? RightShareInfoCount : LeftShareInfoCount) = uint32_t(table.size());
        for (std::unique_ptr<DirType>& item : items) listing.append(item.release());
        std::stable_sort(listing.begin(), listing.end(),
                         [](const DirType* a, const DirType* b) { return CompareDirTypesByName(a, b) < 0; });
        return result;
    };
    const int64_t leftResult = listSide(false);
    const int64_t rightResult = listSide(true);
    LeftShareMinimumLocalFolder = LeftShareLocalFolder;
    RightShareMinimumLocalFolder = RightShareLocalFolder;
    if (ShareTranslatePaths()) removeCommonTrailingFolders(LeftShareMinimumLocalFolder, RightShareMinimumLocalFolder);
    SharesOK = leftResult >= 0 && rightResult >= 0;
}

bool tSyncProfilePrep::FileShareSelected(int32_t LeftNum, int32_t RightNum) {
    const auto selected = [this](const TShareInfo502& share) {
        const bool result = FolderSelected(share.Path);
        if (shareLogging())
            PrepLog(QStringLiteral("Shared Folder ") + share.Path + QStringLiteral(" selected: ") + boolText(result));
        return result;
    };
    if (RightShareInfoIndexOK(RightNum) && selected(RightShareInfo[RightNum - 1])) return true;
    return LeftShareInfoIndexOK(LeftNum) && selected(LeftShareInfo[LeftNum - 1]);
}

bool tSyncProfilePrep::IsBaseShare(int32_t LeftNum, int32_t RightNum) {
    const auto baseShare = [](const TShareInfo502& share, const QString& localFolder, const QString& baseNetpath) {
        if (samePath(share.Path, localFolder)) return false;
        return baseNetpath.size() <= 2 || baseNetpath[1] == u':' ||
               ExtractShareName(baseNetpath).compare(share.NetName, Qt::CaseInsensitive) != 0;
    };
    if (RightToLeft && LeftShareInfoIndexOK(LeftNum) && LeftDriveType == kNetworkDrive &&
        baseShare(LeftShareInfo[LeftNum - 1], LeftShareLocalFolder, LeftShareBaseNetpath))
        return true;
    return LeftToRight && RightShareInfoIndexOK(RightNum) && RightDriveType == kNetworkDrive &&
           baseShare(RightShareInfo[RightNum - 1], RightShareLocalFolder, RightShareBaseNetpath);
}

bool tSyncProfilePrep::FileSharePathIdentical(int32_t LeftNum, int32_t RightNum) {
    if (!CompareSharePaths() || !LeftShareInfoIndexOK(LeftNum) || !RightShareInfoIndexOK(RightNum)) return true;
    const QString& leftPath = LeftShareInfo[LeftNum - 1].Path;
    const QString& rightPath = RightShareInfo[RightNum - 1].Path;
    QString adjusted;
    if (AdjustLeftPathForRight(leftPath, adjusted)) return samePath(adjusted, rightPath);
    if (AdjustRightPathForLeft(rightPath, adjusted)) return samePath(adjusted, leftPath);
    return true;
}

bool tSyncProfilePrep::FileSharePermissionsIdentical(int32_t LeftNum, int32_t RightNum, const QString& FileName) {
    if (!CompareSharePermissions() || !LeftShareInfoIndexOK(LeftNum) || !RightShareInfoIndexOK(RightNum)) return true;
    const QByteArray& leftDescriptor = LeftShareInfo[LeftNum - 1].SecurityDescriptor;
    const QByteArray& rightDescriptor = RightShareInfo[RightNum - 1].SecurityDescriptor;
    if (!validDescriptor(leftDescriptor) || !validDescriptor(rightDescriptor)) return true;
    // Share permissions carry no inheritance.
    return CompareDescriptorDACLs(leftDescriptor, rightDescriptor, FileName, false);
}

bool tSyncProfilePrep::LeftShareInfoComplete(int32_t Num) {
    if (!LeftShareInfoIndexOK(Num)) {
        PrepLog(QStringLiteral("Left side share index number invalid (%1) for").arg(Num));
        return false;
    }
    const TShareInfo502& share = LeftShareInfo[Num - 1];
    if (!share.SecurityDescriptor.isEmpty()) return true;
    PrepLog(QStringLiteral("Left side share index number OK but no security descriptor for"));
    PrepLog(QStringLiteral("   ") + share.NetName);
    return false;
}

bool tSyncProfilePrep::RightShareInfoComplete(int32_t Num) {
    if (!RightShareInfoIndexOK(Num)) {
        PrepLog(QStringLiteral("Right side share index number invalid (%1) for").arg(Num));
        return false;
    }
    const TShareInfo502& share = RightShareInfo[Num - 1];
    if (!share.SecurityDescriptor.isEmpty()) return true;
    PrepLog(QStringLiteral("Right side share index number OK but no security descriptor for"));
    PrepLog(QStringLiteral("   ") + share.NetName);
    return false;
}
