/*
 * Edits paths and names purely as text: one level up, a prefix exchanged in the last component, a
 * version suffix found or removed. Both version functions use one finder, so they agree on what
 * counts as a suffix.
 */
#include "foundation/name_path_helpers.h"

#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "foundation/url_pieces.h"

namespace {

constexpr int kMaxCodeSide = 1000;

// A decimal number with an optional sign, fitting 32 bits.
bool readInt(QStringView text, int& value) {
    bool ok = false;
    const qsizetype start = !text.isEmpty() && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (text.size() == start) return false;
    // toInt alone would also accept surrounding blanks, hence the digit check; toInt still rejects
    // values beyond 32 bits.
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    value = text.toInt(&ok);
    return ok;
}

// 0-based position of the ";" of a version suffix, -1 when the name has none.
qsizetype versionSuffixAt(const QString& name) {
    // Only the last ";" counts, so "a;1;2" is stripped to "a;1".
    const qsizetype p = name.lastIndexOf(u';');
    if (p < 0 || name.size() - 1 - p > 5) return -1;
    int n = 0;
    return readInt(QStringView(name).mid(p + 1), n) && n >= 0 ? p : -1;
}

}  // namespace

bool PathToParentFolder(QString& Path, QChar Delimiter) {
    const QString pair = QString(2, Delimiter);
    const qsizetype root = Path.indexOf(pair);
    if (root >= 0 && Path.indexOf(Delimiter, root + 2) < 0) {
        if (Path.left(root + 2) != u"GDOCS://") return false;
        Path = QStringLiteral("GDOCS://");
        return true;
    }
    // Dropping one character first keeps a trailing delimiter from counting as a level: "/a/b/"
    // becomes "/a/b", then "/a/", then "/a".
    if (!Path.isEmpty()) Path.chop(1);
    while (!Path.isEmpty() && Path.back() != Delimiter) Path.chop(1);
    if (!Path.isEmpty()) Path.chop(1);
    return !Path.isEmpty();
}

bool ApplyReplacementCode(QString& Path, const QString& Code, bool Reverse) {
    const qsizetype eq = Code.indexOf(u'=');
    if (eq < 1) return false;
    QString oldText = Code.left(qMin<qsizetype>(eq, kMaxCodeSide));
    QString newText = Code.mid(eq + 1, kMaxCodeSide);
    // After the exchange the text to look for may be empty; it then matches every component, and
    // the other side is put in front.
    if (Reverse) std::swap(oldText, newText);

    QString folder;
    QString component;
    if (IsRemotePath(Path)) {
        folder = ExtractUrlPath(Path);
        component = ExtractUrlFileName(Path);
    } else {
        folder = ExtractFilePathEx(Path);
        component = ExtractFileNameEx(Path);
    }
    if (component.left(oldText.size()).toUpper() != oldText.toUpper()) return false;
    // The rest of the component keeps its case: code "_=." turns "_Git" into ".Git".
    Path = folder + newText + component.mid(oldText.size());
    return true;
}

bool HasVersionNumberSuffix(const QString& Name) { return versionSuffixAt(Name) >= 0; }

QString StripVersionNumberSuffix(const QString& Name) {
    const qsizetype p = versionSuffixAt(Name);
    return p >= 0 ? Name.left(p) : Name;
}
