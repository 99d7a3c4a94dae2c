// The named data streams of a file, which a profile may copy along with the file's content.
//
// Linux image: a stream is a "user." extended attribute (platform/extended_attributes.h); the
// stream ":NAME:$DATA" is the attribute "user.NAME". The program's own attribute store
// ("user.quorvanta.*") is no stream and is never listed. A stream is read and written whole in one
// call, and each file system caps its size: a stream over the cap is refused (223) and reported,
// never written shortened.
//
// Failure contract: nothing raises; listing gives 0 streams when the file cannot be read, and the
// copy reports each failed stream in the thread's run log.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <cstdint>

struct TStreamListItem {
    QString Name;      // ":" + name + ":$DATA"
    int64_t Size = 0;  // bytes
};
using TStreamList = QList<TStreamListItem>;

// Appends the file's named streams to List; the number of streams found.
int ListAlternateStreams(const QString& Path, TStreamList& List);
// The same walk through the file's whole attribute set, the way a backup reader sees it; there is
// only the one enumeration on Linux, which both routines share.
int ListStreamsByBackupRead(const QString& Path, TStreamList& List);
// The file has at least one named stream.
bool HasAlternateDataStreams(const QString& Path);
// Copies every named stream of Source to Destination, replacing a stream of the same name. Each
// stream gets a run-log line; the others are copied after a failure. True when the source has at
// least one stream and every copy worked.
bool CopyAlternateDataStreams(const QString& Source, const QString& Destination);
// The whole content of Stream; it is rewound before and after.
QByteArray StreamToString(QIODevice& Stream);
// Empties the list.
void FreeStreamList(TStreamList& List);

// A single stream by its bare name ("AFP_AfpInfo") or its listed name (":AFP_AfpInfo:$DATA").
// Reading fails with 2 when the file has no such stream.
bool ReadAlternateStream(const QString& Path, const QString& StreamName, QByteArray& Content);
bool WriteAlternateStream(const QString& Path, const QString& StreamName, const QByteArray& Content);
// -1 when the file has no such stream.
int64_t AlternateStreamSize(const QString& Path, const QString& StreamName);
