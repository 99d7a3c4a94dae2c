#include "prep/failure_line.h"

#include "filesystem/paths_and_urls.h"
#include "platform/os_error.h"

#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <mutex>

QString ReadableFailureLine(const QString& Text) {
    QString line = Text;
    for (QChar& c : line)
        if (c.unicode() < 32 || c.unicode() == 127) c = u' ';
    // What the run's checkpoints were is for the log, not for the person.
    static const QRegularExpression checkpoints(QStringLiteral("\\s*Checkpoints:.*$"));
    line.remove(checkpoints);
    static const QRegularExpression address(QStringLiteral("\\s+(?:at|@)\\s+[0-9A-Fa-f]{8}\\b"));
    line.remove(address);
    // How long the network library tried ("after 2 ms") differs between attempts of one failure.
    static const QRegularExpression elapsed(QStringLiteral("\\s+after \\d+ ms\\b"));
    line.remove(elapsed);
    // A socket number followed by the system's own words is dropped; alone, it is replaced by them.
    static const QRegularExpression socketWithText(QStringLiteral("SOCKET ERROR \\d+:\\s*(?=\\S)"));
    line.remove(socketWithText);
    static const QRegularExpression socketAlone(QStringLiteral("SOCKET ERROR (\\d+)"));
    for (QRegularExpressionMatch m = socketAlone.match(line); m.hasMatch(); m = socketAlone.match(line)) {
        QString words = WindowsErrorText(m.captured(1).toInt());
        if (words.endsWith(u'.')) words.chop(1);
        line.replace(m.capturedStart(), m.capturedLength(), words);
    }
    return TextForLog(line.simplified());
}

void WriteFailureLineOnce(const QString& Line) {
    static std::mutex lock;
    static QSet<QString> written;
    {
        std::lock_guard guard(lock);
        if (written.contains(Line)) return;
        written.insert(Line);
    }
    const QByteArray bytes = Line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
