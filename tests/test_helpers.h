// Small builders shared by the test suites.
#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>

// A byte string from byte values (0..255), NULs included.
inline QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list) out.append(char(b));
    return out;
}

// A string from UTF-16 code units, lone surrogates included.
inline QString units(std::initializer_list<char16_t> list) {
    QString out;
    for (char16_t u : list) out.append(QChar(u));
    return out;
}
