// The program's side of the shadow-copy helper: its files, how it is started, how long it is
// waited for, and the record exchanged with the helper service.
#include "filesystem/temp_files.h"
#include "filesystem/volume_shadow.h"

#include "foundation/basics.h"
#include "foundation/date_format.h"
#include "foundation/error_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/shell_execute.h"
#include "foundation/zq_thread.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"
#include "platform/safe_file_write.h"
#include "platform/thread_id.h"
#include "platform/file_names.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Given in place of a volume, this word makes RunVssHelper return a list of writers instead of a
// shadow.
const QString kListWriters = QStringLiteral("LISTWRITERS");
const QString kSystemFiles = QStringLiteral("System Files");
constexpr int kConnectWaitMs = 25000;
// 5000 rounds of 100 ms let a reply take at least 500 seconds before it is given up.
constexpr int kReplyRounds = 5000;
constexpr int kReplyRoundMs = 100;

THelperStarter gStarter = nullptr;
QString gHelperPath;

intptr_t startWithShell(const QString& file, const QString& parameters, bool hidden, bool runAs) {
    return ShellExecuteProcess(file, parameters, false, hidden, runAs);
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void helperRunLogLine(const QString& line) {
    if (!ThreadRunLogFile || !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    // One failed write closes the log for all later lines, so a full disk does not cause an error
    // per line.
    if (IOResult() != 0) RunLogOpen = false;
}

// Every line of the helper's conversation begins with the time.
void logLine(const QString& text) { helperRunLogLine(DateTimeToStr(ShadowNow()) + text); }

bool fileExists(const QString& path) {
    struct stat info {};
    // lstat looks at the name itself, so a link counts as present even when its target is missing.
    return ::lstat(fsname::Encode(path).constData(), &info) == 0;
}

// A name that turned out to be a folder link is removed as a folder.
void deleteFileOrFolder(const QString& path) {
    const QByteArray name = fsname::Encode(path);
    if (::unlink(name.constData()) != 0 && errno == EISDIR) ::rmdir(name.constData());
}

// A word of the parameters that holds a blank is quoted, so that it stays one word.
QString quotedIfNeeded(const QString& word) {
    for (QChar c : word)
        if (c.isSpace()) return u'"' + word + u'"';
    return word;
}

// The text is stored as one length byte followed by at most 255 bytes, so a field takes 256 bytes.
// The buffer must already reach to the end of the field.
void putShortString(QByteArray& out, int offset, const QByteArray& text) {
    const int size = int(qMin<qsizetype>(text.size(), 255));
    out[offset] = char(size);
    std::memcpy(out.data() + offset + 1, text.constData(), size_t(size));
}

QByteArray getShortString(const char* data, int offset) {
    const int size = uint8_t(data[offset]);
    return QByteArray(data + offset + 1, size);
}

template <class T>
void putLE(QByteArray& out, int offset, T value) {
    // The lowest byte goes first whatever the machine's own order is: 0x1234 as a 32-bit value
    // becomes 34 12 00 00. Going through uint64_t keeps the bits of negative numbers.
    for (size_t i = 0; i < sizeof(T); ++i) out[offset + int(i)] = char((uint64_t(value) >> (8 * i)) & 0xFF);
}

template <class T>
T getLE(const char* data, int offset) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t(uint8_t(data[offset + int(i)])) << (8 * i);
    return T(value);
}

}  // namespace

QByteArray CutUtf8(const QString& Text, int MaxBytes) {
    QByteArray out = Text.toUtf8();
    if (out.size() <= MaxBytes) return out;
    int cut = MaxBytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (cut > 0 && (uint8_t(out[cut]) & 0xC0) == 0x80) --cut;
    out.truncate(cut);
    return out;
}

// The layout is fixed and has no padding: the message in byte 0, then hProcess at 1, ResultCode at
// 5 and theExitCode at 13. Five text fields of 256 bytes follow from 17 on, the last ending before
// byte 1297. Unpack reads the same offsets, so both must be changed together, and the service must
// agree with them.
QByteArray tVSSCommRecord::Pack() const {
    QByteArray out(Size, '\0');
    out[0] = char(Msg);
    putLE<uint32_t>(out, 1, hProcess);
    putLE<int64_t>(out, 5, ResultCode);
    putLE<uint32_t>(out, 13, theExitCode);
    putShortString(out, 17, ProgramToLaunch);
    putShortString(out, 273, CommandLineParameters);
    putShortString(out, 529, LastSuccess);
    putShortString(out, 785, LastError);
    putShortString(out, 1041, CurrentAction);
    return out;
}

// Data must hold a full record, as nothing here checks its length; OnVSSPipeMessage only passes
// complete ones.
tVSSCommRecord tVSSCommRecord::Unpack(const char* Data) {
    tVSSCommRecord r;
    r.Msg = tVSSMsg(uint8_t(Data[0]));
    r.hProcess = getLE<uint32_t>(Data, 1);
    r.ResultCode = getLE<int64_t>(Data, 5);
    r.theExitCode = getLE<uint32_t>(Data, 13);
    r.ProgramToLaunch = getShortString(Data, 17);
    r.CommandLineParameters = getShortString(Data, 273);
    r.LastSuccess = getShortString(Data, 529);
    r.LastError = getShortString(Data, 785);
    r.CurrentAction = getShortString(Data, 1041);
    return r;
}

QString VSSPipeName(bool IsQuorvanta) {
    return IsQuorvanta ? QStringLiteral("QuorvantaVSSServiceCommPipe") : QStringLiteral("KelvaroVSSServiceCommPipe");
}

void SetHelperStarter(THelperStarter Starter) { gStarter = Starter; }

QString VSSHelperPath() {
    if (!gHelperPath.isEmpty()) return gHelperPath;
    // Unless a path was set, the helper is expected in the folder of the running program, found
    // through its /proc link and not through the working directory.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(self).absolutePath() + QStringLiteral("/quorvanta-vss-helper");
}

void SetVSSHelperPath(const QString& Path) { gHelperPath = Path; }

tVSSCommRecord tZQVolumeShadowService::CommRecord() const {
    // Returns a copy made under the lock, so that a record arriving meanwhile cannot mix with the
    // one being read.
    std::lock_guard lock(CommLock);
    return VSSCommRec;
}

// Writes a keep-alive file, starts the helper and waits until the helper's result file appears,
// then takes the shadow's name or the error from it. The helper is reached by elevation, through
// the service or by a direct start, and the waiting is the same for all three.
bool tZQVolumeShadowService::RunVssHelper(tVSSWays Way, const QString& Volume, QString& TheShadow,
                                          const std::function<void(const QString&)>& StatusLabel,
                                          const std::atomic<bool>* pbCancel, bool NeedToElevate,
                                          const QString& WritersList) {
    const bool listing = Volume == kListWriters;
    const QString helper = VSSHelperPath();
    auto canceled = [&] { return pbCancel && pbCancel->load(); };
    // ErrorMessage must be set before this is called, since it is logged here. On failure neither
    // the keep-alive file nor the private folder is kept.
    auto fail = [&]() {
        DeleteKeepAlive();
        RemovePrivateFolder();
        logLine(QStringLiteral(" Error: ") + ErrorMessage + QStringLiteral(" (method: ") + VSSWayName(Way) + u')');
        return false;
    };

    UsingExternal = Way == vwExternalWithSelectedWriters || Way == vwExternalNoWriter || Way == vwExternal;
    ShadowStartedAt = ShadowNow();
    // A shadow still held by this object is let go before the next one is made.
    DeleteKeepAlive();
    RemovePrivateFolder();

    // The helper may run as root: its files go into a folder only this user can enter.
    QByteArray folderTemplate = fsname::Encode(GetTempDirectory(true)) + "quorvanta-vss-XXXXXX";
    // mkdtemp replaces the X characters in the template with the name it chose and creates the
    // folder with mode 0700. If it fails, the test for an empty PrivateFolder below ends the run.
    if (::mkdtemp(folderTemplate.data()) != nullptr) PrivateFolder = fsname::Decode(folderTemplate);
    VSSTempFile = PrivateFolder + QStringLiteral("/VSSTempFile") + QString::number(CurrentThreadId()) +
                  QString::number(TickCount64() & 0x7FFFFFF) + QStringLiteral(".$$$");
    MyProcessHandle = uint32_t(::getpid());

    QStringList items;
    if (Way == vwExternalWithSelectedWriters) {
        for (const QString& raw : WritersList.split(u',')) {
            const QString item = raw.trimmed();
            if (!item.isEmpty()) items.append(item);
        }
    } else if (Way == vwExternalNoWriter) {
        items.append(QStringLiteral("XX"));
    }
    // The file holds the process number, an empty line, then two lines for each item.
    // "WriterA:Part1, WriterB" adds the lines WriterA, Part1, WriterB and System Files, since an
    // item without a colon gets the default component. For vwExternal the list is empty and only
    // the number is written.
    QByteArray keepAlive = QByteArray::number(MyProcessHandle) + "\r\n\r\n";
    for (const QString& item : items) {
        const int colon = item.indexOf(u':');
        const QString writer = colon >= 0 ? item.left(colon).trimmed() : item;
        const QString component = colon >= 0 ? item.mid(colon + 1).trimmed() : kSystemFiles;
        keepAlive += writer.toUtf8() + "\r\n" + component.toUtf8() + "\r\n";
    }
    const QString keepAliveName = VSSTempFile + QStringLiteral("live");
    if (PrivateFolder.isEmpty() || SafeWriteFile(keepAliveName, keepAlive) != 0) {
        ErrorMessage = QStringLiteral("Error writing to temp file ") + keepAliveName;
        return fail();
    }
    KeepAliveFile = keepAliveName;
    for (const QString& item : items)
        if (item != QStringLiteral("XX"))
            logLine(QStringLiteral(" Selected writer: ") + item +
                    (item.contains(u':') ? QString() : QStringLiteral(":System Files")));

    // Start the helper.
    const QString parameters = quotedIfNeeded(Volume) + QStringLiteral(" \"") + VSSTempFile + u'"';
    const QString commandLine = u'"' + helper + QStringLiteral("\" ") + parameters;
    // A starter set with SetHelperStarter takes precedence over the shell.
    const THelperStarter start = gStarter ? gStarter : startWithShell;
    bool byService = false;
    uint32_t serviceProcess = 0;
    intptr_t process = NoProcessHandle;
    if (NeedToElevate) {
        logLine(QStringLiteral(" Trying elevation via ZQExecute"));
        process = start(helper, parameters, true, true);
    } else if (RequestLaunch(helper, commandLine.toUtf8(), serviceProcess)) {
        byService = true;
        logLine(QStringLiteral(" Using VSS Helper Service"));
    } else {
        logLine(QStringLiteral(" Invoking External VSS Helper"));
        process = start(helper, parameters, true, false);
    }
    if (!byService && process == NoProcessHandle) {
        ErrorMessage = QStringLiteral("Error starting ") + helper + QStringLiteral(": ") + LastErrorText(true);
        // A failed request to the service can leave a pipe client behind, which has to go on this
        // way out too.
        if (PC) FreePipeClient();
        return fail();
    }

    if (StatusLabel && IsGuiThread)
        StatusLabel(listing ? QStringLiteral("Listing Writers") : QStringLiteral("Creating Volume Shadow For ") + Volume);
    // Date values count days, so minutes are divided by 1440: ten minutes add about 0.0069. The
    // time runs from ShadowStartedAt, so connecting to the service and starting the helper use up
    // part of it.
    const TDateTime deadline = ShadowStartedAt + VSSTimeoutMinutes() / 1440.0;

    bool running = true;
    // The appearance of the result file is the signal that the helper is done. Each round waits
    // one second in four steps, handling messages between them, and then checks that the helper
    // still lives.
    while (running && !fileExists(VSSTempFile) && !TimeoutError && !canceled()) {
        for (int i = 0; i < 4; ++i) {
            sleepMs(250);
            PumpMessages();
        }
        if (ShadowProgressHook) ShadowProgressHook();
        uint32_t code = 0;
        // A failed query counts like an ended helper and stops the waiting, as nothing more could
        // be learned about the process.
        running = byService ? (RequestExitCode(serviceProcess, code) && code == STILL_ACTIVE)
                            : (GetExitCodeProcess(process, code) && code == STILL_ACTIVE);
        // A time-out the progress hook declared stands.
        if (running && !TimeoutError) TimeoutError = ShadowNow() > deadline;
    }

    if (byService) {
        RequestCloseHandle(serviceProcess);
        if (PC) {
            // The close request was sent without waiting for a reply, so the queue must drain
            // before the connection is cut, or the request could be lost.
            PC->WaitUntilWriteQueueEmpty(5000);
            PC->Disconnect(true);
        }
    } else {
        CloseProcessHandle(process);
    }
    if (PC) FreePipeClient();

    // Asked again because the helper may have written its file and ended within the same round,
    // which is a success.
    if (!fileExists(VSSTempFile)) {
        // The order matters: a time-out also leaves running true, so it is tested first. If the
        // helper still runs without one, the loop can only have ended by cancellation.
        ErrorMessage = TimeoutError ? QStringLiteral("Timeout")
                       : running    ? QStringLiteral("Canceled")
                                    : QStringLiteral("Helper stopped (") + helper + u')';
        return fail();
    }

    // The loop waited for the file to exist, not for its content to be complete.
    sleepMs(1000);
    // This text is preset so that a file that cannot be opened takes the same error branch as a
    // message from the helper.
    QString line = QStringLiteral("ERROR: cannot read from ") + VSSTempFile;
    bool readOk = false;
    {
        QFile result(VSSTempFile);
        if (result.open(QIODevice::ReadOnly)) {
            QStringList lines = QString::fromUtf8(result.readAll()).split(u'\n');
            for (QString& l : lines)
                if (l.endsWith(u'\r')) l.chop(1);
            readOk = true;
            if (listing) {
                line = lines.value(0).trimmed();
                for (int i = 1; i < lines.size(); ++i) {
                    const QString name = lines.at(i).trimmed();
                    // The names are joined with the quotes and comma between them, and the outer
                    // quotes are added below: the lines A and B become A","B and finally "A","B".
                    if (!name.isEmpty()) line += QStringLiteral("\",\"") + name;
                }
            } else {
                line = lines.value(0);
            }
        }
    }
    bool success = false;
    if (!line.startsWith(QStringLiteral("ERROR:"))) {
        TheShadow = listing && !line.isEmpty() ? u'"' + line + u'"' : line;
        success = readOk && !line.isEmpty();
        if (!success) ErrorMessage = QStringLiteral("Empty result from ") + helper;
    } else {
        // Skips the six characters of "ERROR:".
        ErrorMessage = line.mid(6).trimmed();
    }
    // Only the result file goes now. On success the keep-alive file and its folder stay, because
    // removing them lets go of the shadow.
    deleteFileOrFolder(VSSTempFile);
    if (!success) return fail();
    return true;
}

// ---- The helper service.

void tZQVolumeShadowService::CreatePipeClient() {
    if (PC) return;
    auto* client = new TPipeClient;
    client->SetPipeName(VSSPipeName(IsQuorvanta));
    // The handler holds this object's address, so the client must be freed before the object goes
    // away.
    client->OnPipeMessage = [this](TPipeClient*, int, QIODevice& stream) { OnVSSPipeMessage(stream); };
    PC = client;
}

void tZQVolumeShadowService::FreePipeClient() {
    if (!PC) return;
    if (IsGuiThread) {
        TPipeClient* client = PC;
        // PC is cleared before disconnecting, so code that runs during the disconnect no longer
        // finds a client that is about to be deleted.
        PC = nullptr;
        client->Disconnect(false);
        // Its events that have not run go with it.
        delete client;
    } else if (CurrentZQThread) {
        // A worker thread has the GUI thread run this same method, which then takes the first
        // branch.
        TZQThread::Synchronize(CurrentZQThread, MethodOf<&tZQVolumeShadowService::FreePipeClient>(this));
    } else {
        logLine(QStringLiteral(" Cannot free VSS pipe client"));
    }
}

void tZQVolumeShadowService::OnVSSPipeMessage(QIODevice& Stream) {
    while (Stream.bytesAvailable() > 0) {
        const qint64 remaining = Stream.bytesAvailable();
        // A message must consist of whole records. With even one byte too many it is skipped
        // entirely, since the record borders can no longer be relied on; of several whole records
        // the last one stays.
        if (remaining % tVSSCommRecord::Size != 0) {
            Stream.seek(Stream.size());
            break;
        }
        const QByteArray data = Stream.read(tVSSCommRecord::Size);
        {
            std::lock_guard lock(CommLock);
            VSSCommRec = tVSSCommRecord::Unpack(data.constData());
        }
        // Raised only after the record is stored, so whoever sees the flag finds the new record
        // and not the request.
        RecordRecvd.store(true);
    }
}

// Sends one record on the connected client and, when asked, waits for the reply: -1 when the
// send failed, 0 without a reply, 1 with one.
int tZQVolumeShadowService::SendAndWait(const tVSSCommRecord& Record, bool AwaitReply) {
    {
        std::lock_guard lock(CommLock);
        VSSCommRec = Record;
    }
    // Cleared before the write, because a quick reply could otherwise arrive first and have its
    // flag wiped out, leaving the wait to run its full length.
    RecordRecvd.store(false);
    const QByteArray bytes = Record.Pack();
    if (!PC->Write(bytes.constData(), int(bytes.size()))) return -1;
    if (!AwaitReply) return 1;
    for (int round = 0; round < kReplyRounds; ++round) {
        // Messages are handled while waiting, so that a reply delivered through the message loop
        // can get in.
        PumpMessages();
        if (RecordRecvd.load()) return 1;
        sleepMs(kReplyRoundMs);
    }
    // Looks once more, for a reply that came during the last pause.
    return RecordRecvd.load() ? 1 : 0;
}

bool tZQVolumeShadowService::RequestLaunch(const QString& Program, const QByteArray& CommandLine,
                                           uint32_t& hProcess) {
    if (!PC) {
        if (IsGuiThread) {
            CreatePipeClient();
        } else if (CurrentZQThread) {
            // A worker thread has the client created on the GUI thread, the same one on which
            // FreePipeClient deletes it. Other threads cannot do this and give up.
            TZQThread::Synchronize(CurrentZQThread, MethodOf<&tZQVolumeShadowService::CreatePipeClient>(this));
        } else {
            logLine(QStringLiteral(" Cannot create VSS pipe client"));
            return false;
        }
    }
    if (!PC->Connect(kConnectWaitMs)) {
        logLine(QStringLiteral(" VSS Service Helper not found - cannot connect, error code=") +
                QString::number(GetLastOSError()));
        return false;
    }
    tVSSCommRecord request;
    request.Msg = vssmCreateProcess;
    // A text field takes 255 bytes at most. Cutting here keeps the end on a whole character, which
    // the plain byte limit in Pack would not.
    request.ProgramToLaunch = CutUtf8(Program, 255);
    request.CommandLineParameters = CutUtf8(QString::fromUtf8(CommandLine), 255);
    bool success = false;
    const int sent = SendAndWait(request, true);
    if (sent < 0) {
        logLine(QStringLiteral(" Unable to send VSSCommRec, error code=") + QString::number(GetLastOSError()));
    } else if (sent == 0) {
        logLine(QStringLiteral(" No reply received from VSS Helper"));
    } else {
        const tVSSCommRecord reply = CommRecord();
        success = reply.ResultCode == 0;
        // Taken over before success is known, so that the log can show it; the caller may use it
        // only when the result is true.
        hProcess = reply.hProcess;
        if (!success)
            logLine(QStringLiteral(" VSS result code=") + QString::number(reply.ResultCode) +
                    QStringLiteral(" hProcess=") + QString::number(hProcess));
    }
    // After a success the connection stays open for the exit code requests that follow.
    if (!success) PC->Disconnect(false);
    return success;
}

bool tZQVolumeShadowService::RequestExitCode(uint32_t hProcess, uint32_t& ExitCode) {
    // Connect is called for each request, so a connection dropped after an earlier failure is made
    // again here.
    if (!PC || !PC->Connect(kConnectWaitMs)) {
        logLine(QStringLiteral(" Could not connect to VSS Helper to get exit code"));
        return false;
    }
    tVSSCommRecord request;
    request.Msg = vssmGetExitCode;
    request.hProcess = hProcess;
    bool success = false;
    const int sent = SendAndWait(request, true);
    if (sent < 0) {
        logLine(QStringLiteral(" Could not write exit code request to VSS Helper"));
    } else if (sent == 0) {
        logLine(QStringLiteral(" Got no exit code from VSS Helper"));
    } else {
        const tVSSCommRecord reply = CommRecord();
        success = reply.ResultCode == 0;
        // A reply sets ExitCode even when its result code reports a failure, so the value counts
        // only together with a true result.
        ExitCode = reply.theExitCode;
    }
    if (!success) PC->Disconnect(false);
    return success;
}

void tZQVolumeShadowService::RequestCloseHandle(uint32_t hProcess) {
    if (!PC || !PC->Connect(kConnectWaitMs)) {
        logLine(QStringLiteral(" Could not connect to VSS to close handle"));
        return;
    }
    tVSSCommRecord request;
    request.Msg = vssmCloseHandle;
    request.hProcess = hProcess;
    // No reply is awaited, which is why RunVssHelper lets the write queue drain before it
    // disconnects.
    SendAndWait(request, false);
}
