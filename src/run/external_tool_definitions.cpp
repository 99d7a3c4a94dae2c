// The definitions of the external copying tools and the command lines made from them: a user's
// tool read from the settings, the two built-in rsync definitions, the environment the program
// gets, and a batch's command line.
//
// A command line is the template split into argument words with the values put into their words
// afterwards (TCommandText): a file name, a folder or a profile value is one whole argument, never
// read again for variables, quotes or blanks. The environment of the tool is put together for the
// child only; this process's environment stays as it is, so other threads and later programs see
// none of it.
#include "run/external_tool_manager.h"

#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/ansi_string_list.h"
#include "foundation/code_page_text.h"
#include "foundation/config_locations.h"
#include "foundation/error_texts.h"
#include "foundation/exceptions.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/url_pieces.h"
#include "platform/file_api.h"
#include "platform/file_names.h"
#include "platform/os_error.h"
#include "prep/sync_profile_prep.h"
#include "profile/app_state.h"

namespace {

// How often a fresh name is tried for the list of file names before the batch gives up.
constexpr int kNameListAttempts = 100;

// The byte that separates the fields of a stored definition ("ß" in the settings' code page).
constexpr char kFieldSeparator = char(0xDF);
constexpr int kStoredFields = 23;

// A run-log line. Open-only lines go out while the thread's run log is open; the others go to
// the log record whenever there is one.
void logLine(const QString& text, bool onlyWhenOpen) {
    if (ThreadRunLogFile == nullptr || !ThreadRunLogFile->IsOpen()) return;
    if (onlyWhenOpen && !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QByteArrayView(fsname::DisplayUtf8(text)));
}

// A variable that carries a secret (RSYNC_PASSWORD, an access token): its value never goes into the
// log.
bool namesSecret(const QString& name) {
    for (const char* part : {"PASS", "SECRET", "TOKEN", "CREDENTIAL"})
        if (name.contains(QLatin1String(part), Qt::CaseInsensitive)) return true;
    return false;
}

bool isControlOrBlank(char c) { return uchar(c) <= uchar(' '); }

QByteArray trimmedA(const QByteArray& s) {
    qsizetype from = 0, to = s.size();
    while (from < to && isControlOrBlank(s[from])) ++from;
    while (to > from && isControlOrBlank(s[to - 1])) --to;
    return s.mid(from, to - from);
}

// The fields of a stored value: each time the rest is trimmed at both ends and the field runs to
// the next separator; fields after the end of the text are empty.
QList<QByteArray> splitFields(const QByteArray& stored) {
    QList<QByteArray> fields;
    QByteArray rest = stored;
    for (int i = 0; i < kStoredFields; ++i) {
        rest = trimmedA(rest);
        const qsizetype at = rest.indexOf(kFieldSeparator);
        if (at < 0) {
            fields.append(rest);
            rest.clear();
        } else {
            fields.append(rest.left(at));
            rest = rest.mid(at + 1);
        }
    }
    return fields;
}

// Items separated by commas or blanks; an item in double quotes may hold both, a doubled double
// quote inside standing for one.
QStringList commaItems(const QByteArray& text) {
    TAnsiStringList list;
    list.SetCommaText(text);
    QStringList items;
    for (int i = 0; i < list.Count(); ++i) items.append(AnsiToStr(list.Strings(i)));
    return items;
}

// A whole number, Default when the text is empty or no number.
int64_t wholeNumber(const QByteArray& text, int64_t Default) {
    bool ok = false;
    const int value = AnsiToStr(text).toInt(&ok);
    return ok ? value : Default;
}

bool flag(const QByteArray& text) { return !text.isEmpty() && QByteArrayView("1JYjy").contains(text[0]); }

// The folder part of a program path without its trailing separator.
QString folderOf(const QString& path) {
    QString folder = ExtractFilePathEx(path);
    while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\'))) folder.chop(1);
    return folder;
}

// The POSIX form of a path: a URL's path part with a leading "/"; a local path without drive or
// server and share, backslashes turned into slashes. A "/"-rooted local path is kept as it is (a
// backslash is an ordinary character of a Linux name).
QString posixForm(const QString& P) {
    if (IsRemotePath(P)) {
        QString protocol, host, path, user, password;
        ParseURL(P, false, protocol, host, path, user, password);
        if (!path.startsWith(u'/')) path.prepend(u'/');
        return path;
    }
    if (P.startsWith(u'/')) return P;
    QString stripped = StripPathRoot(P);
    stripped.replace(u'\\', u'/');
    return stripped;
}

// The root a POSIX folder lies below: "/" for an absolute folder; for a daemon's folder, which has
// no leading "/", its module with the "/" after it.
QString posixRoot(const QString& Folder) {
    if (Folder.startsWith(u'/')) return QStringLiteral("/");
    const qsizetype slash = Folder.indexOf(u'/');
    return slash < 0 ? Folder : Folder.left(slash + 1);
}

// The folder of a "/"-rooted local path or a URL up to its last "/", so that a "\\" in the name
// is never taken for a separator of the folder forms.
QString folderPart(const QString& P) {
    if (!P.startsWith(u'/') && !IsRemotePath(P)) return P;
    return P.left(P.lastIndexOf(u'/') + 1);
}

// The name after the last "/" of a local path or a URL: a "\\" is part of a Linux name.
QString lastName(const QString& P) { return P.mid(P.lastIndexOf(u'/') + 1); }

QString cygwinForm(const QString& P) { return IsRemotePath(P) ? posixForm(P) : ToCygwinPath(P); }

QString withoutCredentials(const QString& P) { return PathForLog(P, false); }

enum class Form { FilePath, Folder, FileName, PosixPath, PosixFolder, CygwinPath, CygwinFolder };

QString valueFor(const QString& P, Form form, bool withoutLeadingSlash) {
    switch (form) {
    case Form::FilePath:
        return withoutCredentials(P);
    case Form::Folder:
        return withoutCredentials(ExtractFilePathEx(P));
    case Form::FileName:
        return ExtractFileNameEx(P);
    case Form::PosixPath:
        return posixForm(P);
    case Form::PosixFolder: {
        QString folder = ExtractUrlPath(posixForm(folderPart(P)));
        if (withoutLeadingSlash && folder.startsWith(u'/')) folder.remove(0, 1);
        return folder;
    }
    case Form::CygwinPath:
        return cygwinForm(P);
    case Form::CygwinFolder:
        return ExtractUrlPath(cygwinForm(folderPart(P)));
    }
    return QString();
}

// The list rsync reads the batch's file names from (--files-from with --from0): each name in its
// own bytes after "./" and ended by a zero byte. rsync takes such an entry as the one name it is:
// no wildcard ('*', '?', '['), no backslash escape, and the "./" keeps a name that begins with
// '#' or ';' from being read as a comment. A name is never a filter rule here, so it can select
// nothing but itself.
QByteArray nameListBytes(const QStringList& names) {
    QByteArray bytes;
    for (const QString& name : names) {
        bytes += "./";
        bytes += fsname::Encode(name);
        bytes += '\0';
    }
    return bytes;
}

}  // namespace

void RsyncHostAndPort(const QString& Server, QString& Host, int32_t& Port) {
    Host = Server;
    Port = 0;
    const qsizetype colon = Server.lastIndexOf(u':');
    // A bare IPv6 address has more than one colon and no port.
    if (colon <= 0 || (Server.count(u':') > 1 && Server.at(colon - 1) != u']')) return;
    bool ok = false;
    const int port = Server.mid(colon + 1).toInt(&ok);
    if (!ok || port <= 0 || port > 65535) return;
    Host = Server.left(colon);
    Port = port;
}

bool TExternalToolManager::ReadConfigFromRegistry(const QString& ToolName) {
    const QList<QByteArray> f = splitFields(ReadSettingA(ToolName, QStringLiteral("ExternalCopyingTools")));
    CmdLineL2R = AnsiToStr(f[0]);
    CmdLineR2L = AnsiToStr(f[1]);
    Prompts = commaItems(f[2]);
    Replies = commaItems(f[3]);
    MinFileSize = wholeNumber(f[4], 0);
    FilesPerInvoke = wholeNumber(f[5], 1);
    Attempts = wholeNumber(f[6], 1);
    FallBack = flag(f[7]);
    Var1Desc = AnsiToStr(f[8]);
    Var2Desc = AnsiToStr(f[9]);
    Var3Desc = AnsiToStr(f[10]);
    Var4Desc = AnsiToStr(f[11]);
    Var5Desc = AnsiToStr(f[12]);
    Var6Desc = AnsiToStr(f[13]);
    ShowCommandWindow = flag(f[14]);
    SearchPath = AnsiToStr(f[15]);
    EnvironmentVariables = commaItems(f[16]);
    L2RSubfolderCapable = flag(f[17]);
    R2LSubfolderCapable = flag(f[18]);
    SecondsPer100MB = wholeNumber(f[19], 6000);
    SecondsPerFile = wholeNumber(f[20], 10);
    MaxFailures = int32_t(wholeNumber(f[21], 5));
    VerifyCopiedFiles = int32_t(wholeNumber(f[22], 0));

    if (VerifyCopiedFiles < 0 || VerifyCopiedFiles > 2) VerifyCopiedFiles = 0;
    if (SecondsPer100MB < 1) SecondsPer100MB = 1;
    if (SecondsPerFile < 1) SecondsPerFile = 1;
    if (MaxFailures <= 0) MaxFailures = 1;
    namediffcapableL2R = false;
    for (const char* name : {"$tofilepath", "$tofilename", "$toPOSIXpath", "$toCygwinpath"})
        namediffcapableL2R = namediffcapableL2R || CmdLineL2R.contains(QLatin1String(name), Qt::CaseSensitive);
    return true;
}

void TExternalToolManager::LoadRSyncInternal(bool UseSSH, const QString& Password) {
    SetCygWinVariables();
    KnownHostsFile = ToCygwinPath(ExpandEnvVars(QStringLiteral("%USERPROFILE%/.ssh/known_hosts")));
    QString base = u'"' + AppState().RsyncExePath() + u'"' +
                   QStringLiteral(" -t --no-perms --no-owner --no-group -H --chmod=u+w,a+rX -v -v --stats --progress");
    if (PrivateKeyFile.isEmpty() && theProfile != nullptr) PrivateKeyFile = theProfile->RSyncPrivateKeyFile;
    if (RemotePort <= 0 && theProfile != nullptr) {
        QString host;
        RsyncHostAndPort(theProfile->ExternalToolVar2, host, RemotePort);
    }
    HostWithoutPort = true;
    const int32_t port = RemotePort > 0 && RemotePort <= 65535 ? RemotePort : UseSSH ? 22 : 873;
    if (UseSSH) {
        // ssh never asks: a host key it does not know, or a key that wants a pass phrase, ends the
        // call with ssh's own message instead of a prompt nobody can answer.
        base += QStringLiteral(" --rsh=\"'ssh' -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no"
                               " -o BatchMode=yes");
        if (!KnownHostsFile.isEmpty()) base += QStringLiteral(" -o UserKnownHostsFile='") + KnownHostsFile + u'\'';
        if (!PrivateKeyFile.isEmpty()) base += QStringLiteral(" -i '") + ToCygwinPath(PrivateKeyFile) + u'\'';
        base += QStringLiteral(" -p ") + QString::number(port) + u'"';
    }
    // Over SSH "user@host:path"; a daemon "user@host::module", its port other than rsync's own given
    // by "--port": "user@host:port::module" would be read as a remote-shell address.
    if (!UseSSH && port != 873) base += QStringLiteral(" --port=") + QString::number(port);
    const QString server = UseSSH ? QStringLiteral("\"$var1@$var2:") : QStringLiteral("\"$var1@$var2::");
    // The files of a batch are named in a list file rather than by include rules: a rule is a
    // pattern, so a file named "*" or "a?b" would select its neighbours too. Without -r a listed
    // name that has become a folder is made as a folder, never copied with all it holds. A deletion
    // sends the names from an empty folder: each one missing there is deleted at the destination,
    // and nothing else.
    // A download names the remote side's root (a daemon's module) and lists each file's path below
    // it, its folder ended by "/./": a daemon that does not confine itself to its module reads
    // listed names below a subfolder as paths from the system's root.
    const QString names = QStringLiteral(" --from0 --files-from=$fromfilelist ");
    // An upload into a folder the server does not have yet makes every missing folder above it
    // ("--mkpath"): rsync alone makes only the last one.
    CmdLineL2R = base + QStringLiteral(" --mkpath") + names + QStringLiteral("$fromCygwinfolder ") + server +
                 QStringLiteral("$toPOSIXfolder\"");
    CmdLineR2L = base + QStringLiteral(" --from0 --files-from=$fromrootfilelist ") + server +
                 QStringLiteral("$fromPOSIXroot\" $toCygwinfolder");
    CmdLineList = base + QStringLiteral(" -r ") + server + QStringLiteral("$fromPOSIXfolder\"");
    // One item, named exactly (a list file, so that no name is a pattern), listed by itself: the
    // size and time of one file, or a folder's own line. rsync takes a list file only with a
    // destination; a listing writes nothing there.
    CmdLineListItem = base + QStringLiteral(" --list-only") + names + server +
                      QStringLiteral("$fromPOSIXfolder\" $fromEmptyCygwinfolder");
    CmdLineDelete = base + QStringLiteral(" --delete-missing-args") + names + QStringLiteral("$fromEmptyCygwinfolder ") +
                    server + QStringLiteral("$toPOSIXfolder\"");
    // A folder is made by sending an empty folder's contents into it: rsync makes the last folder
    // of the destination.
    CmdLineMakeDir = base + QStringLiteral(" -d $fromEmptyCygwinfolder/ ") + server + QStringLiteral("$toPOSIXfolder\"");
    POSIXFoldersWithoutLeadingSlash = !UseSSH;
    Prompts = QStringList{QStringLiteral("Password:")};
    Replies = QStringList{Password};
    MinFileSize = 0;
    FilesPerInvoke = 100;
    Attempts = 2;
    FallBack = false;
    Var1Desc.clear();
    Var2Desc.clear();
    Var3Desc.clear();
    Var4Desc.clear();
    Var5Desc.clear();
    Var6Desc.clear();
    namediffcapableL2R = false;
}

QString TExternalToolManager::childVariable(const QString& Name) const {
    const QString prefix = Name + u'=';
    for (qsizetype i = ChildEnvironment.size() - 1; i >= 0; --i)
        if (ChildEnvironment[i].startsWith(prefix)) return ChildEnvironment[i].mid(prefix.size());
    return qEnvironmentVariable(Name.toLocal8Bit().constData());
}

void TExternalToolManager::setChildVariable(const QString& Name, const QString& Value, bool LogAlways) {
    const QString prefix = Name + u'=';
    ChildEnvironment.removeIf([&](const QString& item) { return item.startsWith(prefix); });
    ChildEnvironment.append(prefix + Value);
    logLine(QStringLiteral("set ") + Name + QStringLiteral(" to ") + (namesSecret(Name) ? QStringLiteral("***") : Value),
            !LogAlways);
}

void TExternalToolManager::SetCygWinVariables() {
    const QString rsyncFolder = folderOf(AppState().RsyncExePath());
    const QString path = childVariable(QStringLiteral("PATH"));
    if (!path.contains(rsyncFolder, Qt::CaseSensitive))
        setChildVariable(QStringLiteral("PATH"), rsyncFolder + u':' + path, true);
    // The folder above rsync's own folder, as the tool's runtime looks for its files there.
    setChildVariable(QStringLiteral("CWRSYNCHOME"), folderOf(rsyncFolder), false);
    setChildVariable(QStringLiteral("HOME"), ExpandEnvVars(QStringLiteral("%USERPROFILE%")), false);
}

void TExternalToolManager::SetEnvVars() {
    if (!SearchPath.isEmpty()) {
        const QString path = childVariable(QStringLiteral("PATH"));
        if (!path.contains(SearchPath, Qt::CaseSensitive))
            setChildVariable(QStringLiteral("PATH"), SearchPath + u':' + path, false);
    }
    for (const QString& item : EnvironmentVariables) {
        const qsizetype eq = item.indexOf(u'=');
        // A name is needed: "=x" sets nothing the child could read.
        if (eq <= 0) continue;
        setChildVariable(item.left(eq), item.mid(eq + 1), false);
    }
    VarsDone = true;
}

TCommandText TExternalToolManager::MakeCommandLine(TFileQueue* theList, const QString& thePath, bool L2R,
                                                   bool ListOnly, bool DeleteOnly) {
    if (!VarsDone) SetEnvVars();
    TFileQueue single;
    if (!thePath.isEmpty()) {
        if (theList != nullptr) throw Exception(QStringLiteral("Either list or path"));
        single.push_back(TQueuedFile{thePath, nullptr});
        theList = &single;
    }
    const QString& written = DeleteOnly ? (MakingFolder ? CmdLineMakeDir : CmdLineDelete)
                             : ListOnly ? (ListingItem ? CmdLineListItem : CmdLineList)
                             : L2R      ? CmdLineL2R
                                        : CmdLineR2L;
    const TFileQueue empty;
    const TFileQueue& queue = theList != nullptr ? *theList : empty;

    // The files a list variable names: those not yet verified at their destination. A blank
    // stands before every value but the first queued file's, also when that file is left out.
    QStringList pending;
    bool firstLeftOut = false;
    for (size_t i = 0; i < queue.size(); ++i) {
        const bool copied = queue[i].File != nullptr && queue[i].File->CopiedFine;
        if (!copied) pending.append(queue[i].Source);
        else if (i == 0) firstLeftOut = true;
    }
    const QString firstSource = queue.empty() ? QString() : queue.front().Source;
    QString firstDest;
    if (!queue.empty()) firstDest = queue.front().File != nullptr ? queue.front().File->DestPath : queue.front().Source;
    const QString leftBase = theProfile != nullptr ? theProfile->ThisLeftPath : QString();
    const QString rightBase = theProfile != nullptr ? theProfile->ThisRightPath : QString();
    const QString& ownBase = L2R ? leftBase : rightBase;
    const QString& otherBase = L2R ? rightBase : leftBase;
    const bool noSlash = POSIXFoldersWithoutLeadingSlash;

    TCommandVariables vars;
    auto single_ = [&](const char* name, const QString& value) {
        vars.append(TCommandVariable{QLatin1String(name), value});
    };
    auto list = [&](const char* name, Form form) {
        QStringList items;
        for (const QString& p : pending) items.append(valueFor(p, form, noSlash));
        vars.append(TCommandVariable(QLatin1String(name), items, firstLeftOut));
    };
    list("$fromfilepath", Form::FilePath);
    single_("$fromfolder", valueFor(firstSource, Form::Folder, noSlash));
    list("$fromfilename", Form::FileName);
    list("$fromPOSIXpath", Form::PosixPath);
    single_("$fromPOSIXfolder", valueFor(firstSource, Form::PosixFolder, noSlash));
    list("$fromCygwinpath", Form::CygwinPath);
    single_("$fromCygwinfolder", valueFor(firstSource, Form::CygwinFolder, noSlash));
    single_("$frombasefolder", withoutCredentials(ownBase));
    single_("$fromPOSIXbasefolder", posixForm(ownBase));
    single_("$fromCygwinbasefolder", cygwinForm(ownBase));
    single_("$tobasefolder", withoutCredentials(otherBase));
    single_("$toPOSIXbasefolder", posixForm(otherBase));
    single_("$toCygwinbasefolder", cygwinForm(otherBase));
    if (written.contains(QLatin1String("$fromfilelist"), Qt::CaseInsensitive)) {
        QStringList names;
        for (const QString& p : pending) names.append(lastName(p));
        single_("$fromfilelist", WriteNameList(names));
    }
    single_("$fromPOSIXroot", posixRoot(valueFor(firstSource, Form::PosixFolder, noSlash)));
    if (written.contains(QLatin1String("$fromrootfilelist"), Qt::CaseInsensitive)) {
        QStringList paths;
        for (const QString& p : pending) {
            const QString folder = valueFor(p, Form::PosixFolder, noSlash);
            paths.append(folder.mid(posixRoot(folder).size()) + QStringLiteral("./") + lastName(p));
        }
        single_("$fromrootfilelist", WriteNameList(paths));
    }
    if (written.contains(QLatin1String("$fromEmptyCygwinfolder"), Qt::CaseInsensitive)) {
        QString emptyFolder;
        GetEmptyTempFolder(emptyFolder);
        single_("$fromEmptyCygwinfolder", ToCygwinPath(emptyFolder));
    }
    single_("$tofilepath", valueFor(firstDest, Form::FilePath, noSlash));
    single_("$tofolder", valueFor(firstDest, Form::Folder, noSlash));
    single_("$tofilename", valueFor(firstDest, Form::FileName, noSlash));
    single_("$toPOSIXpath", valueFor(firstDest, Form::PosixPath, noSlash));
    single_("$toPOSIXfolder", valueFor(firstDest, Form::PosixFolder, noSlash));
    single_("$toCygwinpath", valueFor(firstDest, Form::CygwinPath, noSlash));
    single_("$toCygwinfolder", valueFor(firstDest, Form::CygwinFolder, noSlash));
    const QString* profileVars[6] = {};
    if (theProfile != nullptr) {
        profileVars[0] = &theProfile->ExternalToolVar1;
        profileVars[1] = &theProfile->ExternalToolVar2;
        profileVars[2] = &theProfile->ExternalToolVar3;
        profileVars[3] = &theProfile->ExternalToolVar4;
        profileVars[4] = &theProfile->ExternalToolVar5;
        profileVars[5] = &theProfile->ExternalToolVar6;
    }
    for (int i = 0; i < 6; ++i) {
        QString value = profileVars[i] != nullptr ? *profileVars[i] : QString();
        if (i == 1 && HostWithoutPort) {
            int32_t port = 0;
            RsyncHostAndPort(QString(value), value, port);
        }
        vars.append(TCommandVariable{QStringLiteral("$var") + QString::number(i + 1), value});
    }
    return TCommandText(written, vars);
}

QString TExternalToolManager::WriteNameList(const QStringList& Names) {
    RemoveNameList();
    const QByteArray bytes = nameListBytes(Names);
    int error = 0;
    for (int attempt = 0; attempt < kNameListAttempts; ++attempt) {
        QString path;
        MakeTempFileName(false, QStringLiteral(".lst"), path);
        // A name another process took since it was chosen is tried afresh; the file is this
        // process's own (made new, never through a link, readable by nobody else).
        const intptr_t file = fileapi::CreateWorkingFile(path, GENERIC_WRITE, 0);
        if (file == INVALID_HANDLE_VALUE) {
            error = GetLastOSError();
            if (error == oserr::FileExists || error == oserr::AlreadyExists) continue;
            break;
        }
        NameListFile = path;
        const bool written = fileapi::Write(file, bytes.constData(), bytes.size()) == bytes.size();
        if (!written) error = GetLastOSError();
        if (!fileapi::Close(file) && written) error = GetLastOSError();
        if (written && error == 0) return path;
        RemoveNameList();
        break;
    }
    throw Exception(QStringLiteral("Cannot write the list of file names for the external tool: ") +
                    ErrorCodeText(QString(), QString(), true, error));
}

void TExternalToolManager::RemoveNameList() {
    if (NameListFile.isEmpty()) return;
    fileapi::DeleteFile(NameListFile);
    NameListFile.clear();
}
