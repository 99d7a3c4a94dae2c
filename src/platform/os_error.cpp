/*
 * Turns failures from three sources, errno values, socket errno values and libcurl results, into
 * Windows error numbers, and turns those numbers back into English text. A failing call's errno
 * goes through WindowsErrorFromErrno, and SetLastOSErrorFromErrno also stores the result in a
 * per-thread variable that GetLastOSError reads later. The socket functions only return their
 * number and leave that variable alone. The text table serves two purposes: it words messages, and
 * ErrnoOfErrorText searches by its wording to get from a code back to an errno, so changing a text
 * can change the number shown to users.
 */
#include "platform/os_error.h"
#include "platform/errno_text.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <unordered_map>

// Kept apart from tLastOSError below: no function in this file reads or writes it, so setting one
// leaves the other unchanged.
thread_local int64_t ThreadLastOSError = 0;

namespace {
// One value per thread, so a failure on a worker thread cannot overwrite the code another thread
// is about to read.
thread_local int tLastOSError = 0;
}

int GetLastOSError() { return tLastOSError; }
void SetLastOSError(int code) { tLastOSError = code; }

// Several errno values share one code, so the translation cannot be undone exactly: EACCES, EPERM
// and EISDIR become 5. A caller that must tell them apart has to look at errno before translating.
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
        // On Linux EWOULDBLOCK is the same number as EAGAIN, so it lands here too and a second
        // case label for it would not compile. A named mutex held elsewhere fails with this errno
        // and so reports 33.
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
        // A host that cannot be reached shares 1231 with the unreachable network, so this switch
        // does not produce 1232.
        case EHOSTUNREACH: return oserr::NetworkUnreachable;
        case ECONNRESET:
        case ENOTCONN: return oserr::NetNameDeleted;
        case ECONNABORTED: return oserr::ConnectionAborted;
        case ESTALE: return oserr::DevNotExist;
        default: return oserr::InvalidFunction;
    }
}

// Takes the errno as an argument, so a caller can save it before clean-up calls that may change
// it. Passing 0 stores 0 and so clears an earlier error.
int SetLastOSErrorFromErrno(int err) {
    const int code = WindowsErrorFromErrno(err);
    tLastOSError = code;
    return code;
}

// The comparison is on translated codes: ENOTDIR arrives as 3 and counts as lasting, while ENOENT
// arrives as 2 and does not.
bool IsLastingFileError(int Code) {
    return Code == oserr::AccessDenied || Code == oserr::WriteProtect || Code == oserr::PathNotFound ||
           Code == oserr::PrivilegeNotHeld;
}

QString WindowsErrorText(int code) {
    // Worded as this system words the errno each code stands for (glibc's English texts), so a
    // message names what happened here, not another system's wording. Codes with no errno of
    // their own get a plain sentence in the same manner.
    static const std::unordered_map<int, const char*> texts = {
        {0, "Success"},
        {1, "Function not implemented"},
        {2, "No such file or directory"},
        {3, "No such file or directory"},
        {4, "Too many open files"},
        {5, "Permission denied"},
        {6, "Bad file descriptor"},
        {8, "Cannot allocate memory"},
        {15, "No such device"},
        {17, "Invalid cross-device link"},
        {18, "No more files"},
        {19, "Read-only file system"},
        {21, "Device not ready"},
        {29, "Write error on device"},
        {30, "Read error on device"},
        {31, "Device not functioning"},
        {32, "Device or resource busy"},
        {33, "Resource temporarily unavailable"},
        {38, "End of file reached"},
        {39, "No space left on device"},
        {50, "Operation not supported"},
        {53, "Network path not found"},
        {54, "Network is busy"},
        {55, "Stale file handle"},
        {59, "Unexpected network error"},
        {64, "Connection reset by peer"},
        {67, "Network name not found"},
        {80, "File exists"},
        {85, "Device name already in use"},
        {87, "Invalid argument"},
        {109, "Broken pipe"},
        {112, "No space left on device"},
        {120, "Function not implemented"},
        {121, "Timer expired"},
        {122, "Numerical result out of range"},
        {123, "Invalid file name"},
        {145, "Directory not empty"},
        {161, "Invalid path"},
        {183, "File exists"},
        {206, "File name too long"},
        {223, "File too large"},
        {232, "The pipe is being closed"},
        {233, "No process is on the other end of the pipe"},
        {234, "More data is available"},
        {259, "No more data is available"},
        {267, "Not a directory"},
        {535, "There is a process on the other end of the pipe"},
        {995, "Operation canceled"},
        {997, "Operation now in progress"},
        {1009, "The settings store is corrupt"},
        {1015, "The settings store is corrupt and could not be recovered"},
        {1018, "The settings key has been deleted"},
        {1022, "Too many changes at once: the folder must be listed again"},
        {1117, "Input/output error"},
        {1168, "No data available"},
        {1201, "The device is not connected"},
        {1219, "Another connection to the same server uses another user name"},
        {1223, "Operation canceled by the user"},
        {1225, "Connection refused"},
        {1231, "Network is unreachable"},
        {1232, "No route to host"},
        {1236, "Software caused connection abort"},
        {1307, "Invalid owner"},
        {1308, "Invalid group"},
        {1314, "Operation not permitted"},
        {1326, "Wrong user name or password"},
        {1332, "No such user or group"},
        {1337, "Invalid user or group identifier"},
        {1722, "The service is not available"},
        {1460, "Timer expired"},
        {1920, "The file cannot be accessed"},
        {1921, "Too many levels of symbolic links"},
        {2250, "No such network connection"},
        {10022, "Invalid argument"},
        {10038, "Socket operation on non-socket"},
        {10049, "Cannot assign requested address"},
        {10053, "Software caused connection abort"},
        {10054, "Connection reset by peer"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {11001, "Name or service not known"},
    };
    // The table is built once, on the first call, and only read afterwards, so threads can search
    // it without a lock. A code outside it, say 9999, gives "Unknown error 9999".
    auto it = texts.find(code);
    if (it != texts.end()) return QString::fromLatin1(it->second);
    return QStringLiteral("Unknown error %1").arg(code);
}

// Finds the errno by comparing the code's text with glibc's own descriptions and takes the lowest
// match. Code 5 reads "Permission denied" and gives 13 (EACCES), even if the failure began as
// EPERM. Codes with a wording of their own, such as 1326, match nothing and give 0.
int ErrnoOfErrorText(int code) {
    if (code == 0) return 0;
    const QByteArray text = WindowsErrorText(code).toLatin1();
    // glibc's English description of each errno, whatever the locale.
    for (int err = 1; err < 256; ++err)
        if (const char* desc = strerrordesc_np(err); desc && text == desc) return err;
    return 0;
}

// Puts the Linux number in front, not the Windows one: code 5 gives "error 13: " and then Text.
// When no errno matches, or the code is 0, Text comes back unchanged.
QString WithErrnoNumber(int code, const QString& Text) {
    const int err = ErrnoOfErrorText(code);
    return err != 0 ? QStringLiteral("error ") + QString::number(err) + QStringLiteral(": ") + Text : Text;
}

// A result of 0 means "not in this table", not success; SocketErrorFromCurl relies on that to
// choose its own fallback. EPIPE counts as a reset connection here, while WindowsErrorFromErrno
// makes it 109.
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

// The curl code decides first, and the errno is consulted only where the curl code leaves the
// cause open. A timeout is therefore 10060 whatever errno libcurl saw last.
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
        // libcurl reports different connect failures with this one code, so the errno refines it:
        // ETIMEDOUT gives 10060, while an errno of 0 or one outside the table, such as
        // ENETUNREACH, gives 10061.
        case CURLE_COULDNT_CONNECT: {
            const int fromErrno = SocketErrorFromErrno(int(OsErrno));
            return fromErrno != 0 ? fromErrno : oserr::WsaConnRefused;
        }
        // Covers the remaining transfer errors, for example a failed TLS handshake: with
        // ECONNRESET as errno it gives 10054, with no errno 10053.
        default: {
            const int fromErrno = SocketErrorFromErrno(int(OsErrno));
            return fromErrno != 0 ? fromErrno : oserr::WsaConnAborted;
        }
    }
}
