/*
 * Opens the local target of a download through fileapi::Open and puts the resulting handle into a
 * QFile, so that callers read and write it through Qt.
 */
#include "backends/local_download.h"

#include "platform/file_api.h"
#include "platform/os_error.h"

bool OpenLocalDownload(QFile& File, const QString& Path, bool Keep, QString& Error) {
    const intptr_t handle = fileapi::Open(Path, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          Keep ? OPEN_ALWAYS : CREATE_ALWAYS, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        Error = WindowsErrorText(GetLastOSError());
        return false;
    }
    // AutoCloseHandle makes File close the handle later; a failed open does not take it over, so
    // the branch below closes it.
    if (!File.open(int(handle), QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        Error = File.errorString();
        fileapi::Close(handle);
        return false;
    }
    return true;
}
