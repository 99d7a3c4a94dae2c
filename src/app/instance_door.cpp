#include "app/instance_door.h"

#include "app/sync_main.h"
#include "foundation/checkpoint_log.h"
#include "foundation/settings_store.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"
#include "platform/registry_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QIODevice>
#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace {

// A settings path as one text, whichever way it was named.
QString canonicalOrAbsolute(const QString& Path) {
    if (Path.isEmpty()) return Path;
    const QFileInfo info(Path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

}  // namespace

QString InstanceDoorName() {
    // The user's own store and the settings file together say which settings a window shows:
    // two users, or one user with two settings files, keep a window each.
    const QString identity = canonicalOrAbsolute(RegistryFileName(HKEY_CURRENT_USER)) + u'\n' +
                             canonicalOrAbsolute(SettingsIniPath());
    const QByteArray hash = QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("QuorvantaWindow-") + QString::fromLatin1(hash);
}

bool IsPlainWindowStart(const TFSyncMain& Main) {
    return !Main.parRunProfile && !Main.RunProfilesRequested && !Main.parVerb && !Main.parAutoStart &&
           !Main.parStartTimer && !Main.parInstallService && !Main.parInstallScheduler && !Main.parUpdate &&
           !Main.parAskPasswords && Main.parImportFile.isEmpty() && Main.parExportRightPaths.isEmpty() &&
           Main.parChangeProfile.isEmpty() && Main.parRealTimeFile.isEmpty() && !Main.CloseAppNow;
}

TInstanceDoor::TInstanceDoor() = default;

TInstanceDoor::~TInstanceDoor() {
    if (FServer) FServer->Deactivate();
}

bool TInstanceDoor::IsOpen() const { return FServer && FServer->PipeCreatedOK(); }

bool TInstanceDoor::Open(const QString& Name) {
    if (IsOpen()) return true;
    auto server = std::make_unique<TPipeServer>();
    try {
        server->SetPipeName(Name);
    } catch (const std::exception&) {
        return false;
    }
    TPipeServer* self = server.get();
    server->OnPipeMessage = [this, self](uint32_t Pipe, const QByteArray& Message) {
        uint32_t uid = 0, gid = 0;
        // Root's programs may connect to any pipe of ours; this door opens only for the user's own.
        if (!self->PeerCredentials(Pipe, uid, gid) || uid != uint32_t(::geteuid())) {
            ++FRefused;
            Checkpoint(QStringLiteral("Instance door: refused a request of uid %1").arg(uid));
            self->Hangup(Pipe);
            return;
        }
        if (Message != InstanceRaiseRequest) return;
        ++FObeyed;
        Checkpoint(QStringLiteral("Instance door: a second start asked this window to come forward"));
        if (OnRaise) OnRaise();
        self->Write(Pipe, InstanceRaisedAnswer.constData(), InstanceRaisedAnswer.size());
    };
    if (!server->Activate()) return false;
    FServer = std::move(server);
    Checkpoint(QStringLiteral("Instance door open: ") + Name);
    return true;
}

namespace {

// Asks the owner of Name to come forward; true once it answered within the deadline.
bool askOwnerToComeForward(const QString& Name, const QDeadlineTimer& Deadline) {
    TPipeClient client;
    try {
        client.SetPipeName(Name);
    } catch (const std::exception&) {
        return false;
    }
    bool answered = false;
    client.OnPipeMessage = [&answered](TPipeClient*, int, QIODevice& Stream) {
        if (Stream.readAll() == InstanceRaisedAnswer) answered = true;
    };
    const int connectMs = int(std::clamp<qint64>(Deadline.remainingTime(), 1, 2000));
    if (!client.Connect(connectMs)) return false;
    if (!client.Write(InstanceRaiseRequest.constData(), InstanceRaiseRequest.size())) return false;
    // The answer arrives as an event of this thread's queue.
    while (!answered && client.Connected() && !Deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!answered) QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    client.Disconnect(false);
    return answered;
}

}  // namespace

TSecondStartOutcome OpenDoorOrRaiseFirst(TInstanceDoor& Door, const QString& Name, int WaitMs) {
    const QDeadlineTimer deadline(WaitMs);
    // Two starts at the same moment: one of them takes the door, the other asks it; an owner that
    // has just ended leaves the door to the next one that tries.
    do {
        if (Door.Open(Name)) return TSecondStartOutcome::First;
        if (askOwnerToComeForward(Name, deadline)) {
            Checkpoint(QStringLiteral("Instance door: the window already open came forward"));
            return TSecondStartOutcome::Raised;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return TSecondStartOutcome::NoAnswer;
}
