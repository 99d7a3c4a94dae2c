#include "platform/os_error.h"

#include <cerrno>
#include <curl/curl.h>
#include <unordered_map>

thread_local int64_t ThreadLastOSError = 0;

namespace {
thread_local int tLastOSError = 0;
}

int GetLastOSError() { return tLastOSError; }
void SetLastOSError(int code) { tLastOSError = code; }

int WindowsErrorFromErrno(int err) {
    switch (err) {
        case 0: return oserr::Success;
        case ENOENT: return oserr::FileNotFound;
        case ENOTDIR: return oserr::PathNotFound;
        case EMFILE:
        case ENFILE: return oserr::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR: return oserr::AccessDenied;
        case EBADF: return oserr::InvalidHandle;
        case ENOMEM: return oserr::NotEnoughMemory;
        case ENODEV:
        case ENXIO: return oserr::InvalidDrive;
        case EXDEV: return oserr::NotSameDevice;
        case EROFS: return oserr::WriteProtect;
        case EBUSY:
        case ETXTBSY: return oserr::SharingViolation;
        case EAGAIN: return oserr::LockViolation;
        case ENOTSUP: return oserr::NotSupported;
        case ENOSYS: return oserr::InvalidFunction;
        case EEXIST: return oserr::AlreadyExists;
        case EINVAL: return oserr::InvalidParameter;
        case EPIPE: return oserr::BrokenPipe;
        case ENOSPC:
        case EDQUOT: return oserr::DiskFull;
        case ERANGE:
        case E2BIG: return oserr::InsufficientBuffer;
        case EILSEQ: return oserr::InvalidName;
        case ENOTEMPTY: return oserr::DirNotEmpty;
        case ENAMETOOLONG: return oserr::FileNameExceedsRange;
        case EFBIG: return oserr::FileTooLarge;
        case ECANCELED: return oserr::OperationAborted;
        case EIO: return oserr::IoDevice;
        case ENODATA: return oserr::NotFound;
        case ETIMEDOUT: return oserr::SemTimeout;
        case ELOOP: return oserr::CantResolveFilename;
        case ECONNREFUSED: return oserr::ConnectionRefused;
        // The network codes the run explains to the user: an unreachable network, a vanished
        // connection and a stale network file handle.
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTUNREACH: return oserr::NetworkUnreachable;
        case ECONNRESET:
        case ENOTCONN: return oserr::NetNameDeleted;
        case ECONNABORTED: return oserr::ConnectionAborted;
        case ESTALE: return oserr::DevNotExist;
        default: return oserr::InvalidFunction;
    }
}

int SetLastOSErrorFromErrno(int err) {
    const int code = WindowsErrorFromErrno(err);
    tLastOSError = code;
    return code;
}

QString WindowsErrorText(int code) {
    static const std::unordered_map<int, const char*> texts = {
        {0, "The operation completed successfully."},
        {1, "Incorrect function."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {4, "The system cannot open the file."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {8, "Not enough memory resources are available to process this command."},
        {15, "The system cannot find the drive specified."},
        {17, "The system cannot move the file to a different disk drive."},
        {18, "There are no more files."},
        {19, "The media is write protected."},
        {21, "The device is not ready."},
        {29, "The system cannot write to the specified device."},
        {30, "The system cannot read from the specified device."},
        {31, "A device attached to the system is not functioning."},
        {32, "The process cannot access the file because it is being used by another process."},
        {33, "The process cannot access the file because another process has locked a portion of the file."},
        {38, "Reached the end of the file."},
        {39, "The disk is full."},
        {50, "The request is not supported."},
        {53, "The network path was not found."},
        {54, "The network is busy."},
        {55, "The specified network resource or device is no longer available."},
        {59, "An unexpected network error occurred."},
        {64, "The specified network name is no longer available."},
        {67, "The network name cannot be found."},
        {80, "The file exists."},
        {85, "The local device name is already in use."},
        {87, "The parameter is incorrect."},
        {109, "The pipe has been ended."},
        {112, "There is not enough space on the disk."},
        {120, "This function is not supported on this system."},
        {121, "The semaphore timeout period has expired."},
        {122, "The data area passed to a system call is too small."},
        {123, "The filename, directory name, or volume label syntax is incorrect."},
        {145, "The directory is not empty."},
        {161, "The specified path is invalid."},
        {183, "Cannot create a file when that file already exists."},
        {206, "The filename or extension is too long."},
        {223, "The file size exceeds the limit allowed and cannot be saved."},
        {232, "The pipe is being closed."},
        {233, "No process is on the other end of the pipe."},
        {234, "More data is available."},
        {259, "No more data is available."},
        {267, "The directory name is invalid."},
        {535, "There is a process on other end of the pipe."},
        {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
        {997, "Overlapped I/O operation is in progress."},
        {1009, "The configuration registry database is corrupt."},
        {1015,
         "The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
         "or the system's memory image of the file is corrupted, or the file could not be recovered because "
         "the alternate copy or log was absent or corrupted."},
        {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
        {1022,
         "A notify change request is being completed and the information is not being returned in the caller's "
         "buffer. The caller now needs to enumerate the files to find the changes."},
        {1117, "The request could not be performed because of an I/O device error."},
        {1168, "Element not found."},
        {1201, "The device is not currently connected but it is a remembered connection."},
        {1219,
         "Multiple connections to a server or shared resource by the same user, using more than one user name, "
         "are not allowed. Disconnect all previous connections to the server or shared resource and try again."},
        {1223, "The operation was canceled by the user."},
        {1225, "The remote computer refused the network connection."},
        {1231, "The network location cannot be reached."},
        {1232, "The network location cannot be reached."},
        {1236, "The network connection was aborted by the local system."},
        {1307, "This security ID may not be assigned as the owner of this object."},
        {1308, "This security ID may not be assigned as the primary group of an object."},
        {1314, "A required privilege is not held by the client."},
        {1326, "The user name or password is incorrect."},
        {1332, "No mapping between account names and security IDs was done."},
        {1337, "The security ID structure is invalid."},
        {1722, "The RPC server is unavailable."},
        {1460, "This operation returned because the timeout period expired."},
        {1920, "The file cannot be accessed by the system."},
        {1921, "The name of the file cannot be resolved by the system."},
        {2250, "This network connection does not exist."},
        {10022, "An invalid argument was supplied."},
        {10038, "An operation was attempted on something that is not a socket."},
        {10049, "The requested address is not valid in its context."},
        {10053, "An established connection was aborted by the software in your host machine."},
        {10054, "An existing connection was forcibly closed by the remote host."},
        {10060,
         "A connection attempt failed because the connected party did not properly respond after a period of "
         "time, or established connection failed because connected host has failed to respond."},
        {10061, "No connection could be made because the target machine actively refused it."},
        {11001, "No such host is known."},
    };
    auto it = texts.find(code);
    if (it != texts.end()) return QString::fromLatin1(it->second);
    return QStringLiteral("Unknown error %1").arg(code);
}

int SocketErrorFromErrno(int err) {
    switch (err) {
        case ECONNRESET:
        case EPIPE: return oserr::WsaConnReset;
        case ECONNABORTED: return oserr::WsaConnAborted;
        case ETIMEDOUT: return oserr::WsaTimedOut;
        case ECONNREFUSED: return oserr::WsaConnRefused;
        case EADDRNOTAVAIL: return oserr::WsaAddrNotAvail;
        case EINVAL: return oserr::WsaEInval;
        case ENOTSOCK: return oserr::WsaNotSock;
        default: return 0;
    }
}

int SocketErrorFromCurl(int CurlCode, long OsErrno) {
    switch (CurlCode) {
        case CURLE_OK: return 0;
        case CURLE_OPERATION_TIMEDOUT: return oserr::WsaTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return oserr::WsaHostNotFound;
        // The server went away mid-exchange: reset, or closed before it answered.
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return oserr::WsaConnReset;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return oserr::WsaEInval;
        case CURLE_COULDNT_CONNECT: {
            const int fromErrno = SocketErrorFromErrno(int(OsErrno));
            return fromErrno != 0 ? fromErrno : oserr::WsaConnRefused;
        }
        default: {
            const int fromErrno = SocketErrorFromErrno(int(OsErrno));
            return fromErrno != 0 ? fromErrno : oserr::WsaConnAborted;
        }
    }
}
