/*
 * Keeps the folder of the unit files, tests whether this process may change it, and turns
 * service-control codes into English text. The folder is one process-wide value behind a mutex;
 * while it is empty, /etc/systemd/system is used, so setting an empty folder restores that
 * default.
 */
#include "platform/systemd_units.h"

#include <QByteArray>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex& unitsFolderLock() {
    static std::mutex m;
    return m;
}

QString& folder() {
    static QString f;
    return f;
}

}  // namespace

QString SystemdUnitFolder() {
    std::lock_guard<std::mutex> lock(unitsFolderLock());
    return folder().isEmpty() ? QStringLiteral("/etc/systemd/system") : folder();
}

void SetSystemdUnitFolder(const QString& Folder) {
    std::lock_guard<std::mutex> lock(unitsFolderLock());
    folder() = Folder;
}

bool CanControlSystemUnits() {
    const QByteArray path = SystemdUnitFolder().toLocal8Bit();
    // Adding or removing a file in a folder takes both write and search permission; access()
    // judges by the real user id, not the effective one.
    return ::access(path.constData(), W_OK | X_OK) == 0;
}

QString ServiceControlErrorText(uint32_t Code) {
    switch (Code) {
    case 0:
        return QStringLiteral("The operation completed successfully.");
    case kServiceAccessDenied:
        return QStringLiteral("Permission denied");
    case kServiceDoesNotExist:
        return QStringLiteral("The service unit quorvanta-service.service is not installed.");
    case kRemoteComputerUnavailable:
        return QStringLiteral("Units of another computer cannot be reached.");
    case kServiceRequestFailed:
        return QStringLiteral("systemd did not carry out the request.");
    default:
        return QStringLiteral("Error ") + QString::number(Code);
    }
}
