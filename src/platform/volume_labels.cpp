#include "platform/os_error.h"
#include "platform/volumes.h"

bool FindMountByLabel(const QString& label, QString& mountPoint) {
    mountPoint.clear();
    QList<TMountEntry> entries;
    if (!ReadMountTable(entries)) return false;
    if (!label.isEmpty()) {
        for (const TMountEntry& e : entries) {
            // Pseudo and network file systems carry no label; probing them would only cost time.
            if (!e.Source.startsWith(QLatin1String("/dev/"))) continue;
            TVolumeInformation info;
            if (GetVolumeInformation(e.MountPoint, info) && info.Name.compare(label, Qt::CaseInsensitive) == 0) {
                mountPoint = e.MountPoint;
                return true;
            }
        }
    }
    SetLastOSError(oserr::FileNotFound);
    return false;
}
