// Small services on the program's HTTP client object: whole-resource GETs into a string list or a
// stream, and the content type of an upload chosen by file extension.
#pragma once

#include "platform/http_send.h"

#include <QIODevice>
#include <QString>

class TAnsiStringList;

// GET of URL (no redirects followed) into List (cleared first; may be null). User name and
// password come from the arguments, or from "user:password@" written into the URL, which then
// replace them. A status outside 200-207 raises EHTTPSendException "HTTP ERROR <code>"; with
// RaiseExceptions every failure raises, otherwise the result is false for any failure.
bool HttpGetToStringList(const QString& URL, TAnsiStringList* List, bool UseProxy, const QString& ProxyHost,
                         const QString& ProxyUser, const QString& ProxyPass, const QString& ProxyPort,
                         const QString& UserName, const QString& Password, bool RaiseExceptions);

// GET of URL into Stream (rewound afterwards), following redirects as HTTPMethodWithRedirect with
// one repeat allowed. A status outside 200-207 raises EHTTPSendException "HTTP ERROR <code>";
// transport failures give false; other exceptions pass to the caller.
bool HttpGetToStream(const QString& URL, QIODevice* Stream, bool UseProxy, const QString& ProxyHost,
                     const QString& ProxyUser, const QString& ProxyPass, const QString& ProxyPort,
                     const QString& UserName, const QString& Password, const THookSocketStatus& OnStatus = nullptr);

// The content type sent with an upload of FileName, by its extension; "binary/octet-stream" for
// one not in the table (and for none).
QString GetMimeTypeForFile(const QString& FileName);
