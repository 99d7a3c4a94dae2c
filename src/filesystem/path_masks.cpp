#include "filesystem/path_masks.h"

#include "foundation/basics.h"

namespace {

bool isWord(const QString& item, const char* a, const char* b) {
    return item.compare(QLatin1String(a), Qt::CaseInsensitive) == 0 ||
           item.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// How many leading characters the relative path and the mask (in its path form) share, ignoring
// case.
qsizetype sharedPrefix(const QString& relPath, const QString& mask) {
    qsizetype same = 0;
    const qsizetype n = std::min(relPath.size(), mask.size());
    while (same < n && (relPath[same] == mask[same] || relPath[same].toCaseFolded() == mask[same].toCaseFolded()))
        ++same;
    return same;
}

// The relative path against a mask that names folders. The relative path keeps its own '/'
// separators ('\' is part of a Linux name there); the mask's '\' separate folders as its '/' do.
// A compiled mask brings its tails along; a mask text is compiled on the spot.
bool matchesPathMask(const QString& relPath, const QString& maskText, const TMaskObject* compiled = nullptr) {
    QString typed;
    if (!compiled) typed = QString(maskText).replace(u'\\', u'/');
    const QString& mask = compiled ? compiled->PathForm : typed;
    const qsizetype same = sharedPrefix(relPath, mask);
    const QStringView path = QStringView(relPath).mid(same);
    if (same == mask.size() && (path.isEmpty() || path.startsWith(u'/'))) return true;
    if (const TMaskObject* tail = compiled ? compiled->PathTail(same) : nullptr) return tail->Matches(path);
    return MatchesWideMask(path.toString(), mask.mid(same));
}

}  // namespace

bool MatchesMaskList(const QString& Name, const QString& RelPath, const QString& MaskList, const QString& Default) {
    QString list = TrimBlanks(MaskList).isEmpty() ? Default : MaskList;
    qsizetype pos = 0;
    while (pos < list.size()) {
        // Lists typed on Linux break lines with LF alone; CR LF leaves an LF the trim removes.
        qsizetype end = pos;
        while (end < list.size() && list[end] != u';' && list[end] != u'\r' && list[end] != u'\n') ++end;
        const QString item = TrimBlanks(list.mid(pos, end - pos));
        pos = end + 1;
        if (item.isEmpty()) continue;
        if (isWord(item, "(all)", "(alle)")) return true;
        if (isWord(item, "(none)", "(keine)")) return false;
        if ((item.contains(u'\\') || item.contains(u'/')) && !RelPath.isEmpty()) {
            if (matchesPathMask(RelPath, item)) return true;
            continue;
        }
        QString mask = item;
        if (mask.startsWith(u'.') && !mask.contains(u'?') && !mask.contains(u'*')) mask.prepend(u'*');
        if (MatchesWideMask(Name, mask)) return true;
    }
    return false;
}

bool MatchesMaskObject(const TMaskObject& Mask, const QString& FileName, const QString& RelPath) {
    if (Mask.HasPathDelim && !RelPath.isEmpty()) return matchesPathMask(RelPath, Mask.WideMask, &Mask);
    return Mask.Matches(FileName);
}

bool MatchesMaskObject(const TMaskObject& Mask, const QString& FileName, qsizetype TextLength,
                       const QString& RelPath) {
    if (Mask.HasPathDelim && !RelPath.isEmpty()) return matchesPathMask(RelPath, Mask.WideMask, &Mask);
    return Mask.Matches(FileName, TextLength);
}
