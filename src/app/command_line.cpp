// The command line: the switches into the window's fields and the program-wide switches, the
// expansion of the profiles to run, the profile verbs and the protocol log of the GUI thread.
#include "app/stderr_question_host.h"
#include "foundation/multi_com_peer.h"
#include "app/sync_main.h"

#include "app/branded_settings.h"
#include "app/remote_side_url.h"
#include "remote/remote_settings.h"
#include "database/database_location.h"
#include "database/ibo_sync_database.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/checkpoint_log.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/registry.h"
#include "foundation/url_pieces.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "profile/schedule.h"
#include "profile/selection_prep.h"
#include "profile/timer_log.h"
#include "profile/logging_options.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include <sys/stat.h>

namespace {

// Counted in characters after the prefix; a longer value is cut without a message. /CHANGE=,
// /EXPORTRIGHTPATHS= and the /SET...= switches take their values without this limit.
constexpr int kValueLimit = 300;
// Detail-logging bits of the "Logging" layout that the switches set.
constexpr uint32_t kLogVestrel = 0x80;
constexpr uint32_t kLogFileList = 0x100;
constexpr uint32_t kLogSecurity = 0x200;
constexpr uint32_t kLogShares = 0x800;

// Upper case of the ASCII letters only.
QString asciiUpper(const QString& S) {
    // Changes characters in place and so keeps the length, which ProcessParameters relies on: a
    // position found in the upper-case copy is also valid in the typed text. A full Unicode upper
    // case could turn one letter into two and shift the positions.
    QString out = S;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
}

// Judges the text alone and never looks at the disk. A letter and a colon are enough, so
// "C:data.ini" counts as absolute just as "C:\data.ini" does.
bool isAbsoluteForeign(const QString& P) {
    if (P.size() >= 2 && P.at(1) == u':' && P.at(0).isLetter()) return true;  // drive letter
    if (P.startsWith(QStringLiteral("\\\\")) || P.startsWith(QStringLiteral("//"))) return true;  // UNC
    return P.contains(QStringLiteral("://"));  // remote URL
}

// "/INI=" paths relative to the current folder; "./" and "../" (or with backslashes) lead them.
QString absoluteIniPath(const QString& Path) {
    if (Path.startsWith(u'/') || Path.startsWith(u'\\') || isAbsoluteForeign(Path)) return Path;
    // Only the leading steps are peeled off; later ones stay in the text. From /home/a/b,
    // "../x/./s.ini" moves the folder to /home/a, leaves "x/./s.ini" and gives
    // "/home/a/x/./s.ini".
    QString rest = Path;
    QDir folder = QDir::current();
    for (;;) {
        if (rest.startsWith(QStringLiteral("./")) || rest.startsWith(QStringLiteral(".\\"))) {
            rest.remove(0, 2);
        } else if (rest.startsWith(QStringLiteral("../")) || rest.startsWith(QStringLiteral("..\\"))) {
            rest.remove(0, 3);
            folder.cdUp();
        } else {
            break;
        }
    }
    QString base = folder.absolutePath();
    // The root folder's path already ends with a slash, so adding one unconditionally would give
    // "//s.ini" there.
    if (!base.endsWith(u'/')) base += u'/';
    return base + rest;
}

// Value is written only on success, so a caller keeps its old number after invalid text. The
// counter is raised before it is used: -1 is accepted because it gives run 0, and 2147483646 is
// the highest accepted because it gives 2147483647.
bool parseRunId(const QString& Text, int64_t& Value) {
    bool ok = false;
    const int64_t v = Text.trimmed().toLongLong(&ok);
    // Runs use the counter's next value as a 32-bit identifier: anything that cannot give a
    // non-negative one would make every run fail, so it counts as invalid.
    if (!ok || v < -1 || v >= int64_t(2147483647)) return false;
    Value = v;
    return true;
}

// A stored profile's name from its options-string key.
QString profileNameFromKey(const QByteArray& Key) { return UnescapeEqualsA(Key.mid(4, 200)); }

}  // namespace

// Keeps the list free of duplicates and sorted, both without regard to case; the first spelling
// stays. "/RUN=beta /RUN=Alpha /RUN=ALPHA" gives Alpha, beta, so the typed order is lost.
void TFSyncMain::AddRunProfile(const QString& Name) {
    for (const QString& n : parRunProfiles)
        if (n.compare(Name, Qt::CaseInsensitive) == 0) return;
    parRunProfiles << Name;
    std::sort(parRunProfiles.begin(), parRunProfiles.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

// Works from left to right, so where two switches assign the same field the later one decides: "/M
// /NOMINIMIZE" leaves parRunMinimize false, the reverse order leaves it true. It has to run before
// ProcessProfileVerb, which depends on the verb flags, VerbIndex and ProgramSwitchIndexes set
// here.
void TFSyncMain::ProcessParameters() {
    parAutoStart = parRunProfile = false;
    AppState().parRunAndExit = false;
    AppState().parRunUnattended = false;
    AppState().parParallel = false;
    parOnlyResults = parRunMinimize = parNoErrorMessage = parGlobalManualStart = false;
    parIniFile.clear();
    parRunProfiles.clear();
    CommandLineSwitches().NoDemangle = false;
    parThreadManualStart = false;
    VerbIndex = -1;
    // Holds the positions of parameters used up as program switches. ProcessProfileVerbInner skips
    // these and treats the other "/" parameters as profile settings, so a new switch branch must
    // reach the end of the loop body to be recorded, or a verb would try it as a field name.
    ProgramSwitchIndexes.clear();

    for (int i = 0; i < Params.size(); ++i) {
        const QString typed = Params.at(i);
        // Switches are recognised in the upper-case copy, while values are cut from the typed
        // text, so profile names, paths and passwords keep their case.
        const QString p = asciiUpper(typed);
        auto starts = [&](const char* prefix) { return p.startsWith(QLatin1String(prefix)); };
        auto value = [&](const char* prefix) { return typed.mid(int(qstrlen(prefix)), kValueLimit); };
        auto rest = [&](const char* prefix) { return typed.mid(int(qstrlen(prefix))); };

        if (p == QStringLiteral("/AUTOSTART")) {
            parAutoStart = parStartTimer = parRunMinimize = true;
        } else if (starts("/INI=")) {
            parIniFile = absoluteIniPath(value("/INI="));
        } else if (starts("/IMPORT=")) {
            parImportFile = value("/IMPORT=");
        } else if (starts("/LOGPATH=")) {
            parLogPath = value("/LOGPATH=");
        } else if (starts("/LOGFILE=")) {
            parLogFile = value("/LOGFILE=");
            // Replaces an earlier /LOGPATH=, and a later /LOGPATH= replaces this folder in turn. A
            // bare "run.log" has the path ".", so parLogPath becomes "./".
            parLogPath = QFileInfo(parLogFile).path() + u'/';
        } else if (starts("/RUN=")) {
            AddRunProfile(value("/RUN="));
            parRunProfile = parAutoStart = true;
        } else if (starts("/CHANGE=")) {
            parChangeProfile = rest("/CHANGE=");
        } else if (p == QStringLiteral("/SHUTDOWN")) {
            parShutdown = true;
        } else if (p == QStringLiteral("/UPDATE")) {
            parUpdate = true;
        } else if (p == QStringLiteral("/CHECKPASSWORD")) {
            CommandLineSwitches().CheckPasswordOnly = true;
        } else if (starts("/RUNX=")) {
            // The 300-character limit is applied to the encoded text, before decoding, so a name
            // with many escapes has less room than with /RUN=.
            AddRunProfile(PercentDecode(value("/RUNX=")));
            parAutoStart = parRunProfile = true;
            AppState().parRunAndExit = true;
        } else if (p == QStringLiteral("/M")) {
            parRunMinimize = true;
            AppState().parRunUnattended = true;
        } else if (p == QStringLiteral("/U")) {
            AppState().parRunUnattended = true;
        } else if (p == QStringLiteral("/O")) {
            parOnlyResults = true;
        } else if (p == QStringLiteral("/R")) {
            parQuitIfNoINI = true;
        } else if (p == QStringLiteral("/S")) {
            AppState().parRunUnattended = true;
            parNoErrorMessage = true;
        } else if (p == QStringLiteral("/NOTRAY")) {
            parNoTrayIcon = true;
        } else if (p == QStringLiteral("/DUTP")) {
            CommandLineSwitches().NoProfileListUpdates = true;
        } else if (p == QStringLiteral("/T")) {
            SetProcessRoleLabel(QByteArrayLiteral("THRDRUNNR"));
            CommandLineSwitches().JobRunner = true;
            AppState().ThreadRunMode = true;
            SetThreadRunnerProcess(true);
            LogCommandLine(QStringLiteral("ProcessParams"));
        } else if (p == QStringLiteral("/I")) {
            parGlobalManualStart = true;
            parThreadManualStart = true;
        } else if (starts("/LEFT=")) {
            CommandLineSwitches().LeftPathOverride = value("/LEFT=");
        } else if (starts("/RIGHT=")) {
            CommandLineSwitches().RightPathOverride = value("/RIGHT=");
        } else if (starts("/MASK=") || starts("/EXCL=")) {
            // Handed over whole, prefix included, because both switches share this branch and the
            // prefix is what tells them apart.
            ApplyMaskSwitch(typed);
        } else if (starts("/RTF=")) {
            parRealTimeFile = value("/RTF=");
        } else if (starts("/ID=")) {
            int64_t id = 0;
            // An invalid number leaves the counter as it was. The parameter is still recorded as a
            // program switch, so a verb does not mistake it for a profile setting.
            if (parseRunId(value("/ID="), id)) GUIRunIDCounter = id;
        } else if (p == QStringLiteral("/LOGST")) {
            LoggingOptions |= kLogVestrel;
        } else if (p == QStringLiteral("/GUITIMING")) {
            QString temp;
            // The temporary name is made only to learn which folder it lies in; the timing log
            // itself gets a fixed name there.
            MakeTempFileName(false, QString(), temp);
            GUITiming = OpenGUITimingLog(QFileInfo(temp).absolutePath() + QStringLiteral("/qarnguitiming.log"));
        } else if (p == QStringLiteral("/LOGSEC")) {
            LoggingOptions |= kLogSecurity;
        } else if (p == QStringLiteral("/LOGSHARES")) {
            LoggingOptions |= kLogShares;
        } else if (p == QStringLiteral("/LOGFTP")) {
            parIndyLogging = true;
        } else if (p == QStringLiteral("/LOGLIST")) {
            LoggingOptions |= kLogFileList;
        } else if (p == QStringLiteral("/NODEMANGLE")) {
            CommandLineSwitches().NoDemangle = true;
        } else if (p == QStringLiteral("/NOMINIMIZE")) {
            parRunMinimize = false;
        } else if (p == QStringLiteral("/CHOOSESUBFOLDERS")) {
            CommandLineSwitches().ChooseSubfolders = true;
        } else if (p == QStringLiteral("/ASKPASSWORDS")) {
            parAskPasswords = true;
        } else if (p == QStringLiteral("/INSTALLTIMER") || p == QStringLiteral("/INSTALLSERVICE")) {
            parInstallService = true;
        } else if (p == QStringLiteral("/INSTALLSCHEDULER")) {
            parInstallScheduler = true;
        } else if (starts("/SETENCRPASS=") || starts("/SETSUBDOMAIN=") || starts("/SETFTPUSER=") ||
                   starts("/SETFTPPASS=")) {
            // The switch name is taken from the upper-case copy up to and including "=", and its
            // length then marks where the value begins in the typed text.
            const QString name = p.left(p.indexOf(u'=') + 1);
            const QString value = typed.mid(name.size());
            if (name == QStringLiteral("/SETENCRPASS=")) {
                GlobalEncryptionPhrase = value;
            } else if (name == QStringLiteral("/SETSUBDOMAIN=")) {
                SetGlobalSubdomain(value);
            } else {
                QString user, password;
                // User and password are set as a pair, so the current pair is read first and one
                // half replaced. /SETFTPUSER= and /SETFTPPASS= therefore work in either order
                // without wiping each other.
                GetGlobalCredentials(user, password);
                if (name == QStringLiteral("/SETFTPUSER="))
                    user = value;
                else
                    password = value;
                SetGlobalCredentials(user, password);
            }
            SaveGlobalBrandingConfig = true;
        } else if (starts("/EXPORTRIGHTPATHS=")) {
            parExportRightPaths = rest("/EXPORTRIGHTPATHS=");
        } else if (!p.startsWith(u'/')) {
            // The first word that is no switch may be the verb, wherever it stands.
            if (VerbIndex < 0) {
                bool* verb = p == QStringLiteral("ADD")      ? &parAdd
                             : p == QStringLiteral("RUN")    ? &parRun
                             : p == QStringLiteral("DELETE") ? &parDelete
                             : p == QStringLiteral("CHANGE") ? &parChange
                             : p == QStringLiteral("RENAME") ? &parRename
                                                             : nullptr;
                if (verb) {
                    *verb = true;
                    // Once set, later words are plain arguments: "DELETE run" deletes the profile
                    // named "run". A word that matches no verb leaves VerbIndex at -1, so a
                    // following word can still become the verb.
                    VerbIndex = i;
                }
            }
            continue;
        } else {
            // A switch the program does not know: for a verb, a profile setting.
            continue;
        }
        // The paths double as settings of a profile a verb makes or changes.
        if (!starts("/LEFT=") && !starts("/RIGHT=")) ProgramSwitchIndexes << i;
    }
    // A non-empty /CHANGE= counts as a verb by itself, with VerbIndex still at -1.
    parVerb = !parChangeProfile.isEmpty() || parAdd || parChange || parDelete || parRun || parRename;
    AppState().parNoErrorMessage = parNoErrorMessage;
    // Two different things share a name here: AppState().parRun tells that /RUN= or /RUNX= was
    // given, while this object's own parRun is the RUN verb.
    AppState().parRun = parRunProfile;
    AppState().SetPathOverrides(CommandLineSwitches().LeftPathOverride, CommandLineSwitches().RightPathOverride);
}

// Profiles are recognised by keys beginning "opt_" in the settings file or, when no settings file
// is in use, in the registry store. A store that cannot be opened gives an empty list.
QStringList TFSyncMain::StoredProfileNames() {
    QStringList stored;
    if (TZQIniPtr writer = ZQUseIniWrite.load()) {
        TZQIniPtr none;
        // The names come from a separate object opened on the writer's file, not from the writer
        // itself.
        TZQIniPtr copy = OpenIniFileWithRetry(writer->FileName(), none, !parNoErrorMessage, false,
                                              NewIniObject<TZQMemIniFile>);
        if (!copy) return stored;
        TAnsiStringList keys;
        copy->ReadSection("Profiles", keys);
        for (int i = 0; i < keys.Count(); ++i)
            if (keys.Strings(i).startsWith("opt_")) stored << profileNameFromKey(keys.Strings(i));
    } else {
        TAnsiRegistry reg;
        reg.SetRootKey(SettingsRootKey.load());
        if (!reg.OpenKeyReadOnly(SettingsRegKey().toLatin1())) {
            ESCWarning(QStringLiteral("Could not open the settings store ") + SettingsRegKey(), false);
            return stored;
        }
        TAnsiStringList names;
        reg.GetValueNames(names);
        for (int i = 0; i < names.Count(); ++i)
            if (names.Strings(i).startsWith("opt_")) stored << profileNameFromKey(names.Strings(i));
    }
    return stored;
}

// Rebuilds parRunProfiles through AddRunProfile, hence the copy taken first. An entry is a pattern
// only if its first star is its last character: "Job*" expands, "*" takes every stored name,
// "J*b*" stays a literal name. The prefix is compared with case, so "job*" does not find "Job1",
// and a pattern without a match adds nothing.
void TFSyncMain::ProcessRunProfiles() {
    const QStringList wanted = parRunProfiles;
    parRunProfiles.clear();
    QStringList stored;
    bool storedRead = false;
    for (const QString& entry : wanted) {
        const int star = entry.indexOf(u'*');
        if (star >= 0 && star == entry.size() - 1) {
            if (!storedRead) {
                // Read at the first pattern and reused for the others; without a pattern the store
                // is not opened at all.
                stored = StoredProfileNames();
                storedRead = true;
            }
            const QString prefix = entry.left(star);
            for (const QString& name : stored)
                if (name.startsWith(prefix, Qt::CaseSensitive)) AddRunProfile(name);
        } else {
            AddRunProfile(entry);
        }
    }
}

// Call this after the profile's keys are gone. The loop looks for a stored profile using the same
// database, and would otherwise find the deleted profile itself and keep the files. If another
// profile still shares the database, nothing is removed.
void TFSyncMain::ForgetDatabaseOf(const tProfile& Gone) {
    // The database goes by NameForDatabase, or by the profile's name when that is blank. A profile
    // "Photos" with a blank NameForDatabase thus shares its database with one whose
    // NameForDatabase is " photos ", as the comparison below ignores case.
    const auto databaseName = [](const tProfile& p) {
        return p.NameForDatabase.trimmed().isEmpty() ? p.Name : p.NameForDatabase.trimmed();
    };
    const QString name = databaseName(Gone);
    for (const QString& other : StoredProfileNames()) {
        std::unique_ptr<tProfile> profile = FFactory(other);
        if (profile->ReadFromRegistry(false, false) && databaseName(*profile).compare(name, Qt::CaseInsensitive) == 0)
            return;
    }
    TDatabaseLocator locator;
    locator.Name = Gone.Name;
    locator.NameForDatabase = name;
    // Its folders tell its database from another settings store's profile of the same name.
    locator.Database = std::make_unique<tIBOSyncDatabase>(nullptr);
    // The database's own base path takes precedence; the profile's real path stands in when none
    // is stored.
    locator.Database->ImportLeftBase = Gone.DBLeftBasePath.isEmpty() ? Gone.RealLeftPath : Gone.DBLeftBasePath;
    locator.Database->ImportRightBase = Gone.DBRightBasePath.isEmpty() ? Gone.RealRightPath : Gone.DBRightBasePath;
    // ForgetDatabase answers with the files it could not remove. Each gives a warning, but the
    // profile stays deleted and the exit status is not changed.
    for (const QString& file : locator.ForgetDatabase())
        ESCWarning(QStringLiteral("Could not remove the database file ") + PathForLog(file, false), false);
}

void TFSyncMain::ProcessProfileVerb() { ProcessProfileVerbInner(); }

// Collects only the words after the verb; words before it are ignored. Without a verb word, as
// with /CHANGE= alone, the list is empty.
QStringList TFSyncMain::VerbWords() const {
    QStringList words;
    for (int i = VerbIndex + 1; VerbIndex >= 0 && i < Params.size(); ++i)
        if (!Params.at(i).startsWith(u'/')) words << Params.at(i);
    return words;
}

// DELETE and RENAME are finished in the first block. The other forms build a profile in memory,
// apply the settings to it, then run it or save it. Saving comes after the whole settings loop, so
// a refused setting leaves the stored profile untouched.
void TFSyncMain::ProcessProfileVerbInner() {
    // Wrong arguments change nothing and say why: exit status 2.
    const auto refuse = [this](const QString& Why) {
        ESCWarning(Why, false);
        SetExitStatus(exitNothingDone);
    };
    const QStringList words = VerbWords();
    if (parDelete || parRename) {
        if (parDelete && words.size() != 1) return refuse(QStringLiteral("DELETE takes the name of one profile."));
        if (parRename && words.size() != 2)
            return refuse(QStringLiteral("RENAME takes the profile's name and its new name."));
        if (ConfigurationReadOnly) {
            ESCWarning(ConfigurationReadOnlyMessage(words.at(0)), false);
            return SetExitStatus(exitNothingDone);
        }
        if (parDelete) {
            // Read before its keys are deleted, because ForgetDatabaseOf needs the database name
            // and folders afterwards. A profile that exists but cannot be read is still deleted,
            // and its database is left alone.
            std::unique_ptr<tProfile> gone = FFactory(words.at(0));
            const bool known = gone->ReadFromRegistry(false, false);
            if (!RenameOrDeleteProfileKeys(words.at(0))) return refuse(QStringLiteral("No profile named ") + words.at(0));
            if (known) ForgetDatabaseOf(*gone);
            return;
        }
        std::unique_ptr<tProfile> profile = FFactory(words.at(0));
        if (!profile->ReadFromRegistry(false, false)) return refuse(QStringLiteral("No profile named ") + words.at(0));
        // The profile is saved under the new name first and the old keys are removed afterwards,
        // so a failed save leaves the old profile in place.
        profile->Name = words.at(1);
        QString error;
        if (!profile->SaveToRegistry(&error)) {
            if (!error.isEmpty()) ESCWarning(error, false);
            return SetExitStatus(exitVerbFailed);
        }
        RenameOrDeleteProfileKeys(words.at(0));
        return;
    }

    // True when a stored profile is to be edited. ADD and RUN start from a new profile even if
    // /CHANGE= is also given, and its name is then not used; the CHANGE verb takes its own word
    // rather than the switch's name.
    const bool changeForm = parChange || (!parAdd && !parRun && !parChangeProfile.isEmpty());
    QString name;
    if (parChange) {
        if (words.size() != 1) return refuse(QStringLiteral("CHANGE takes the name of one profile and its settings."));
        name = words.at(0);
    } else if (changeForm) {
        name = parChangeProfile;
    }
    // ADD and RUN take no plain words: "RUN Photos" is refused. A new profile gets its name from
    // /NEWNAME=.
    if (!parChange && !words.isEmpty()) return refuse(QStringLiteral("Unexpected parameter: ") + words.at(0));
    // RUN passes with a read-only configuration because its branch below does not save the
    // profile.
    if (!parRun && ConfigurationReadOnly) {
        ESCWarning(ConfigurationReadOnlyMessage(name), false);
        return SetExitStatus(exitNothingDone);
    }

    std::unique_ptr<tProfile> profile = FFactory(name);
    if (changeForm) {
        if (!profile->ReadFromRegistry(false, false)) return refuse(QStringLiteral("No profile named ") + name);
    }
    try {
        TFieldTableScope table(*profile);
        // A new profile starts from the defaults. A changed one keeps its stored values wherever
        // the command line names no setting.
        if (!changeForm) profile->SetDefaultsFromFieldInfoTable();
        for (int i = 0; i < Params.size(); ++i) {
            const QString& param = Params.at(i);
            if (i == VerbIndex || ProgramSwitchIndexes.contains(i) || !param.startsWith(u'/')) continue;
            const int eq = param.indexOf(u'=');
            QString why;
            if (eq < 0) {
                // A switch without "=" means Yes for the field of that name. A field or value that
                // ChangeFieldStrictly does not accept ends the whole command with its reason.
                if (!profile->ChangeFieldStrictly(param.mid(1), QStringLiteral("Yes"), why)) return refuse(why);
                continue;
            }
            const QString key = asciiUpper(param.left(eq));
            const QString value = param.mid(eq + 1);
            if (key == QStringLiteral("/NEWNAME")) {
                profile->Name = value;
            } else if (key == QStringLiteral("/LEFT") || key == QStringLiteral("/RIGHT")) {
                // A URL's scheme chooses the side's protocol; a later composite setting still wins.
                const bool right = key == QStringLiteral("/RIGHT");
                QString path;
                if (!TakeTypedSide(value, path, right ? profile->RightFTPSettings : profile->LeftFTPSettings, why))
                    return refuse(why);
                (right ? profile->StoredRightPath : profile->StoredLeftPath) = path;
                // The same side as a run's path override: the form the engine reads.
                QString& override =
                    right ? CommandLineSwitches().RightPathOverride : CommandLineSwitches().LeftPathOverride;
                // Only the last /LEFT= or /RIGHT= is held as the override, so the comparison picks
                // the parameter it came from. With "/LEFT=a /LEFT=b" the override is "b": the
                // first pass leaves it alone, the second replaces it with the converted path.
                if (override == value) {
                    override = path;
                    AppState().SetPathOverrides(CommandLineSwitches().LeftPathOverride,
                                                CommandLineSwitches().RightPathOverride);
                }
            } else if (key == QStringLiteral("/MODE")) {
                // The key may be typed in any case but the value may not: "/MODE=move" is refused.
                // Each mode sets the same four fields, so nothing of the previous mode remains,
                // for instance the two mirror flags when MOVE replaces EXACTMIRROR.
                if (value == QStringLiteral("EXACTMIRROR")) {
                    profile->ExactMirrorDeletes = profile->ExactMirrorOverwritesNewerFiles = true;
                    profile->UseReferenceList = false;
                    profile->MoveFilesMode = mmCopy;
                } else if (value == QStringLiteral("STANDARD")) {
                    profile->ExactMirrorDeletes = profile->ExactMirrorOverwritesNewerFiles = false;
                    profile->UseReferenceList = false;
                    profile->MoveFilesMode = mmCopy;
                } else if (value == QStringLiteral("VESTREL")) {
                    profile->ExactMirrorDeletes = profile->ExactMirrorOverwritesNewerFiles = false;
                    profile->UseReferenceList = true;
                    profile->MoveFilesMode = mmCopy;
                } else if (value == QStringLiteral("MOVE")) {
                    profile->ExactMirrorDeletes = profile->ExactMirrorOverwritesNewerFiles = false;
                    profile->UseReferenceList = false;
                    profile->MoveFilesMode = mmMoveNormal;
                } else {
                    return refuse(QStringLiteral("Unreadable value for MODE: ") + value +
                                  QStringLiteral(" (EXACTMIRROR, STANDARD, VESTREL or MOVE)"));
                }
            } else if (!profile->ChangeFieldStrictly(param.mid(1, eq - 1), value, why)) {
                return refuse(why);
            }
        }
    } catch (const std::exception& E) {
        // An exception gives exitVerbFailed, unlike a refused argument, which gives
        // exitNothingDone.
        ESCWarning(ShellExceptionMessage(E), false);
        return SetExitStatus(exitVerbFailed);
    }

    if (parRun) {
        if (profile->Name.isEmpty()) profile->Name = QStringLiteral("(command line)");
        const bool unattended = AppState().parRunUnattended;
        // An attended run shows its preview, and without windows nobody could answer it.
        if (!unattended && !HasProfileWindows()) {
            ESCWarning(QStringLiteral("The preview cannot be shown without a display. Add /U to run the profile "
                                      "unattended."),
                       false);
            return SetExitStatus(exitNothingDone);
        }
        profile->StartedAt = LocalNow();
        // Raised before use, so "/ID=41" makes this run number 42.
        ++GUIRunIDCounter;
        profile->ProfileReadOnly = true;
        try {
            if (!profile->Run(unattended, false, !unattended, true, int(uint32_t(GUIRunIDCounter))))
                SetExitStatus(exitVerbFailed);
        } catch (const std::exception& E) {
            const QString message = ShellExceptionMessage(E);
            // The exception cut Run short, so the failure is recorded here, before the
            // notification check looks at the profile.
            profile->WellRun = wrNo;
            profile->LastRunReport = QStringLiteral("Error: ") + message;
            profile->CheckIfNotificationsNeedToBeSent(true);
            if (!parNoErrorMessage) {
                // Joining the two fields lets one search cover both. It depends on the exact
                // wording of the volume message: if that text changes, a missing volume is handled
                // by HandleException instead of as a plain warning.
                if ((profile->LastErrorMsg + profile->NotStartedMsg)
                        .contains(QStringLiteral("Could not find a volume named ")))
                    ESCWarning(message, false);
                else
                    HandleException(E, false, true, QString());
            }
            SetExitStatus(exitVerbFailed);
        }
    } else {
        QString error;
        if (!profile->SaveToRegistry(&error)) {
            if (!error.isEmpty()) ESCWarning(error, false);
            return SetExitStatus(exitVerbFailed);
        }
    }
    if (FPipe->RecordExists()) {
        // The settings are written out before the message is sent, so a receiver that reads the
        // file on its arrival finds the change.
        FlushSettingsFile(false, false);
        FPipe->SetUpdatedProfile(profile->Name);
        QarnCommandUpdateProfileList(true);
    }
}

void TFSyncMain::QarnCommandUpdateProfileList(bool WaitUntilSent) {
    if (!FPipe->RecordExists() || CommandLineSwitches().NoProfileListUpdates) return;
    // Names the store the receiver should look at: the file being read from, else the one written
    // to, else the mark that stands for the registry.
    TZQIniPtr reader = ZQUseIniRead ? ZQUseIniRead : ZQUseIniWrite.load();
    QString file = reader ? reader->FileName() : SettingsRegistryMark;
    QByteArray utf8 = file.toUtf8();
    // The limit is in UTF-8 bytes, not characters: a path of 130 two-byte letters has 260 bytes
    // and is cut.
    if (utf8.size() > 255) file = QString::fromUtf8(utf8.left(255));
    FPipe->Send(msgUpdateProfileListWithINI, file, WaitUntilSent);
}

void TFSyncMain::StartIndyLogging() {
    QString temp;
    MakeTempFileName(false, QString(), temp);
    const QString folder = QFileInfo(temp).absolutePath();
    QDir().mkpath(folder);
    const QString base = folder + QStringLiteral("/FTPLOG.TXT");
    QString name;
    bool opened = false;
    // Tries up to 101 names, FTPLOG.TXT and then FTPLOG.TXT-1 to FTPLOG.TXT-100, moving on
    // whenever a file cannot be created, reopened or confirmed as the same one.
    for (int n = 0; n <= 100 && !opened; ++n) {
        name = n == 0 ? base : base + u'-' + QString::number(n);
        const int fd = OpenOwnFileForWriting(name);
        if (fd < 0) continue;
        // Device and inode number together identify the file just made. They are noted before the
        // descriptor is closed, because ThreadLog opens by name and could reach a different file.
        struct stat created {};
        ::fstat(fd, &created);
        ::close(fd);
        ThreadLog.Assign(name);
        ThreadLog.Append();
        if (IOResult() != 0 || !ThreadLog.IsOpen()) continue;
        // The file reopened by name must still be the one just made (no link put there since).
        struct stat reopened {};
        if (::fstat(ThreadLog.Handle, &reopened) != 0 || reopened.st_ino != created.st_ino ||
            reopened.st_dev != created.st_dev) {
            ThreadLog.Close();
            // The result is dropped on purpose: the call takes up any error left by Close, so that
            // it does not count against the next name.
            IOResult();
            continue;
        }
        opened = true;
    }
    if (opened) {
        ThreadLog.Writeln(QStringLiteral("FTP Log for ") + AppState().ProductNameText() + QStringLiteral(" v") +
                          VersionText);
        IOResult();
    }
    // If no name worked, both flags become false and the program goes on without a protocol log.
    ThreadLogOpen = opened;
    ProtocolLogOn = opened;
    SetProtocolLogBaseName(name);
}
