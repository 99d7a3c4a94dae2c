/*
 * Fills a tree widget with the contents of one folder, of two folders merged into one list, or of
 * the mounted volumes. SetDirectory and SetDirectory2 only record where to look; UpdateFileList
 * does the reading, through ReadDrives or through ReadSide for the left and then the right folder.
 * Each side reads through a folder walker, either one set from outside or a local one made on
 * demand by SideWalker. Rows carry their full path and their kind in two hidden columns, which
 * sorting and selection rely on. Checked rows go in and out as names joined by a bar, with the
 * side tags removed.
 */
#include "ui/file_explorer_list.h"

#include "filesystem/name_suffixes.h"
#include "foundation/path_utils.h"
#include "traversal/folder_traverse.h"
#include "traversal/local_folder_traverse.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>
#include <exception>

namespace {

// Hidden columns: ColPath holds the full path and ColKind one of "dir", "file" or "drv". Compare
// and SelectedTypes read the kind from there.
constexpr int ColPath = 5;
constexpr int ColKind = 6;
// Keeps the time as a QDateTime beside the displayed text, whose local format would not sort by
// date.
constexpr int RoleTime = Qt::UserRole + 1;

// Kept for the program's life: the provider may be asked after the last list is gone.
QFileIconProvider& Icons() {
    static auto* provider = new QFileIconProvider;
    return *provider;
}

// TagL has 6 characters, the other two 5; WithoutTag cuts exactly these lengths, so both places
// change together.
const QString TagL = QStringLiteral("[L  ] ");
const QString TagR = QStringLiteral("[ R] ");
const QString TagLR = QStringLiteral("[LR] ");

QString WithoutTag(const QString& Caption) {
    if (Caption.startsWith(TagL)) return Caption.mid(6);
    if (Caption.startsWith(TagR) || Caption.startsWith(TagLR)) return Caption.mid(5);
    return Caption;
}

// The tests use the Windows attribute bits: 32 archive, 1 read-only, 2 hidden, 4 system. A leading
// dot counts as hidden too, except for "..". An Attr of 33 on "a.txt" gives "AR", and 32 on
// ".profile" gives "AH".
QString AttrLetters(uint32_t Attr, const QString& Name) {
    QString s;
    if (Attr & 32) s += u'A';
    if (Attr & 1) s += u'R';
    if ((Attr & 2) || (Name.startsWith(u'.') && Name != QLatin1String(".."))) s += u'H';
    if (Attr & 4) s += u'S';
    return s;
}

// Dividing by 10000 gives milliseconds; the constant is the span from 1601 to 1970 in
// milliseconds. 116444736000000000 becomes 0, the start of 1970 in UTC. Fractions of a millisecond
// are dropped.
QDateTime FromFileTime(int64_t FT) {
    // 100 ns steps since 1601-01-01 UTC.
    const int64_t msecs = FT / 10000 - 11644473600000LL;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime();
}

// An empty mask list matches nothing, so an empty Mask lists no files at all.
bool MatchesAnyMask(const QString& Name, const QList<QRegularExpression>& Masks) {
    for (const auto& re : Masks)
        if (re.match(Name).hasMatch()) return true;
    return false;
}

}  // namespace

// "Data" on "/mnt/data" becomes "Data (/mnt/data)"; a volume without a name of its own shows the
// path once.
QString DriveDisplayName(const QString& RootPath, const QString& DisplayName) {
    if (DisplayName.isEmpty() || DisplayName == RootPath) return RootPath;
    return DisplayName + QStringLiteral(" (") + RootPath + u')';
}

// MatchExtension judges by the name alone and does not open the file, which keeps long listings
// quick. The catch-all type for unknown extensions is shown as plain "File".
QString LocalTypeName(const QString& Path, bool IsDir) {
    static const QMimeDatabase db;
    const QMimeType t = IsDir ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                              : db.mimeTypeForFile(Path, QMimeDatabase::MatchExtension);
    if (!t.isValid() || t.isDefault() || t.comment().isEmpty()) return QStringLiteral("File");
    return t.comment();
}

QString GetMediaTypeStr(TMediaType T) {
    switch (T) {
    case dtUnknown: return QStringLiteral("<unknown>");
    case dtNotExists: return QStringLiteral("<doesn't exist>");
    case dtRemovable: return QStringLiteral("Removable");
    case dtFixed: return QStringLiteral("Fixed");
    case dtRemote: return QStringLiteral("Remote");
    case dtCDROM: return QStringLiteral("CDROM");
    case dtRAMDisk: return QStringLiteral("RAM");
    }
    // Reached only by a value outside the listed ones, for example one cast from a number.
    return QStringLiteral("<unknown>");
}

// The file system type decides first, since network, optical and memory file systems are
// recognised by it alone. Only then is the device looked up, and whatever remains unclear counts
// as fixed.
TMediaType MediaTypeOf(const QString& Fs, const QString& Device) {
    static const QSet<QString> network = {QStringLiteral("nfs"),   QStringLiteral("nfs4"),  QStringLiteral("cifs"),
                                          QStringLiteral("smb3"),  QStringLiteral("smbfs"), QStringLiteral("sshfs"),
                                          QStringLiteral("fuse.sshfs"), QStringLiteral("9p"), QStringLiteral("afs"),
                                          QStringLiteral("ncpfs"), QStringLiteral("fuse.gvfsd-fuse"),
                                          QStringLiteral("davfs"), QStringLiteral("fuse.rclone")};
    const QString fs = Fs.toLower();
    if (network.contains(fs)) return dtRemote;
    if (fs == QLatin1String("iso9660") || fs == QLatin1String("udf")) return dtCDROM;
    if (fs == QLatin1String("tmpfs") || fs == QLatin1String("ramfs")) return dtRAMDisk;
    if (Device.startsWith(QLatin1String("/dev/"))) {
        // Device may be a link, such as those under /dev/mapper, while sysfs lists kernel names;
        // the link is resolved first. A path that does not exist resolves to an empty string, and
        // the given name is used instead.
        QString name = QFileInfo(Device).canonicalFilePath();
        if (name.isEmpty()) name = Device;
        name = QFileInfo(name).fileName();
        QString sys = QStringLiteral("/sys/class/block/") + name;
        // A partition's flag is its disk's.
        if (QFile::exists(sys + QStringLiteral("/partition"))) sys = QFileInfo(sys).canonicalFilePath() + QStringLiteral("/..");
        // For /dev/sda1 the sysfs entry resolves to a folder inside that of sda, so going one
        // level up reaches the disk's own flag. A flag that cannot be read leaves the volume as
        // fixed.
        QFile f(sys + QStringLiteral("/removable"));
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "1") return dtRemovable;
    }
    return dtFixed;
}

TMFileExplorerW::TMFileExplorerW(QWidget* Parent) : QTreeWidget(Parent) {
    setColumnCount(7);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified"),
                     QStringLiteral("Attributes"), QString(), QString()});
    setColumnWidth(0, 140);
    setColumnWidth(1, 70);
    setColumnWidth(2, 90);
    setColumnWidth(3, 120);
    setColumnWidth(4, 60);
    setColumnHidden(ColPath, true);
    setColumnHidden(ColKind, true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { ColumnClick(c); });
}

TMFileExplorerW::~TMFileExplorerW() = default;

// Only columns 1 to 4 are switched, so the path and kind columns stay hidden in both styles. The
// style also affects Compare, which then no longer groups folders when sorting by name.
void TMFileExplorerW::SetListStyle(bool Value) {
    listStyle_ = Value;
    setHeaderHidden(Value);
    for (int c = 1; c <= 4; ++c) setColumnHidden(c, Value);
}

// The caller keeps ownership of T. A local walker made earlier is destroyed and FTrav1 overwritten
// at once, so it does not point to the destroyed one. After nullptr, SideWalker makes a new local
// walker when one is next needed.
void TMFileExplorerW::SetTraverser1(tZQFolderTraverse* T) {
    own1_.reset();
    FTrav1 = T;
}
void TMFileExplorerW::SetTraverser2(tZQFolderTraverse* T) {
    own2_.reset();
    FTrav2 = T;
}

// own1_ and own2_ are filled only when no walker was set. A non-null FTrav1 with an empty own1_
// therefore means a walker from outside, which is how SetDirectory tells the two cases apart.
tZQFolderTraverse* TMFileExplorerW::SideWalker(QChar Side) {
    if (Side == u'L') {
        if (!FTrav1) {
            own1_ = std::make_unique<tZQWindowsFolderTraverse>();
            FTrav1 = own1_.get();
        }
        return FTrav1;
    }
    if (!FTrav2) {
        own2_ = std::make_unique<tZQWindowsFolderTraverse>();
        FTrav2 = own2_.get();
    }
    return FTrav2;
}

namespace {

// Trailing slashes do not matter, so "/home/" equals "/home", but a lone "/" is kept. Case does
// matter.
bool SamePath(const QString& A, const QString& B) {
    auto trim = [](QString s) {
        while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
        return s;
    };
    return trim(A) == trim(B);
}

}  // namespace

// Changes the folder without reading it; the rows stay until UpdateFileList runs. Calls during a
// reading are ignored, so the folder cannot change under ReadSide.
void TMFileExplorerW::SetDirectory(const QString& Value) {
    if (loading_ || SamePath(Value, FDirectory)) return;
    if (Value.compare(QLatin1String("DRIVES"), Qt::CaseInsensitive) == 0) {
        FDirectory = Value;
        return;
    }
    // With a walker from outside the path is taken as given. Whether it can be entered shows only
    // when ReadSide tries.
    if (FTrav1 && !own1_) {
        FDirectory = Value;
        Dir1OK = true;
        return;
    }
    // A local folder is entered through the local walker: the process's current folder stays.
    tZQFolderTraverse* w = SideWalker(u'L');
    // A folder that cannot be entered leaves FDirectory and Dir1OK as they were, so the list stays
    // on the last good folder.
    if (QFileInfo(Value).isDir() && w->ChDir(Value) == 0) {
        QString d = QDir::cleanPath(Value);
        FDirectory = d;
        Dir1OK = true;
    }
}

// An empty Value ends the two-sided view. A local folder that cannot be entered leaves the
// previous right side in place.
void TMFileExplorerW::SetDirectory2(const QString& Value) {
    if (loading_) return;
    if (Value.isEmpty()) {
        FDirectory2.clear();
        Dir2OK = false;
        return;
    }
    if (FTrav2 && !own2_) {
        FDirectory2 = Value;
        Dir2OK = true;
        return;
    }
    tZQFolderTraverse* w = SideWalker(u'R');
    if (w->ChDir(Value) == 0) {
        FDirectory2 = QDir::cleanPath(Value);
        Dir2OK = true;
    }
}

// One usable local side is enough to make names case-sensitive. A missing walker counts as local,
// because SideWalker would create a local one.
bool TMFileExplorerW::NamesIgnoreCase() const {
    auto local = [](tZQFolderTraverse* t) { return !t || dynamic_cast<tZQWindowsFolderTraverse*>(t) != nullptr; };
    if (local(FTrav1) && Dir1OK) return false;
    if (!FDirectory2.isEmpty() && Dir2OK && local(FTrav2)) return false;
    return true;
}

// Appends the rows of one side. In a two-sided list the left side must be read first, because the
// right side looks for its rows in order to merge with them.
void TMFileExplorerW::ReadSide(const QString& Folder, QChar Side) {
    tZQFolderTraverse* w = SideWalker(Side);
    const QChar sep = w->GetDelim();
    const bool twoSided = !FDirectory2.isEmpty() && Dir2OK;
    const bool demangle = Side == u'L' ? DemangleLeft : DemangleRight;
    LCP = Side == u'L' ? QStringLiteral("C") : QStringLiteral("D");
    // A folder that cannot be entered adds no rows and raises no message here.
    if (w->ChDir(Folder) != 0) return;
    // Mask holds wildcards separated by semicolons, such as "*.txt; *.doc"; each must match the
    // whole name, in any case. Folders are not tested against them.
    QList<QRegularExpression> masks;
    for (const QString& m : Mask.split(u';', Qt::SkipEmptyParts))
        masks << QRegularExpression(QRegularExpression::wildcardToRegularExpression(m.trimmed()),
                                    QRegularExpression::CaseInsensitiveOption);
    // One pass for the folders (when shown), one for the files; a name is listed once per side.
    QSet<QString> listed;
    const bool isLocal = dynamic_cast<tZQWindowsFolderTraverse*>(w) != nullptr;
    // The row for going up exists only in a one-sided local list that shows folders and is not
    // already at the root.
    if (ShowDirectories && Side == u'L' && !twoSided && isLocal && QDir::cleanPath(Folder) != QLatin1String("/")) {
        auto* up = new QTreeWidgetItem(this);
        up->setText(0, QStringLiteral(".."));
        up->setIcon(0, Icons().icon(QAbstractFileIconProvider::Folder));
        up->setText(1, QStringLiteral(" "));
        up->setText(ColPath, QFileInfo(Folder + QStringLiteral("/..")).absoluteFilePath());
        up->setText(ColKind, QStringLiteral("dir"));
        up->setFlags(up->flags() | Qt::ItemIsUserCheckable);
        up->setCheckState(0, Qt::Unchecked);
    }
    for (int pass = ShowDirectories ? 0 : 1; pass < 2; ++pass) {
        const bool folders = pass == 0;
        PDirType F = nullptr;
        const QString pattern = NormalizePath(Folder + sep + u'*', sep);
        int32_t res = w->FindFirst(pattern, 0x37, F, false, false, false, 1, 1);
        while (res == 0 && F) {
            const uint32_t attr = F->Attr;
            const bool isDir = (attr & 0x10) != 0;
            const bool hidden = (attr & 2) || F->Name.startsWith(u'.');
            // The walker's own "." and ".." are skipped, since the row for going up was added
            // above by hand.
            bool take = isDir == folders && F->Name != QLatin1String(".") && F->Name != QLatin1String("..");
            // Read-only, hidden and system entries each need their bit in FileType. An entry with
            // several of these attributes needs all the matching bits, and folders are held to
            // this as well as files.
            if (take && (attr & 1) && !(FileType & ftReadOnly)) take = false;
            if (take && hidden && !(FileType & ftHidden)) take = false;
            if (take && (attr & 4) && !(FileType & ftSystem)) take = false;
            if (take && !folders && !MatchesAnyMask(F->Name, masks)) take = false;
            if (take) {
                // The filters and masks above have tested the name as stored; decoding comes
                // before the name is read for the row.
                if (demangle) {
                    bool placeholder = false;
                    DecodeMangledName(*F, placeholder, false, false, false, false);
                }
                const QString name = F->Name;
                // Two stored names may decode to the same one, and then only the first gets a row.
                if (!listed.contains(name)) {
                    listed.insert(name);
                    QTreeWidgetItem* existing = nullptr;
                    // The comparison uses the whole caption with the left tag, in exact case. A
                    // row already turned into "[LR] " is therefore not found a second time.
                    if (Side == u'R' && twoSided) {
                        for (int i = 0; i < topLevelItemCount() && !existing; ++i)
                            if (topLevelItem(i)->text(0) == TagL + name) existing = topLevelItem(i);
                    }
                    if (existing) {
                        // Only the tag changes. Size, time, attributes and path remain those of
                        // the left side.
                        existing->setText(0, TagLR + name);
                    } else if (!OnAddFile || OnAddFile(name, attr)) {
                        // OnAddFile, when set, can refuse a new row by returning false; it is not
                        // asked about a merge.
                        auto* row = new QTreeWidgetItem(this);
                        row->setText(0, twoSided ? (Side == u'L' ? TagL : TagR) + name : name);
                        row->setText(1, isDir ? QStringLiteral(" ") : QString::number(F->Size));
                        const QString full = NormalizePath(Folder + sep + name, sep);
                        if (isLocal) {
                            QString posix = full;
                            if (sep == u'\\') posix.replace(u'\\', u'/');
                            row->setText(2, LocalTypeName(posix, isDir));
                            row->setIcon(0, Icons().icon(QFileInfo(posix)));
                        } else {
                            // Names behind another kind of walker cannot be looked up on this
                            // machine, so type and icon come from the folder flag alone.
                            row->setText(2, QStringLiteral("File"));
                            row->setIcon(0, Icons().icon(isDir ? QAbstractFileIconProvider::Folder
                                                               : QAbstractFileIconProvider::File));
                        }
                        const QDateTime t = FromFileTime(int64_t(F->Time));
                        row->setText(3, QLocale().toString(t, QLocale::ShortFormat));
                        row->setData(3, RoleTime, t);
                        row->setText(4, AttrLetters(attr, name));
                        row->setText(ColPath, full);
                        row->setText(ColKind, isDir ? QStringLiteral("dir") : QStringLiteral("file"));
                        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
                        row->setCheckState(0, Qt::Unchecked);
                        // Counts files that got a row of their own. A file found on both sides
                        // adds its left size once, and folders add nothing.
                        if (!isDir) ListedBytes += F->Size;
                    }
                }
            }
            res = w->FindNext(F);
        }
        // Each pass closes its search before the next one opens, even when FindFirst found
        // nothing.
        w->FindClose(F);
    }
}

// Puts the volumes in the same columns as files, with other meanings: media type, capacity and
// free space in columns 1 to 3. UpdateFileList renames the headers to match.
void TMFileExplorerW::ReadDrives() {
    LCP = QStringLiteral("E");
    QList<QStorageInfo> vols = QStorageInfo::mountedVolumes();
    std::sort(vols.begin(), vols.end(), [](const QStorageInfo& a, const QStorageInfo& b) { return a.rootPath() < b.rootPath(); });
    // A fixed English locale groups the digits with commas whatever the system setting, so 1000000
    // shows as "1,000,000".
    QLocale c(QLocale::English);
    for (const QStorageInfo& v : vols) {
        if (!v.isValid()) continue;
        TDiskInfo info;
        info.Sign = v.rootPath();
        info.FileSystem = QString::fromUtf8(v.fileSystemType());
        info.MediaType = MediaTypeOf(info.FileSystem, QString::fromUtf8(v.device()));
        info.VolumeLabel = v.name();
        // Sizes are asked only of a volume that is ready; otherwise the initial values of
        // TDiskInfo are shown.
        if (v.isReady()) {
            info.Capacity = v.bytesTotal();
            // bytesAvailable is the space the current user may fill, which can be less than what
            // is free on the volume.
            info.FreeSpace = v.bytesAvailable();
        }
        auto* row = new QTreeWidgetItem(this);
        row->setText(0, DriveDisplayName(v.rootPath(), v.displayName()));
        row->setIcon(0, Icons().icon(info.MediaType == dtRemote ? QAbstractFileIconProvider::Network
                                                                : QAbstractFileIconProvider::Drive));
        row->setText(1, GetMediaTypeStr(info.MediaType));
        row->setText(2, c.toString(qlonglong(info.Capacity)));
        row->setText(3, c.toString(qlonglong(info.FreeSpace)));
        row->setText(4, QString());
        row->setText(ColPath, v.rootPath());
        row->setText(ColKind, QStringLiteral("drv"));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
    }
}

// Rebuilds all rows, so check marks and selection are lost; a caller who needs the marks saves
// them with GetItems and restores them with PutItems.
void TMFileExplorerW::UpdateFileList() {
    loading_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setUpdatesEnabled(false);
    // LCP records the last step reached, for the error message: A start, B before the folders, C
    // left side, D right side, E volumes, F sorting.
    LCP = QStringLiteral("A");
    try {
        clear();
        ListedBytes = 0;
        if (DrivesMode()) {
            headerItem()->setText(1, QStringLiteral("Type"));
            headerItem()->setText(2, QStringLiteral("Disk Size"));
            headerItem()->setText(3, QStringLiteral("Free Space"));
            ReadDrives();
            // Volumes stay in the order of their root paths. The direction is only prepared, so
            // that the next click on the current sort column turns it to ascending.
            SortDirection = sdDescending;
        } else {
            headerItem()->setText(1, QStringLiteral("Size"));
            headerItem()->setText(2, QStringLiteral("Type"));
            headerItem()->setText(3, QStringLiteral("Modified"));
            LCP = QStringLiteral("B");
            if (Dir1OK) ReadSide(FDirectory, u'L');
            if (!FDirectory2.isEmpty() && Dir2OK) ReadSide(FDirectory2, u'R');
            LCP = QStringLiteral("F");
            // ColumnClick flips the direction when the column is already the current one. Setting
            // column 0 and descending beforehand therefore makes each reading end sorted by name,
            // ascending.
            SortDirection = sdDescending;
            SortColumn = 0;
            ColumnClick(0);
        }
    } catch (const std::exception& e) {
        // The exception stops here, so the lines below still switch painting, cursor and loading_
        // back. Rows added before the failure stay in the list.
        QMessageBox::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Exception in TMFileExplorerW.UpdateFileList, ") + LCP + u'\n' +
                                 QString::fromUtf8(e.what()));
    }
    setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    // Cleared before processEvents, so a handler run there can already set a new folder.
    loading_ = false;
    QApplication::processEvents();
}

// Above the root comes the list of volumes, and from there it goes no further. The rows are not
// read again; keyPressEvent calls UpdateFileList for that.
void TMFileExplorerW::OneLevelUp() {
    if (DrivesMode()) return;
    const QString d = QDir::cleanPath(FDirectory);
    if (d == QLatin1String("/") || d.isEmpty()) {
        FDirectory = QStringLiteral("Drives");
        return;
    }
    // "/home/user" gives "/home"; "/home" gives an empty string, which stands for the root and is
    // set to "/".
    QString parent = d.left(d.lastIndexOf(u'/'));
    if (parent.isEmpty()) parent = QStringLiteral("/");
    // Goes through SetDirectory so that the walker changes folder along with FDirectory.
    SetDirectory(parent);
}

QStringList TMFileExplorerW::Captions() const {
    QStringList out;
    for (int i = 0; i < topLevelItemCount(); ++i) out << topLevelItem(i)->text(0);
    return out;
}

// With "[LR] a.txt" and "[L  ] b.txt" checked the result is "a.txt|b.txt"; with nothing checked it
// is empty.
QString TMFileExplorerW::GetItems() const {
    QStringList names;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->checkState(0) == Qt::Checked) names << WithoutTag(topLevelItem(i)->text(0));
    return names.join(u'|');
}

// Only sets check marks and leaves existing ones alone, so names add up over several calls. Each
// name may come with or without its side tag, and names not in the list are skipped.
void TMFileExplorerW::PutItems(const QString& S) {
    const QStringList names = S.split(u'|', Qt::SkipEmptyParts);
    const Qt::CaseSensitivity cs = NamesIgnoreCase() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = topLevelItem(i);
        const QString caption = row->text(0), bare = WithoutTag(caption);
        for (const QString& n : names)
            if (caption.compare(n, cs) == 0 || bare.compare(n, cs) == 0) {
                row->setCheckState(0, Qt::Checked);
                break;
            }
    }
}

int TMFileExplorerW::CountChecks() const {
    int n = 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->checkState(0) == Qt::Checked) ++n;
    return n;
}

// No selection stands for the whole list, so the row count is returned instead of 0.
int TMFileExplorerW::SelectedCount() const {
    const int n = int(selectedItems().size());
    return n > 0 ? n : topLevelItemCount();
}

// Combines the kinds as bits: one file and two folders give otFile | otDirectory. The row for
// going up is of kind "dir" and counts as a folder.
TObjectTypes TMFileExplorerW::SelectedTypes() {
    FSelectedFiles.clear();
    TObjectTypes t = 0;
    for (QTreeWidgetItem* row : selectedItems()) {
        const QString kind = row->text(ColKind);
        if (kind == QLatin1String("file")) t |= otFile;
        else if (kind == QLatin1String("dir")) t |= otDirectory;
        else if (kind == QLatin1String("drv")) t |= otDisk;
    }
    return t;
}

// A click on the current column reverses the direction; a click on another column starts
// ascending. The rows are sorted at once in both cases.
void TMFileExplorerW::ColumnClick(int Column) {
    if (Column == SortColumn) SortDirection = SortDirection == sdAscending ? sdDescending : sdAscending;
    else {
        SortColumn = Column;
        SortDirection = sdAscending;
    }
    SortRows();
}

// Orders two rows by the current column, returning a negative, zero or positive number. The
// descending order is the ascending result negated, so the offsets that hold folders at the top
// must change sign with the direction.
int TMFileExplorerW::Compare(QTreeWidgetItem* A, QTreeWidgetItem* B) const {
    const bool asc = SortDirection == sdAscending;
    auto text = [&](QTreeWidgetItem* r) {
        QString t = WithoutTag(r->text(SortColumn));
        // An empty cell is compared as a single blank.
        return t.isEmpty() ? QStringLiteral(" ") : t;
    };
    auto isDir = [](QTreeWidgetItem* r) { return r->text(ColKind) == QLatin1String("dir"); };
    auto isUp = [](QTreeWidgetItem* r) { return r->text(0) == QLatin1String(".."); };
    int result = 0;
    if (SortColumn == 1 && !DrivesMode()) {
        auto key = [&](QTreeWidgetItem* r) {
            QString t = text(r);
            t.remove(QLocale().groupSeparator());
            bool ok = false;
            double v = t.trimmed().toDouble(&ok);
            // Folder rows hold a blank instead of a size and take this value. Descending, a folder
            // gets 2147483647 + 2147483646 = 4294967293, far above a file of 1000 bytes, and the
            // negated result puts the folder first.
            if (!ok) v = asc ? 0 : 2147483647.0;
            if (isUp(r)) v += asc ? -2147483647.0 : 2147483647.0;
            else if (isDir(r)) v += asc ? -2147483646.0 : 2147483646.0;
            return v;
        };
        const double d = key(A) - key(B);
        result = d < 0 ? -1 : d > 0 ? 1 : 0;
    } else if (SortColumn == 3 && !DrivesMode()) {
        auto key = [&](QTreeWidgetItem* r) {
            const QDateTime t = r->data(3, RoleTime).toDateTime();
            // Times are compared in days since 1970. For day 20000 a folder gets 20000 - 65535 =
            // -45535 when ascending and 85535 when descending, so it comes before a file of the
            // same day either way.
            double v = t.isValid() ? double(t.toMSecsSinceEpoch()) / 86400000.0 : (asc ? 0 : 2147483647.0);
            if (isUp(r)) v += asc ? -131070.0 : 131070.0;
            else if (isDir(r)) v += asc ? -65535.0 : 65535.0;
            return v;
        };
        const double d = key(A) - key(B);
        result = d < 0 ? -1 : d > 0 ? 1 : 0;
    } else {
        auto key = [&](QTreeWidgetItem* r) {
            QString t = text(r);
            if (!listStyle_) {
                if (isUp(r)) {
                    if (!asc) t.prepend(QChar(255));
                } else if (isDir(r)) {
                    // Character 1 sorts ahead of any printable name when ascending; when
                    // descending, 254 sorts behind plain Latin names, which the negation turns
                    // into first place. In list style no prefix is added and folders mix with
                    // files.
                    t.prepend(asc ? QChar(1) : QChar(254));
                }
            }
            return t;
        };
        result = key(A).compare(key(B), Qt::CaseInsensitive);
        result = result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    return asc ? result : -result;
}

// The rows are taken out of the widget, sorted and put back as the same objects, so their check
// marks and stored times survive. A negative SortColumn means no sorting.
void TMFileExplorerW::SortRows() {
    if (SortColumn < 0) return;
    QList<QTreeWidgetItem*> rows;
    while (topLevelItemCount() > 0) rows << takeTopLevelItem(0);
    // The stable sort keeps rows with equal keys in their previous order, so an earlier sort by
    // another column still shows within them.
    std::stable_sort(rows.begin(), rows.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return Compare(a, b) < 0; });
    addTopLevelItems(rows);
}

// Backspace and Ctrl+Up go to the parent folder and read it at once.
void TMFileExplorerW::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Backspace ||
        (Event->key() == Qt::Key_Up && (Event->modifiers() & Qt::ControlModifier))) {
        OneLevelUp();
        UpdateFileList();
        Event->accept();
        return;
    }
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && currentItem()) {
        // Enter emits the double-click signal, so whoever handles double clicks handles the key in
        // the same way.
        emit itemDoubleClicked(currentItem(), 0);
        Event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(Event);
}
