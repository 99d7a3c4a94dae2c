/*
 * Answers questions about the machine, the user and the application window for the rest of the
 * program. Computer and user names are worked out once during static initialisation and kept in
 * globals, while the lookup functions compute afresh on every call. Host names come from the
 * kernel, completed from the hosts and resolver files when they lack a domain. Window questions
 * are forwarded to a host object registered through SetAppWindowHost; until one is set, they give
 * neutral defaults and the commands do nothing.
 */
#include "foundation/system_info.h"

#include "foundation/ansi_strings.h"
#include "foundation/env_vars.h"
#include "platform/volumes.h"

#include <QFile>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

QString hostName() {
    struct utsname u;
    if (::uname(&u) != 0) return QString();
    return QString::fromLocal8Bit(u.nodename);
}

// Reads at most 1 MiB (1 << 20 bytes). A file that cannot be opened looks like an empty one, so
// callers simply find no entries.
QByteArray readSmallFile(const char* path) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.read(1 << 20) : QByteArray();
}

// Words of a configuration line, without its comment.
QList<QByteArray> wordsOf(QByteArray line) {
    const qsizetype hash = line.indexOf('#');
    if (hash >= 0) line.truncate(hash);
    line.replace('\t', ' ');
    QList<QByteArray> words;
    for (const QByteArray& w : line.split(' '))
        if (!w.isEmpty()) words.append(w);
    return words;
}

QString userNameAtStart() {
    QString name = GetEnvVar(QStringLiteral("USERNAME"));
    if (name.isEmpty()) name = GetEnvVar(QStringLiteral("USER"));
    if (name.isEmpty()) name = AccountName(::getuid());
    return name;
}

// Not owned. The constant initialiser makes it null before any dynamic initialisation runs.
std::atomic<IAppWindowHost*> gAppWindowHost{nullptr};

}  // namespace

// There is no Windows platform data to classify: any kernel that runs this program is newer than
// the newest class of the table. Constant, so other units may read it during their own start.
const uint8_t WindowsVersionCode = WindowsVersionLater;
const bool IsWinNT4OrLater = WindowsVersionCode >= 9;
const bool IsWin2000OrLater = WindowsVersionCode >= 10;

// Must stay above LocalComputerDnsName, whose initialiser falls back on this value: globals of one
// unit are initialised in the order of their definition.
QString LocalComputerName = GetComputerNameStr();
QString LocalComputerDnsName = [] {
    const QString dns = GetComputerNameDnsFull();
    return dns.isEmpty() ? LocalComputerName : dns;
}();
QString LocalUserName = userNameAtStart();

std::atomic<bool> KeepFormBorderStyle{false};
std::atomic<bool> SecondFormFlag{false};

namespace {
// The unit's own start: the 64-bit number texts everything else relies on must be right, or the
// program cannot go on.
struct SystemInfoUnitStart {
    SystemInfoUnitStart() {
        // The number needs more than 32 bits, so a conversion that truncates shows up here. _Exit
        // ends the process without running destructors or exit handlers.
        if (Int64ToStrA(1234567890123456LL) != QByteArray("1234567890123456")) {
            std::fputs("Runtime error 201\n", stderr);
            std::_Exit(201);
        }
    }
} const gSystemInfoUnitStart;
}  // namespace

QString GetComputerNameStr() {
    const QString host = hostName();
    // Without a dot indexOf gives -1, and left(-1) returns the whole name; 'pc1.example.org' gives
    // 'pc1'.
    const QString name = host.left(host.indexOf(u'.'));
    return name.isEmpty() ? GetEnvVar(QStringLiteral("COMPUTERNAME")) : name;
}

// Tries the host name itself, then the hosts text, then the resolver domain; empty when none
// yields a domain. It works only on its arguments.
QString DnsFullNameFrom(const QString& hostName, const QByteArray& hostsText, const QByteArray& resolvConfText) {
    if (hostName.isEmpty()) return QString();
    if (hostName.contains(u'.')) return hostName;
    const QByteArray host = hostName.toLocal8Bit();
    for (const QByteArray& line : hostsText.split('\n')) {
        const QList<QByteArray> w = wordsOf(line.trimmed());
        // address, canonical name, aliases...
        if (w.size() < 2 || !w.mid(1).contains(host)) continue;
        if (w[1].startsWith(host + '.') && w[1].size() > host.size() + 1) return QString::fromLocal8Bit(w[1]);
    }
    QByteArray domain;
    for (const QByteArray& line : resolvConfText.split('\n')) {
        const QList<QByteArray> w = wordsOf(line.trimmed());
        if (w.size() < 2) continue;
        // "domain" and "search" exclude each other: the last such line wins, and of a search list
        // the first entry is the local domain.
        if (w[0] == "domain" || w[0] == "search") domain = w[1];
    }
    while (domain.endsWith('.')) domain.chop(1);
    // A domain of just '.' has been stripped to nothing by now and counts as none.
    if (domain.isEmpty()) return QString();
    return hostName + u'.' + QString::fromLocal8Bit(domain);
}

QString GetComputerNameDnsFull() {
    return DnsFullNameFrom(hostName(), readSmallFile("/etc/hosts"), readSmallFile("/etc/resolv.conf"));
}

QString GetDomainUserName() {
    const QString account = AccountName(::getuid());
    if (account.isEmpty()) return QString();
    if (account.contains(u'\\')) return account;
    return LocalComputerName + u'\\' + account;
}

QString GetNetworkConnectionName(const QString& localName) {
    QString remote;
    return NetworkConnectionOf(localName, remote) ? remote : QString();
}

QString GetNetworkUserName(const QString& name) {
    QString user;
    if (!NetworkUserOf(name, user)) return QString();
    // Without a backslash lastIndexOf gives -1, so mid(0) keeps the whole name.
    return user.mid(user.lastIndexOf(u'\\') + 1);
}

int64_t GetMemoryManagerOSBytes() {
    // Heap space plus separately mapped blocks, including freed memory the allocator still holds.
    const struct mallinfo2 m = ::mallinfo2();
    return int64_t(m.arena) + int64_t(m.hblkhd);
}

void SetAppWindowHost(IAppWindowHost* host) { gAppWindowHost.store(host); }

intptr_t GetAppWindowHandle() {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces it; the host must outlive calls in progress.
    IAppWindowHost* host = gAppWindowHost.load();
    return host ? host->AppWindowHandle() : 0;
}

bool IsAppMinimized() {
    IAppWindowHost* host = gAppWindowHost.load();
    return host ? host->IsMinimized() : false;
}

bool IsAppWindowShown() {
    IAppWindowHost* host = gAppWindowHost.load();
    // With no host the program counts as shown, since IsAppMinimized is then false.
    return host ? host->IsShown() : !IsAppMinimized();
}

void RestoreAppWindow() {
    if (IAppWindowHost* host = gAppWindowHost.load()) host->Restore();
}

void RememberVisibility() {
    if (IAppWindowHost* host = gAppWindowHost.load()) host->RememberVisibility();
}

void MakeProgramVisible(bool UpdateList) {
    if (IAppWindowHost* host = gAppWindowHost.load()) host->MakeProgramVisible(UpdateList);
}

void RestoreRememberedVisibility() {
    if (IAppWindowHost* host = gAppWindowHost.load()) host->RestoreRememberedVisibility();
}

QObject* CurrentModalDialog() {
    IAppWindowHost* host = gAppWindowHost.load();
    return host ? host->CurrentModalDialog() : nullptr;
}

void SetCurrentModalDialog(QObject* Dialog) {
    if (IAppWindowHost* host = gAppWindowHost.load()) host->SetCurrentModalDialog(Dialog);
}

bool HasApplicationObject() {
    IAppWindowHost* host = gAppWindowHost.load();
    return host && host->HasApplicationObject();
}

QString ApplicationTitle() {
    IAppWindowHost* host = gAppWindowHost.load();
    return host ? host->ApplicationTitle() : QString();
}

void ResetFormFlags() {
    KeepFormBorderStyle = false;
    SecondFormFlag = false;
}
