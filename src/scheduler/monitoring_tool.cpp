// The monitoring tool's rules: configuration, grid, notifications and the user's commands.
#include "scheduler/monitoring_tool.h"

#include "filesystem/display_texts.h"
#include "foundation/ansi_string_list.h"
#include "foundation/config_locations.h"
#include "foundation/error_texts.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "scheduler/sync_comm.h"
#include "scheduler/remote_relay.h"
#include "scheduler/monitoring_get_thread.h"
#include "platform/pipe_client.h"
#include "profile/timer_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Date-times here are TDateTime values counted in days, so one second is 1/86400; multiplying by
// this constant turns seconds into an amount that can be added to or taken from Now().
constexpr double kToolSecond = 1.0 / 86400.0;
const QString kMain = QStringLiteral("Main");
// Separates the lines inside a grid cell as well as those of the saved computer list; code that
// splits or joins cell text must use the same separator, or line positions no longer match.
const QString kCrLf = QStringLiteral("\r\n");
const QString kShowAll = QStringLiteral("Show all profiles...");
const QString kOther = QStringLiteral("Other or new profile...");
const QString kComputerList = QStringLiteral("MonitoredComputers.txt");

// A number from an edit box within Low..High; Default when it is not a number.
int limitedNumber(QString& Text, int Default, int Low, int High) {
    bool ok = false;
    int value = Text.trimmed().toInt(&ok);
    if (!ok) value = Default;
    value = std::clamp(value, Low, High);
    Text = QString::number(value);
    return value;
}

// Keeps the queued events of the GUI thread running for about Ms milliseconds, or until Done.
void pump(int Ms, const std::function<bool()>& Done = {}) {
    QElapsedTimer t;
    t.start();
    do {
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        if (Done && Done()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (t.elapsed() < Ms);
}

// The unit formatter may pad its result; the trim lets the text stand inside a sentence such as "x
// of y".
QString sizeText(int64_t Size) { return FormatSizeWithUnit(true, -1, Size).trimmed(); }

}  // namespace

// The two factories are members so that another kind of client can be put in before the first one
// is made. FContext is the receiver of the timer connection, so destroying it also ends the
// connection to this object.
TMonitoringTool::TMonitoringTool(IMonitoringToolHost* Host, IRemoteProfileEditor* Editor)
    : FHost(Host), FEditor(Editor), FContext(std::make_unique<QObject>()) {
    MakeClient = [] { return std::make_unique<TdmSyncMonitoringPipeClient>(); };
    MakeMultiClient = [] { return std::make_unique<TdmSyncMonitoringMultiComPipeClient>(); };
    Timer1.setSingleShot(false);
    QObject::connect(&Timer1, &QTimer::timeout, FContext.get(), [this] { Timer1Timer(); });
    SetMonitoringWindow(this);
    // Other computers' pipes are reached through their relays.
    InstallRemotePipeTransport();
}

// The order matters: the timer stops first so that it starts nothing new, FVisible goes false so
// that Notify ignores late messages, and then threads and clients go while the members they use
// still exist. The window registration is cleared only if it still points here, because another
// window may have registered since.
TMonitoringTool::~TMonitoringTool() {
    StopTimer();
    FVisible = false;
    FreeThreadsAndClients();
    FTemporaryClients.clear();
    if (MonitoringWindow() == this) SetMonitoringWindow(nullptr);
    FContext.reset();
}

// Where the name ends: at the first ":", or, for an IPv6 address in brackets, at its "]".
static int nameEnd(const QString& Line) {
    if (Line.startsWith(u'[')) {
        const int close = Line.indexOf(u']');
        if (close > 0) return close + 1 < Line.size() && Line[close + 1] == u':' ? close + 1 : -1;
    }
    return Line.indexOf(u':');
}

// Brackets stay part of the name: "[::1]:abc" yields "[::1]". A line without a password is
// returned whole.
QString TMonitoringTool::GetComputerName(const QString& Line) {
    const int end = nameEnd(Line);
    return end < 0 ? Line : Line.left(end);
}

// The global password stands in only when the line has no separating colon. "pc1" uses the global
// one, while "pc1:" has an empty password of its own. Further colons belong to the password:
// "pc1:a:b" gives "a:b".
QString TMonitoringTool::GetPassword(const QString& Line) const {
    const int end = nameEnd(Line);
    return end < 0 ? edGlobalPassword : Line.mid(end + 1);
}

// ---- the form's life

void TMonitoringTool::FormShow() {
    // ComputerListFile, when set, replaces the default place; FormClose makes the same choice, so
    // the list is read from where it was written.
    QFile list(ComputerListFile.isEmpty() ? GetAppDataFilePath(kComputerList) : ComputerListFile);
    memComputers.clear();
    if (list.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(list.readAll());
        // Accepts both line endings. Empty lines at the end are dropped, among them the one that
        // FormClose's closing line break produces; empty lines in the middle stay and take up a
        // grid row.
        memComputers = text.split(QRegularExpression(QStringLiteral("\r\n|\n")));
        while (!memComputers.isEmpty() && memComputers.last().isEmpty()) memComputers.removeLast();
    }
    // Undoes the steps of FormClose in reverse order: there the text is made an INI value and then
    // scrambled, here it is unscrambled and then turned back into text.
    edGlobalPassword = IniValueToWide(UnscrambleWithLength(ReadSettingA(QStringLiteral("GlobalRemoteEditingPassword"), kMain)));
    const QString connections = ReadSetting(QStringLiteral("MonitoringToolMaxConnections"), kMain);
    // A setting that was never saved reads as empty and leaves the edit box's preset text alone.
    // The text is not checked here; ReadLimits does that when UpdateGrid runs.
    if (!connections.isEmpty()) edConnections = connections;
    const QString threads = ReadSetting(QStringLiteral("MonitoringToolMaxThreads"), kMain);
    if (!threads.isEmpty()) edThreads = threads;
    bool ok = false;
    const int speed = ReadSetting(QStringLiteral("MonitoringToolSpeed"), kMain).toInt(&ok);
    // A missing or non-numeric speed gives 16, and a stored number is forced into 0..19, the range
    // the pulse formula in UpdateGrid works with.
    tbSpeed = ok ? std::clamp(speed, 0, 19) : 16;
    // Must be set before UpdateGrid, which starts the timer only when the monitoring page is
    // showing. With no computers listed the configuration page is opened instead.
    FVisible = true;
    FMonitoringPage = !memComputers.isEmpty();
    FHost->ShowPage(FMonitoringPage);
    UpdateGrid();
}

void TMonitoringTool::FormClose() {
    StopTimer();
    const QString path = ComputerListFile.isEmpty() ? GetAppDataFilePath(kComputerList) : ComputerListFile;
    // The list holds the computers' passwords: only this user may read it.
    TSafeFileWriter writer;
    // The list is written to a temporary file that takes the old one's place only after everything
    // was written, so a failed save leaves the previous list as it was. The first error skips the
    // remaining steps and ends in Cancel and a warning; the settings below are still saved.
    int error = writer.Begin(path);
    if (error == 0) {
        ::chmod(QFile::encodeName(writer.TempName()).constData(), 0600);
        // The file mode is narrowed before this write, so the passwords are never in the file
        // while its mode is wider.
        error = writer.Write(memComputers.join(kCrLf).toUtf8() + kCrLf.toUtf8());
    }
    if (error == 0) error = writer.Replace();
    if (error != 0) {
        writer.Cancel();
        FHost->Warning(QStringLiteral("Error saving computer names to ") + path);
    }
    WriteSetting(QStringLiteral("MonitoringToolMaxConnections"), edConnections, kMain);
    WriteSetting(QStringLiteral("MonitoringToolMaxThreads"), edThreads, kMain);
    WriteSetting(QStringLiteral("MonitoringToolSpeed"), QString::number(tbSpeed), kMain);
    QByteArray value;
    WideToIniValue(edGlobalPassword, 0, value);
    WriteSettingA("GlobalRemoteEditingPassword", ScrambleWithLength(value, true), kMain);
    // Set before the clients are freed, so that messages still arriving from them are dropped by
    // Notify instead of changing the grid of a closed window.
    FVisible = false;
    FreeThreadsAndClients();
}

// Leaving the monitoring page only stops the timer; connections stay until the next rebuild or
// close. Coming back rebuilds the grid from memComputers, which is how edits to the list take
// effect.
void TMonitoringTool::pgMonitoringToolChange(bool MonitoringPage) {
    StopTimer();
    FMonitoringPage = MonitoringPage;
    if (FVisible && MonitoringPage) {
        UpdateGrid();
        StartTimer();
    }
}

// The upper limits are the numbers of client and thread slots, so a larger entry cannot make the
// tool count on slots that do not exist. Entries that are not numbers become 25 connections and 10
// threads.
void TMonitoringTool::ReadLimits() {
    FMaxConnections = limitedNumber(edConnections, 25, 1, MonitorClientSlots);
    FMaxThreads = limitedNumber(edThreads, 10, 1, GetThreadSlots);
}

// Rebuilds the whole monitoring state from memComputers. Threads and clients are freed first,
// because they refer to computers by index and the vectors below change size. Index i is the same
// computer in memComputers, FComputerNames, PipeNumbers, FTheProfiles and dmMultiComs, while its
// grid row is i + 1.
void TMonitoringTool::UpdateGrid() {
    // While this is set Notify leaves the grid alone, though it still accepts a buffer that
    // WaitForBuffer is waiting for.
    InUpdateGrid = true;
    StopTimer();
    FreeThreadsAndClients();
    FComputerNames.clear();
    for (const QString& line : memComputers) {
        FComputerNames.append(GetComputerName(line));
        // Passwords are handed to the relay transport by computer name before the timer starts, so
        // they are in place when the first connection is tried.
        SetRemotePipePassword(FComputerNames.last(), GetPassword(line));
    }
    FComputerCount = int(FComputerNames.size());
    // The limits read now decide how long a connection may be kept.
    ReadLimits();
    // With more computers than connections, a connection may be kept for as many seconds as there
    // are connections, so that the others get a turn: 40 computers and a limit of 25 give 25
    // seconds. Otherwise the limit is 300000 days, which in practice means connections are kept.
    FConnectionTime = FComputerCount > FMaxConnections ? FMaxConnections * kToolSecond : 300000.0;
    {
        // These members are shared with the connection threads and are guarded by FCrit. Zero in
        // PipeNumbers means that the computer has no connection.
        std::lock_guard lock(FCrit);
        PipeNumbers.assign(size_t(FComputerCount), 0);
        FLastGridReceived.assign(size_t(FComputerCount), 0);
        dmMultiComs.clear();
        // Cleared before resizing so that no hub client of the former list survives under an index
        // that may now belong to another computer. The new entries are empty until SendStartStop
        // fills them.
        dmMultiComs.resize(size_t(FComputerCount));
        LastConnectionAttempt = 0;
    }
    FTheProfiles.assign(size_t(FComputerCount), QStringList());
    // One row more than there are computers, because row 0 holds the headings. Even an empty list
    // therefore has a row 0, and the assignment to Cells[0] below is valid.
    Cells.assign(size_t(FComputerCount + 1), QStringList(5, QString()));
    RowHeights.assign(size_t(FComputerCount + 1), 34);
    FixedRows = FComputerCount > 0 ? 1 : 0;
    Cells[0] = QStringList{QString(), QStringLiteral("Scheduler Status"), QStringLiteral("Next Run"),
                           QStringLiteral("Profile Name"), QStringLiteral("Last Run")};
    for (int i = 0; i < FComputerCount; ++i) Cells[size_t(i + 1)][0] = FComputerNames[i];
    // The timer interval in milliseconds: speed 0 gives 1000, the default 16 gives 200 and 19
    // gives 50. The clamp keeps it from reaching zero or going negative.
    FPulse = 1000 - 50 * std::clamp(tbSpeed, 0, 19);
    Timer1.setInterval(FPulse);
    InUpdateGrid = false;
    FHost->GridChanged();
    if (ShowsMonitoring() && FComputerCount > 0) StartTimer();
}

// An index outside the grid gives an empty text, so RowOffline answers false when no valid row is
// selected.
QString TMonitoringTool::CellText(int GridRow, int Col) const {
    if (GridRow < 0 || GridRow >= int(Cells.size()) || Col < 0 || Col >= 5) return QString();
    return Cells[size_t(GridRow)][Col];
}

void TMonitoringTool::SetCell(int GridRow, int Col, const QString& Text) {
    if (GridRow < 0 || GridRow >= int(Cells.size()) || Col < 0 || Col >= 5) return;
    Cells[size_t(GridRow)][Col] = Text;
    FHost->GridChanged();
}

// ---- row marking for the connection threads

void TMonitoringTool::MarkCurrentRow(int GridRow) {
    // Grid rows count from 1 for the computers, names from 0. The check drops calls for row 0 and
    // for rows beyond the present list, and calls that come after the window has closed.
    if (!FVisible || GridRow < 1 || GridRow > FComputerCount) return;
    SetCell(GridRow, 0, QStringLiteral("[b]") + FComputerNames[GridRow - 1]);
}

void TMonitoringTool::UnmarkCurrentRow(int GridRow) {
    if (!FVisible || GridRow < 1 || GridRow > FComputerCount) return;
    SetCell(GridRow, 0, FComputerNames[GridRow - 1]);
}

// The "[r]" at the start of the status text is more than display: RowOffline looks for exactly
// this prefix to decide which commands a row allows. A changed text here must keep it.
void TMonitoringTool::MarkOffline(int GridRow, int64_t ErrCode) {
    if (!FVisible || GridRow < 1 || GridRow > FComputerCount) return;
    QString text;
    if (ErrCode == 0)
        text = QStringLiteral("[r]Stopped, offline, or no response");
    else if (ErrCode >= 1300 && ErrCode <= 1395)
        text = QStringLiteral("[r]Not connected. Right-click to fix. ") + ErrorCodeText(QString(), QString(), true, ErrCode);
    else
        text = QStringLiteral("[r]Stopped, offline, or no response: ") + ErrorCodeText(QString(), QString(), true, ErrCode);
    SetCell(GridRow, 1, text);
    {
        std::lock_guard lock(FCrit);
        // The size is tested under the lock, since the row check above used FComputerCount and not
        // the size of this vector.
        if (GridRow - 1 < int(FLastGridReceived.size())) FLastGridReceived[size_t(GridRow - 1)] = Now();
    }
    // The name cell is restored last, which takes away the "[b]" that MarkCurrentRow put there.
    UnmarkCurrentRow(GridRow);
}

// ---- notifications

int TMonitoringTool::RowOfPipe(uint32_t Pipe) const {
    std::lock_guard lock(FCrit);
    for (int i = 0; i < int(PipeNumbers.size()); ++i)
        if (PipeNumbers[size_t(i)] == Pipe) return i + 1;
    return -1;
}

// Works in two stages. First, if WaitForBuffer is waiting on this pipe, the answer to its request
// is taken and reported through INIFileReceived or INIFileNotReceived, which end its loop.
// Anything else is treated as news for the grid row that owns the pipe.
void TMonitoringTool::Notify(TdmSyncMonitoringPipeClient* Sender, TSchedulerActions Action, uint32_t Pipe,
                             const QByteArray& StatusTxtUTF8, const QByteArray& HintTxtUTF8) {
    if (!FVisible || !Sender) return;
    if (TimerLogLevel >= 10 && Action < SchedulerActionCount)
        Log(QStringLiteral(" Monotify: ") + QString::fromLatin1(SchedulerActionNames[Action]) + u' ' +
            QString::fromUtf8(HintTxtUTF8) + u'/' + QString::fromUtf8(StatusTxtUTF8));
    if (WaitingForBufferFromPipe != 0 && WaitingForBufferFromPipe == Pipe) {
        if (Action == tsaBufferReceived && WaitingForINI) {
            const TSyncCommBuffer buffer = ParseSyncCommBuffer(Sender->Buffer, ProfileBufferMarker);
            // A buffer that fails parsing sets the failure flag at once, so the waiting loop ends
            // without using up its remaining polls.
            if (!buffer.Accepted) {
                INIFileNotReceived = true;
                return;
            }
            FIniName = MakeNewININame();
            bool written = false;
            if (!FIniName.isEmpty()) {
                // No O_CREAT: MakeNewININame has already created the file with owner-only rights,
                // and this fills that same file. O_NOFOLLOW makes the open fail if a symbolic link
                // has taken its place.
                const int fd = ::open(QFile::encodeName(FIniName).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) {
                    const char* data = buffer.Payload.constData();
                    qsizetype left = buffer.Payload.size();
                    // write may accept fewer bytes than asked or be interrupted by a signal, so
                    // the loop goes on from where it stopped. Only a file with nothing left to
                    // write and a successful close counts as received; a shortened profile must
                    // not reach the editor.
                    while (left > 0) {
                        const ssize_t n = ::write(fd, data, size_t(left));
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) break;
                        data += n;
                        left -= n;
                    }
                    written = left == 0;
                    if (::close(fd) != 0) written = false;
                }
            }
            (written ? INIFileReceived : INIFileNotReceived) = true;
            return;
        }
        if (Action == tsaBufferReceived && WaitingForList) {
            const TSyncCommBuffer buffer = ParseSyncCommBuffer(Sender->Buffer, ListBufferMarker);
            if (buffer.Accepted) {
                // The list answer shares INIFileReceived with the profile answer, so WaitForBuffer
                // needs just one pair of flags. The text itself is passed on in StringReceived.
                StringReceived = QString::fromUtf8(buffer.Payload);
                INIFileReceived = true;
            } else {
                INIFileNotReceived = true;
            }
            return;
        }
        if (Action == tsaCannotSendINI) {
            INIFileNotReceived = true;
            return;
        }
    }
    if (InUpdateGrid) return;
    const int r = RowOfPipe(Pipe);
    // Messages from a connection without a row stop here, which includes those for a temporary
    // client unless they answered the request above.
    if (r < 1 || r >= int(Cells.size())) return;
    TSyncCommRecord rec;
    {
        // A copy is taken under RecordLock, because the record is also changed when commands are
        // prepared; the cases below then use one consistent set of progress numbers without
        // holding the lock.
        std::lock_guard lock(Sender->RecordLock);
        rec = Sender->SyncCommRecord;
    }
    const QString status = QString::fromUtf8(StatusTxtUTF8);
    const QString hint = QString::fromUtf8(HintTxtUTF8);
    QString toAdd;
    switch (Action) {
    case tsaStopped:
    case tsaStopping:
    case tsaTerminating:
        SetCell(r, 1, QStringLiteral("[m]Scheduler is inactive. (") + Sender->ServerName() + u')');
        Sender->GotStatus = 2;
        break;
    case tsaStarting:
        SetCell(r, 1, QStringLiteral("Scheduler is running"));
        break;
    case tsaSchedulerRunning:
        SetCell(r, 1, status.isEmpty() ? QStringLiteral("Scheduler is running") : status);
        // GotStatus counts useful answers. A status text with "Using config file" is shown but
        // does not count.
        if (!status.contains(QStringLiteral("Using config file"))) ++Sender->GotStatus;
        break;
    case tsaStatusUpdate: {
        std::lock_guard lock(FCrit);
        // Sets the row's time stamp 25 seconds into the past instead of to the present, so the
        // grid data looks partly aged already.
        FLastGridReceived[size_t(r - 1)] = Now() - 25 * kToolSecond;
        break;
    }
    case tsaUpdateGrid: {
        {
            std::lock_guard lock(FCrit);
            FLastGridReceived[size_t(r - 1)] = Now();
        }
        QStringList names, next, last;
        // The three lists grow together, one entry per profile, so line k of the columns Next Run,
        // Profile Name and Last Run belongs to the same profile. NotifyMultiComMsg relies on this
        // when it replaces a single line.
        for (const TScheduledProfile& p : Sender->SchedProfiles) {
            names.append(QString::fromUtf8(p.schProfileNameUTF8));
            next.append(NextRunText(false, false, false, p.schNextRun));
            QString lastText = NextRunText(false, false, false, p.schLastRun);
            if (!p.schLastRunResultUTF8.isEmpty()) {
                QString result = QString::fromUtf8(p.schLastRunResultUTF8);
                const int cut = result.indexOf(kCrLf);
                // Drops the first line of a result that has several: "A\r\nB" is shown as "(B)",
                // while a result of one line is shown whole. Line breaks beyond the first would
                // shift the lines of the profiles below.
                if (cut >= 0) result = result.mid(cut + 2);
                lastText += QStringLiteral(" (") + result + u')';
            }
            last.append(lastText);
        }
        FTheProfiles[size_t(r - 1)] = names;
        Cells[size_t(r)][2] = next.join(kCrLf);
        Cells[size_t(r)][3] = names.join(kCrLf);
        Cells[size_t(r)][4] = last.join(kCrLf);
        // 17 for each line with a minimum of 34: one profile gives 34, three give 51.
        RowHeights[size_t(r)] = names.size() < 2 ? 34 : int(names.size()) * 17;
        ++Sender->GotStatus;
        FHost->GridChanged();
        break;
    }
    case tsaProgress:
        // Preparation goes before copying. A hint of its own is shown as it is; "Building File
        // List" is replaced by the entry count once there is one, and otherwise by the step
        // number. Here progressPosition counts entries, in the copying branch below it counts
        // bytes.
        if (rec.progressPrepStep > 0 || !hint.isEmpty()) {
            if (!hint.isEmpty() && hint != QStringLiteral("Building File List"))
                toAdd = hint;
            else if (rec.progressPosition > 0)
                toAdd = QStringLiteral("Building List ... ") + QString::number(rec.progressPosition) +
                        QStringLiteral(" Entries");
            else
                toAdd = QStringLiteral("Preparation, Step %1 of %2").arg(rec.progressPrepStep).arg(rec.progressTotalPrepSteps);
        } else if (rec.progressTotalBytesToCopy > 0) {
            // Reached only with a total above zero, so the division is defined. 512 of 2048 bytes
            // give 25.00 percent; the field width of 6 puts a blank before it.
            const double percent = 100.0 * double(rec.progressPosition) / double(rec.progressTotalBytesToCopy);
            toAdd = sizeText(rec.progressPosition) + QStringLiteral(" of ") + sizeText(rec.progressTotalBytesToCopy) +
                    QStringLiteral(" (") + QStringLiteral("%1").arg(percent, 6, 'f', 2) + QStringLiteral("%)");
        }
        break;
    case tsaRunningProfile:
        SetCell(r, 1, QStringLiteral("Running Profile: ") + hint);
        if (!hint.isEmpty()) ++Sender->GotStatus;
        break;
    case tsaStoppedOrOffline: {
        // The cell is set before the lock is taken, so the host's GridChanged callback does not
        // run while FCrit is held.
        SetCell(r, 1, QStringLiteral("[r]Stopped, offline, or no response"));
        std::lock_guard lock(FCrit);
        FLastGridReceived[size_t(r - 1)] = Now();
        break;
    }
    case tsaNoScheduledProfiles:
        Cells[size_t(r)][2].clear();
        Cells[size_t(r)][3].clear();
        Cells[size_t(r)][4].clear();
        RowHeights[size_t(r)] = 34;
        FHost->GridChanged();
        break;
    default:
        break;
    }
    if (!toAdd.isEmpty()) {
        // Only the first line of the status is kept and the progress is put under it. Each report
        // thus replaces the one before, and the cell stays at two lines.
        const QString first = CellText(r, 1).section(kCrLf, 0, 0);
        SetCell(r, 1, first + kCrLf + toAdd);
    }
}

void TMonitoringTool::NotifyDisconnect(TdmSyncMonitoringPipeClient* Sender, uint32_t Pipe) {
    Log(QStringLiteral(" pipe %1 disconnected.").arg(Pipe));
    // Zero marks computers without a connection in PipeNumbers, so searching for it would hit one
    // of those and count down FActiveConnections for a connection that never was.
    if (Pipe == 0) return;
    int row = -1;
    {
        std::lock_guard lock(FCrit);
        for (int i = 0; i < int(PipeNumbers.size()); ++i) {
            if (PipeNumbers[size_t(i)] != Pipe) continue;
            // The slot is cleared and the count lowered under one lock, so the threads see both
            // change together. A second report for the same handle finds no slot and does not
            // lower the count again.
            PipeNumbers[size_t(i)] = 0;
            --FActiveConnections;
            row = i + 1;
            Log(QStringLiteral(" computer #%1 disconnected, ActiveConn=%2").arg(i).arg(FActiveConnections));
            break;
        }
    }
    if (row > 0) SetCell(row, 1, QStringLiteral("[r]Disconnected"));
    // Done even when no row owned the pipe, so that the client can be given a new connection.
    if (Sender) Sender->Available = true;
}

void TMonitoringTool::NotifyMultiComMsg(TdmSyncMonitoringMultiComPipeClient* Sender, const TMultiComRecord& Rec,
                                        uint32_t) {
    // Of the hub's messages only progress with a profile name is shown. ComputerNum, set by
    // SendStartStop, leads to the row, so the pipe handle is not needed.
    if (!Sender || Rec.Command != mcProgress || Rec.ProfileNameUTF8.isEmpty()) return;
    const int c = Sender->ComputerNum;
    if (c < 0 || c >= int(FTheProfiles.size()) || c + 1 >= int(Cells.size())) return;
    QStringList& known = FTheProfiles[size_t(c)];
    const QString name = QString::fromUtf8(Rec.ProfileNameUTF8);
    int k = int(known.indexOf(name));
    QStringList& row = Cells[size_t(c + 1)];
    // A profile without a schedule is not in the list the scheduler sent, so it is added at the
    // end here. It lasts until the next tsaUpdateGrid, which replaces both the names and the
    // columns.
    if (k < 0) {
        known.append(name);
        k = int(known.size()) - 1;
        row[3] = row[3].isEmpty() ? name : row[3] + kCrLf + name;
        RowHeights[size_t(c + 1)] = int(known.size()) * 17;
    }
    // Line k of Last Run is replaced by the progress text. The list is first padded with empty
    // lines up to k: for the third profile (k = 2) and a cell of one line, two are added, which
    // keeps the text level with its name.
    QStringList lines = row[4].isEmpty() ? QStringList() : row[4].split(kCrLf);
    while (lines.size() <= k) lines.append(QString());
    lines[k] = QString::fromUtf8(Rec.ProgressTextUTF8);
    row[4] = lines.join(kCrLf);
    FHost->GridChanged();
}

void TMonitoringTool::NotifyMultiComDisconnection(TdmSyncMonitoringMultiComPipeClient* Sender, uint32_t) {
    if (!Sender) return;
    std::lock_guard lock(FCrit);
    // Zero is older than any real time stamp, so the row counts as not having received its grid.
    if (Sender->ComputerNum >= 0 && Sender->ComputerNum < int(FLastGridReceived.size()))
        FLastGridReceived[size_t(Sender->ComputerNum)] = 0;
}

// ---- the user's commands

TMonitoringTool::TPopupItems TMonitoringTool::PopupMenu1Popup() const {
    const bool offline = RowOffline();
    return {offline, !offline};
}

bool TMonitoringTool::RowOffline() const { return CellText(Row, 1).startsWith(QStringLiteral("[r]")); }

void TMonitoringTool::mnConnectClick() {
    if (Row < 1 || Row > FComputerCount) return;
    const int computer = Row - 1;
    bool isNew = false, connected = false;
    TdmSyncMonitoringPipeClient* client = TakeConnectedClient(computer, isNew, connected);
    // The error code is read right after the attempt, because ReturnClient may disconnect and so
    // overwrite the last system error.
    const int64_t code = connected ? 0 : GetLastOSError();
    ReturnClient(client, isNew);
    if (!connected) {
        MarkOffline(Row, code);
        return;
    }
    // Clearing the status also removes the "[r]" prefix, and with it the block that RowOffline
    // puts on the profile commands. The zero time stamp below marks the grid data as not yet
    // received.
    SetCell(Row, 1, QString());
    std::lock_guard lock(FCrit);
    if (computer < int(FLastGridReceived.size())) FLastGridReceived[size_t(computer)] = 0;
}

void TMonitoringTool::StartScheduler1Click() { SendACommand(msgStartTimer, QByteArray()); }
void TMonitoringTool::StopScheduler1Click() { SendACommand(msgStopTimer, QByteArray()); }
void TMonitoringTool::StartProfile1Click() { SendStartStop(mcStartProfile); }

// Stopping goes to the scheduler's own pipe as a cancel command, whereas StartProfile1Click goes
// through the hub connection of SendStartStop.
void TMonitoringTool::StopProfile1Click() {
    const QString profile = SelectProfile();
    if (!profile.isEmpty()) SendACommand(msgCancelProfile, profile.toUtf8());
}

// Follows the same two steps as the stored global password: INI value first, then scrambling. An
// index outside the list gives the scrambled form of an empty text.
QByteArray TMonitoringTool::ScrambledPassword(int Computer) const {
    QByteArray value;
    WideToIniValue(Computer >= 0 && Computer < memComputers.size() ? GetPassword(memComputers[Computer]) : QString(), 0,
                   value);
    return ScrambleWithLength(value, true);
}

// Gets a client for the computer and connects it unless it already is connected to that name. The
// main pipe is tried first and then the secondary, each for up to 1000 ms, so the GUI thread can
// be held for about two seconds. A client may be returned with Connected false, so callers must
// test both and hand the client to ReturnClient either way.
TdmSyncMonitoringPipeClient* TMonitoringTool::TakeConnectedClient(int Computer, bool& IsNew, bool& Connected) {
    Connected = false;
    TdmSyncMonitoringPipeClient* client = GetClientForComputer(Computer, IsNew);
    if (!client) return nullptr;
    const QString name = FComputerNames[Computer];
    if (client->Connected() && client->ServerName() == name) {
        Connected = true;
    } else {
        try {
            // Names may change only while not connected, so the old connection has to go before
            // SetServerAndPipe.
            client->DisconnectPipes();
            client->SetServerAndPipe(name, QString::fromLatin1(MainPipeName));
            Connected = client->Connect(1000);
            if (!Connected) {
                client->SetServerAndPipe(name, QString::fromLatin1(SecondaryPipeName));
                Connected = client->Connect(1000);
            }
        } catch (...) {
            Connected = false;
        }
    }
    // Marks the client as taken until ReturnClient, also after a failed connection; a caller that
    // skips ReturnClient would leave it taken.
    client->Busy = true;
    return client;
}

// A client of the pool keeps its connection and is merely released. A temporary one is
// disconnected and destroyed, so the caller's pointer is invalid afterwards. Null is accepted,
// which lets callers pass on whatever TakeConnectedClient gave them.
void TMonitoringTool::ReturnClient(TdmSyncMonitoringPipeClient* Client, bool IsNew) {
    if (!Client) return;
    if (!IsNew) {
        Client->Busy = false;
        return;
    }
    Client->DisconnectPipes();
    for (auto it = FTemporaryClients.begin(); it != FTemporaryClients.end(); ++it)
        if (it->get() == Client) {
            FTemporaryClients.erase(it);
            break;
        }
}

// Sends the request and keeps the GUI events running until Notify sets one of the two flags or the
// polls run out. Each poll lasts up to about 100 ms, so 50 polls wait some five seconds and 20
// some two. On success the result is in StringReceived for a list and in the file FIniName for a
// profile.
bool TMonitoringTool::WaitForBuffer(TdmSyncMonitoringPipeClient* Client, bool AsList, TSyncCommMessages Request,
                                    int Polls) {
    // The pipe and the flags are set before the request goes out, so that an answer arriving at
    // once is recognised and a result left from an earlier request is not taken for the new one.
    WaitingForBufferFromPipe = Client->PipeHandle();
    WaitingForINI = !AsList;
    WaitingForList = AsList;
    INIFileReceived = false;
    INIFileNotReceived = false;
    bool received = false;
    if (Client->QarnCommand(Request, false)) {
        FHost->ProgressShow(QString(), Polls);
        for (int i = 0; i < Polls && !INIFileReceived && !INIFileNotReceived; ++i) {
            pump(100, [this] { return INIFileReceived || INIFileNotReceived; });
            FHost->ProgressStep();
        }
        FHost->ProgressHide();
        received = INIFileReceived;
    }
    // Once this is zero, an answer that comes too late is no longer taken by Notify and cannot
    // change the result of a later request.
    WaitingForBufferFromPipe = 0;
    WaitingForINI = false;
    WaitingForList = false;
    return received;
}

// Returns an empty text when nothing was chosen, which callers take as a cancel. The choice is
// judged by position, not by text, so a profile named like the last entry can still be picked.
QString TMonitoringTool::SelectProfile() {
    if (Row < 1 || Row > FComputerCount) return QString();
    if (RowOffline()) {
        FHost->Warning(QStringLiteral("No connection to this computer."));
        return QString();
    }
    QStringList items = FTheProfiles[size_t(Row - 1)];
    items.append(kShowAll);
    const int chosen = FHost->Choose(QStringLiteral("Choose Profile on ") + FComputerNames[Row - 1], items, 0);
    if (chosen < 0 || chosen >= items.size()) return QString();
    if (chosen == items.size() - 1) return SelectFromAllProfiles();
    return items[chosen];
}

QString TMonitoringTool::SelectFromAllProfiles() {
    if (Row < 1 || Row > FComputerCount) return QString();
    if (RowOffline()) {
        FHost->Warning(QStringLiteral("No connection to this computer."));
        return QString();
    }
    const int computer = Row - 1;
    const QString name = FComputerNames[computer];
    // The wait below runs the GUI's events, so the window is disabled to keep the user from
    // starting a second command meanwhile. Each path from here on must reach the SetEnabled(true)
    // at the end.
    FHost->SetEnabled(false);
    bool isNew = false, connected = false;
    TdmSyncMonitoringPipeClient* client = TakeConnectedClient(computer, isNew, connected);
    QString result;
    if (client && connected) {
        {
            std::lock_guard lock(client->RecordLock);
            // The request reuses fields of the common record: the profile name is emptied, since
            // the whole list is wanted, and DoNotRunProfileUTF8 carries the scrambled password.
            client->SyncCommRecord.NextProfileNameUTF8.clear();
            client->SyncCommRecord.DoNotRunProfileUTF8 = ScrambledPassword(computer);
        }
        if (WaitForBuffer(client, true, msgGetProfileList, 50)) {
            // The other side reports a refusal as list text that starts with "ERROR: "; it is
            // shown as it came and not offered as a profile.
            if (StringReceived.startsWith(QStringLiteral("ERROR: "))) {
                FHost->Warning(StringReceived);
            } else {
                // Names with commas or blanks come quoted.
                TAnsiStringList items;
                items.SetCommaText(StringReceived.trimmed().toUtf8());
                QStringList profiles;
                for (int i = 0; i < items.Count(); ++i)
                    if (!items[i].isEmpty()) profiles.append(QString::fromUtf8(items[i]));
                const int chosen = FHost->Choose(QStringLiteral("Choose Profile on ") + name, profiles, 0);
                if (chosen >= 0 && chosen < profiles.size()) result = profiles[chosen];
            }
        } else {
            FHost->Warning(QStringLiteral("No reply - could not get the profile list from ") + name);
        }
    } else {
        FHost->Warning(QStringLiteral("No connection to ") + name);
    }
    ReturnClient(client, isNew);
    FHost->SetEnabled(true);
    return result;
}

// Runs a command over the scheduler pipe. The profile name travels in
// ParallelProgressProfileNameUTF8, and commands without a profile pass an empty name, which also
// clears one left from an earlier command.
void TMonitoringTool::SendACommand(TSyncCommMessages Command, const QByteArray& ProfileNameUTF8) {
    if (Row < 1 || Row > FComputerCount) return;
    const int computer = Row - 1;
    bool isNew = false, connected = false;
    TdmSyncMonitoringPipeClient* client = TakeConnectedClient(computer, isNew, connected);
    if (client && connected) {
        {
            std::lock_guard lock(client->RecordLock);
            client->SyncCommRecord.ParallelProgressProfileNameUTF8 = ProfileNameUTF8;
        }
        client->QarnCommand(Command, false);
        client->WaitUntilWriteQueueEmpty(10000);
        // Twenty rounds of 50 ms give the other side about a second to answer, with its messages
        // handled meanwhile. Without this, a temporary client would be disconnected right after
        // sending.
        for (int i = 0; i < 20; ++i) pump(50);
    } else {
        FHost->Warning(QStringLiteral("Could not send command"));
    }
    ReturnClient(client, isNew);
}

void TMonitoringTool::SendStartStop(TMultiComCommands Command) {
    if (Row < 1 || Row > FComputerCount) return;
    const QString profile = SelectProfile();
    if (profile.isEmpty()) return;
    const int computer = Row - 1;
    if (computer >= int(dmMultiComs.size())) return;
    auto& multi = dmMultiComs[size_t(computer)];
    // The hub client is made on first use and then stays in dmMultiComs, because progress keeps
    // arriving on its connection after this method has ended.
    if (!multi) {
        multi = MakeMultiClient();
        multi->ComputerNum = computer;
    }
    TPipeClient& pipe = multi->MultiPipeClient();
    const QString name = FComputerNames[computer];
    bool fresh = false;
    if (!pipe.Connected() || pipe.ServerName() != name) {
        multi->DisconnectPipes();
        try {
            pipe.SetServerName(name);
        } catch (...) {
            return;
        }
        if (!pipe.Connect(1000)) return;
        fresh = true;
    }
    // A subscription belongs to one connection, so it is sent again after each new connect but not
    // on one that is reused. It goes out before the command, so that progress of the started
    // profile is already subscribed to.
    if (fresh) multi->QarnCommand(mcSubscribe, false, QString());
    pipe.WaitUntilWriteQueueEmpty(10000);
    pump(0);
    multi->QarnCommand(Command, false, profile);
    pipe.WaitUntilWriteQueueEmpty(10000);
    if (!FTheProfiles[size_t(computer)].contains(profile))
        FHost->Notice(QStringLiteral(
            "The command was sent and the profile will be temporarily shown in the Monitoring Tool overview although "
            "it has no schedule.\r\n\r\nTo be able to see this profile permanently, you may need to edit it and give "
            "it a schedule so that the scheduler shows it."));
}

// Creates an empty file with owner-only rights and returns its path, or an empty text on failure.
// The caller has to remove the file. The name is built from the time down to milliseconds; if it
// is taken, "-1" to "-99" are added in turn.
QString TMonitoringTool::MakeNewININame() {
    QString folder = NamedMutexFolder();
    if (folder.isEmpty()) return QString();
    if (!folder.endsWith(u'/')) folder += u'/';
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString stamp = MakeValidFileName(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss-zzz")), false);
        if (attempt > 0) stamp += u'-' + QString::number(attempt);
        const QString path = folder + QStringLiteral("qarntemp.") + stamp + QStringLiteral(".ini");
        // Made here, by us alone: an existing name (or a planted link) is never reused.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name that is already taken is worth another attempt; other errors, such as a
        // missing folder or a full disk, would come back each time.
        if (errno != EEXIST) return QString();
    }
    return QString();
}

void TMonitoringTool::GridDblClick() {
    if (Row < 1 || Row > FComputerCount) return;
    if (RowOffline()) {
        FHost->Warning(QStringLiteral("No connection to this computer."));
        return;
    }
    const int computer = Row - 1;
    const QString name = FComputerNames[computer];
    QStringList items = FTheProfiles[size_t(computer)];
    items.append(kShowAll);
    items.append(kOther);
    const int chosen = FHost->Choose(QStringLiteral("Choose Profile to Edit on ") + name, items, 0);
    if (chosen < 0 || chosen >= items.size()) return;
    QString profile;
    // The two fixed entries come after the profiles: with three profiles the indexes 0 to 2 are
    // profiles, 3 shows all and 4 asks for a name. Their order must match the two append calls
    // above.
    if (chosen == items.size() - 2) {
        profile = SelectFromAllProfiles();
        if (profile.isEmpty()) return;
    } else if (chosen == items.size() - 1) {
        if (!FHost->InputText(
                QStringLiteral("Please enter the profile name or leave blank to create a new profile on ") + name + u':',
                200, profile))
            return;
    } else {
        profile = items[chosen];
    }
    FHost->SetEnabled(false);
    bool isNew = false, connected = false;
    TdmSyncMonitoringPipeClient* client = TakeConnectedClient(computer, isNew, connected);
    if (client && connected) {
        bool received;
        if (!profile.isEmpty()) {
            {
                std::lock_guard lock(client->RecordLock);
                client->SyncCommRecord.NextProfileNameUTF8 = profile.toUtf8();
                client->SyncCommRecord.DoNotRunProfileUTF8 = ScrambledPassword(computer);
            }
            received = WaitForBuffer(client, false, msgGetProfileINI, 20);
        } else {
            // A blank name means a new profile: there is nothing to fetch, so the editor starts
            // with an empty file.
            FIniName = MakeNewININame();
            received = !FIniName.isEmpty();
        }
        if (received) {
            QString edited;
            if (FEditor && FEditor->EditRemoteProfile(FIniName, profile, edited)) {
                // Editing can take any length of time, and the connection may have ended
                // meanwhile. It is made again the way TakeConnectedClient does it, main pipe first
                // and then the secondary.
                bool up = client->Connected();
                if (!up) {
                    client->SetServerAndPipe(name, QString::fromLatin1(MainPipeName));
                    up = client->Connect(1000);
                    if (!up) {
                        client->SetServerAndPipe(name, QString::fromLatin1(SecondaryPipeName));
                        up = client->Connect(1000);
                    }
                }
                QFile file(FIniName);
                QByteArray buffer;
                if (up && file.open(QIODevice::ReadOnly)) {
                    const QByteArray content = file.readAll();
                    // An empty or unreadable file leaves the buffer empty, which leads to the
                    // warning below and sends nothing, so a profile on the other computer is not
                    // overwritten with nothing.
                    if (!content.isEmpty()) {
                        const QString password =
                            GetPassword(memComputers[computer]);
                        buffer = BuildSyncCommBuffer(ProfileBufferMarker, content,
                                                     ScrambleWithLength(password.toUtf8(), true));
                    }
                }
                // Success is reported only when the buffer was queued and the queue ran empty
                // within 10 seconds. This shows that the data was sent, not that the other side
                // accepted the profile.
                if (!buffer.isEmpty() && client->WriteBuffer(buffer) && client->WaitUntilWriteQueueEmpty(10000))
                    FHost->Notice(QStringLiteral("Profile has been sent to ") + name + u'.');
                else
                    FHost->Warning(QStringLiteral("Error sending profile to ") + name + u'.');
                Q_UNUSED(edited);
            }
            // The temporary copy goes whether or not it was sent or the editor was cancelled,
            // along with a ".bak" file that may have been left beside it.
            QFile::remove(FIniName);
            QFile::remove(FIniName + QStringLiteral(".bak"));
        } else {
            QFile::remove(FIniName);
            FHost->Warning(QStringLiteral("Could not get this profile from ") + name);
        }
    } else {
        FHost->Warning(QStringLiteral("No connection to ") + name);
    }
    WaitingForBufferFromPipe = 0;
    ReturnClient(client, isNew);
    FHost->SetEnabled(true);
}
