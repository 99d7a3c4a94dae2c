// The shell with test roots and a recording profile, started as a process by the app tests.
//
// Environment:
//   QUORVANTA_TEST_ROOT            registry files below ROOT/registry; all-users data ROOT/allusers
//   QUORVANTA_TEST_ALLUSERS        another all-users data folder
//   QUORVANTA_TEST_AUTOSTART       the machine's autostart folder (default ROOT/xdg-autostart)
//   QUORVANTA_TEST_RECORD          file that receives one line per Run call, pipe command and the
//                                  final state
//   QUORVANTA_TEST_RUN_RAISES      Run raises an exception with this message
//   QUORVANTA_TEST_RUN_FAILS       "1": Run answers false
//   QUORVANTA_TEST_REAL_RUN        "1": the run engine's own Run runs (and is recorded)
//   QUORVANTA_TEST_ANSWER          "yes": message-box questions are answered Yes
//   QUORVANTA_TEST_PIPE            "1": a pipe record exists and commands are recorded
//   QUORVANTA_TEST_EXPORT          profile whose pipe buffer is built and recorded before the end
#include "app/quorvanta_app.h"
#include "app/stderr_question_host.h"
#include "app/sync_main.h"
#include "app/autostart.h"

#include "foundation/config_locations.h"
#include "foundation/exceptions.h"
#include "platform/registry_store.h"
#include "profile/app_state.h"
#include "scheduler/sync_comm.h"

#include <QFile>
#include <QString>

namespace {

// Opens, appends and closes for each line, so what was recorded stays in order and on disk even
// when a later step throws. Without the variable, or when the file cannot be opened, the line is
// dropped.
void record(const QString& Line) {
    const QString file = qEnvironmentVariable("QUORVANTA_TEST_RECORD");
    if (file.isEmpty()) return;
    QFile f(file);
    if (f.open(QIODevice::Append)) f.write(Line.toUtf8() + '\n');
}

QString yn(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

class TRecordingProfile : public tProfile {
public:
    using tProfile::tProfile;
    ~TRecordingProfile() override {
        // The derived destructor runs before the base's, so LastRunReport is still alive here and
        // holds its final text. A profile that was created but not run leaves no REPORT line.
        if (ran) record(QStringLiteral("REPORT ") + LastRunReport);
    }
    bool Run(bool Scheduled, bool ReallyFromScheduler, bool WithPreview, bool CanRunDisabled, int TheRunID) override {
        // Set before anything below can throw, so a run that raises still gets its REPORT line.
        ran = true;
        // The names and paths go in through one arg call, which fills its places in a single pass.
        // A "%7" inside a profile name is therefore not taken for a marker.
        record(QStringLiteral("RUN %1 %2 %3 %4 %5 name=%6 left=%7 right=%8")
                   .arg(yn(Scheduled), yn(ReallyFromScheduler), yn(WithPreview), yn(CanRunDisabled))
                   .arg(TheRunID)
                   .arg(Name, StoredLeftPath, StoredRightPath));
        // The real run takes precedence over the raised exception, and that over the false answer,
        // when several of the variables are set.
        if (qEnvironmentVariable("QUORVANTA_TEST_REAL_RUN") == QStringLiteral("1"))
            return tProfile::Run(Scheduled, ReallyFromScheduler, WithPreview, CanRunDisabled, TheRunID);
        const QString raise = qEnvironmentVariable("QUORVANTA_TEST_RUN_RAISES");
        if (!raise.isEmpty()) throw Exception(raise);
        return qEnvironmentVariable("QUORVANTA_TEST_RUN_FAILS") != QStringLiteral("1");
    }
    bool ran = false;
};

// Claims that a pipe record exists, declines to start a client and reports every Send as
// delivered, so the sender goes on as after a success.
class TRecordingPipe : public IMainPipeClient {
public:
    bool RecordExists() override { return true; }
    bool StartClient() override { return false; }
    bool Send(TSyncCommMessages Command, const QString& Payload, bool WaitUntilSent) override {
        record(QStringLiteral("SEND %1 %2 %3").arg(int(Command)).arg(Payload, Updated));
        return true;
    }
    // The name is kept and written at the end of each later SEND line; lines before the first call
    // end with an empty one.
    void SetUpdatedProfile(const QString& Name) override { Updated = Name; }
    QString Updated;
};

class TAnsweringHost : public TStderrQuestionHost {
public:
    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override {
        // The base class is asked first, so its own handling takes place even when the answer is
        // then replaced. Boxes with OK and Cancel keep the base's answer.
        const int answer = TStderrQuestionHost::MessageBox(Text, Caption, Style, DefaultAnswer);
        const uint32_t buttons = Style & 0xF;
        if ((buttons == MB_YESNO || buttons == MB_YESNOCANCEL) &&
            qEnvironmentVariable("QUORVANTA_TEST_ANSWER") == QStringLiteral("yes"))
            return IDYES;
        return answer;
    }
};

QByteArray cpusAllowed() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Cpus_allowed_list:")) return line.mid(18).trimmed();
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const QString root = qEnvironmentVariable("QUORVANTA_TEST_ROOT");
    // All places are redirected before QuorvantaMain starts, so that its start already reads the
    // test's folders. Without a root the usual places stay in force.
    if (!root.isEmpty()) {
        SetRegistryRootFolder(root + QStringLiteral("/registry"));
        TConfigLocations where;
        where.AllUsersFolder = qEnvironmentVariable("QUORVANTA_TEST_ALLUSERS", root + QStringLiteral("/allusers"));
        SetConfigLocations(where);
        TAutostartPlaces places;
        places.MachineFolder = qEnvironmentVariable("QUORVANTA_TEST_AUTOSTART", root + QStringLiteral("/xdg-autostart"));
        SetAutostartPlaces(places);
    }
    // The hooks keep a plain pointer to the host, so it has to live until QuorvantaMain returns.
    TAnsweringHost host;
    TAppHooks hooks;
    hooks.Host = &host;
    hooks.ProfileFactory = [](const QString& Name) { return std::make_unique<TRecordingProfile>(nullptr, Name); };
    if (qEnvironmentVariable("QUORVANTA_TEST_PIPE") == QStringLiteral("1"))
        hooks.MainPipe = [] { return std::make_shared<TRecordingPipe>(); };
    // Runs while the main object still exists, as its fields are read here. The EXPORT line, if
    // asked for, comes before STATE.
    hooks.BeforeDestroy = [](TFSyncMain& main) {
        const QString exported = qEnvironmentVariable("QUORVANTA_TEST_EXPORT");
        if (!exported.isEmpty()) {
            const QByteArray buffer = BuildProfileINIBuffer(exported.toUtf8(), QByteArray());
            // The searches start at byte 100 of the buffer, while the recorded size counts the
            // whole of it.
            const QByteArray payload = buffer.mid(100);
            // "opt" is true only when the exported profile's entry directly follows the section
            // heading, thus as its first entry. "other" tells whether an entry for a profile
            // Backup2 is in the buffer too.
            record(QStringLiteral("EXPORT size=%1 opt=%2 other=%3")
                       .arg(buffer.size())
                       .arg(yn(payload.contains("[Profiles]\r\nopt_" + exported.toUtf8() + '=')),
                            yn(payload.contains("opt_Backup2="))));
        }
        record(QStringLiteral("STATE BufSize=%1 MemSize=%2 Cpus=%3 Counter=%4 ReadOnly=%5 Rsync=%6 AppRsync=%7")
                   .arg(main.BufSize)
                   .arg(main.MemSize)
                   .arg(QString::fromLatin1(cpusAllowed()))
                   .arg(main.GUIRunIDCounter)
                   .arg(yn(main.StatusBarText.contains(QStringLiteral("read-only"))), main.RsyncPath,
                        AppState().RsyncExePath()));
    };
    return QuorvantaMain(argc, argv, hooks);
}
