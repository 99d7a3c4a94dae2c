/*
 * Drives Samba's "net usershare" tool as a child process and translates between its text and share
 * records with self-relative descriptors. Listing, creating and deleting first split the computer
 * name off a path and run the tool only when no server comes back; otherwise the status stays at
 * "not supported" and goes to the log. A listing is parsed into records, matched against the base
 * path to find the local folder behind a share, then turned into pseudo entries that point back
 * into the record array by position. Creating a share goes the other way, from descriptor to
 * access text. The program name is the state shared between threads, guarded by a mutex.
 */
#include "filesystem/file_shares.h"

#include "filesystem/file_security.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/string_utils.h"
#include "platform/os_error.h"
#include "platform/security_image.h"

#include <QProcess>
#include <cstring>
#include <mutex>

// Has an effect only while the calling thread also has an open run log, see detailOn.
std::atomic<bool> LogShareDetails{false};

namespace {

constexpr uint32_t kFullAccess = 0x1F01FF;
// Shares no bit with kWriteRights, while kFullAccess contains 0x2 and 0x4. That is what lets "R"
// and "F" survive the trip through ShareDescriptorOfAcl and back; a changed mask must keep this
// split.
constexpr uint32_t kReadAccess = 0x1200A9;
// Write rights that make an allow entry a full one.
constexpr uint32_t kWriteRights = 0x2 | 0x4 | 0x40000 | 0x80000 | GENERIC_WRITE | GENERIC_ALL;
// Applied to the start and to the finish separately, so one call can block for about twice this
// long.
constexpr int kNetTimeoutMs = 30000;

std::mutex gNetLock;
QString gNetProgram;

// Hands out a copy made under the lock, so a concurrent SetNetProgram cannot change the string
// while a process is being started with it.
QString netProgram() {
    std::lock_guard<std::mutex> lock(gNetLock);
    return gNetProgram.isEmpty() ? QStringLiteral("net") : gNetProgram;
}

bool logAttached() { return ThreadRunLogFile && RunLogOpen; }
bool detailOn() { return LogShareDetails && logAttached(); }
void detail(const QString& line) {
    if (detailOn()) SecurityLogLine(line);
}
QString dashes45() { return QString(45, u'-'); }
QString statusText(int64_t status) { return SysErrorMessageText(true, status); }

// Runs "net -s <smb.conf> usershare ..."; 0 and the output, 50 when net cannot be run, 87 when it
// refused the request.
int runNet(const QStringList& arguments, QByteArray& output) {
    QProcess net;
    // Keeps error text out of the standard output, which the caller parses as a share listing.
    net.setProcessChannelMode(QProcess::SeparateChannels);
    // The arguments go as a list without a shell, so share names, paths and remarks with spaces or
    // quotes each stay one argument.
    net.start(netProgram(), QStringList{QStringLiteral("-s"), ShareConfigurationFile(), QStringLiteral("usershare")} +
                                arguments);
    if (!net.waitForStarted(kNetTimeoutMs)) return oserr::NotSupported;
    // The child sees end of input at once and cannot hang waiting for an answer to a prompt.
    net.closeWriteChannel();
    if (!net.waitForFinished(kNetTimeoutMs)) {
        net.kill();
        // Gives the killed process up to a second to end before the QProcess object is destroyed.
        net.waitForFinished(1000);
        return oserr::NotSupported;
    }
    // Filled even when the exit code is not 0; on the earlier returns the caller's buffer stays as
    // it was.
    output = net.readAllStandardOutput();
    if (net.exitStatus() != QProcess::NormalExit) return oserr::NotSupported;
    return net.exitCode() == 0 ? 0 : oserr::InvalidParameter;
}

bool isLocalDrivePath(const QString& path) {
    return path.startsWith(u'/') || (path.size() >= 3 && path[1] == u':');
}

QString withoutTrailingSeparators(QString path) {
    // The root must survive: "/" keeps 1 character and "C:\" keeps 3, while "/srv/data//" becomes
    // "/srv/data".
    const int keep = path.startsWith(u'/') ? 1 : 3;
    while (path.size() > keep && (path.endsWith(u'/') || path.endsWith(u'\\'))) path.chop(1);
    return path;
}

}  // namespace

void SetNetProgram(const QString& program) {
    std::lock_guard<std::mutex> lock(gNetLock);
    gNetProgram = program;
}

// "net usershare info" lists each share as "[name]" followed by key=value lines.
T502Array ParseUsershareInfo(const QByteArray& text) {
    T502Array shares;
    for (QString line : QString::fromUtf8(text).split(u'\n')) {
        // Also removes the carriage return of a CRLF listing, which would otherwise hide the
        // closing bracket.
        line = line.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            TShareInfo502 share;
            share.NetName = line.mid(1, line.size() - 2);
            shares.append(share);
            continue;
        }
        if (shares.isEmpty()) continue;
        // Splitting at the first "=" leaves further ones in the value, so a comment such as "a=b"
        // arrives whole.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        // Key lines belong to the share opened last; keys not named below are ignored, and fields
        // without a line keep their defaults.
        TShareInfo502& share = shares.last();
        if (key == u"path") share.Path = value;
        else if (key == u"comment") share.Remark = value;
        else if (key == u"usershare_acl") share.SecurityDescriptor = ShareDescriptorOfAcl(value);
        else if (key == u"guest_ok") share.GuestOk = value.startsWith(u'y', Qt::CaseInsensitive);
    }
    return shares;
}

QByteArray ShareDescriptorOfAcl(const QString& usershareAcl) {
    QList<QByteArray> denies, allows;
    for (const QString& item : usershareAcl.split(u',', Qt::SkipEmptyParts)) {
        // The right follows the last colon: "S-1-1-0:R" gives the SID "S-1-1-0" and the right "R".
        // Items without a colon, with a SID that yields no bytes or with another right add no
        // entry.
        const qsizetype colon = item.lastIndexOf(u':');
        if (colon < 0) continue;
        const QByteArray sid = SidFromString(item.left(colon).trimmed());
        if (sid.isEmpty()) continue;
        const QString right = item.mid(colon + 1).trimmed().toUpper();
        if (right == u"D") denies.append(MakeAccessAce(ACCESS_DENIED_ACE_TYPE, 0, kFullAccess, sid));
        else if (right == u"F") allows.append(MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, kFullAccess, sid));
        else if (right == u"R") allows.append(MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, kReadAccess, sid));
    }
    // Denies go in front because an access check reads entries in order and an earlier allow could
    // otherwise win. "A:F,B:D" is therefore stored as B's deny followed by A's allow.
    const QByteArray dacl = BuildAcl(denies + allows);
    return MakeSelfRelativeDescriptor(0, nullptr, nullptr, dacl.constData(), nullptr);
}

// Without a readable descriptor or a DACL the answer is read access for Everyone (S-1-1-0), so a
// missing descriptor never turns into write access.
QString ShareAclOfDescriptor(const QByteArray& descriptor) {
    TDescriptorView view;
    if (descriptor.isEmpty() || !ParseSelfRelativeDescriptor(descriptor.constData(), uint32_t(descriptor.size()), view) ||
        !view.Dacl)
        return QStringLiteral("S-1-1-0:R");
    QStringList items;
    const uint32_t count = AclEntryCount(view.Dacl);
    for (uint32_t i = 0; i < count; ++i) {
        void* ace = nullptr;
        if (!GetAce(view.Dacl, i, &ace) || !AceSid(ace)) continue;
        const uint8_t* e = static_cast<const uint8_t*>(ace);
        uint32_t mask;
        // The mask follows the 4-byte entry header. It is copied out because an entry inside a
        // byte array need not be aligned for a 32-bit read.
        std::memcpy(&mask, e + 4, 4);
        const QString sid = SidToString(AceSid(ace));
        // For entries that are not denies, one write right is enough for "F": 0x1F01FF contains
        // 0x2 and gives "F", 0x1200A9 has none of them and gives "R".
        if (e[0] == ACCESS_DENIED_ACE_TYPE) items.append(sid + QStringLiteral(":D"));
        else items.append(sid + ((mask & kWriteRights) ? QStringLiteral(":F") : QStringLiteral(":R")));
    }
    return items.join(u',');
}

bool IsSharePseudoPath(const QString& path) {
    const QString marker = QStringLiteral("\\\\ SHARE");
    // The marker is 8 characters long, so the second comparison needs 9. It accepts a name with
    // one more backslash in front, as arises when a separator is put before an entry name.
    return path.size() >= 9 && path.startsWith(QLatin1String("\\\\")) &&
           (path.left(8) == marker || path.mid(1, 8) == marker);
}

int64_t ListShares(std::vector<std::unique_ptr<DirType>>* List, const QString& BasePath, int64_t& Count,
                   T502Array& ShareInfo, int64_t& ShareInfoCount, const IShareFolderFilter* Profile,
                   QString& ShareLocalFolder, QString& ShareBaseNetpath) {
    // Count is not reset here: it is the caller's running total and grows by the entries appended.
    // On failure ShareInfo and ShareLocalFolder keep their former contents.
    ShareInfoCount = 0;
    ShareBaseNetpath.clear();
    QString computer;
    const char16_t* server = nullptr;
    SplitComputerName(BasePath, computer, server);
    detail(QStringLiteral("\r\n---------------------------------------------\r\nListing Shares. Computer Name=") +
           computer + QStringLiteral(" Path=") + BasePath);

    // Stays in force when a server was split off, so another computer's path returns -50 without
    // starting a process.
    int status = oserr::NotSupported;
    QByteArray output;
    if (!server) status = runNet({QStringLiteral("info")}, output);
    if (status != 0) {
        SecurityLogLine(QStringLiteral("Error listing file shares for ") + computer + QStringLiteral(": ") +
                        QString::number(status) + u' ' + statusText(status));
        return -int64_t(status);
    }
    ShareInfo = ParseUsershareInfo(output);
    ShareInfoCount = ShareInfo.size();
    detail(QString());

    QString shareToLookFor, subPath;
    // A local path is its own base. shareToLookFor stays empty, so the search loop below matches
    // nothing and leaves both results alone.
    if (isLocalDrivePath(BasePath)) {
        ShareLocalFolder = BasePath;
        ShareBaseNetpath = BasePath;
    } else {
        ShareLocalFolder.clear();
        const QString prefix = computer + u'\\';
        if (BasePath.toUpper().startsWith(prefix.toUpper())) {
            // With the rest "Data\sub\x" the backslash is at 4, which gives the share "Data" and
            // the subPath "\sub\x". The subPath keeps its leading backslash so that it can be
            // appended directly to the share's folder.
            const QString rest = BasePath.mid(prefix.size(), 1000);
            const qsizetype slash = rest.indexOf(u'\\');
            if (slash < 0) {
                shareToLookFor = rest;
                ShareBaseNetpath = computer + u'\\' + rest;
            } else {
                shareToLookFor = rest.left(slash);
                subPath = rest.mid(slash);
                ShareBaseNetpath = computer + u'\\' + shareToLookFor + subPath;
            }
        } else {
            detail(QStringLiteral("ShareToLookFor Problem: \"") + BasePath.left(prefix.size()).toUpper() +
                   QStringLiteral("\" <> \"") + prefix.toUpper() + QStringLiteral("\"."));
        }
        // Both sides of the later comparison are upper-cased, which makes share names match
        // regardless of case.
        shareToLookFor = shareToLookFor.toUpper();
        detail(QStringLiteral("On \"") + computer + QStringLiteral("\" we're looking for share \"") + shareToLookFor +
               QStringLiteral("\".\r\nShareBaseNetPath=") + ShareBaseNetpath);
    }

    for (qsizetype i = 0; i < ShareInfo.size(); ++i) {
        const TShareInfo502& share = ShareInfo[i];
        const bool hasDescriptor = !share.SecurityDescriptor.isEmpty();
        TDescriptorView view;
        // The validity is used for the detail line alone; a share with an unreadable descriptor is
        // still listed.
        const bool valid = hasDescriptor && ParseSelfRelativeDescriptor(share.SecurityDescriptor.constData(),
                                                                        uint32_t(share.SecurityDescriptor.size()), view);
        detail(QStringLiteral("Share ") + QStringLiteral("%1").arg(i + 1, 2) + QStringLiteral(" = ") +
               FitWidth(share.NetName, 30) +
               QStringLiteral("%1").arg(hasDescriptor ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), 6) +
               QStringLiteral("%1").arg(valid ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), 6) +
               QStringLiteral(" -> ") + share.Path);
        if (!shareToLookFor.isEmpty() && share.NetName.toUpper() == shareToLookFor) {
            QString sub = subPath;
            // Share folders are local paths with slashes: "/srv/data" with the subPath "\a\b"
            // becomes "/srv/data/a/b".
            sub.replace(u'\\', u'/');
            ShareLocalFolder = NormalizePath(share.Path + sub, u'/');
            detail(QStringLiteral("ShareBaseFolder=") + ShareLocalFolder + QStringLiteral(",  ShareBaseNetPath=") +
                   ShareBaseNetpath);
            // With details on, the loop runs on so that the remaining shares are logged too.
            if (!detailOn()) break;
        }
    }
    detail(dashes45() + QStringLiteral("\r\nAdding Relevant Shares to the List."));

    int64_t added = 0;
    // Without a List the call still fills ShareInfo and resolves the base path, and returns 0.
    if (List) {
        for (qsizetype i = 0; i < ShareInfo.size(); ++i) {
            const TShareInfo502& share = ShareInfo[i];
            if (share.Type != STYPE_DISKTREE) continue;
            if (Profile && Profile->ShareSelectedFoldersOnly() && !Profile->FolderSelected(share.Path)) continue;
            auto entry = std::make_unique<DirType>();
            // Size carries the share's position in ShareInfo, not a byte count. Skipped shares
            // keep their numbers, so entries may read 1, 3, 4; ShareInfo must not be reordered
            // while these entries are in use.
            entry->Size = i + 1;
            entry->StoredSize = 0;
            entry->EncFlags = ShareEntryFlag;
            entry->Name = QStringLiteral("\\\\ SHARE: \"") + share.NetName + u'"';
            List->push_back(std::move(entry));
            ++added;
            ++Count;
            // A missing descriptor does not keep the share out of the list; it is logged even with
            // details off.
            if (!share.SecurityDescriptor.isEmpty())
                detail(QStringLiteral("Share: ") + FitWidth(share.NetName, 35) + QStringLiteral("-> ") + share.Path);
            else
                SecurityLogLine(QStringLiteral("Security descriptor missing for: ") + share.NetName +
                                QStringLiteral(" on ") + computer);
        }
    }
    detail(dashes45() + QStringLiteral("\r\n"));
    return added;
}

bool CreateOrUpdateShare(const QString& TargetPath, const QString& LocalPath, const TShareInfo502& Share,
                         bool TargetExists, bool PlainCopy) {
    QString computer;
    const char16_t* server = nullptr;
    SplitComputerName(TargetPath, computer, server);
    const QString path = withoutTrailingSeparators(LocalPath);
    // Affects the log alone: the wording here and whether a success is reported below. The command
    // is the same either way.
    const bool update = TargetExists && !PlainCopy;
    SecurityLogLine((update ? QStringLiteral("Trying to update share ") : QStringLiteral("Creating share ")) +
                    Share.NetName + QStringLiteral(" on computer ") + computer + QStringLiteral(" for path ") + path);
    // "usershare add" over an existing name replaces the share in one step: a plain copy no longer
    // deletes it first, so a refused create cannot lose it.
    int status = oserr::NotSupported;
    QByteArray output;
    // The order is fixed by the tool: name, folder, comment, access list, guest flag. The folder
    // is the cleaned LocalPath; Share.Path is not used.
    if (!server)
        status = runNet({QStringLiteral("add"), Share.NetName, path, Share.Remark, ShareAclOfDescriptor(Share.SecurityDescriptor),
                         Share.GuestOk ? QStringLiteral("guest_ok=y") : QStringLiteral("guest_ok=n")},
                        output);
    if (update || status != 0 || detailOn())
        SecurityLogLine(QStringLiteral("Result code:") + QString::number(status) + QStringLiteral(" = ") +
                        statusText(status));
    return status == 0;
}

void DeleteShare(const QString& TargetPath, const TShareInfo502& Share) {
    QString computer;
    const char16_t* server = nullptr;
    SplitComputerName(TargetPath, computer, server);
    int status = oserr::NotSupported;
    QByteArray output;
    // The name alone selects the share; Share.Path appears just in the log line. The caller gets
    // no result, so a failure shows only as the logged code.
    if (!server) status = runNet({QStringLiteral("delete"), Share.NetName}, output);
    SecurityLogLine(QStringLiteral("Deleted share ") + Share.NetName + QStringLiteral(", result code: ") +
                    QString::number(status) + QStringLiteral(", on computer ") + computer +
                    QStringLiteral(" for path ") + Share.Path);
}
