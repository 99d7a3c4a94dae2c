// Sending functions of the e-mail object that are built elsewhere; these bodies only let the
// settings and notification rules link until then.
#include "run/sync_email.h"
#include <stdexcept>

void TFSyncEmail::SendTestEmail() { throw std::logic_error("not built"); }
void TFSyncEmail::SendEmail(tProfileRunInfo*, tProfileSummaryInfo*, tSyncProfileRun*, TEmailProgressBar*) {
    throw std::logic_error("not built");
}
void TFSyncEmail::PrepareSMTPIO() { throw std::logic_error("not built"); }
void TFSyncEmail::IdSMTP1Work(int64_t) { throw std::logic_error("not built"); }
void TFSyncEmail::FormDestroy() { throw std::logic_error("not built"); }
void TFSyncEmail::CheckIfNeedToSendDigest(TDateTime, bool, bool, bool) { throw std::logic_error("not built"); }
TDateTime TFSyncEmail::CalcNextDigestTime() { throw std::logic_error("not built"); }
void TFSyncEmail::SendDailyStatus() { throw std::logic_error("not built"); }
void TFSyncEmail::SendServiceStatusEmail(bool, bool, const QString&) { throw std::logic_error("not built"); }
void TFSyncEmail::EnumProfileCallback(const QString&, const QByteArray&, void*) { throw std::logic_error("not built"); }
bool DigestStoreEmpty() { throw std::logic_error("not built"); }
