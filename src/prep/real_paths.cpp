// Real paths and base folders: the stored base paths turned into the paths of a run, paths moved
// between the two sides and made relative to a base (also above it, where the links of a web-site
// source point), the grouping of selected folders into base folders and the translation of paths
// between two file shares.
#include "prep/sync_profile_prep.h"

#include "filesystem/item_compare.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/compact_string.h"
#include "foundation/folders.h"
#include "foundation/message_helpers.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "profile/app_state.h"
#include "profile/wide_string_list.h"

#include <QRegularExpression>

namespace {

bool realPathsIsSeparator(QChar c) { return c == u'/' || c == u'\\'; }

void realPathsRunLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

// The separator that joins a base and the rest of a path: '/' for local Linux paths and URLs, '\'
// for drive and UNC texts.
QChar joinSeparator(const QString& base) {
    if (base.startsWith(u'/') || IsRemotePath(base)) return u'/';
    if (base.startsWith(QLatin1String("\\\\")) || (base.size() >= 2 && base[1] == u':')) return u'\\';
    return u'/';
}

QString joinNormal(const QString& base, const QString& rest) {
    return NormalizePath(base + joinSeparator(base) + rest, u' ');
}

QString withoutCredentials(const QString& path) { return PathForLog(path, false); }

// A base one level up: a bare URL root of scheme and host becomes the scheme alone (Google's root
// excepted), a local Linux folder just below the root becomes the root. False when nothing is
// left or nothing changed.
bool goUpOneLevel(QString& base, QChar delim) {
    const QString before = base;
    const qsizetype scheme = base.indexOf(QLatin1String("://"));
    if (scheme > 0 && base.size() > scheme + 3 && base.indexOf(u'/', scheme + 3) < 0 &&
        !base.startsWith(QLatin1String("GDOCS://"), Qt::CaseInsensitive)) {
        base.truncate(scheme + 3);
    } else if (!CutLastPathComponent(base, QString(delim)) && before.startsWith(u'/') && before != QLatin1String("/")) {
        base = QStringLiteral("/");
    }
    return !base.isEmpty() && base != before;
}

// The path begins with a volume label and ':' in place of a drive ("BACKUP:/x"). A local Linux
// path may hold ':' in any name and is never taken for one.
bool namesVolumeLabel(const QString& path) { return !path.startsWith(u'/') && path.indexOf(u':') > 1; }

// A selected folder of a "*" left side: the selection keeps a local Linux folder rooted with '\'
// ("\data\a"); it is the folder "/data/a".
QString selectionFolder(QString item) {
    if (item.startsWith(u'\\') && !item.startsWith(QLatin1String("\\\\"))) item.replace(u'\\', u'/');
    return item;
}

// The drive part base folders are grouped by: "C:", "\\server\share", or "/" for local Linux paths.
QString drivePart(const QString& path) {
    if (path.startsWith(u'/')) return QStringLiteral("/");
    if (path.size() >= 2 && path[1] == u':') return path.left(2);
    if (path.startsWith(QLatin1String("\\\\"))) {
        const qsizetype server = path.indexOf(u'\\', 2);
        if (server < 0) return path;
        const qsizetype share = path.indexOf(u'\\', server + 1);
        return share < 0 ? path : path.left(share);
    }
    return QString();
}

// The length of the root that a merged base may shrink to: "/" for local Linux paths, "C:\" else.
int rootLength(const QString& path) { return path.startsWith(u'/') ? 1 : 3; }

}  // namespace

void tSyncProfilePrep::DetermineRealPaths(bool ReplaceVolLabels) {
    for (QString* stored : {&StoredLeftPath, &StoredRightPath}) {
        while (stored->size() >= 4 && realPathsIsSeparator(stored->back())) stored->chop(1);
        if (stored->size() == 2 && stored->at(1) == u':') stored->append(u'\\');
    }
    const auto real = [this](const QString& stored, const QString& override) {
        if (override.isEmpty()) return ReplaceEnvironmentVariables(stored, StartedAt, false);
        return MergeCredentialsIntoURL(ReplaceEnvironmentVariables(override, StartedAt, false), stored);
    };
    // A URL's own '\' separators become '/' here, before any name is joined to it: from then on a
    // '\' in a remote path belongs to a name.
    RealLeftPath = RemoteBaseWithSlashes(real(StoredLeftPath, AppState().LeftPathOverride()));
    RealRightPath = RemoteBaseWithSlashes(real(StoredRightPath, AppState().RightPathOverride()));
    LeftisFTP = IsRemotePath(RealLeftPath);
    RightIsFTP = IsRemotePath(RealRightPath);
    for (QString* path : {&RealLeftPath, &RealRightPath}) {
        if (!IsRemotePath(*path)) continue;
        const qsizetype at = path->indexOf(QLatin1String("/$user"), 0, Qt::CaseInsensitive);
        if (at >= 0) path->replace(at, 6, u'/' + UserFromURL(*path));
    }

    if (ReplaceVolLabels) {
        MakeNetworkconnections();
        // A question for a missing volume needs a window to answer it.
        const bool ask = FMainForm != nullptr;
        if (!LeftisFTP && namesVolumeLabel(RealLeftPath)) {
            FindVolumeByLabel(RealLeftPath, ask, true);
            LeftComment = " (identified via volume name)";
        }
        if (!RightIsFTP && namesVolumeLabel(RealRightPath)) {
            FindVolumeByLabel(RealRightPath, ask, true);
            RightComment = " (identified via volume name)";
        }
    }

    if (!RightIsFTP && !MustBeVol.isEmpty()) {
        QString volume;
        if (ReplaceVolLabels) GetVolumeNameAndSerial(RealRightPath, QString(), QString(), QString(), 0, volume);
        if ((!ReplaceVolLabels || volume != MustBeVol) && RealRightPath.size() >= 2 && RealRightPath[1] == u':') {
            RealRightPath = MustBeVol + RealRightPath.mid(1);
            if (ReplaceVolLabels) {
                FindVolumeByLabel(RealRightPath, FMainForm != nullptr, true);
                GetVolumeNameAndSerial(RealRightPath, QString(), QString(), QString(), 0, volume);
                RightComment = " (identified via volume name)";
                if (!RunningUnattended)
                    ESCWarning(QStringLiteral("Because the setting \"Right-hand side must be:\" is checked on the Job "
                                              "tab sheet,the right-hand base path was adjusted from") +
                                   QStringLiteral("\r\n\r\n") + StoredRightPath + QStringLiteral("\r\nto\r\n") +
                                   RealRightPath + QStringLiteral("\r\n\r\nThe volume name is ") + volume +
                                   QStringLiteral(".\r\n\r\nHint: if this is intended, you can avoid the message by "
                                                  "incorporating the volume name in the right-hand base path like "
                                                  "this: \r\n\r\n") +
                                   MustBeVol + u':' + StoredRightPath.mid(2),
                               false);
            }
        }
    }
    LeftIsRemote = LeftisFTP || IsPathOnOtherComputer(RealLeftPath);
    RightIsRemote = RightIsFTP || IsPathOnOtherComputer(RealRightPath);
}

QString tSyncProfilePrep::ReplaceBasePath(const QString& Path, const QString& FromBase, const QString& ToBase,
                                          QChar FromDelim, QChar ToDelim, int32_t AboveTopLevel) {
    QString from = FromBase, to = ToBase;
    for (int32_t level = AboveTopLevel;; ++level) {
        if (IsPathWithin(Path, from, false)) return joinNormal(to, Path.mid(from.size()));
        if (!goUpOneLevel(from, FromDelim) || !goUpOneLevel(to, ToDelim)) return QString();
    }
}

QString tSyncProfilePrep::ReplaceLeftBasePathWithRight(const QString& Path) {
    const QChar fromDelim = LeftTraverser ? LeftTraverser->GetDelim() : u'/';
    const QChar toDelim = RightTraverser ? RightTraverser->GetDelim() : u'/';
    const QString replaced = ReplaceBasePath(Path, withoutCredentials(ThisLeftPath),
                                             withoutCredentials(ThisRightPath), fromDelim, toDelim, 0);
    if (!replaced.isEmpty()) return replaced;
    if (ShareTranslatePaths() && !LeftShareLocalFolder.isEmpty() && IsPathWithin(Path, LeftShareLocalFolder, false))
        return joinNormal(withoutCredentials(ThisRightPath), Path.mid(LeftShareLocalFolder.size()));
    return Path;
}

QString tSyncProfilePrep::ReplaceRightBasePathWithLeft(const QString& Path) {
    const QString right = withoutCredentials(ThisRightPath);
    if (IsPathWithin(Path, right, false)) return joinNormal(withoutCredentials(ThisLeftPath), Path.mid(right.size()));
    if (ShareTranslatePaths() && !RightShareLocalFolder.isEmpty() &&
        IsPathWithin(Path, RightShareLocalFolder, false))
        return joinNormal(withoutCredentials(ThisLeftPath), Path.mid(RightShareLocalFolder.size()));
    return Path;
}

QString tSyncProfilePrep::RemoveABasePath(const QString& Path, const QString& BasePath, QChar TheDelim,
                                          bool GoAboveTop, int32_t AboveLevel, bool isRight) {
    if (IsPathWithin(Path, BasePath, false)) {
        const QString relative = NormalizePath(Path.mid(BasePath.size()), TheDelim);
        if (GoAboveTop && MaxLevelAboveTop < AboveLevel)
            NewAboveTopLevel(BasePath.compare(QLatin1String("HTTP://"), Qt::CaseInsensitive) == 0 ? AboveLevel - 1
                                                                                                 : AboveLevel,
                             isRight);
        return relative;
    }
    // The parent: the path part with its final separator, which goes again unless it ends a URL's
    // "://" or is the root.
    const qsizetype cut = BasePath.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\:]")));
    QString parent = BasePath.left(cut + 1);
    if (parent == BasePath) return Path;
    const qsizetype scheme = parent.indexOf(QLatin1String("://"));
    if (parent.endsWith(TheDelim) && parent.size() > scheme + 3) parent.chop(1);
    const QString relative = RemoveABasePath(Path, parent, TheDelim, GoAboveTop, AboveLevel + 1, isRight);
    if (relative == Path) return Path;
    return relative.startsWith(TheDelim) ? QStringLiteral("..") + relative : QStringLiteral("..") + TheDelim + relative;
}

QString tSyncProfilePrep::RemoveLeftBasePath(const QString& Path, bool GoAboveTop) {
    return RemoveABasePath(Path, ThisLeftPath, LeftTraverser ? LeftTraverser->GetDelim() : u'/', GoAboveTop, 0, false);
}

QString tSyncProfilePrep::RemoveRightBasePath(const QString& Path, bool GoAboveTop) {
    return RemoveABasePath(Path, ThisRightPath, RightTraverser ? RightTraverser->GetDelim() : u'/', GoAboveTop, 0,
                           true);
}

void tSyncProfilePrep::NewAboveTopLevel(int32_t Level, bool isRight) {
    if (Level <= 0) {
        MaxLevelAboveTop = Level;
        return;
    }
    QString folder;
    for (int32_t i = 1; i <= Level; ++i) {
        if (i >= 2) folder += QStringLiteral("/..");
        if (MaxLevelAboveTop >= i) continue;
        if (CheckIfTooFarUp(isRight, QStringLiteral(".."), folder)) return;
        const int32_t found = FindAFile(folder, QStringLiteral(".."), false);
        TFileListEntry* entry = found >= 0 ? FileList->at(found) : AppendLateEntry(folder, QStringLiteral(".."), cmNot);
        if (isRight ? entry->GetRightExists() : entry->GetLeftExists()) continue;
        for (bool right : {false, true}) {
            const bool existed = right ? entry->GetRightExists() : entry->GetLeftExists();
            if (existed) continue;
            if (right) {
                ++RightFolderCount;
                ++RightEntryCount;
            } else {
                ++LeftFolderCount;
                ++LeftEntryCount;
            }
        }
        entry->SetIsFolder(true);
        entry->SetRightIsFolder(true);
        entry->SetLeftExists(true);
        entry->SetRightExists(true);
        entry->SetHasLeftData(true);
        entry->SetHasRightData(true);
        entry->Flags2 |= LatePending;
        ++LateEntriesToProcess;
    }
    MaxLevelAboveTop = Level;
}

std::unique_ptr<QStringList> tSyncProfilePrep::DetermineBaseFolders(const QString& SelItems, bool Optimize, bool,
                                                                    bool) {
    auto result = std::make_unique<QStringList>();
    TWideStringList items;
    items.SetCommaText(SelItems);
    for (int i = 0; i < items.Count(); ++i) {
        QString item = selectionFolder(items.Strings(i));
        // An item that chooses single files names them after its markers: "<" + names + ">".
        const qsizetype files = item.indexOf(u'<');
        if (files >= 0) item.truncate(files);
        if (item.endsWith(u'?')) item.chop(1);
        const qsizetype star = item.indexOf(u'*');
        if (star >= 0) item.truncate(star);
        if (item.size() == 2 && item[1] == u':') item += u'\\';
        if (item.isEmpty()) continue;

        bool merged = false;
        if (Optimize) {
            const bool local = item.startsWith(u'/');
            const Qt::CaseSensitivity cs = local ? Qt::CaseSensitive : Qt::CaseInsensitive;
            const QChar sep = local ? u'/' : u'\\';
            const QString drive = drivePart(item);
            for (QString& entry : *result) {
                if (drivePart(entry).compare(drive, cs) != 0) continue;
                // 1-based positions as the rule counts them: k is the length of the common part.
                qsizetype k = 0;
                while (k < item.size() && k < entry.size() &&
                       QStringView(item).mid(k, 1).compare(QStringView(entry).mid(k, 1), cs) == 0)
                    ++k;
                const auto separatorAt = [sep](const QString& s, qsizetype pos) {
                    return pos >= 1 && pos <= s.size() && s[pos - 1] == sep;
                };
                if (k < item.size() && k < entry.size()) {
                    while (k > 0 && !separatorAt(item, k)) --k;
                } else if (k < item.size() || k < entry.size()) {
                    // One is a prefix of the other: they share that folder only when the longer
                    // path goes on below it ("C:\A" and "C:\A\B", not "C:\A" and "C:\AB").
                    const QString& longer = item.size() > entry.size() ? item : entry;
                    if (!separatorAt(longer, k + 1) && !separatorAt(longer, k))
                        while (k > 0 && !separatorAt(item, k)) --k;
                }
                const int root = rootLength(item);
                const bool atEnd = k == item.size() || k == entry.size();
                if (k >= root && (atEnd || (separatorAt(item, k) && separatorAt(entry, k)))) {
                    entry = (k > root && separatorAt(entry, k)) ? entry.left(k - 1) : entry.left(k);
                    merged = true;
                    break;
                }
            }
        }
        if (!merged) result->append(item);
    }
    return result;
}

bool tSyncProfilePrep::AdjustLeftPathForRight(const QString& Path, QString& Adjusted) {
    return TranslateSharePath(Path, LeftShareMinimumLocalFolder, RightShareMinimumLocalFolder, false, Adjusted);
}

bool tSyncProfilePrep::AdjustRightPathForLeft(const QString& Path, QString& Adjusted) {
    return TranslateSharePath(Path, RightShareMinimumLocalFolder, LeftShareMinimumLocalFolder, true, Adjusted);
}

bool tSyncProfilePrep::TranslateSharePath(const QString& Path, const QString& From, const QString& To,
                                          bool FromRight, QString& Adjusted) {
    bool result;
    const bool logShares = RunLogOpen && AppState().LogShares.load();
    if (ShareTranslatePaths() && !From.isEmpty() && !To.isEmpty() && IsPathWithin(Path, From, false)) {
        Adjusted = joinNormal(To, Path.mid(From.size()));
        if (logShares) {
            realPathsRunLogLine(QStringLiteral("Translated share path: \"") + Path + QStringLiteral("\" -> \"") + Adjusted +
                       u'"');
            realPathsRunLogLine(QStringLiteral("LeftShareMinimumLocalFolder=\"") + LeftShareMinimumLocalFolder +
                       QStringLiteral("\","));
            realPathsRunLogLine(QStringLiteral("RightShareMinimumLocalFolder=\"") + RightShareMinimumLocalFolder + u'"');
        }
        result = true;
    } else {
        Adjusted = Path;
        result = !ShareTranslatePaths();
        if (!result && logShares)
            realPathsRunLogLine(QStringLiteral("Path \"") + Path +
                       QStringLiteral("\" not translated due to missing infos or does not match:\r\n\"") +
                       (FromRight ? RightShareMinimumLocalFolder : LeftShareMinimumLocalFolder) + QStringLiteral("\"."));
    }
    while (Adjusted.size() >= 4 && Adjusted.endsWith(u'\\')) Adjusted.chop(1);
    return result;
}
