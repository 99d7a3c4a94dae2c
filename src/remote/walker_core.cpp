// The remote walker's life (creation and destruction) and what its back-end asks of the run that
// owns the walker.
#include "remote/sync_ftp_traverser.h"

#include "prep/sync_profile_prep.h"

thread_local bool DetectingTimezone = false;

tSyncFTPTraverser::tSyncFTPTraverser(int32_t Method, tSyncProfileBase* _Profile)
    : Profile(dynamic_cast<tSyncProfilePrep*>(_Profile)) {
    TimeoutValueSentToGuardian = 0;
    RetryAfterNoSuchFile = true;
    Copier = nullptr;
    ProgressAddtoWorkCount = 0;
    ProgressCanProcessMessages = true;
    CreateDMSyncFTP(Method);
}

tSyncFTPTraverser::~tSyncFTPTraverser() {
    // The back-end first (its destructor closes what it holds), then the lists; each field is
    // cleared before its object goes, so nothing reached from a destructor sees a dying object.
    TdmSyncFTP_Base* backend = dmSyncFTP;
    dmSyncFTP = nullptr;
    delete backend;
    auto folderIndex = std::move(FolderIndex);
    folderIndex.reset();
    auto replacements = std::move(ReplacementList);
    replacements.reset();
    auto subfolders = std::move(SubfoldersReturned);
    subfolders.reset();
}

tSyncProfileBase* tSyncFTPTraverser::RunProfile() { return Profile; }
bool tSyncFTPTraverser::RunAborting() { return Profile && Profile->DoEnquireAborting(false, false); }
bool tSyncFTPTraverser::RunUnattended() { return Profile && Profile->RunningUnattended; }
void tSyncFTPTraverser::SetNotStartedMsg(const QString& Msg) {
    if (Profile) Profile->NotStartedMsg = Msg;
}
void tSyncFTPTraverser::SetAcceptHint(const QString& Hint) {
    if (Profile) Profile->AcceptHint = Hint;
}
// The run keeps no list of known remote folders, so there is nothing to forget.
void tSyncFTPTraverser::ClearKnownRemoteFolders() {}
