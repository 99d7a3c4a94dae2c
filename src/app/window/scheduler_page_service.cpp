// The service control panel of the Scheduler page: the companion as the systemd unit
// "quorvanta-service.service", its state, installing it under a log-on account through the
// companion's own command line, removing it, starting, stopping and restarting it. Start, stop
// and restart run on short-lived threads (at most ten at a time), each with its own systemd client;
// the panel learns their outcome at its next refresh.
//
// The service's log-on password is never handed to the companion: a systemd unit runs as its
// account without one. It stays scrambled in the settings.

#include "app/window/scheduler_page.h"

#include "app/window/main_window.h"
#include "filesystem/account_lookup.h"
#include "foundation/password_scrambling.h"
#include "foundation/registry.h"
#include "app/sync_main.h"
#include "foundation/settings_store.h"
#include "platform/dbus/systemd_units_dbus.h"
#include "platform/systemd_units.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSysInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QEvent>

#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kUnit = u"quorvanta-service.service"_s;
const QString kAccessDenied = u"Access denied - please run this program as root"_s;
const QString kSchedulerPageServiceMain = u"Main"_s;
// The one control code that makes a job stop the unit. With any other code and neither flag set, a
// job queries the unit and ends.
constexpr uint32_t kControlStop = 1;
constexpr int kMostControlThreads = 10;

// Counts the control threads that are started and not yet finished. The page reads it while the
// detached threads count it down, hence the atomic.
std::atomic<int> gControlThreads{0};

// One service-control thread's work.
struct TServiceControlJob {
    // Called inside the worker thread, so each job talks to systemd through a client of its own
    // and never shares the page's Units.
    std::function<std::unique_ptr<ISystemdUnits>()> MakeUnits;
    std::function<void(int)> Pause;
    QString ComputerName, ServiceName;
    uint32_t ControlCode = 0;
    // Neither flag set means a plain control such as stop. Starting skips the stop, and Restarting
    // does the stop, the wait and the start.
    bool Starting = false, Restarting = false;
};

// Runs on the worker thread and touches no widget. Its outcome goes into LastServiceResult, which
// CheckSyncService turns into status text. The catch at the end swallows every exception, because
// one that left a std::thread would terminate the program, and the caller still has to count the
// thread down.
void runServiceControl(const TServiceControlJob& Job) {
    std::atomic<uint32_t>& last = TSchedulerPage::LastServiceResult();
    last = 0;
    try {
        std::unique_ptr<ISystemdUnits> units = Job.MakeUnits ? Job.MakeUnits() : nullptr;
        if (!units) {
            last = kServiceRequestFailed;
            return;
        }
        bool running = false;
        // The query doubles as a test that the unit can be reached. A nonzero code is kept as the
        // result, and nothing is stopped or started.
        const uint32_t opened = units->QueryUnit(Job.ComputerName, Job.ServiceName, running);
        if (opened != 0) {
            last = opened;
            return;
        }
        // A control that fails ends the work and keeps the result 0.
        if (!Job.Starting && Job.ControlCode == kControlStop &&
            units->StopUnit(Job.ComputerName, Job.ServiceName) != 0)
            return;
        // A plain stop is finished here without waiting for the unit to go down. Starting and
        // restarting go on to the wait.
        if (!Job.Starting && !Job.Restarting) return;
        // About ten seconds for the stop; a service that does not stop is not started a second time.
        for (int i = 0; i < 41; ++i) {
            if (units->QueryUnit(Job.ComputerName, Job.ServiceName, running) != 0 || !running) break;
            if (Job.Pause) Job.Pause(250);
        }
        if (!running) last = units->StartUnit(Job.ComputerName, Job.ServiceName);
    } catch (...) {
    }
}

void startServiceControl(TServiceControlJob Job) {
    // fetch_add returns the count before the addition: the tenth job sees 9 and goes on, while the
    // eleventh sees 10, takes its count back and is dropped without a message. Counting first and
    // testing afterwards keeps two callers from both taking the last place.
    if (gControlThreads.fetch_add(1) >= kMostControlThreads) {
        --gControlThreads;
        return;
    }
    // The thread owns its job by move, since the caller's copy is gone once this function returns.
    // Nobody joins it, so the count and LastServiceResult are its only ways to report back.
    std::thread([Job = std::move(Job)] {
        runServiceControl(Job);
        --gControlThreads;
    }).detach();
}

QString readScrambled(const QString& Key) {
    return QString::fromUtf8(UnscrambleWithLength(ReadSettingA(Key, kSchedulerPageServiceMain))).trimmed();
}

void writeScrambled(const QString& Key, const QString& Value) {
    WriteSettingA(Key.toLatin1(), ScrambleWithLength(Value.toUtf8(), true), kSchedulerPageServiceMain);
}

// The three strings go in as the preset field texts and are overwritten only after OK. On Cancel
// they keep what the caller passed.
bool askAccountDialog(QWidget* Parent, QString& User, QString& Domain, QString& Password) {
    QDialog d(Parent);
    d.setObjectName(u"LogOnInformation"_s);
    d.setWindowTitle(u"Log On Information"_s);
    auto* form = new QFormLayout(&d);
    auto* info = new QLabel(
        u"    Please specify the Log On Account for the service here. This is needed\r\n    to access private folders or "
        "network drives. Please use an account\r\n    where you know that the file manager has access to the required "
        "folders,\r\n    without asking for a password (because it has already stored it).\r\n    If you don't access "
        "the network, you can try leaving this dialog empty."_s,
        &d);
    form->addRow(info);
    auto* user = new QLineEdit(User, &d);
    auto* password = new QLineEdit(Password, &d);
    password->setEchoMode(QLineEdit::Password);
    auto* domain = new QLineEdit(Domain, &d);
    form->addRow(u"User:"_s, user);
    form->addRow(u"Password:"_s, password);
    form->addRow(u"Domain:"_s, domain);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    form->addRow(buttons);
    if (d.exec() != QDialog::Accepted) return false;
    User = user->text();
    Domain = domain->text();
    Password = password->text();
    return true;
}

}  // namespace

void TSchedulerPage::makeServiceHandlers() {
    FOwnUnits = std::make_unique<TSystemdUnitsDBus>();
    // Units only borrows the client that FOwnUnits owns. The methods that use it test it for null
    // first.
    Units = FOwnUnits.get();
    AskServiceAccount = [this](QString& User, QString& Domain, QString& Password) {
        return askAccountDialog(&Window, User, Domain, Password);
    };
    ShowWarning = [this](const QString& Text) { QMessageBox::warning(&Window, QString(), Text); };
    // Sleeps on whichever thread calls it. The control jobs call it on their own thread, but
    // EndTimerProcess calls it on the page's thread, with ProcessMessages around each pause.
    Pause = [](int Ms) { QThread::msleep(static_cast<unsigned long>(Ms)); };
    // Captures nothing from the page, so a detached thread can hold and call its copy without
    // needing the page.
    MakeUnits = [] { return std::unique_ptr<ISystemdUnits>(std::make_unique<TSystemdUnitsDBus>()); };
    QObject::connect(btInstall, &QPushButton::clicked, this, [this] { btInstallClick(); });
    QObject::connect(btUnInstall, &QPushButton::clicked, this, [this] { btUnInstallClick(); });
    QObject::connect(btStart, &QPushButton::clicked, this, [this] { btStartClick(); });
    QObject::connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(); });
    QObject::connect(btConnect, &QPushButton::clicked, this, [this] { btConnectClick(); });
    // The Connect button turns bold when the choice of computer is changed by hand.
    const auto bold = [this] {
        QFont f = btConnect->font();
        f.setBold(true);
        btConnect->setFont(f);
    };
    QObject::connect(rbLocalService, &QRadioButton::clicked, this, bold);
    QObject::connect(rbRemoteService, &QRadioButton::clicked, this, bold);
    // textEdited fires for typing but not for setText, so a name filled in by code does not switch
    // to the remote service. setChecked emits no clicked signal, which is why bold is called here
    // explicitly.
    QObject::connect(edComputerName, &QLineEdit::textEdited, this, [this, bold] {
        rbRemoteService->setChecked(true);
        bold();
    });
    // While a computer name is typed the watchdog waits; leaving the field lets it try again.
    edComputerName->installEventFilter(this);
}

bool TSchedulerPage::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == edComputerName && ExternalSchedulerCheckTimer) {
        if (Event->type() == QEvent::FocusIn) ExternalSchedulerCheckTimer->stop();
        else if (Event->type() == QEvent::FocusOut && !UseInternalSchedulerMode()) ExternalSchedulerCheckTimer->start();
    }
    // The event is only observed. The base filter returns false, so the field still gets its focus
    // events.
    return QObject::eventFilter(Watched, Event);
}

bool TSchedulerPage::CheckIfServiceInstalled() {
    bool running = false;
    ServiceInstalled = Units && Units->QueryUnit(ComputerName, kUnit, running) == 0;
    return ServiceInstalled;
}

// Takes one query of the unit and derives the flags, the status text and the buttons from it. The
// order matters: the install and start/stop states build on the flags set first, the uninstall
// button reads the finished start button, and PageChanged comes last, when the page state is
// complete.
void TSchedulerPage::CheckSyncService() {
    TSchedulerPageState& s = Page();
    bool running = false;
    const uint32_t code = Units ? Units->QueryUnit(ComputerName, kUnit, running) : kServiceRequestFailed;
    const bool handle = code == 0;
    SyncServiceHandleError = !handle;
    SyncServiceRunning = handle && running;
    // A unit that does not exist is an ordinary answer and no API error. Any other nonzero code is
    // one, and it blocks both start and stop.
    ServiceAPIError = !handle && code != kServiceDoesNotExist;
    CanCreateService = CanStartStopService = CanControlSystemUnits();
    bool runAsAdmin = false;
    QString status;
    if (handle) {
        runAsAdmin = !CanStartStopService;
        // Left by the latest control thread. It is shown at each refresh until a new job or an
        // installation sets it back to 0.
        const uint32_t last = LastServiceResult().load();
        if (SyncServiceRunning) {
            if (last == 0)
                status = CanStartStopService ? u"The Service is running."_s
                                             : u"The Service is running. Run as root to change."_s;
            else if (last == kServiceAccessDenied) {
                status = u"The Service is running. (Access denied - please run this program as root)"_s;
                runAsAdmin = true;
            } else
                status = u"The Service is running. ("_s + ServiceControlErrorText(last) + u")"_s;
            s.cbSchedulerEnabled = false;
            if (s.lbStatus.contains(u"Scheduler is inactive."_s)) s.btSchedulerEnabled = true;
        } else {
            if (last == 0)
                status = CanStartStopService ? u"The Service is stopped."_s
                                             : u"The Service is stopped. Run as root to change."_s;
            else if (last == kServiceAccessDenied) {
                status = kAccessDenied;
                runAsAdmin = true;
            } else
                status = ServiceControlErrorText(last);
            // The caption serves as the state here: the button and both menu actions are switched
            // off only while the button offers a start.
            if (s.btSchedulerCaption == u"Start Scheduler"_s) {
                s.btSchedulerEnabled = false;
                s.acStartSchedulerEnabled = s.acStopSchedulerEnabled = false;
            }
            s.pbProfileVisible = s.lbProgressNumbersVisible = s.lbSchedProgressTextVisible = s.btCancelProfileVisible =
                false;
        }
    } else {
        // With the needed rights, the query's own error is shown. Without them, or when access was
        // denied, the panel offers the elevated restart instead.
        if (CanCreateService && code != kServiceAccessDenied) {
            status = ServiceControlErrorText(code);
        } else {
            status = kAccessDenied;
            runAsAdmin = true;
        }
        if (s.btSchedulerCaption == u"Start Scheduler"_s) {
            s.btSchedulerEnabled = false;
            s.acStartSchedulerEnabled = s.acStopSchedulerEnabled = false;
        }
    }
    lbServiceStatus->setText(status);
    btRunAsAdmin->setVisible(runAsAdmin);
    const bool canControl = CanStartServiceControl();
    // While ten control threads are running, both start and stop stay disabled, because a further
    // job would be dropped.
    btStart->setEnabled(handle && !SyncServiceRunning && canControl && !ServiceAPIError && CanStartStopService);
    if (btStart->isEnabled()) s.acStartSchedulerEnabled = true;
    btStop->setEnabled(SyncServiceRunning && canControl && !ServiceAPIError && CanStartStopService);
    s.btStopEnabled = btStop->isEnabled();
    // Installing needs an empty computer name and a unit that could not be opened. For a missing
    // unit with sufficient rights, this button is enabled, while start, stop and uninstall are
    // not.
    btInstall->setEnabled(ComputerName.isEmpty() && !handle && CanCreateService && code != kServiceAccessDenied);
    // Follows the start button, so a running service has to be stopped before it can be removed.
    btUnInstall->setEnabled(ComputerName.isEmpty() && btStart->isEnabled() && CanCreateService);
    UpdateSchedulerComboState(false);
    // Comes after the branches above because it overrides a button they may have enabled.
    if (s.lbStatus.contains(u"Running Profile"_s) && !s.ConnectedToBackgroundScheduler) s.btSchedulerEnabled = false;
    PageChanged();
}

// Presets the question with the stored account and saves the answer. On Cancel, or without a
// handler, it returns false and leaves the settings untouched. User and domain are trimmed before
// saving, but the password is saved as typed.
bool TSchedulerPage::EditServiceAccount(QString& User, QString& Domain, QString& Password) {
    User = readScrambled(u"RegServiceAccount"_s);
    Password = readScrambled(u"RegServicePassword"_s);
    Domain = readScrambled(u"RegServiceDomain"_s);
    if (!AskServiceAccount || !AskServiceAccount(User, Domain, Password)) return false;
    User = User.trimmed();
    Domain = Domain.trimmed();
    writeScrambled(u"RegServiceAccount"_s, User);
    writeScrambled(u"RegServicePassword"_s, Password);
    writeScrambled(u"RegServiceDomain"_s, Domain);
    // The entries under the earlier names go only after the new ones have been written.
    for (const QString& old : {u"ServiceAccount"_s, u"ServicePassword"_s, u"ServiceDomain"_s}) DeleteSetting(old, kSchedulerPageServiceMain);
    return true;
}

void TSchedulerPage::btInstallClick() { installService(true); }

void TSchedulerPage::InstallServiceWithoutAccount() { installService(false); }

void TSchedulerPage::installService(bool AskAccount) {
    lbServiceStatus->setText(u"Processing "_s);
    ProcessMessages();
    // Clears the result of an earlier control, so that the next refresh does not show it for the
    // new installation.
    LastServiceResult() = 0;
    QString user, domain, password;
    if (AskAccount && !EditServiceAccount(user, domain, password)) return;
    // A domain that was typed in is taken as it is. Only a user without one is looked up on this
    // computer.
    if (!user.isEmpty() && domain.isEmpty()) {
        // This computer's accounts: the domain of a local account is the computer's name.
        if (LookupAccountSidOnComputer(QString(), user, QString()).isEmpty()) {
            if (ShowWarning) ShowWarning(u"No mapping between account names and security IDs was done."_s);
        } else {
            domain = QSysInfo::machineHostName();
        }
        // Still empty after a failed lookup, which has already shown its own warning, or when the
        // computer has no host name. Nothing is installed then.
        if (domain.isEmpty()) {
            if (ShowWarning) ShowWarning(u"User account not found."_s);
            return;
        }
    }
    // User "anna" on the computer "desk" gives "desk\anna", passed on as "/USER=desk\anna". An
    // empty user passes "/USER=" with nothing after it.
    const QString account = user.isEmpty() ? QString() : domain + u'\\' + user;
    if (!StartProgram || !StartProgram(CompanionPath, {u"/INSTALL"_s, u"/USER="_s + account})) {
        if (ShowWarning)
            ShowWarning(u"Could not find quorvanta-service - please reinstall the application with all components.\r\n"_s +
                        CompanionPath + u"\r\n"_s + u"No such file or directory"_s);
    }
    ServiceInstalled = true;
    Page().acStartSchedulerEnabled = false;
    Page().acStopSchedulerEnabled = false;
    PageChanged();
}

void TSchedulerPage::btUnInstallClick() {
    lbServiceStatus->setText(u"Processing "_s);
    ProcessMessages();
    if (!StartProgram || !StartProgram(CompanionPath, {u"/UNINSTALL"_s, u"/SILENT"_s})) {
        if (ShowWarning)
            ShowWarning(u"Could not find quorvanta-service - please reinstall the application with all components."_s);
    }
    ServiceInstalled = false;
}

void TSchedulerPage::btStartClick() {
    lbServiceStatus->setText(u"Processing "_s);
    ProcessMessages();
    // Blocks a second click until CheckSyncService sets the button again.
    btStart->setEnabled(false);
    // Runs before the start, so that the settings location is recorded by the time the service
    // comes up. The restart it may ask for does nothing while the unit is stopped.
    CheckServerPrefsLocation(true, true);
    StartServiceInThread(ComputerName, kUnit);
}

void TSchedulerPage::btStopClick() {
    lbServiceStatus->setText(u"Processing "_s);
    ProcessMessages();
    btStop->setEnabled(false);
    ControlServiceInThread(ComputerName, kControlStop, kUnit);
}

// Restarts only a unit that is running at this moment; a stopped one stays stopped.
void TSchedulerPage::RestartService() {
    if (!Units) return;
    bool running = false;
    if (Units->QueryUnit(ComputerName, kUnit, running) == 0 && running) RestartServiceInThread(ComputerName, kUnit);
}

// One result for the whole process, shared by all control threads, so with several jobs at once
// the last writer wins.
std::atomic<uint32_t>& TSchedulerPage::LastServiceResult() {
    static std::atomic<uint32_t> result{0};
    return result;
}

// Only a snapshot for enabling buttons. The binding limit is the one in startServiceControl.
bool TSchedulerPage::CanStartServiceControl() { return gControlThreads.load() < kMostControlThreads; }

int TSchedulerPage::ServiceControlThreadsRunning() { return gControlThreads.load(); }

void TSchedulerPage::ControlServiceInThread(const QString& Computer, uint32_t ControlCode, const QString& ServiceName) {
    TServiceControlJob job{MakeUnits, Pause, Computer, ServiceName};
    job.ControlCode = ControlCode;
    startServiceControl(std::move(job));
}

void TSchedulerPage::StartServiceInThread(const QString& Computer, const QString& ServiceName) {
    TServiceControlJob job{MakeUnits, Pause, Computer, ServiceName};
    job.Starting = true;
    startServiceControl(std::move(job));
}

void TSchedulerPage::RestartServiceInThread(const QString& Computer, const QString& ServiceName) {
    TServiceControlJob job{MakeUnits, Pause, Computer, ServiceName};
    // Stop code and Restarting together give the full sequence: stop, wait for the unit to go
    // down, then start.
    job.ControlCode = kControlStop;
    job.Restarting = true;
    startServiceControl(std::move(job));
}

void TSchedulerPage::btConnectClick() {
    // Refreshes the service state first, so that the connection attempt works with current flags.
    CheckSyncService();
    MakeBTConnection(true, false);
}

// Records where the settings are kept under the machine-wide key and, when the record changes and
// CanRestart is set, restarts a running service. The "/DUTP" parameter, in any letter case, turns
// the whole check off.
void TSchedulerPage::CheckServerPrefsLocation(bool CanRestart, bool Force) {
    for (const QString& p : Window.Main.Params)
        if (p.compare(u"/DUTP"_s, Qt::CaseInsensitive) == 0) return;
    const QString ini = SettingsIniPath();
    const bool inIni = !ini.isEmpty() && ini != SettingsRegistryMark;
    if (!inIni) {
        if (ShowWarning)
            ShowWarning(u"To ensure that the Quorvanta service will always be able to access the profile settings, please "
                        "change the Store Preferences location on the Options tab sheet.\r\n\r\nPlease change it so that "
                        "an INI File is used.\r\n\r\nTo carry your existing profiles over to the new location, please use "
                        "Save To INI before making the switch, and Load From INI after changing the option and restarting."_s);
        if (!Force) ServerPrefsLocationChecked = true;
    }
    // The registry of this user as the service would reach it.
    const QString location =
        inIni ? ini : u"HKEY_USERS\\"_s + QString::number(::getuid()) + u'\\' + SettingsRegKey();
    TAnsiRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey("Software\\Quorvanta", true)) return;
    // A missing value reads as "A", which differs from a real location and so leads to a fresh
    // record.
    QByteArray kind = reg.ValueExists("PreferencesV4") ? reg.ReadString("PreferencesV4") : QByteArray("A");
    const QString path = QString::fromUtf8(reg.ReadString("PrefsPathV4"));
    const bool differs = QString::fromUtf8(kind) != location || path.compare(location, Qt::CaseInsensitive) != 0;
    if (kind.isEmpty() || path.isEmpty() || differs) {
        // Set only when a complete record pointed elsewhere and the call was not forced. A first
        // record leaves the flag alone.
        if (differs && !kind.isEmpty() && !path.isEmpty() && !Force) ServerPrefsLocationChecked = true;
        reg.WriteString("PreferencesV4", location.toUtf8());
        reg.WriteString("PrefsPathV4", location.toUtf8());
        // Both values are written and the key is closed before the restart, so the service comes
        // up after the new location is recorded.
        reg.CloseKey();
        if (CanRestart) RestartService();
        return;
    }
    reg.CloseKey();
}
