// File shares of a computer, so that a profile can give one side the shares of the other: listing
// them as pseudo entries of a side's listing, recognising such entries, and creating, updating and
// deleting shares.
//
// The shares are Samba user shares, administered with Samba's own tool: "net usershare info",
// "net usershare add" and "net usershare delete", always with the smb.conf of
// SetShareConfiguration (foundation/network_paths.h) handed over as "net -s". A share's
// permissions are its usershare_acl ("SID:F" full, "SID:R" read, "SID:D" deny), shown as the DACL
// of its security descriptor (full = allow 0x1F01FF, read = allow 0x1200A9, deny = deny 0x1F01FF).
// Only this computer's shares can be reached; another computer, or no working "net", takes the
// failure path with status 50 (not supported).
//
// Failure contract: nothing raises. ListShares answers the negative status; CreateOrUpdateShare
// answers false; every failure is written to the run log.
#pragma once

#include "filesystem/dir_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Program-wide: write the detail lines of the share code.
extern std::atomic<bool> LogShareDetails;

constexpr uint32_t STYPE_DISKTREE = 0;
// The bit of EncFlags that marks a share pseudo entry.
constexpr uint32_t ShareEntryFlag = 0x2000;

// One share as the enumeration gives it.
struct TShareInfo502 {
    QString NetName;
    uint32_t Type = STYPE_DISKTREE;
    QString Remark;
    uint32_t Permissions = 0;
    int32_t MaxUses = -1;
    uint32_t CurrentUses = 0;
    QString Path;
    QString Passwd;
    uint32_t Reserved = 0;
    // Self-relative; empty when the share has none.
    QByteArray SecurityDescriptor;
    bool GuestOk = false;
};
// The enumeration result; pseudo entries refer to it by position counted from 1.
using T502Array = QList<TShareInfo502>;

// What ListShares asks of the profile, when one is given.
class IShareFolderFilter {
public:
    virtual ~IShareFolderFilter() = default;
    virtual bool ShareSelectedFoldersOnly() const = 0;
    virtual bool FolderSelected(const QString& path) const = 0;
};

// The "net" program; empty restores "net" from the search path. Program-wide; for tests.
void SetNetProgram(const QString& program);

// At least 9 characters beginning with "\\", with "\\ SHARE" at the start or from the second
// character on.
bool IsSharePseudoPath(const QString& path);

// Enumerates the shares of BasePath's computer into ShareInfo, works out the share and local folder
// BasePath lies in, and (when List is given) appends a pseudo entry for every disk share that
// Profile (may be nullptr) does not leave out. Result: the number appended, or -status.
int64_t ListShares(std::vector<std::unique_ptr<DirType>>* List, const QString& BasePath, int64_t& Count,
                   T502Array& ShareInfo, int64_t& ShareInfoCount, const IShareFolderFilter* Profile,
                   QString& ShareLocalFolder, QString& ShareBaseNetpath);

// Makes Share (with LocalPath as its folder) exist on TargetPath's computer. An existing share is
// replaced in one step, so a failure leaves it as it was. True when Samba took it.
bool CreateOrUpdateShare(const QString& TargetPath, const QString& LocalPath, const TShareInfo502& Share,
                         bool TargetExists, bool PlainCopy);

// Deletes the share of Share's name on TargetPath's computer (logged).
void DeleteShare(const QString& TargetPath, const TShareInfo502& Share);

// The shares of a "net usershare info" listing: "[name]" lines, each followed by its key=value
// lines; lines before the first share and lines without "=" are skipped.
T502Array ParseUsershareInfo(const QByteArray& text);

// The DACL of a usershare_acl text, as a self-relative descriptor; and back.
QByteArray ShareDescriptorOfAcl(const QString& usershareAcl);
QString ShareAclOfDescriptor(const QByteArray& descriptor);
