// Volume shadow copies: reading a local source side from a frozen snapshot of its volume.
//
// Linux has no shadow-copy service inside the process, so every shadow is made by our helper
// program (quorvanta-vss-helper beside the program), which takes a read-only btrfs snapshot of the
// mounted volume for root. The helper is started elevated (pkexec) when asked, otherwise through
// the helper service over the local pipe "QuorvantaVSSServiceCommPipe" and, when no service
// answers, as a child. The object tries its ways of starting it in an order that puts the way that
// worked last first and the ways that failed before last, and keeps both in "VSSFlags".
//
// A volume is the mount point of a local fixed disk (a mount of a block device that is neither
// removable nor optical); TheShadow is the root of its snapshot, to which callers append the path
// below the mount point.
//
// The helper's files live in a private folder (mode 0700) of their own under the temporary folder,
// so that a helper running as root never writes through a name someone else planted; the helper
// creates its result file exclusively and never follows a link there.
//
// Failure contract: nothing raises. CreateShadowForVolume answers false with the reason in
// ErrorMessage (and TimeoutError after a time-out); the run log gets one line per attempt and one
// per failure.
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class QIODevice;
class TPipeClient;

enum tVSSWays : uint8_t {
    vwUnknown = 0,
    vwExternalWithSelectedWriters = 1,
    vwExternalNoWriter = 2,
    vwInternal = 3,
    vwExternal = 4,
};
using tVSSWaysSet = uint8_t;  // bit (1 << way)

// The ways' names in log lines.
QString VSSWayName(tVSSWays Way);

enum tVSSMsg : uint8_t { vssmNone = 0, vssmCreateProcess = 1, vssmGetExitCode = 2, vssmCloseHandle = 3 };

// The record exchanged with the helper service: 1297 bytes, packed, little-endian. Its texts are
// UTF-8 (both ends are ours) in short strings of a length byte and up to 255 bytes.
struct tVSSCommRecord {
    static constexpr int Size = 1297;
    tVSSMsg Msg = vssmNone;
    uint32_t hProcess = 0;
    int64_t ResultCode = 0;
    uint32_t theExitCode = 0;
    QByteArray ProgramToLaunch;
    QByteArray CommandLineParameters;
    QByteArray LastSuccess;
    QByteArray LastError;
    QByteArray CurrentAction;

    QByteArray Pack() const;
    // Reads a record from exactly Size bytes.
    static tVSSCommRecord Unpack(const char* Data);
};

// The UTF-8 form of a text cut to at most MaxBytes bytes, never inside a character.
QByteArray CutUtf8(const QString& Text, int MaxBytes);

// The pipe name of the helper service.
QString VSSPipeName(bool IsQuorvanta);

// The time limit of a helper in minutes from "VSSTimeoutMinutes": 10 when missing or no number,
// limited to 1 .. 3600.
int VSSTimeoutMinutes();

// Called by the waiting loops; true asks them to stop. Program-wide, none by default.
extern std::function<bool()> ShadowProgressHook;

// ---- Replaceable pieces (tests and the platform).

// Whether Path lies on a local fixed disk; Volume := its mount point.
using TShadowDriveTest = bool (*)(const QString& Path, QString& Volume);
bool IsLocalFixedDisk(const QString& Path, QString& Volume);
void SetShadowDriveTest(TShadowDriveTest Test);  // nullptr restores IsLocalFixedDisk
// The test in use: IsLocalFixedDisk unless replaced.
bool ShadowVolumeOf(const QString& Path, QString& Volume);
// The clock of attempts, time-outs and the cancel grace: the local date-time.
using TShadowClock = TDateTime (*)();
void SetShadowClock(TShadowClock Clock);  // nullptr restores the wall clock
TDateTime ShadowNow();
// Starts a helper; a process handle of shell_execute.h or NoProcessHandle with the last OS error.
using THelperStarter = intptr_t (*)(const QString& File, const QString& Parameters, bool Hidden, bool RunAs);
void SetHelperStarter(THelperStarter Starter);  // nullptr restores ShellExecuteProcess
// The helper program: quorvanta-vss-helper in the program's own folder unless set.
QString VSSHelperPath();
void SetVSSHelperPath(const QString& Path);

class tZQVolumeShadowService {
public:
    explicit tZQVolumeShadowService(bool AnisQuorvanta = true);
    // CloseShadow, then the pipe client is freed.
    ~tZQVolumeShadowService();
    tZQVolumeShadowService(const tZQVolumeShadowService&) = delete;
    tZQVolumeShadowService& operator=(const tZQVolumeShadowService&) = delete;

    // TheVolume: a local path on the volume, or "LISTWRITERS". StatusLabel, when given, receives
    // progress captions (main thread only). pbCancel: the caller's cancel flag or nullptr.
    // WritersList: comma items "writer:component".
    bool CreateShadowForVolume(const QString& TheVolume, QString& TheShadow,
                               const std::function<void(const QString&)>& StatusLabel,
                               const std::atomic<bool>* pbCancel, bool NeedToElevate,
                               const QString& WritersList);
    // Releases the current shadow; true.
    bool CloseShadow(const std::atomic<bool>* pbCancel);

    // The ways to try for these arguments, in order (forgets the history first when every
    // candidate has failed).
    QList<tVSSWays> WayOrder(const QString& WritersList, bool NeedToElevate);
    // "VSSFlags" as it would be written now.
    QString FlagsText() const;

    // Talking to the helper service.
    bool RequestLaunch(const QString& Program, const QByteArray& CommandLine, uint32_t& hProcess);
    bool RequestExitCode(uint32_t hProcess, uint32_t& ExitCode);
    void RequestCloseHandle(uint32_t hProcess);
    void CreatePipeClient();
    void FreePipeClient();
    void OnVSSPipeMessage(QIODevice& Stream);
    // The last record received (or sent) and whether one arrived since the last request.
    tVSSCommRecord CommRecord() const;
    bool RecordReceived() const { return RecordRecvd.load(); }
    TPipeClient* PipeClient() const { return PC; }

    QString ErrorMessage;
    bool TimeoutError = false;
    TDateTime ShadowStartedAt = 0;
    QString VSSTempFile;
    bool UsingExternal = false;
    tVSSWays FavoriteWay = vwUnknown;
    tVSSWaysSet FailedWays = 0;
    bool IsQuorvanta = true;

private:
    bool RunVssHelper(tVSSWays Way, const QString& Volume, QString& TheShadow,
                      const std::function<void(const QString&)>& StatusLabel, const std::atomic<bool>* pbCancel,
                      bool NeedToElevate, const QString& WritersList);
    int SendAndWait(const tVSSCommRecord& Record, bool AwaitReply);
    void WriteFlags();
    void DeleteKeepAlive();
    void RemovePrivateFolder();
    void PumpMessages();

    TPipeClient* PC = nullptr;
    mutable std::mutex CommLock;
    tVSSCommRecord VSSCommRec;
    std::atomic<bool> RecordRecvd{false};
    uint32_t MyProcessHandle = 0;
    QString KeepAliveFile;
    QString PrivateFolder;
};
