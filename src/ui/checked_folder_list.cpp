/*
 * Turns the checked folders of a tree into text entries and back. An entry is a path followed by
 * optional markers in fixed order: "*" for subfolders, "?" for an obsolete folder, then a file
 * part in angle brackets. Building visits the nodes and leaves out what a parent entry already
 * covers; applying first loads the folders along each path and only then sets the states. With
 * StoreVolumeIndependent, the drive or share is removed on writing and taken from the tree's first
 * node on reading.
 */
#include "ui/checked_folder_list.h"

#include "foundation/message_helpers.h"
#include "profile/wide_string_list.h"
#include "ui/folder_tree.h"

#include <QApplication>
#include <QSet>

namespace {

bool StartsWithDrive(const QString& s) {
    return s.size() >= 2 && s[1] == u':' && s[0].isLetter() && s[0].unicode() < 128;
}
bool StartsWithUnc(const QString& s) { return s.startsWith(QLatin1String("\\\\")); }

}  // namespace

// "C:\Data" and "\\srv\share\Data" both become "\Data"; a path with neither prefix comes back
// unchanged.
QString StripEntryVolume(const QString& Entry) {
    QString s = Entry;
    if (StartsWithDrive(s)) {
        s.remove(0, 2);
        if (!s.isEmpty() && !s.startsWith(u'\\')) s.prepend(u'\\');
        return s;
    }
    if (!StartsWithUnc(s)) return s;
    s.remove(0, 2);
    const qsizetype server = s.indexOf(u'\\');
    if (server < 0) return QStringLiteral("\\");
    s.remove(0, server);  // keeps the "\" before the share
    const qsizetype share = s.indexOf(u'\\', 1);
    if (share >= 0) return s.mid(share);
    // Only a share name is left: drop it up to the first marker.
    qsizetype i = 0;
    while (i < s.size() && s[i] != u'/' && s[i] != u'<' && s[i] != u'>') ++i;
    return u'\\' + s.mid(i);
}

// The result always ends in a backslash: "C:\Data" gives "C:\", "\\srv\share\Data" gives
// "\\srv\share\", and other paths give "\".
QString EntryDrivePart(const QString& Path) {
    QString d;
    if (StartsWithDrive(Path)) {
        d = Path.left(2);
    } else if (StartsWithUnc(Path)) {
        const qsizetype server = Path.indexOf(u'\\', 2);
        if (server < 0) d = Path;
        else {
            const qsizetype share = Path.indexOf(u'\\', server + 1);
            d = share < 0 ? Path : Path.left(share);
        }
    } else {
        return QStringLiteral("\\");
    }
    if (!d.endsWith(u'\\')) d += u'\\';
    return d;
}

QString ComposeEntryWithDrive(const QString& Drive, const QString& Entry) {
    QString s;
    // Joining "\" and "\Data" would give "\\Data", which reads as a server name, so the entry is
    // taken as it is.
    if (Drive == QLatin1String("\\") && Entry.startsWith(u'\\')) s = Entry;
    else s = Drive + Entry;
    // Doubled backslashes become one from the second character on, so a leading "\\" survives.
    for (qsizetype i = 1; i + 1 < s.size() && i < 255;) {
        // The index stays put after a removal, so longer runs shrink to one as well: "C:\" and
        // "\Data" join to "C:\Data".
        if (s[i] == u'\\' && s[i + 1] == u'\\') s.remove(i, 1);
        else ++i;
    }
    s.replace(QLatin1String("::"), QLatin1String(":"));
    return s;
}

// ApplyCheckedFolderList strips the markers from the end, so their order must match there. "\Data"
// in state 14 with files "*.txt" gives "\Data*<*.txt>"; a state not listed gives an empty text.
QString FolderListEntry(const QString& Path, int State, bool Obsolete, const QString& Files) {
    const QString mark = Obsolete ? QStringLiteral("?") : QString();
    switch (State) {
    case 5: return Path + u'*' + mark;
    case 2:
    case 6:
    case 8: return Path + mark;
    case 10: return Path + u'*' + mark + QStringLiteral("<|>");
    case 12:
    case 13: return Path + mark + u'<' + Files + u'>';
    case 14: return Path + u'*' + mark + u'<' + Files + u'>';
    default: return {};
    }
}

// ---- The tree's list text

QStringList TDhCheckFolderBase::BuildCheckedFolderList() const {
    TWideStringList list;
    list.SetSorted(true);
    // Without their volumes, entries can coincide; the list then keeps one.
    list.SetDuplicates(wdupIgnore);
    // Local names differ by case; remote ones do not.
    list.SetCaseSensitive(!FisFTP);
    // A folder written with all its subfolders covers everything below it: nothing more is
    // written for its subtree.
    QSet<const QTreeWidgetItem*> covering;
    for (TdhcTreeNodeW* n : AllNodes()) {
        const int s = n->StateIndex();
        if (!(InFilesSelectedGroup(s) || s == 10)) continue;
        bool covered = false;
        // Looks through all ancestors, which works only while AllNodes yields a parent before its
        // children.
        for (auto* p = n->parent(); p && !covered; p = p->parent()) covered = covering.contains(p);
        if (covered) continue;
        const QString path = NodeEntryPath(n);
        if (path.isEmpty()) continue;
        QString e = FolderListEntry(path, s, n->ObsoleteFilesFolder, n->Files);
        if (StoreVolumeIndependent) e = StripEntryVolume(e);
        list.Add(e);
        if (InAllSubfoldersGroup(s)) covering.insert(n);
    }
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) out << list.Strings(i);
    return out;
}

void TDhCheckFolderBase::ApplyCheckedFolderList(const QStringList& Value) {
    ClearAllChecks();
    LastEntriesMissingMessage.clear();
    QString drive = QStringLiteral("\\");
    if (NodeCount() > 0) drive = EntryDrivePart(NodeEntryPath(Node(0)));
    auto compose = [&](const QString& e) { return StoreVolumeIndependent ? ComposeEntryWithDrive(drive, e) : ComposeEntryWithDrive(QString(), e); };

    // First pass: load the folders along each entry.
    bool aborted = false;
    QString lastPrefix;
    for (const QString& e : Value) {
        if (aborted) break;
        QString s = compose(e);
        const qsizetype lt = s.indexOf(u'<');
        if (lt >= 0) s.truncate(lt);
        if (s.endsWith(u'?')) s.chop(1);
        if (s.endsWith(u'*')) s.chop(1);
        // Loads the parents only: "C:\A\B" loads below "C:" and "C:\A", which is enough for the
        // second pass to find B.
        for (qsizetype i = 1; i < s.size(); ++i) {
            if (s[i] != u'\\') continue;
            const QString prefix = s.left(i);
            if (prefix.startsWith(QLatin1String("\\\\")) && prefix.size() > 2 && !ExploreNetwork()) {
                // One failed network lookup ends both loops and skips the second pass, so no entry
                // is applied, local ones included.
                aborted = true;
                break;
            }
            // Spares a second load when neighbours share their only parent, as "\A\B" and "\A\C"
            // do.
            if (prefix == lastPrefix) continue;
            lastPrefix = prefix;
            if (TdhcTreeNodeW* n = Node(FindNodeInTreeView(prefix, true, false))) AddSubNodesWithNode(n);
        }
    }

    // Second pass: the states.
    if (!aborted && NodeCount() > 0) {
        // A local tree without a root directory never has its first node checked from an entry.
        const int minIndex = FRootDir.isEmpty() && !FisFTP ? 1 : 0;
        for (const QString& e : Value) {
            QString s = compose(e);
            QString files;
            const qsizetype lt = s.indexOf(u'<');
            if (lt >= 0) {
                // Takes what lies between the brackets, counting on ">" being the last character.
                files = s.mid(lt + 1, s.size() - lt - 2);
                s.truncate(lt);
            }
            if (s.isEmpty()) s = QStringLiteral("\\");
            const bool obsolete = s.endsWith(u'?');
            if (obsolete) s.chop(1);
            const bool sub = s.endsWith(u'*');
            if (sub) s.chop(1);
            if (s.isEmpty()) s = QStringLiteral("\\");
            const int idx = FindNodeInTreeView(s, true, false);
            TdhcTreeNodeW* n = Node(idx);
            // An entry whose folder is not in the tree is passed over without a message.
            if (!n || idx < minIndex || n->StateIndex() < 0) continue;
            n->Files = files;
            n->ObsoleteFilesFolder = obsolete;
            if (n->parent()) n->parent()->setExpanded(true);
            CheckFolder(n, sub, false);
            if (!sub && InSubfoldersSelectedGroup(n->StateIndex())) n->setExpanded(true);
        }
        // Waits until all entries are applied, so it goes by the final states.
        for (auto* n : AllNodes())
            if (InSomeSubfoldersGroup(n->StateIndex())) n->setExpanded(true);
        QApplication::processEvents();
    }
    // The checks cleared at the start stay cleared; the message also remains in
    // LastEntriesMissingMessage.
    if (aborted) {
        QApplication::beep();
        LastEntriesMissingMessage = QStringLiteral("Some of the selected folders could not be found (network offline?)");
        ESCWarning(LastEntriesMissingMessage, false);
    }
}
