// Operating-system error codes. The program keeps Windows error codes as its contract: they are
// logged, stored and compared by number. On Linux every failing call's errno is translated once,
// here, into the nearest Windows code, and each code has a fixed English text.
#pragma once

#include <QString>
#include <cstdint>

namespace oserr {
constexpr int Success = 0;
constexpr int InvalidFunction = 1;
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidHandle = 6;
constexpr int NotEnoughMemory = 8;
constexpr int InvalidDrive = 15;
constexpr int NotSameDevice = 17;
constexpr int NoMoreFiles = 18;
constexpr int WriteProtect = 19;
constexpr int NotReady = 21;
constexpr int WriteFault = 29;
constexpr int ReadFault = 30;
constexpr int GenFailure = 31;
constexpr int SharingViolation = 32;
constexpr int LockViolation = 33;
constexpr int HandleEof = 38;
constexpr int HandleDiskFull = 39;
constexpr int NotSupported = 50;
constexpr int BadNetPath = 53;
constexpr int NetworkBusy = 54;
constexpr int DevNotExist = 55;
constexpr int UnexpectedNetworkError = 59;
constexpr int NetNameDeleted = 64;
constexpr int BadNetName = 67;
constexpr int FileExists = 80;
constexpr int AlreadyAssigned = 85;
constexpr int InvalidParameter = 87;
constexpr int BrokenPipe = 109;
constexpr int DiskFull = 112;
constexpr int CallNotImplemented = 120;
constexpr int SemTimeout = 121;
constexpr int InsufficientBuffer = 122;
constexpr int InvalidName = 123;
constexpr int DirNotEmpty = 145;
constexpr int BadPathName = 161;
constexpr int AlreadyExists = 183;
constexpr int FileNameExceedsRange = 206;
constexpr int FileTooLarge = 223;
constexpr int NoData = 232;
constexpr int PipeNotConnected = 233;
constexpr int MoreData = 234;
constexpr int NoMoreItems = 259;
constexpr int DirectoryInvalid = 267;
constexpr int PipeConnected = 535;
constexpr int OperationAborted = 995;
constexpr int IoPending = 997;
constexpr int BadDb = 1009;
constexpr int RegistryCorrupt = 1015;
constexpr int KeyDeleted = 1018;
constexpr int NotifyEnumDir = 1022;
constexpr int IoDevice = 1117;
constexpr int NotFound = 1168;
constexpr int ConnectionUnavail = 1201;
constexpr int SessionCredentialConflict = 1219;
constexpr int Cancelled = 1223;
constexpr int InvalidOwner = 1307;
constexpr int InvalidPrimaryGroup = 1308;
constexpr int PrivilegeNotHeld = 1314;
constexpr int LogonFailure = 1326;
constexpr int NoneMapped = 1332;
constexpr int InvalidSid = 1337;
constexpr int RpcServerUnavailable = 1722;
constexpr int Timeout = 1460;
constexpr int CantAccessFile = 1920;
constexpr int CantResolveFilename = 1921;
constexpr int ConnectionRefused = 1225;
constexpr int NetworkUnreachable = 1231;
constexpr int HostUnreachable = 1232;
constexpr int ConnectionAborted = 1236;
constexpr int NotConnected = 2250;
// Socket errors, which the network code reports in the same number space.
constexpr int WsaEInval = 10022;
constexpr int WsaNotSock = 10038;
constexpr int WsaAddrNotAvail = 10049;
constexpr int WsaConnAborted = 10053;
constexpr int WsaConnReset = 10054;
constexpr int WsaTimedOut = 10060;
constexpr int WsaConnRefused = 10061;
constexpr int WsaHostNotFound = 11001;
}  // namespace oserr

// The OS error that the file helpers record on failure (upper half always 0). Per thread.
extern thread_local int64_t ThreadLastOSError;

// The thread's "last error" in the operating system's own sense: what a failing system call left
// behind. Set by the platform wrappers after each failing call, read by callers that word messages.
int GetLastOSError();
void SetLastOSError(int code);

// The Windows code for an errno value; 0 stays 0, an unknown errno becomes 1 (invalid function).
int WindowsErrorFromErrno(int err);

// Records errno as the thread's last OS error and returns the translated code.
int SetLastOSErrorFromErrno(int err);

// True for a failure that waiting does not mend: no permission, a read-only file system, a
// missing folder. A file held by another process (a sharing or lock violation) is worth retrying.
bool IsLastingFileError(int Code);

// The fixed English text of an error code as this system words the errno it stands for ("Permission
// denied", "No such file or directory"; one phrase, no final '.', never a line break); the one
// table of such texts in the program, settings-store codes included. Unknown codes get
// "Unknown error " and the number.
QString WindowsErrorText(int code);

// The socket error number (the Windows Sockets numbers the retry rules compare) for an errno
// value from a network call; 0 for an errno that is no socket failure of the table.
int SocketErrorFromErrno(int err);

// The socket error number for a failed libcurl transfer (its CURLcode) and the errno libcurl saw
// last (CURLINFO_OS_ERRNO, 0 when none): a refused, reset or timed-out connection, a host that
// cannot be found. A code of no socket meaning gives the errno's number, else 10053 (the
// exchange given up on this side).
int SocketErrorFromCurl(int CurlCode, long OsErrno);
