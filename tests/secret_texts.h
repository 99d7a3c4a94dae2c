// Secrets in several scripts, shared by the tests of every place that stores one: each must read
// back exactly as it was typed.
#pragma once

#include <QString>
#include <QStringList>

struct TSecretText {
    const char* Label;
    QString Text;
};

inline const TSecretText kSecretTexts[] = {
    {"cyrillic", QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C")},
    {"cjk", QStringLiteral("\u5BC6\u7801\u65E5\u672C\u8A9E")},
    {"euro", QStringLiteral("\u20AC")},
    {"mixed", QStringLiteral("Gr\u00FC\u00DFe-\u20ACuro-\u043F\u0430\u0440\u043E\u043B\u044C-\u5BC6\u7801!")},
    {"latin1", QStringLiteral("caf\u00E9")},
};

// "??????": what the Cyrillic password became when it was stored as Latin-1.
inline QString QuestionMarksFor(const QString& Text) { return QString(Text.size(), u'?'); }
