/*
 * Turns a command line into a mode with its settings, and carries a job process from a profile
 * name to an exit status. RunCompanionJob takes the real-time info file first, then loads the
 * profile, runs it and reports the end, and each stage has its own handling of failures. Its
 * records leave through the process-wide hub, which a TCompanionHub installs for as long as it
 * lives. The process ends after the job, so the job waits for delivery on both of its ways out.
 */
#include "scheduler/companion.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/multi_com.h"
#include "foundation/password_scrambling.h"
#include "foundation/url_pieces.h"
#include "platform/file_names.h"
#include "profile/schedule.h"
#include "profile/timer_log.h"
#include "run/multi_com_channel.h"
#include "scheduler/run_completion.h"
#include "run/sync_profile_run.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Changes only a to z, so the result has the same length as the input and an offset found in one
// fits the other. Full Unicode upper-casing could lengthen the text.
QString asciiUpper(const QString& S) {
    QString out = S;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
}

}  // namespace

TCompanionSwitches ParseCompanionSwitches(const QStringList& Params) {
    TCompanionSwitches s;
    bool runx = false, threads = false, timer = false, service = false, install = false, uninstall = false;
    for (const QString& typed : Params) {
        const QString p = asciiUpper(typed);
        // The upper-case copy finds the switch, and the value is cut from the typed text so that
        // it keeps its case: "/runx=My%20Job" yields "My%20Job", which becomes "My Job".
        auto value = [&](const char* prefix) { return typed.mid(int(qstrlen(prefix))); };
        bool own = false;  // a switch only the companion knows
        if (p.startsWith(u"/RUNX="_s)) {
            runx = true;
            s.ProfileName = PercentDecode(value("/RUNX="));
        } else if (p.startsWith(u"/ID="_s)) {
            bool ok = false;
            const qlonglong id = value("/ID=").trimmed().toLongLong(&ok);
            // Zero is a valid ID, so HasRunID is what tells it from no ID. A negative number, text
            // or 2147483648 (one above the limit) changes neither field.
            if (ok && id >= 0 && id <= INT32_MAX) {
                s.RunID = int32_t(id);
                s.HasRunID = true;
            }
        } else if (p == u"/I"_s) {
            s.ManualStart = true;
        } else if (p == u"/T"_s) {
            threads = true;
        } else if (p.startsWith(u"/INI="_s)) {
            s.IniFile = value("/INI=");
        } else if (p.startsWith(u"/RTF="_s)) {
            s.RealtimeFile = value("/RTF=");
        } else if (p == u"/SHOW"_s) {
            s.Show = own = true;
        } else if (p == u"/P"_s) {
            own = true;
        } else if (p == u"/TIMERASAPP"_s) {
            timer = own = true;
        } else if (p == u"/SERVICE"_s) {
            service = own = true;
        } else if (p == u"/INSTALL"_s) {
            install = own = true;
        } else if (p == u"/UNINSTALL"_s) {
            uninstall = own = true;
        } else if (p == u"/SILENT"_s) {
            s.Silent = own = true;
        } else if (p.startsWith(u"/USER="_s)) {
            s.User = value("/USER=");
            own = true;
        }
        // Unknown parameters pass through as well, and so do switches read by both sides, such as
        // "/INI=" and "/RUNX=".
        if (!own) s.ShellParams << typed;
    }
    // The first match wins when several modes are asked for: "/SERVICE /UNINSTALL" uninstalls.
    // "/T" only refines "/RUNX=" and selects nothing alone.
    if (install)
        s.Mode = TCompanionMode::Install;
    else if (uninstall)
        s.Mode = TCompanionMode::Uninstall;
    else if (service)
        s.Mode = TCompanionMode::Service;
    else if (timer)
        s.Mode = TCompanionMode::TimerAsApp;
    else if (runx)
        s.Mode = threads ? TCompanionMode::ThreadRunner : TCompanionMode::Job;
    return s;
}

bool RemoteEditingAllowed(uint32_t GlobalSettings, const QString& RemoteEditingPassword, const QByteArray& Scrambled) {
    if ((GlobalSettings & 8u) == 0 || RemoteEditingPassword.isEmpty()) return false;
    // The scrambling has to come off first, because what it covers is the INI form. The comparison
    // is exact, including case.
    return IniValueToWide(UnscrambleWithLength(Scrambled)) == RemoteEditingPassword;
}

bool TakeRealtimeInfoFile(const QString& FileName, QByteArray& Content) {
    Content.clear();
    const QByteArray name = fsname::Encode(FileName);
    // O_NONBLOCK matters before the type is known: opening a named pipe for reading would
    // otherwise wait for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    bool ok = false;
    if (fd >= 0) {
        struct stat st {};
        // Asks about the open descriptor, not the name, so the check holds for the very file that
        // is read.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            ok = true;
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    Content.append(buffer, n);
                } else if (n == 0) {
                    break;
                } else if (errno != EINTR) {
                    ok = false;
                    break;
                }
            }
        }
        ::close(fd);
    }
    // This also runs after a failed open or read, so a link or an unreadable file does not stay
    // behind. A directory is left alone.
    struct stat link {};
    // The name is removed, never what a symbolic link there points to.
    if (::lstat(name.constData(), &link) == 0 && !S_ISDIR(link.st_mode)) ::unlink(name.constData());
    if (!ok) Content.clear();
    return ok;
}

int RunCompanionJob(const TCompanionJob& Job, const TCompanionProfileFactory& Factory) {
    TimerLog(u" Job process: "_s + Job.ProfileName + u", ID="_s + QString::number(Job.RunID), 1);
    if (!Job.RealtimeFile.isEmpty()) {
        QByteArray content;
        if (TakeRealtimeInfoFile(Job.RealtimeFile, content)) {
            if (Job.TakeRealtimeInfo) Job.TakeRealtimeInfo(content);
        } else {
            TimerLog(u" Cannot read the real-time info file "_s + Job.RealtimeFile, 1);
        }
    }

    std::unique_ptr<tSyncProfileRun> profile;
    // Any failure up to the loaded profile means the run never began: status 2, and a completion
    // record with 0 in place of a last run time.
    try {
        if (Factory) profile = Factory(Job.ProfileName);
        if (!profile) throw std::runtime_error(("Cannot read profile " + Job.ProfileName).toStdString());
        profile->Name = Job.ProfileName;
        if (!profile->ReadFromRegistry(false, true))
            throw std::runtime_error(("Cannot read profile " + Job.ProfileName).toStdString());
    } catch (...) {
        const QString message = ExceptionText(std::current_exception());
        TimerLog(u" Exception: "_s + message, 1);
        SendRunCompletion(Job.ProfileName, 0, Job.RunID, message);
        MultiComChannel().WaitUntilMessagesDelivered();
        return companionJobNotRun;
    }

    int status = companionJobError;
    QString failure;
    try {
        profile->StartedAt = ScheduleNow();
        // A false result and an exception both give status 1, but only the exception fills
        // failure, which decides below what is reported.
        status = profile->Run(true, !Job.ManualStart, true, true, Job.RunID) ? companionJobRan : companionJobError;
    } catch (...) {
        failure = ExceptionText(std::current_exception());
        status = companionJobError;
        TimerLog(u" Exception: "_s + failure, 1);
        profile->LastRunReport = u"ERROR: "_s + failure;
    }
    try {
        // An exception is reported whatever the flag says. A run that returned is reported only if
        // it has not sent its own record, which avoids a second one.
        if (!failure.isEmpty()) {
            SendRunCompletion(Job.ProfileName, profile->LastRun, Job.RunID, failure);
            profile->ProfileCompletedMsgSent = true;
        } else if (!profile->ProfileCompletedMsgSent) {
            SendRunCompletion(Job.ProfileName, profile->LastRun, Job.RunID, profile->LastRunReport);
            profile->ProfileCompletedMsgSent = true;
        }
    } catch (...) {
        // A run that went well still ends with status 1 when its record cannot be sent.
        status = companionJobError;
    }
    MultiComChannel().WaitUntilMessagesDelivered();
    TimerLog(u" Job process ends: "_s + Job.ProfileName + u", status "_s + QString::number(status), 1);
    return status;
}

TCompanionHub::TCompanionHub(const QString& PipeName)
    : FHub(std::make_unique<TdmMultiCom>(PipeName.isEmpty() ? TdmMultiCom::PipeName : PipeName)) {
    SetMultiCom(FHub.get());
    FHub->Start();
}

// The pipes stop while the hub is still installed, and the process-wide pointer is cleared before
// FHub is destroyed, so it never points to a dead object.
TCompanionHub::~TCompanionHub() {
    FHub->StopPipes(true);
    SetMultiCom(nullptr);
}
