// Notification e-mail: the delivery settings, the status e-mail of a profile run, the digest that
// collects e-mails, the daily summary and the service e-mails. One instance serves the program
// (SyncEmail()); it is an engine object: the "Email Settings" dialog's controls are the window-less
// form it holds (email_settings_form.h), message boxes go through the message helpers.
#pragma once

#include "foundation/date_time.h"
#include "run/email_settings_form.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct TMailMessage;
class TSmtpClient;
struct tProfileRunInfo;
struct tProfileSummaryInfo;
class tSyncProfileRun;

class TFSyncEmail {
public:
    TFSyncEmail();
    virtual ~TFSyncEmail();

    // ==== Delivery settings (section "Main" of the settings store)
    QString RecipientsText;  // comma separated
    QString SenderName, SenderEmail;
    QString SMTPServer, SMTPPort;
    QString SMTPUser, SMTPPassword;
    bool SMTPAuth = false;
    // 0 none, 1 "SSL v2", 2 "SSL v2/3", 3 "SSL v3", 4 "TLS v1" (all mean TLS 1.2 or later here).
    int EmailSSL = 0;
    // Where the settings were read from, for the log.
    QString GotSettingsFrom;
    bool InLoadSettings = false;

    void LoadFromRegistry();
    void WriteToRegistry();
    void GetFromGUI();
    void PutInGUI();
    // Writes the delivery settings (never the password) through WriteLine; List, when given, is
    // the recipient list.
    void LogSettings(const std::function<void(const QString&)>& WriteLine, const QStringList* List) const;

    // ==== The "Email Settings" dialog
    TEmailSettingsForm Form;
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void btOKClick();
    void btCancelClick();
    void btTestEmailClick();
    void btGoogleMailClick();
    void cbSMTPAuthClick();
    void edRecipientsEnter();
    void edRecipientsExit();
    // Sends a test e-mail with the dialog's current values (nothing is stored).
    virtual void SendTestEmail();

    // ==== Status e-mail of a profile run
    // Composes the e-mail of the summary and sends it or adds it to the digest. ALastRunInfo is the
    // record of the run that just ended, AProfile the run object (may be none), pb a bar or none.
    virtual void SendEmail(tProfileRunInfo* ALastRunInfo, tProfileSummaryInfo* ASummaryInfo, tSyncProfileRun* AProfile,
                           TEmailProgressBar* pb);
    // Transport security and authentication just before a connection.
    void PrepareSMTPIO();
    // Transfer progress: AWorkCount bytes sent so far.
    void IdSMTP1Work(int64_t AWorkCount);

    // Guards NextJobID and the digest store.
    std::recursive_mutex CritSec;
    int NextJobID = 0;
    // The markup fragments of the current text format.
    QString LinkText, LinkEnd, LineStartSeparator, LineEndSeparator, CellSeparator, txtRightAlign, LineBreak;
    bool UseHTML = false;
    // Expected message size in bytes, for the progress.
    int64_t ApproxSize = 0;
    // The bar the transfer progress moves (none without one).
    TEmailProgressBar* _pb = nullptr;

    // ==== Digest, daily summary, service e-mails
    QStringList Emails, Subjects, ProfileNames;
    std::vector<bool> isHTML, Problems;
    std::vector<TDateTime> Times;
    int EmailCount = 0;
    // Union of the recipients of the collected e-mails: sorted, no duplicates.
    QStringList Recipients;
    bool AtLeastOneEmailisHTML = false;
    TDateTime SendNextDigestAt = 0;
    int FailedAttempts = 0;
    bool InCheckIfNeedToSendDigest = false;

    void CheckIfNeedToSendDigest(TDateTime n, bool Force, bool SettingsChanged, bool FromScheduler);
    TDateTime CalcNextDigestTime();
    void SendDailyStatus();
    void SendServiceStatusEmail(bool RegProblem, bool Stopped, const QString& aMsg);
    void EnumProfileCallback(const QString& ProfileName, const QByteArray& Opt, void* Params);

    // ==== Sending (private members of the SMTP transfer)
    // When the last daily summary went out (0 at start); the reference time and the job lists of
    // the summary being built.
    TDateTime LastStatusSentAt = 0, RefTime = 0;
    QStringList JobsRunFine, JobsRunError, JobsNotRun, UnscheduledJobs;
    // Stores one composed e-mail into the digest (under CritSec).
    void AddToDigest(const QString& Body, const QStringList& ToAddresses, const QString& Subject,
                     const QString& ProfileName, bool Problem, bool Html);
    // The scheduler status of a scheduled run's e-mail; NotRunning tells that the scheduler does not run.
    QString SchedulerStatusText(bool& NotRunning);

private:
    friend struct TEmailTransfer;
    // Empties the digest store (the caller holds CritSec).
    void ClearDigestStore();
    // The connection and the message being built.
    std::shared_ptr<TSmtpClient> IdSMTP1;
    std::shared_ptr<TMailMessage> Msg;
    // ==== End of sending
};

// The program's one e-mail object, created on first use.
TFSyncEmail& SyncEmail();
// Replaces the program's e-mail object (tests install a subclass); returns the previous one.
std::unique_ptr<TFSyncEmail> InstallSyncEmail(std::unique_ptr<TFSyncEmail> Instance);
// True when no e-mail object exists or no e-mail is collected in its digest.
bool DigestStoreEmpty();
