/*
 * Translates between security identifiers and account names in both directions. Each lookup first
 * refuses a foreign computer, then settles the well-known accounts from fixed names, and asks the
 * user and group database last. The outcome goes to LastAccountLookupError, and a failure also
 * sets the thread's OS error, so callers may read either one.
 */
#include "filesystem/account_lookup.h"

#include "filesystem/file_security.h"
#include "foundation/system_info.h"
#include "platform/os_error.h"
#include "platform/security_image.h"

thread_local uint32_t LastAccountLookupError = 0;

namespace {

// Leading backslashes are dropped first, so "\\HOST" and "HOST" compare alike; an empty name, or
// one of backslashes alone, counts as this computer.
bool isThisComputer(const QString& computer) {
    QString c = computer;
    while (c.startsWith(u'\\')) c.remove(0, 1);
    return c.isEmpty() || c.compare(LocalComputerName, Qt::CaseInsensitive) == 0 ||
           c.compare(GetComputerNameStr(), Qt::CaseInsensitive) == 0;
}

bool lookupFailed(uint32_t code) {
    LastAccountLookupError = code;
    SetLastOSError(int(code));
    return false;
}

}  // namespace

bool LookupAccountSidOn(const QString& computer, const void* sid, QString& name, QString& domain) {
    // Cleared before the first check, so a refused lookup cannot leave the caller's earlier names
    // standing.
    name.clear();
    domain.clear();
    if (!isThisComputer(computer)) return lookupFailed(oserr::RpcServerUnavailable);
    if (!IsValidSid(sid)) return lookupFailed(oserr::InvalidSid);
    uint32_t id = 0;
    switch (ClassifySid(sid, &id)) {
        case TSidKind::Everyone: name = QStringLiteral("Everyone"); break;
        case TSidKind::CreatorOwner: name = QStringLiteral("CREATOR OWNER"); break;
        case TSidKind::CreatorGroup: name = QStringLiteral("CREATOR GROUP"); break;
        case TSidKind::Administrators:
            name = QStringLiteral("Administrators");
            domain = QStringLiteral("BUILTIN");
            break;
        case TSidKind::User:
            name = UserNameOfUid(id);
            domain = LocalComputerName;
            break;
        case TSidKind::Group:
            name = GroupNameOfGid(id);
            domain = LocalComputerName;
            break;
        case TSidKind::Other: break;
    }
    // Covers an unclassified SID as well as an id without a name. In the second case the domain is
    // already filled in, hence the clearing.
    if (name.isEmpty()) {
        domain.clear();
        return lookupFailed(oserr::NoneMapped);
    }
    LastAccountLookupError = 0;
    return true;
}

QByteArray LookupAccountSidOnComputer(const QString& Domain, const QString& Name, const QString& Computer,
                                      bool preferGroup) {
    const QString account = Domain.isEmpty() ? Name : Domain + u'\\' + Name;
    QByteArray sid;
    uint32_t code = 0;
    if (!isThisComputer(Computer)) {
        code = oserr::RpcServerUnavailable;
    } else if (Domain.isEmpty() && Name.compare(u"Everyone", Qt::CaseInsensitive) == 0) {
        // The three well-known names match only without a domain and come before the database, so
        // a local account of the same name cannot take their place.
        sid = EveryoneSid();
    } else if (Domain.isEmpty() && Name.compare(u"CREATOR OWNER", Qt::CaseInsensitive) == 0) {
        sid = CreatorOwnerSid();
    } else if (Domain.isEmpty() && Name.compare(u"CREATOR GROUP", Qt::CaseInsensitive) == 0) {
        sid = CreatorGroupSid();
    } else if ((Domain.isEmpty() || Domain.compare(u"BUILTIN", Qt::CaseInsensitive) == 0) &&
               Name.compare(u"Administrators", Qt::CaseInsensitive) == 0) {
        sid = AdministratorsSid();
    } else if (!Domain.isEmpty() && !isThisComputer(Domain)) {
        // "BUILTIN" with a name other than Administrators also ends here, unless this computer
        // bears that name.
        code = oserr::NoneMapped;
    } else {
        uint32_t id = 0;
        const bool asUser = UidOfUserName(Name, id);
        uint32_t gid = 0;
        const bool asGroup = GidOfGroupName(Name, gid);
        // For a name that is both user and group, the user's SID is taken by default and the
        // group's with preferGroup. When just one of them exists, it is taken whatever preferGroup
        // says.
        if (asUser && (!preferGroup || !asGroup)) sid = SidOfUid(id);
        else if (asGroup) sid = SidOfGid(gid);
        else code = oserr::NoneMapped;
    }
    LastAccountLookupError = code;
    // A success resets LastAccountLookupError to 0 but leaves the OS error as it was.
    if (code != 0) SetLastOSError(int(code));
    if (LogSecurityDetails)
        SecurityLogLine(QStringLiteral("Looking for ") + account + QStringLiteral(", OK=") +
                        (sid.isEmpty() ? QStringLiteral("FALSE") : QStringLiteral("TRUE")) +
                        QStringLiteral(" result code=") + QString::number(code));
    return sid;
}
