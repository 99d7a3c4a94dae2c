// Sides as a person types them on the command line, and the typed credentials of URLs: any text
// is taken or refused without harm; a password without '@' or escapes (whatever else it holds)
// never shows in the form logs use, and the credentials put back behind the marker split off again unchanged.
#include "fuzz_support.h"

#include "app/remote_side_url.h"
#include "filesystem/paths_and_urls.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    QString path, why;
    TFTPSettings settings;
    if (TakeTypedSide(text, path, settings, why)) {
        FUZZ_CHECK(why.isEmpty(), text.toUtf8());
    } else {
        FUZZ_CHECK(!why.isEmpty(), text.toUtf8());
    }

    // "user:123/..." reads as host and port: a password of digits before its first '/' is left out.
    const QString head = text.section(u'/', 0, 0);
    const bool portLike = text.contains(u'/') && !head.isEmpty() &&
                          std::all_of(head.begin(), head.end(), [](QChar c) { return c.isDigit(); });
    const bool plainPassword =
        !portLike && !text.contains(u'@') && !text.contains(u'{') && !text.contains(u'%') &&
        std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c == u'"' || c == u'\''; });
    if (plainPassword && !text.isEmpty()) {
        const QString url = QStringLiteral("ftp://user:") + text + QStringLiteral("@host.example/dir");
        FUZZ_CHECK(PathForLog(url, false) == QStringLiteral("ftp://host.example/dir"), text.toUtf8());
        FUZZ_CHECK(TextForLog(QStringLiteral("at ") + url + QStringLiteral(" now")) ==
                       QStringLiteral("at ftp://host.example/dir now"),
                   text.toUtf8());
        QString credentials, rest;
        SplitCredentialsFromURL(url, credentials, rest);
        FUZZ_CHECK(rest == QStringLiteral("ftp://host.example/dir"), text.toUtf8());
        QString again, restAgain;
        SplitCredentialsFromURL(InsertCredentialsIntoURL(rest, credentials), again, restAgain);
        FUZZ_CHECK(again == credentials && restAgain == rest, text.toUtf8());
    }
    return 0;
}
