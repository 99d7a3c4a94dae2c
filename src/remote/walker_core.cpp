#include "remote/sync_ftp_traverser.h"

#include "prep/sync_profile_prep.h"

thread_local bool DetectingTimezone = false;

tSyncFTPTraverser::tSyncFTPTraverser(int32_t Method, tSyncProfileBase* _Profile)
    : Profile(dynamic_cast<tSyncProfilePrep*>(_Profile)) {
    CreateDMSyncFTP(Method);
}

tSyncFTPTraverser::~tSyncFTPTraverser() {
    TdmSyncFTP_Base* backend = dmSyncFTP;
    dmSyncFTP = nullptr;
    delete backend;
}

tSyncProfileBase* tSyncFTPTraverser::RunProfile() { return Profile; }
bool tSyncFTPTraverser::RunAborting() { return Profile && Profile->DoEnquireAborting(false, false); }
bool tSyncFTPTraverser::RunUnattended() { return Profile && Profile->RunningUnattended; }
void tSyncFTPTraverser::SetNotStartedMsg(const QString& Msg) {
    if (Profile) Profile->NotStartedMsg = Msg;
}
void tSyncFTPTraverser::ClearKnownRemoteFolders() {}
