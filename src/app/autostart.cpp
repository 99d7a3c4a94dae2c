#include "app/autostart.h"

#include "foundation/checkpoint_log.h"
#include "foundation/config_locations.h"
#include "foundation/folders.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "platform/safe_file_write.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <mutex>

const QString AutostartEntryName = QStringLiteral("quorvanta-background-scheduler.desktop");
const QString AutostartValueName = QStringLiteral("Quorvanta Background Scheduler");

namespace {

std::mutex gPlacesLock;
TAutostartPlaces gPlaces;

QString entryPath(const QString& Folder) { return Folder + u'/' + AutostartEntryName; }

// A text inside a double-quoted argument of a desktop entry's Exec line.
QString quotedExecArgument(const QString& S) {
    QString out = QStringLiteral("\"");
    for (QChar c : S) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += u'\\';
        out += c;
    }
    return out + u'"';
}

QByteArray entryText() {
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + AutostartValueName +
                   QStringLiteral("\nExec=") + quotedExecArgument(ServiceProgramPath()) +
                   QStringLiteral(" /TIMERASAPP /STARTUP\nX-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

// "StartupOptionV4" both ways: a settings write with section "Registry" and one with the registry
// section; before the configuration is opened both reach the registry.
void writeStartupOption(const QString& Value) {
    WriteSetting(QStringLiteral("StartupOptionV4"), Value, QStringLiteral("Registry"));
    WriteSetting(QStringLiteral("StartupOptionV4"), Value, SettingsRegistryMark, true, false, 0, true);
}

}  // namespace

TAutostartPlaces AutostartPlaces() {
    std::lock_guard<std::mutex> guard(gPlacesLock);
    return gPlaces;
}

void SetAutostartPlaces(const TAutostartPlaces& Places) {
    std::lock_guard<std::mutex> guard(gPlacesLock);
    gPlaces = Places;
}

QString UserAutostartFolder() {
    const TAutostartPlaces places = AutostartPlaces();
    if (!places.UserFolder.isEmpty()) return places.UserFolder;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!base.startsWith(u'/')) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString ProgramFilePath() {
    QString program = ConfigLocations().ProgramFile;
    if (program.isEmpty())
        program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                               : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return program;
}

QString ServiceProgramPath() { return QFileInfo(ProgramFilePath()).absolutePath() + QStringLiteral("/quorvanta-service"); }

bool RunValueExists() {
    return QFileInfo::exists(entryPath(AutostartPlaces().MachineFolder)) ||
           QFileInfo::exists(entryPath(UserAutostartFolder()));
}

bool WriteRunValueIfMissing(const QString& Folder) {
    if (!MakeSurePathExists(Folder)) return false;
    const QString path = entryPath(Folder);
    if (QFileInfo::exists(path)) return true;
    TSafeWriteOptions options;
    options.NewFileMode = 0644;  // the desktop session of every user reads the machine's entry
    return SafeWriteFile(path, entryText(), options) == 0;
}

void EnableBackgroundSchedulerAutostart() {
    writeStartupOption(QStringLiteral("15"));
    if (!RunValueExists()) {
        if (!WriteRunValueIfMissing(AutostartPlaces().MachineFolder)) WriteRunValueIfMissing(UserAutostartFolder());
    }
    writeStartupOption(QStringLiteral("5"));
}

void DisableBackgroundSchedulerAutostart() {
    if (ReadSetting(QStringLiteral("StartupOptionV4"), SettingsRegistryMark) != QStringLiteral("10"))
        WriteSetting(QStringLiteral("StartupOptionV4"), QStringLiteral("0"), SettingsRegistryMark, true, false, 0, true);
    QFile::remove(entryPath(AutostartPlaces().MachineFolder));
    QFile::remove(entryPath(UserAutostartFolder()));
}

QStringList BackgroundSchedulerArgs(bool Minimized) {
    QStringList args{QStringLiteral("/TIMERASAPP")};
    if (Minimized) args << QStringLiteral("/M");
    return args;
}

bool StartBackgroundScheduler(bool Minimized) {
    const QString program = ServiceProgramPath();
    const bool started = QProcess::startDetached(program, BackgroundSchedulerArgs(Minimized));
    Checkpoint(QStringLiteral("StartBackgroundScheduler: ") + program + (started ? QStringLiteral(" started")
                                                                                  : QStringLiteral(" failed")));
    return started;
}

uint32_t ReadRegistryDWord(const QString& Subkey, const QString& ValueName, uintptr_t Root, bool ForWriting) {
    try {
        TAnsiRegistry reg;
        reg.SetRootKey(Root);
        const QByteArray key = Subkey.toLatin1();
        const bool opened = ForWriting ? reg.OpenKey(key, false) : reg.OpenKeyReadOnly(key);
        if (!opened || !reg.ValueExists(ValueName.toLatin1())) return 0;
        return uint32_t(reg.ReadInteger(ValueName.toLatin1()));
    } catch (const std::exception&) {
        return 0;
    }
}

void WriteRegistryDWord(const QString& Subkey, const QString& ValueName, uint32_t Value, uintptr_t Root) {
    try {
        TAnsiRegistry reg;
        reg.SetRootKey(Root);
        if (reg.OpenKey(Subkey.toLatin1(), true)) reg.WriteInteger(ValueName.toLatin1(), int32_t(Value));
    } catch (const std::exception&) {
    }
}
