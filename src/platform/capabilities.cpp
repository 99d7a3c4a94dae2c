/*
 * Reads the effective capability mask from the kernel's status text and turns missing rights into
 * console messages. Parsing and message selection depend only on their arguments;
 * CheckBackupPrivileges feeds them the live values.
 */
#include "platform/capabilities.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

std::atomic<bool> BackupPrivilegesChecked{false};

namespace {

// Bit n stands for capability n (0 to 63): with mask 0x9, capability 3 gives (9 >> 3) & 1 = 1,
// capability 2 gives 0.
bool has(uint64_t effective, int capability) { return (effective >> capability) & 1u; }

bool runsAsRoot() { return ::geteuid() == 0; }

}  // namespace

uint64_t EffectiveCapabilitiesFromStatus(const QByteArray& statusText) {
    for (const QByteArray& line : statusText.split('\n')) {
        if (!line.startsWith("CapEff:")) continue;
        bool ok = false;
        const uint64_t mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok ? mask : 0;
    }
    return 0;
}

uint64_t EffectiveCapabilities() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return EffectiveCapabilitiesFromStatus(f.readAll());
}

bool HasCapability(int capability) { return runsAsRoot() || has(EffectiveCapabilities(), capability); }

QStringList MissingBackupPrivilegeLines(uint64_t effective, bool isRoot) {
    struct Right {
        int capability;
        const char* line;
    };
    // DacReadSearch stands twice, so lacking it adds two lines: a non-root mask of 0x9 yields the
    // last two entries.
    static constexpr Right kRights[] = {
        {caps::Chown, "Take Ownership privilege is missing."},
        {caps::Fowner, "Restore privilege is missing."},
        {caps::DacReadSearch, "Backup privilege is missing."},
        {caps::DacReadSearch, "Bypass Traverse Checking privilege is missing."},
    };
    QStringList lines;
    // Root passes whatever the mask says, even 0 from an unreadable status file.
    if (isRoot) return lines;
    for (const Right& r : kRights)
        if (!has(effective, r.capability)) lines.append(QString::fromLatin1(r.line));
    return lines;
}

void CheckBackupPrivileges() {
    const QStringList lines = MissingBackupPrivilegeLines(EffectiveCapabilities(), runsAsRoot());
    for (const QString& line : lines) std::printf("%s\n", line.toLatin1().constData());
    if (!lines.isEmpty()) std::fflush(stdout);
    BackupPrivilegesChecked = true;
}
