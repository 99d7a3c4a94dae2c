/*
 * Splits the text into lines, applies the known keys to a working copy of the settings, and
 * assigns that copy to the caller's object at the end.
 */
#include "remote/online_configuration.h"

#include <QStringList>

bool ParseOnlineConfiguration(const QByteArray& Text, TOnlineConfiguration& Config) {
    QStringList lines;
    for (QString line : QString::fromUtf8(Text).split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        lines << line;
    }
    // The line break of the last line ends it; it starts no line of its own.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // "METHOD=1" with a line break is still one line here, because the empty piece after the break
    // was dropped.
    if (lines.size() < 2) return false;
    TOnlineConfiguration read = Config;
    read.Recognised = 0;
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        // Only the first "=" separates, so "PASSWORD=a=b" yields "a=b".
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("USERNAME")) read.User = value;
        else if (key == QLatin1String("PASSWORD")) read.Password = value;
        else if (key == QLatin1String("BUCKETNAME")) read.Bucket = value;
        else if (key == QLatin1String("FOLDERPREFIX")) read.FolderPrefix = value;
        else if (key == QLatin1String("METHOD")) read.Method = value.trimmed().toInt();
        else continue;
        ++read.Recognised;
    }
    Config = read;
    return true;
}
