/*
 * Turns a profile's mask texts into lists that its Selection object holds, and answers whether a
 * folder belongs to the profile. PrepareFileMasks empties the old lists and then calls
 * ParseMaskList for the inclusions and for each source of exclusions, handing the growing
 * exclusion list from call to call. Items with a path but no wildcard go to exact item lists, and
 * other patterns become mask objects. Two program-wide override texts, kept under one lock, take
 * the place of a profile's own masks while they are not empty. FolderSelected asks the same
 * Selection object, and small helpers derive the ZIP encryption type and the FTP listing command
 * from stored numbers.
 */
#include "platform/file_names.h"
#include "profile/selection_prep.h"

#include "foundation/basics.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "foundation/wide_mask.h"
#include "platform/code_pages.h"
#include "platform/os_error.h"
#include "profile/app_state.h"

#include <QFile>
#include <mutex>

namespace {

// Guards both override strings below. The getters return copies made under the lock, so a caller
// never holds a reference into shared state.
std::mutex gOverrideLock;
QString gInclusionOverride;
QString gExclusionOverride;

// Counted in characters. Longer override text is cut to this length, not refused.
constexpr int MaxOverrideLength = 300;

// Decides the separator and the case rule throughout: a base that passes this test uses "/" and
// exact case, while other bases use a backslash and ignore case.
bool isLocalLinuxPath(const QString& path) {
    return path.startsWith(u'/') && PathKindOf(path) == TPathKind::Posix;
}

// Lines are dropped silently when the calling thread has no open run log, so preparation also
// works outside a run.
void runLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QByteArrayView(fsname::DisplayUtf8(line)));
}

// Sorted and set to ignore duplicates, so an item repeated across several mask texts is kept once.
// The exact flag makes upper and lower case count as different.
std::unique_ptr<TWideStringList> newItemList(bool exact) {
    auto list = std::make_unique<TWideStringList>();
    list->SetSorted(true);
    list->SetDuplicates(wdupIgnore);
    list->SetCaseSensitive(exact);
    return list;
}

// Reads a mask file whole in the system code page; the error text on failure.
bool readMaskFile(const QString& path, QString& text, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Code 2 is the Windows "file not found" and 5 "access denied". A missing file gets 2, and
        // every other open failure is reported as 5.
        const int code = file.error() == QFileDevice::OpenError && !QFile::exists(path) ? 2 : 5;
        error = QStringLiteral("Cannot open file \"%1\". %2").arg(path, WindowsErrorText(code));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no error result of its own and may return only part of the data, so the file's
    // state is checked before the bytes are used. The caller's text stays unchanged on failure.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("Error reading file \"%1\". %2").arg(path, file.errorString());
        return false;
    }
    text = FromAnsi(bytes);
    return true;
}

bool isWord(const QString& item, const char* a, const char* b) {
    return item.compare(QLatin1String(a), Qt::CaseInsensitive) == 0 ||
           item.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// What a Linux file system keeps at its top besides the user's files: the desktop's trash folders
// (".Trash-<uid>", and ".Trash" where the administrator prepared one) and the file system check's
// "lost+found", all at the top of a base; then what other systems leave on shared disks.
const QString DefaultGlobalExcludeMasks = QStringLiteral(
    "/.Trash-*;/.Trash;/lost+found\r\n"
    ".DS_Store;Thumbs.db;*.tmp;*.$$$\r\n");

// Added to the exclusions only when PrepareFileMasks is asked for it. No item here holds a path
// separator, so they all become mask objects and leave FullpathMasksPresent alone.
const QString RealtimeTempFileMasks = QStringLiteral(
    "~*;*.~*;*.LCK;*.$$$;*.incomplete;*.$qarnpartial$;atmp????;$Recycle.bi*;*.$?$.*;*.$??$.*;*.partial");

QString InclusionMaskOverride() {
    std::lock_guard lock(gOverrideLock);
    return gInclusionOverride;
}

QString ExclusionMaskOverride() {
    std::lock_guard lock(gOverrideLock);
    return gExclusionOverride;
}

void SetMaskOverrides(const QString& Inclusion, const QString& Exclusion) {
    std::lock_guard lock(gOverrideLock);
    gInclusionOverride = Inclusion.left(MaxOverrideLength);
    gExclusionOverride = Exclusion.left(MaxOverrideLength);
}

// Returns false for an argument that is neither switch, leaving both overrides as they were. Both
// prefixes are six characters long, so Mid(6) fits either: "/mask=*.txt" stores "*.txt". A switch
// with nothing after the equals sign clears its override, and the profile's own masks apply again.
bool ApplyMaskSwitch(const QString& Arg) {
    const bool mask = Arg.startsWith(QLatin1String("/MASK="), Qt::CaseInsensitive);
    const bool excl = Arg.startsWith(QLatin1String("/EXCL="), Qt::CaseInsensitive);
    if (!mask && !excl) return false;
    std::lock_guard lock(gOverrideLock);
    (mask ? gInclusionOverride : gExclusionOverride) = Arg.mid(6).left(MaxOverrideLength);
    return true;
}

void tSyncProfileBase::PrepareFolderAndFileSelection(bool UseUpperCase) {
    if (!Selection) Selection.reset(new tSyncSelection);
    // The left base is OrigStoredLeft when that is set and RealLeftPath otherwise, while the right
    // base is always RealRightPath.
    Selection->DoPrepareFolderAndFileSelection(FolderMasks, SubfolderSelections,
                                               OrigStoredLeft.isEmpty() ? RealLeftPath : OrigStoredLeft,
                                               RealRightPath, UseSubfolderSelection, UseUpperCase,
                                               LeftFolderSelExcludesBasePath, RightFolderSelExcludesBasePath);
}

// Rebuilds the lists from scratch. ParseMaskList only adds items and only ever raises
// FullpathMasksPresent, so the flag and the old lists must be reset before the first call, or
// entries of an earlier preparation would survive.
void tSyncProfileBase::PrepareFileMasks(bool WithRealtimeTempExcludes) {
    if (!Selection) Selection.reset(new tSyncSelection);
    FullpathMasksPresent = false;
    if (Selection->AdditionalItems) Selection->AdditionalItems->Clear();
    if (Selection->AdditionalItemsUC) Selection->AdditionalItemsUC->Clear();
    if (Selection->ExcludedItems) Selection->ExcludedItems->Clear();
    Selection->FreeMaskLists();
    Selection->ItemDelimiter = isLocalLinuxPath(RealLeftPath) ? u'/' : u'\\';

    const QString inclusion = InclusionMaskOverride();
    const QString exclusion = ExclusionMaskOverride();
    // An override replaces the stored masks, it does not add to them. Inclusion and exclusion are
    // decided separately.
    Selection->UseFileMaskList = ParseMaskList(inclusion.isEmpty() ? StoredFileMasks : inclusion, true, false, nullptr);
    auto excludes = ParseMaskList(exclusion.isEmpty() ? StoredExcludeFileMasks : exclusion, false, false, nullptr);
    // The global masks join the same list after the profile's own, also when an exclusion override
    // is in force. Only their mask objects carry the Global mark; exact path items go to
    // ExcludedItems without it.
    excludes = ParseMaskList(AppState().GlobalExcludeMasks(), false, true, std::move(excludes));
    if (WithRealtimeTempExcludes) excludes = ParseMaskList(RealtimeTempFileMasks, false, false, std::move(excludes));
    Selection->UseExcludeFileMaskList = std::move(excludes);
}

// Adds the masks to List and returns it. The caller gives up the list it passes in and must keep
// the result. With a null List, one is created at the first mask object, so the result stays null
// when the text yields only exact items or nothing. Exact items go straight into Selection, as a
// side effect.
std::unique_ptr<TWideStringList> tSyncProfileBase::ParseMaskList(const QString& Masks, bool IsInclusion, bool Global,
                                                                  std::unique_ptr<TWideStringList> List) {
    if (!Selection) Selection.reset(new tSyncSelection);
    const bool posixBase = isLocalLinuxPath(RealLeftPath);
    const QChar sep = posixBase ? u'/' : u'\\';

    // Folders that receive deleted files must never be synchronised themselves.
    QString text = Masks;
    if (!IsInclusion && DoMoveDeletedFilesIntoFolder) {
        if (LeftFolderForDeletedFilesOK) text += QStringLiteral("\r\n") + UseMoveDeletedFilesIntoFolderL;
        if (RightFolderForDeletedFilesOK) text += QStringLiteral("\r\n") + UseMoveDeletedFilesIntoFolderR;
    }
    // Tested after the deleted-files folders were appended, so these are excluded even when the
    // mask text itself is empty.
    if (TrimBlanks(text).isEmpty()) return List;

    while (!text.isEmpty()) {
        qsizetype cut = 0;
        while (cut < text.size() && text[cut] != u';' && text[cut] != u'\r' && text[cut] != u'\n') ++cut;
        QString item = TrimBlanks(text.left(cut));
        // Takes the delimiter away with the item. A line end of CR and LF leaves an empty item
        // between the two characters, which the next check drops.
        text.remove(0, cut < text.size() ? cut + 1 : cut);
        if (item.isEmpty()) continue;

        if (item.startsWith(u':')) {
            QString contents, error;
            // The contents go to the end of the remaining text, so the file's masks are handled
            // after the items that follow its name. The semicolon keeps its first mask from
            // merging with the last item. An unreadable file is logged and skipped, and the other
            // masks still apply.
            if (readMaskFile(item.mid(1), contents, error))
                text += u';' + contents;
            else
                runLogLine(QStringLiteral("Error processing mask ") + item + QStringLiteral(" (") + error +
                           QStringLiteral(")"));
            continue;
        }

        if (item.contains(u'\\') || item.contains(u'/')) {
            FullpathMasksPresent = true;
            // Determined before the item is rewritten, because a drive path must not get a leading
            // separator below.
            const bool hasDrive = item.size() >= 2 && item[1] == u':';
            // A folder is written with a separator after its name ("Temp/", or "Temp\" as other
            // systems write it); the item is the folder itself, which takes in all it holds. Inside
            // a Linux name a backslash stays an ordinary character.
            const auto bareDriveRoot = [&item] { return item.size() == 3 && item[1] == u':'; };
            while (item.size() > 1 && (item.endsWith(u'/') || item.endsWith(u'\\')) && !bareDriveRoot()) item.chop(1);
            if (posixBase) {
                // A "/"-rooted item inside the left base names an item of the base.
                if (item.startsWith(u'/') && IsPathWithin(item, RealLeftPath, false)) {
                    // Keeps the separator in front of the remainder, whether or not the base ends
                    // in one. With base "/srv/data/" (10 characters) keep is 9, and
                    // "/srv/data/docs" becomes "/docs". An item naming the base itself becomes
                    // "/", which ends up empty below and adds nothing.
                    const qsizetype keep = RealLeftPath.endsWith(u'/') ? RealLeftPath.size() - 1 : RealLeftPath.size();
                    item = item.mid(keep);
                    if (item.isEmpty()) item = QStringLiteral("/");
                } else if (!item.startsWith(u'/') && !hasDrive) {
                    item.prepend(u'/');
                }
            } else {
                // Both kinds of slash are accepted for such a base, but the prefix handling below
                // and the stored items use the backslash only.
                item.replace(u'/', u'\\');
                if (!item.startsWith(u'\\') && !hasDrive) item.prepend(u'\\');
                if (hasDrive && IsPathWithin(item, RealLeftPath, false)) {
                    const qsizetype keep = RealLeftPath.endsWith(u'\\') ? RealLeftPath.size() - 1 : RealLeftPath.size();
                    item = item.mid(keep);
                }
            }
            // Without a wildcard the item is an exact path, stored relative to the base without
            // its leading separator: "Temp/" became "/Temp" above and is stored as "Temp". With a
            // wildcard it keeps the separator and goes on to the mask list.
            if (!item.contains(u'?') && !item.contains(u'*')) {
                if (item.startsWith(sep)) item.remove(0, 1);
                if (!item.isEmpty()) {
                    if (IsInclusion) {
                        // Inclusions are kept twice, as written and in upper case, and both lists
                        // must be filled together.
                        if (!Selection->AdditionalItems) Selection->AdditionalItems = newItemList(posixBase);
                        if (!Selection->AdditionalItemsUC) Selection->AdditionalItemsUC = newItemList(posixBase);
                        Selection->AdditionalItems->Add(item);
                        Selection->AdditionalItemsUC->Add(item.toUpper());
                    } else {
                        if (!Selection->ExcludedItems) Selection->ExcludedItems = newItemList(posixBase);
                        if (Selection->ExcludedItems->IndexOf(item) < 0) Selection->ExcludedItems->Add(item);
                    }
                    if (AppState().DetailedLogging.load())
                        runLogLine((IsInclusion ? QStringLiteral("Include item: ") : QStringLiteral("Exclude item: ")) +
                                   item);
                }
                continue;
            }
        }

        // Checked only here, after the path handling, in English and German. The word adds no
        // mask, but the other items in the text still count.
        if (isWord(item, "(none)", "(keine)")) continue;
        if (isWord(item, "(all)", "(alle)")) item = QStringLiteral("*");
        // A bare extension becomes a pattern: ".txt" turns into "*.txt".
        if (item.startsWith(u'.') && !item.contains(u'?') && !item.contains(u'*')) item.prepend(u'*');
        auto mask = std::make_unique<TMaskObject>(item);
        mask->UserBool = Global;
        if (!List) {
            List = std::make_unique<TWideStringList>();
            // The list takes over the mask objects released into it. A list passed in by the
            // caller must already own its objects, as those returned by earlier calls do.
            List->SetOwnsObjects(true);
        }
        List->AddObject(item, mask.release());
    }
    return List;
}

// Finds the side whose base holds Path, trying the path as given and then its translation from a
// share's local folder to the network path. A folder in neither side is not selected; inside a
// side, every folder is selected unless UseSubfolderSelection is on.
bool tSyncProfileBase::FolderSelected(const QString& Path) {
    const auto translate = [](const QString& path, const QString& localFolder, const QString& netPath) {
        // An empty result means that no translation applies, also when the local folder and
        // network path are the same.
        if (localFolder.isEmpty() || localFolder == netPath) return QString();
        const bool local = isLocalLinuxPath(localFolder);
        if (!path.startsWith(localFolder, local ? Qt::CaseSensitive : Qt::CaseInsensitive)) return QString();
        // "/srv/share2" does not lie in the share "/srv/share".
        const QChar sep = local ? u'/' : u'\\';
        const QString rest = path.mid(localFolder.size());
        if (!rest.isEmpty() && !localFolder.endsWith(sep) && !rest.startsWith(sep)) return QString();
        // Joined with the network path's own separator, so that a local Linux path stays one.
        return NormalizePath(CombinePath(netPath, rest, u' ').left(1000), u' ');
    };
    QString translated = translate(Path, LeftShareLocalFolder, LeftShareBaseNetpath);
    // Works on the left share's translation when there is one, so both mappings can apply in turn.
    // The last one that matched wins.
    const QString right = translate(translated.isEmpty() ? Path : translated, RightShareLocalFolder,
                                    RightShareBaseNetpath);
    if (!right.isEmpty()) translated = right;

    // 1 left side, 2 right side, 0 neither.
    const auto sideOf = [this](const QString& p) {
        if (p.isEmpty()) return 0;
        // The left base is tested first, so a folder lying in both bases counts as left.
        if (IsPathWithin(p, ThisLeftPath, false)) return 1;
        return IsPathWithin(p, ThisRightPath, false) ? 2 : 0;
    };
    QString inside = Path;
    int side = sideOf(Path);
    if (side == 0) {
        inside = translated;
        side = sideOf(translated);
    }
    if (side == 0) return false;
    if (!UseSubfolderSelection) return true;
    // A selection not yet prepared would leave nothing to ask.
    if (!Selection) PrepareFolderAndFileSelection(true);
    // The chosen folders are relative to their side's base, so the folder is asked about without
    // the base of the side it lies in.
    return Selection->SelectedLevel(ExtractFilePathEx(inside), ExtractFileNameEx(inside), ThisLeftPath, ThisRightPath,
                                    true, false, side == 2, true) != 0;
}

bool tSyncProfileBase::ZIPEncryption() const { return EncryptionLevel >= 3 && EncryptionLevel <= 6; }

// Level 3 gives the classic type, but so does any level outside 4 to 6. Ask ZIPEncryption first
// whether the level stands for encryption at all.
TZFCryptoAlgorithm tSyncProfileBase::ZIPEncryptionType() const {
    switch (EncryptionLevel) {
        case 4: return caAES_128;
        case 5: return caAES_192;
        case 6: return caAES_256;
        default: return caPkzipClassic;
    }
}

bool tSyncProfileBase::GenericExactMirror() const { return ExactMirrorDeletes || ExactMirrorOverwritesNewerFiles; }

QString tSyncProfileBase::GetDirectionArrows() const {
    if (LeftToRight && RightToLeft) return QStringLiteral("<->");
    if (LeftToRight) return QStringLiteral("-->");
    if (RightToLeft) return QStringLiteral("<--");
    return QStringLiteral(" & ");
}

// Sets both Command and Recursive, which must agree so that the caller knows whether one listing
// covers the subfolders. Run may be null; then no subfolder setting is considered and number 5
// falls back to the recursive default.
void tSyncProfileBase::FTPListCommandFor(int CommandNumber, bool& Recursive, tSyncProfileBase* Run,
                                         QByteArray& Command) {
    Recursive = false;
    if (Run && !Run->Subfolders) {
        // Without subfolders the recursive numbers give way to their flat counterparts: 0 and 2
        // list like 1, and 4 like 3.
        if (CommandNumber == 0 || CommandNumber == 2) CommandNumber = 1;
        else if (CommandNumber == 4) CommandNumber = 3;
    }
    switch (CommandNumber) {
        case 1: Command = "LIST -al"; break;
        case 3: Command = "LS -al"; break;
        case 4:
            Command = "LS -alR";
            Recursive = true;
            break;
        case 5:
            if (Run) {
                // The setting is read once and kept in Run, so a later change to it does not reach
                // a Run that already holds a command. An empty setting becomes a plain "LIST".
                if (Run->INIFTPCommand.isEmpty()) {
                    Run->INIFTPCommand = ReadSettingA(QStringLiteral("FTPCommand"), QStringLiteral("Main"));
                    if (Run->INIFTPCommand.isEmpty()) Run->INIFTPCommand = "LIST";
                }
                Command = Run->INIFTPCommand;
                const QByteArray upper = Command.toUpper();
                // Recursion is recognised from the command's text: "LIST -alR" in upper case
                // contains "LR" and counts as recursive, while "LIST" matches none of the
                // patterns.
                Recursive = upper.contains("-R") || upper.contains("LR") || upper.contains("AR") || upper.contains("/R");
            } else {
                Command = "LIST -alR";
                Recursive = true;
            }
            break;
        case 7: Command = "LIST"; break;
        default:
            Command = "LIST -alR";
            Recursive = true;
            break;
    }
}

// Leaves only 1, 3 or 7, the numbers for which FTPListCommandFor gives a flat listing. For
// example, 0 becomes 1, 4 becomes 3 and 5 becomes 7.
void tSyncProfileBase::NormalizeFTPCommandNumber(int& CommandNumber) {
    if (CommandNumber < 3) CommandNumber = 1;
    else if (CommandNumber <= 4) CommandNumber = 3;
    else CommandNumber = 7;
}
