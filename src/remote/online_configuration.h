// The account data of a remote side as the online configuration server hands it out: the text of
// the entry "<user>.ini" of the user's archive, lines of key "=" value with the keys "USERNAME",
// "PASSWORD", "BUCKETNAME", "FOLDERPREFIX" and "METHOD" (exact, upper case). Lines end with LF or
// CR LF; a line without "=" and an unknown key are passed over.
//
// Failure contract: nothing raises; a "METHOD" that is no number reads as 0.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct TOnlineConfiguration {
    QString User;
    QString Password;
    QString Bucket;
    QString FolderPrefix;
    int32_t Method = 0;
    // Lines with a known key (each counts once, a repeated key again).
    int32_t Recognised = 0;
};

// Reads Text (UTF-8) into Config: the keys Text names replace Config's values, the others keep
// them. False, with Config untouched, when Text has fewer than two lines.
bool ParseOnlineConfiguration(const QByteArray& Text, TOnlineConfiguration& Config);
