// Names and paths as the file-list database stores them. Its text columns hold UTF-8, which cannot
// carry the bytes of a name that is not valid UTF-8 (platform/file_names.h keeps each such byte as
// a lone surrogate). Those bytes are stored as characters of the private use area, U+F780 plus the
// byte's low seven bits, and a name's own character of U+F77F to U+F7FF is stored behind U+F77F; so
// two names that differ only in such a byte stay two records, and every name reads back as it was.
// Text names store as they always did.
#pragma once

#include <QByteArray>
#include <QString>

QByteArray StoredName(const QString& name);
QString NameFromStore(const QByteArray& stored);
