// Tells a remote path (a URL whose scheme selects a back-end) from a local one, and takes 8-bit
// URLs apart into folder, file name and extension.
#pragma once

#include <QByteArray>
#include <QString>

// True when the path begins, ignoring case, with one of "FTP://", "SFTP://", "HTTP://",
// "HTTPS://", "GDOCS://", "RSYNC://", "S3://" or "AZ://".
bool IsRemotePath(const QString& path);
bool IsRemotePathA(const QByteArray& path);

// Everything up to and including the last '/', after cutting the URL at its first '?'.
QByteArray ExtractUrlPathA(const QByteArray& url);
// The text after the last '/' of the part before the first '?', followed by the query if any.
QByteArray ExtractUrlFileNameA(const QByteArray& url);
// The extension with its point (from the last '.' when it stands after the last '/'), or empty.
QByteArray ExtractUrlExtA(const QByteArray& url);
