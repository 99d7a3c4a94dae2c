// The monitoring tool without its window: for a list of other computers, what their external
// schedulers are doing (state, scheduled profiles with next and last runs, progress of running
// profiles), and the commands the user gives them (start and stop the scheduler or a profile,
// edit or create a profile there). The controls keep the names the window shows them under; the
// grid is a table of cell texts whose colour tags ("[b]", "[r]", "[m]") the window draws.
//
// The connection pool lives here too: up to 250 scheduler pipe clients, up to 50 connection
// threads that make the slow connection attempts, and the timer tick that wakes them, recycles
// connections when the pool is full, and asks connected schedulers for a fresh list every 30
// seconds.
//
// Threads: everything runs on the GUI thread except the connection threads' attempts; those take
// the pool's lock only for short bookkeeping (never while they wait for the GUI thread), and reach
// the grid through queued calls.
// Failure contract: nothing raises; user-facing failures are warnings through the host.
#pragma once

#include "foundation/date_time.h"
#include "scheduler/monitoring_pipe_clients.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

constexpr int MonitorClientSlots = 250;
constexpr int GetThreadSlots = 50;
constexpr uint32_t PipeConnecting = 0xFFFFFFFFu;

// The remote profile editor: opens the profile ProfileName (empty: a new one) of the settings INI
// file IniPath, marked as edited remotely, and runs modally. On confirmation it has saved the
// profile into IniPath under the name it answers in EditedName, and answers true.
class IRemoteProfileEditor {
public:
    virtual ~IRemoteProfileEditor() = default;
    virtual bool EditRemoteProfile(const QString& IniPath, const QString& ProfileName, QString& EditedName) = 0;
};

// What the tool asks of its window.
class IMonitoringToolHost {
public:
    virtual ~IMonitoringToolHost() = default;
    virtual void Warning(const QString& Text) = 0;
    virtual void Notice(const QString& Text) = 0;
    // The chosen item's index, or -1 when cancelled.
    virtual int Choose(const QString& Caption, const QStringList& Items, int Preselected) = 0;
    // False when cancelled.
    virtual bool InputText(const QString& Prompt, int MaxLength, QString& Text) = 0;
    // Shows Text as a progress message with Steps steps (0: a message alone); Step advances it.
    virtual void ProgressShow(const QString& Text, int Steps) = 0;
    virtual void ProgressStep() = 0;
    virtual void ProgressHide() = 0;
    // The grid's cells or row heights changed; the page shown; the window enabled.
    virtual void GridChanged() = 0;
    virtual void ShowPage(bool Monitoring) = 0;
    virtual void SetEnabled(bool Enabled) = 0;
};

class TGetThread;

class TMonitoringTool : public IMonitoringNotify {
public:
    TMonitoringTool(IMonitoringToolHost* Host, IRemoteProfileEditor* Editor);
    void SetEditor(IRemoteProfileEditor* Editor) { FEditor = Editor; }
    ~TMonitoringTool() override;
    TMonitoringTool(const TMonitoringTool&) = delete;
    TMonitoringTool& operator=(const TMonitoringTool&) = delete;

    // ---- the controls
    QStringList memComputers;
    QString edConnections = QStringLiteral("25");
    QString edThreads = QStringLiteral("10");
    QString edGlobalPassword;
    int tbSpeed = 16;
    QTimer Timer1;

    // ---- the grid: rows × 5 cell texts, lines joined with CR LF; heights in 96-dpi pixels
    // scaled by the window.
    std::vector<QStringList> Cells;
    std::vector<int> RowHeights;
    int FixedRows = 0;
    // Column widths at 96 dpi and the scale the window applies.
    static constexpr std::array<int, 5> ColumnWidths{150, 300, 130, 200, 300};
    double Scale = 1.0;
    // The grid row that context commands and the editor work on (1-based; 0 none).
    int Row = 0;

    // ---- the form's life
    void FormShow();
    void FormClose();
    // The page changes; Visible and MonitoringPage are what the window shows now.
    void pgMonitoringToolChange(bool MonitoringPage);
    void SetVisible(bool Visible) { FVisible = Visible; }
    bool MonitoringPage() const { return FMonitoringPage; }
    void UpdateGrid();

    // ---- the context menu: which items show for the current row.
    struct TPopupItems {
        bool Connect, Others;
    };
    TPopupItems PopupMenu1Popup() const;
    // "Connect/Fix...": one attempt on this (the GUI) thread, where the user may be asked to
    // accept a certificate; a success puts the computer first in line for the pool.
    void mnConnectClick();
    void StartScheduler1Click();
    void StopScheduler1Click();
    void StartProfile1Click();
    void StopProfile1Click();
    void EditProfile1Click() { GridDblClick(); }
    void GridDblClick();

    // ---- notifications from the clients (GUI thread)
    void Notify(TdmSyncMonitoringPipeClient* Sender, TSchedulerActions Action, uint32_t Pipe,
                const QByteArray& StatusTxtUTF8, const QByteArray& HintTxtUTF8) override;
    void NotifyDisconnect(TdmSyncMonitoringPipeClient* Sender, uint32_t Pipe) override;
    void NotifyMultiComMsg(TdmSyncMonitoringMultiComPipeClient* Sender, const TMultiComRecord& Rec,
                           uint32_t Pipe) override;
    void NotifyMultiComDisconnection(TdmSyncMonitoringMultiComPipeClient* Sender, uint32_t Pipe) override;

    static QString GetComputerName(const QString& Line);
    QString GetPassword(const QString& Line) const;

    // ---- the connection pool
    void Timer1Timer();
    void FreeThreadsAndClients();
    // The choice of a client for a dialog: an idle connected one of that computer, else a new
    // temporary one (IsNew) that the caller frees.
    TdmSyncMonitoringPipeClient* GetClientForComputer(int Index, bool& IsNew);
    void FreePipeForClient(int Slot);

    // ---- seams
    // The clock (days since 1899); tests put their own in.
    std::function<TDateTime()> NowFn;
    // With true the timer never runs by itself; the caller ticks (Timer1Timer) by hand.
    bool TickByHand = false;
    // Whether polling is on (the timer runs, or would run when ticked by hand).
    bool Polling() const { return FPolling; }
    // Where the computer list is kept; empty: "MonitoredComputers.txt" in the application-data
    // folder.
    QString ComputerListFile;
    // Makes a scheduler pipe client; tests put stand-ins in.
    std::function<std::unique_ptr<TdmSyncMonitoringPipeClient>()> MakeClient;
    // Makes a multi-communication client.
    std::function<std::unique_ptr<TdmSyncMonitoringMultiComPipeClient>()> MakeMultiClient;

    // ---- state (read by the window and by tests)
    int ComputerCount() const { return FComputerCount; }
    int MaxConnections() const { return FMaxConnections; }
    int MaxThreads() const { return FMaxThreads; }
    int Pulse() const { return FPulse; }
    TDateTime ConnectionTime() const { return FConnectionTime; }
    uint32_t PipeNumber(int Computer) const;
    TDateTime LastGridReceived(int Computer) const;
    int ActiveConnections() const;
    int BusyConnections() const;
    const std::vector<QStringList>& TheProfiles() const { return FTheProfiles; }
    TdmSyncMonitoringPipeClient* MonitorClient(int Slot) const;
    TdmSyncMonitoringMultiComPipeClient* MultiCom(int Computer) const;
    int ThreadCount() const;
    // True when every connection thread sleeps and no attempt is under way.
    bool PoolIdle() const;
    // The temporary INI file of the last remote edit (gone again after it).
    QString ininame() const { return FIniName; }

    // A fresh private temporary INI path in the runtime folder, created empty (mode 0600) so
    // that no one else can take the name; empty when none can be made.
    QString MakeNewININame();

private:
    friend class TGetThread;
    TDateTime Now() const { return NowFn ? NowFn() : LocalNow(); }
    bool ShowsMonitoring() const { return FVisible && FMonitoringPage; }
    void DoGet();
    void MarkCurrentRow(int GridRow);
    void UnmarkCurrentRow(int GridRow);
    void MarkOffline(int GridRow, int64_t ErrCode);
    void SetCell(int GridRow, int Col, const QString& Text);
    QString CellText(int GridRow, int Col) const;
    void ReleaseClient(int Slot, TdmSyncMonitoringPipeClient* Client);
    int RowOfPipe(uint32_t Pipe) const;
    void ReadLimits();
    // For dialogs: take a client for the current row and connect it (main pipe, then
    // secondary); the client is marked Busy. None when the row is offline.
    TdmSyncMonitoringPipeClient* TakeConnectedClient(int Computer, bool& IsNew, bool& Connected);
    void ReturnClient(TdmSyncMonitoringPipeClient* Client, bool IsNew);
    bool RowOffline() const;
    QString SelectProfile();
    QString SelectFromAllProfiles();
    void SendACommand(TSyncCommMessages Command, const QByteArray& ProfileNameUTF8);
    void SendStartStop(TMultiComCommands Command);
    bool WaitForBuffer(TdmSyncMonitoringPipeClient* Client, bool AsList, TSyncCommMessages Request, int Polls);
    QByteArray ScrambledPassword(int Computer) const;
    void Log(const QString& Text) const;
    void StartTimer();
    void StopTimer();

    IMonitoringToolHost* FHost;
    IRemoteProfileEditor* FEditor;
    std::unique_ptr<QObject> FContext;  // queued calls from the connection threads die with it
    std::atomic<bool> FVisible{false};
    std::atomic<bool> FMonitoringPage{false};
    bool FPolling = false;
    std::atomic<bool> InUpdateGrid{false};
    int FComputerCount = 0;
    int FMaxConnections = 25;
    int FMaxThreads = 10;
    int FPulse = 200;
    TDateTime FConnectionTime = 0;
    std::vector<QStringList> FTheProfiles;
    QStringList FComputerNames;

    // A dialog's wait for a buffer.
    uint32_t WaitingForBufferFromPipe = 0;
    bool WaitingForINI = false, WaitingForList = false;
    bool INIFileReceived = false, INIFileNotReceived = false;
    QString FIniName;
    QString StringReceived;

    // The pool; FCrit guards everything below it.
    mutable std::mutex FCrit;
    std::vector<uint32_t> PipeNumbers;
    std::vector<TDateTime> FLastGridReceived;
    std::vector<std::unique_ptr<TdmSyncMonitoringMultiComPipeClient>> dmMultiComs;
    int64_t PipeErrCode = 0;
    int FActiveConnections = 0;
    int FBusyConnections = 0;
    TDateTime LastConnectionAttempt = 0;
    std::array<std::unique_ptr<TdmSyncMonitoringPipeClient>, MonitorClientSlots + 1> MonitorClients;
    std::array<bool, MonitorClientSlots + 1> FSlotReserved{};
    std::array<std::unique_ptr<TGetThread>, GetThreadSlots + 1> GetThreads;
    std::vector<std::unique_ptr<TdmSyncMonitoringPipeClient>> FTemporaryClients;
};
