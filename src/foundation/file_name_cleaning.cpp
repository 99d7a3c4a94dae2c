#include "foundation/file_name_cleaning.h"

#include "foundation/basics.h"

namespace {

const TByteSet kReservedChars = MakeByteSet({'"', '*', '/', ':', '<', '>', '?', '\\', '|'});
constexpr char16_t kReservedShift = 0x600;

}  // namespace

QString SanitizeFileNameChars(const QString& N) {
    QString r = N;
    r.replace(u':', u'.');
    for (char16_t c : {u'<', u'>', u'*', u'?', u'|'}) r.remove(QChar(c));
    r.replace(u'"', u'\'');
    return r;
}

namespace {

QString withoutTrailingPoints(QString r) {
    qsizetype end = r.size();
    while (end > 0 && r[end - 1] == u'.') --end;
    r.truncate(end);
    return r;
}

}  // namespace

QString MakeValidFileName(const QString& N, bool KeepApostrophes) {
    QString r = SanitizeFileNameChars(N);
    r.replace(u'\\', u'-');
    if (!KeepApostrophes) r.replace(u'\'', u'!');
    r.replace(u'/', u'-');
    return withoutTrailingPoints(r);
}

QString MakeValidLogFileName(const QString& N) {
    QString r = N;
    // A report of two lines names its log with one: a line break becomes a blank, as does any
    // other control character, which no file name should hold.
    r.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : r)
        if (c.unicode() < 32 || c.unicode() == 127) c = u' ';
    r.replace(u'\\', u'-');
    r.replace(u'/', u'-');
    for (char16_t c : {u'?', u':', u'*', u'<', u'>', u'|'}) r.replace(QChar(c), QChar(u'!'));
    return withoutTrailingPoints(r);
}

QString ShiftReservedChars(const QString& N) {
    QString r = N;
    for (QChar& c : r)
        if (ByteInSet(kReservedChars, c.unicode())) c = QChar(char16_t(c.unicode() + kReservedShift));
    return r;
}
