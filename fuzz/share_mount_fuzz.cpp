// Share texts, session share folders, mount command output and file-system table lines: any input
// gives either nothing or a well-formed answer. A share name is "\\" + a server and never ends in
// a separator, and naming it again gives the same name; a session folder names exactly a server and
// a share; command output maps to a code of the mounter's list; the table's entries are the mount
// points that the point parser finds, in the same order.
#include "fuzz_support.h"

#include "platform/share_mount.h"
#include "platform/volumes.h"

#include <QSet>
#include <QStringList>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = FuzzBytes(data, size);
    const QString text = QString::fromUtf8(input);

    const QString unc = ShareUncName(text);
    if (!unc.isEmpty()) {
        FUZZ_CHECK(unc.startsWith(QLatin1String("\\\\")) && unc.size() > 2 && unc.at(2) != u'\\', input);
        FUZZ_CHECK(!unc.endsWith(u'\\'), input);
        FUZZ_CHECK(ShareUncName(unc) == unc, input);
        FUZZ_CHECK(SameShare(unc, text), input);
        FUZZ_CHECK(ShareUncName(ShareCifsSource(text)) == unc, input);
    }

    const QString share = GvfsFolderShare(text);
    if (!share.isEmpty()) {
        const QStringList parts = share.mid(2).split(u'\\');
        FUZZ_CHECK(share.startsWith(QLatin1String("\\\\")) && parts.size() == 2, input);
        FUZZ_CHECK(!parts[0].isEmpty() && !parts[1].isEmpty(), input);
    }

    TShareCommandResult r;
    r.Started = size % 2 == 0;
    r.ExitCode = size % 3 == 0 ? 0 : 32;
    r.Output = input;
    static const QSet<int> codes{0, 3, 5, 50, 53, 59, 67, 85, 1326, 2250};
    FUZZ_CHECK(codes.contains(ShareCommandError(r)), input);

    QStringList points;
    for (const TFstabEntry& e : ParseFstabEntries(input)) {
        FUZZ_CHECK(e.MountPoint.startsWith(u'/'), input);
        points << e.MountPoint;
    }
    FUZZ_CHECK(points == ParseFstabMountPoints(input), input);
    return 0;
}
