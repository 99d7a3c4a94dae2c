/*
 * Presents a file's "user." extended attributes as named streams and copies them between files.
 * Listing turns attribute names into the ":NAME:$DATA" form, and reading, writing and sizing turn
 * that form back, so a listed name can be passed straight on. A copy lists the source first, then
 * carries each stream over whole in memory.
 */
#include "filesystem/alternate_streams.h"

#include "foundation/error_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "platform/extended_attributes.h"
#include "platform/os_error.h"

namespace {

const QString kUserPrefix = QStringLiteral("user.");
const QString kOwnPrefix = QStringLiteral("user.quorvanta.");
const QString kDataSuffix = QStringLiteral(":$DATA");

// One failed write turns RunLogOpen off, so later lines are dropped instead of failing one by one.
void runLogLine(const QString& line) {
    if (!ThreadRunLogFile || !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    if (IOResult() != 0) RunLogOpen = false;
}

// Both ends are optional: ":AFP_AfpInfo:$DATA" and "AFP_AfpInfo" each give "user.AFP_AfpInfo".
QString attributeName(const QString& streamName) {
    QString bare = streamName;
    if (bare.startsWith(u':')) bare.remove(0, 1);
    if (bare.endsWith(kDataSuffix)) bare.chop(kDataSuffix.size());
    return kUserPrefix + bare;
}

// Cuts five characters without looking at them, so the attribute must begin with "user.".
QString listedName(const QString& attribute) { return u':' + attribute.mid(kUserPrefix.size()) + kDataSuffix; }

}  // namespace

int ListStreamsByBackupRead(const QString& Path, TStreamList& List) {
    QStringList names;
    // An unreadable file gives the same 0 as a file without streams.
    if (!xattrs::List(Path, names)) return 0;
    int count = 0;
    for (const QString& attribute : names) {
        // The program's own attributes also begin with "user.", so without this test they would be
        // listed and copied as streams.
        if (attribute.startsWith(kOwnPrefix)) continue;
        const int64_t size = xattrs::Size(Path, attribute);
        // An attribute removed between the listing and the size query is gone: no stream.
        if (size < 0) continue;
        // List is not emptied first; the returned count covers just the streams added by this
        // call.
        List.append({listedName(attribute), size});
        ++count;
    }
    return count;
}

int ListAlternateStreams(const QString& Path, TStreamList& List) { return ListStreamsByBackupRead(Path, List); }

bool HasAlternateDataStreams(const QString& Path) {
    TStreamList list;
    return ListAlternateStreams(Path, list) > 0;
}

bool CopyAlternateDataStreams(const QString& Source, const QString& Destination) {
    TStreamList list;
    // False here means that there was nothing to copy, or that the listing failed; no log line is
    // written for it.
    if (ListAlternateStreams(Source, list) == 0) return false;
    bool allCopied = true;
    for (const TStreamListItem& item : list) {
        QByteArray content;
        // The write is skipped after a failed read, so the code fetched below belongs to whichever
        // step failed.
        const bool ok = ReadAlternateStream(Source, item.Name, content) &&
                        WriteAlternateStream(Destination, item.Name, content);
        if (ok) {
            runLogLine(QStringLiteral("Copied alternate data stream ") + item.Name);
            continue;
        }
        allCopied = false;
        const int code = GetLastOSError();
        runLogLine(QStringLiteral("Error ") + QString::number(code) + QStringLiteral(" copying alternate data stream ") +
                   item.Name + QStringLiteral(": ") + ErrorCodeText(QString(), QString(), true, code));
    }
    return allCopied;
}

QByteArray StreamToString(QIODevice& Stream) {
    Stream.seek(0);
    const QByteArray content = Stream.readAll();
    Stream.seek(0);
    return content;
}

void FreeStreamList(TStreamList& List) { List.clear(); }

bool ReadAlternateStream(const QString& Path, const QString& StreamName, QByteArray& Content) {
    return xattrs::Read(Path, attributeName(StreamName), Content);
}

bool WriteAlternateStream(const QString& Path, const QString& StreamName, const QByteArray& Content) {
    return xattrs::Write(Path, attributeName(StreamName), Content);
}

int64_t AlternateStreamSize(const QString& Path, const QString& StreamName) {
    return xattrs::Size(Path, attributeName(StreamName));
}
