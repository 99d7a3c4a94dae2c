// Facts about the computer, the user and the application window that many parts of the program
// need: computer and user names, the class of the operating system, the names of network
// connections, the memory the program took from the system, and the application window.
//
// The names are fixed once, during static initialisation (before main and before any other
// thread); the program only reads them afterwards.
//
// Linux: the computer name is the host name (its first label, as a NetBIOS-style name), the fully
// qualified name comes from the local configuration only (/etc/hosts, /etc/resolv.conf), never
// from a network query. A network connection is a mount of a network file system: its local name
// is the mount point (platform/volumes.h). The engine owns no windows: until the window layer
// installs its host, the application-window routines give the answers of a program without a
// main window.
//
// Failure contract: nothing here raises; a name that cannot be found is empty.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>

class QObject;
#include <cstdint>

// ---- Fixed at start-up.

// The operating-system class: 10 Windows 2000, 11 XP, 12 Server 2003, 13 XP x64, 14 Server 2003
// R2, 15 Vista, 16 Server 2008, 17 Windows 7, 18 Server 2008 R2, and 19 for every later system.
// A Linux kernel counts as a later system, so every "Vista and later" branch applies.
extern const uint8_t WindowsVersionCode;
constexpr uint8_t WindowsVersionLater = 19;
extern const bool IsWinNT4OrLater;   // WindowsVersionCode >= 9
extern const bool IsWin2000OrLater;  // WindowsVersionCode >= 10

// GetComputerNameStr, GetComputerNameDnsFull (or LocalComputerName when that is empty), and the
// user name (USERNAME, else USER, else the account of the process). Tests may replace them before
// they start threads.
extern QString LocalComputerName;
extern QString LocalComputerDnsName;
extern QString LocalUserName;

// ---- Names.

// The host name up to its first '.'; when the system has none, the environment variable
// COMPUTERNAME.
QString GetComputerNameStr();
// The fully qualified name from the local configuration; empty when it names no domain.
QString GetComputerNameDnsFull();
// The rule GetComputerNameDnsFull applies to the host name and the texts of /etc/hosts and
// /etc/resolv.conf: a host name with a '.' is already qualified; else the first name of the hosts
// line that lists the host name, when it begins with the host name and a '.'; else the host name,
// '.' and the local domain of the resolver configuration (the last "domain" or "search" line, the
// first entry of a search list); else empty.
QString DnsFullNameFrom(const QString& hostName, const QByteArray& hostsText, const QByteArray& resolvConfText);
// "COMPUTER\name" for a local account (the account name as it is when it already carries a
// domain part "DOMAIN\name"); empty when the process's account has no name.
QString GetDomainUserName();

// The UNC name of the share mounted at this mount point; empty when none is.
QString GetNetworkConnectionName(const QString& localName);
// The account of that network connection (local mount point or UNC name) without any domain
// part (everything up to the last backslash removed); empty when there is no such connection.
QString GetNetworkUserName(const QString& name);

// ---- Memory.

// Bytes the memory manager has obtained from the operating system (heap and separately mapped
// blocks); the preparation projects the memory a file list will need from it.
int64_t GetMemoryManagerOSBytes();

// ---- The application window.

// What the window layer installs so that the engine can ask about the application window.
class IAppWindowHost {
public:
    virtual ~IAppWindowHost() = default;
    // The main form's window when it is shown on the task bar, else the application's own.
    virtual intptr_t AppWindowHandle() = 0;
    virtual bool IsMinimized() = 0;
    // Not minimized, and the main form visible when it is shown on the task bar.
    virtual bool IsShown() = 0;
    // Shows and restores the application and its main form.
    virtual void Restore() = 0;
    // The main window's calls around a question that must be seen: remember whether the main
    // window is visible and the application shown, make the program visible, and put both back.
    // A host without a main window leaves them as they are.
    virtual void RememberVisibility() {}
    virtual void MakeProgramVisible(bool UpdateList) {}
    virtual void RestoreRememberedVisibility() {}
    // The program's current modal dialog, which the main window brings to the front when it is
    // activated. A dialog registers itself for the time of its modal show and puts the previous
    // registration back afterwards. A host without a main window keeps none.
    virtual QObject* CurrentModalDialog() { return nullptr; }
    virtual void SetCurrentModalDialog(QObject* Dialog) {}
    // The application object exists (message boxes can be shown, with its title as caption).
    virtual bool HasApplicationObject() { return false; }
    virtual QString ApplicationTitle() { return {}; }
};
// Installed once by the window layer before it shows anything; nullptr removes it again.
void SetAppWindowHost(IAppWindowHost* host);

// Without a host: no window (0), not minimized, shown (there is no main form that could be
// hidden), and restoring does nothing.
intptr_t GetAppWindowHandle();
bool IsAppMinimized();
bool IsAppWindowShown();
void RestoreAppWindow();
// The host's visibility calls; no-ops without a host.
void RememberVisibility();
void MakeProgramVisible(bool UpdateList);
void RestoreRememberedVisibility();
// The host's current modal dialog: nullptr and a no-op without a host.
QObject* CurrentModalDialog();
void SetCurrentModalDialog(QObject* Dialog);
// False without a host; the title is empty then.
bool HasApplicationObject();
QString ApplicationTitle();

// Program-wide form options; the selection and progress forms leave their border style alone
// while KeepFormBorderStyle is set. Both false after ResetFormFlags.
extern std::atomic<bool> KeepFormBorderStyle;
extern std::atomic<bool> SecondFormFlag;
void ResetFormFlags();
