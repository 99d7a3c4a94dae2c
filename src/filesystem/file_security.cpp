#include "filesystem/file_security.h"

#include "foundation/long_path.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "platform/file_api.h"
#include "platform/os_error.h"

namespace {

constexpr uint32_t kAllParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                               DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

void runLogLine(const QString& line) {
    if (!ThreadRunLogFile || !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    if (IOResult() != 0) RunLogOpen = false;
}

QString errorLine(int code) { return QString::number(code) + QStringLiteral(" Message = ") + WindowsErrorText(code); }

}  // namespace

void ZQFileSecurityObject::Init() {
    LastError = 0;
    Parts = 0;
    ItemPath.clear();
    OwnerId = 0;
    GroupId = 0;
    Mode = 0;
}

void ZQFileSecurityObject::Done() { Init(); }

bool ZQFileSecurityObject::ReadFromItem(const QString& path) {
    if (ReadFromItemWithInfo(path, kAllParts, false)) return true;
    return ReadFromItemWithInfo(path, kAllParts & ~SACL_SECURITY_INFORMATION, true);
}

bool ZQFileSecurityObject::ReadFromItemWithInfo(const QString& path, uint32_t parts, bool LogFailure) {
    ItemPath = path;
    Parts = 0;
    OwnerId = GroupId = Mode = 0;
    uint32_t uid = 0, gid = 0, mode = 0;
    const bool ok = fileapi::GetOwnership(AddLongPathPrefix(path), uid, gid, mode);
    LastError = ok ? 0 : uint32_t(GetLastOSError());
    if (!ok) {
        if (LogFailure)
            runLogLine(QStringLiteral("Unable to read security information for item ") + path +
                       QStringLiteral("\r\nError Code = ") + errorLine(int(LastError)));
        return false;
    }
    Parts = parts;
    OwnerId = uid;
    GroupId = gid;
    Mode = mode;
    return true;
}

bool ZQFileSecurityObject::WriteToItem(const QString& path, uint32_t parts) {
    if (IsEmpty()) {
        runLogLine(QStringLiteral("ERROR writing security to ") + path +
                   QStringLiteral("\r\nNo security descriptor loaded."));
        return false;
    }
    const uint32_t write = parts & Parts;
    if ((parts & kAllParts) == 0) return true;
    const QString target = AddLongPathPrefix(path);
    bool ok = true;
    const bool owner = write & OWNER_SECURITY_INFORMATION;
    const bool group = write & GROUP_SECURITY_INFORMATION;
    if (owner || group)
        ok = fileapi::SetOwnership(target, owner ? int64_t(OwnerId) : -1, group ? int64_t(GroupId) : -1);
    if (ok && (write & DACL_SECURITY_INFORMATION)) ok = fileapi::SetPermissions(target, Mode);
    LastError = ok ? 0 : uint32_t(GetLastOSError());
    if (!ok)
        runLogLine(QStringLiteral("ERROR writing security to ") + path + QStringLiteral("\r\nError Number ") +
                   errorLine(int(LastError)));
    return ok;
}
