// Acting as another account: a run may log on as a user of this computer and do its file work
// with that user's rights.
//
// Logging on checks the account's password through PAM (service "quorvanta": authentication, then
// the account check) and keeps the account's uid, gid and supplementary groups in a process-wide
// table under a small nonzero token. Only a process running as root may log on (PAM's checks and
// the switch of identity need root's powers); any other process is refused with 1314.
//
// Impersonating switches the file-system identity of the CALLING THREAD ONLY: its supplementary
// groups, its file-system gid and its file-system uid. The kernel keeps these per thread, and a
// thread whose file-system uid is not 0 loses the file capabilities of root (reading, writing and
// searching what the user may not, changing owners and modes of others' files) until it becomes
// root again. Everything else of the thread and the process (real and effective ids, signals,
// other threads) stays as it is. Files the thread creates belong to the user and its primary group.
//
// A thread started by a thread that acts as another account starts as that account too (the kernel
// gives a new thread its maker's identity), though CurrentThreadLogOnToken() is 0 there:
// RevertToSelf, or a TImpersonationScope of token 0, makes it the program's own.
//
// Each thread keeps folders it walked to open (item_path.h); every switch of identity drops the
// calling thread's kept folders, so a thread never reaches on through a folder opened under the
// other identity.
//
// A thread that asks a helper thread to do file work for it passes CurrentThreadLogOnToken() along
// and lets the helper impersonate it (TImpersonationScope), so the work is done with the asker's
// rights.
//
// Failure contract: the calls return false and leave a Windows error code as the thread's last OS
// error (os_error.h); LogonUser also gives a text to log. A secret never reaches a log.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// The folder whose service file "quorvanta" PAM reads instead of the system's (/etc/pam.d); empty
// returns to the system's. For tests, and for installations that keep PAM files elsewhere.
void SetLogOnPamConfigDir(const QString& Folder);
QString LogOnPamConfigDir();

// Checks User's password and gives a token for the account. Domain names the account's domain:
// empty, "." or this computer's host name mean a local account; any other domain is passed on as
// "user@domain" (the form directory services on Linux understand). False when refused, with
// Token 0, the last OS error set (1314 without root, 1326 for a wrong user name or password, 5
// for an account that may not log on now, 1332 for an account PAM accepts but the system does not
// know) and ErrorText holding the reason in words.
bool LogonUser(const QString& User, const QString& Domain, const QString& Password, uint32_t& Token,
               QString& ErrorText);
// Tests only: a token for the identity Uid/Gid with the supplementary Groups, without an account or
// a password check (no account needs to exist). Only root may have one (false with 1314 otherwise).
// The token is used and closed like one LogonUser gave.
bool RegisterLogOnIdentityForTests(uint32_t Uid, uint32_t Gid, const std::vector<uint32_t>& Groups,
                                   uint32_t& Token);
// The calling thread takes the token's identity (on top of another one it may have taken). False
// with 6 for an unknown token, or with the failing call's code; the thread then is itself again.
bool ImpersonateLoggedOnUser(uint32_t Token);
// The calling thread becomes itself again: the program's own groups, file-system gid and
// file-system uid. True when it already is. False (with the failing call's code) only when the
// kernel refused to give the thread its identity back.
bool RevertToSelf();
// Forgets the token; threads that still impersonate it keep its identity until they revert. False
// with 6 for an unknown token.
bool CloseLogOnToken(uint32_t Token);
// The token the calling thread impersonates; 0 when it is itself.
uint32_t CurrentThreadLogOnToken();

// Takes Token's identity for the life of the scope (0: the program's own) and then gives the thread
// back the identity it had. Changes nothing when the thread already has it. When the identity
// cannot be taken, Ok() is false and the thread stays as it was.
class TImpersonationScope {
public:
    explicit TImpersonationScope(uint32_t Token);
    ~TImpersonationScope();
    TImpersonationScope(const TImpersonationScope&) = delete;
    TImpersonationScope& operator=(const TImpersonationScope&) = delete;

    bool Ok() const { return FOk; }

private:
    uint32_t FPrevious = 0;
    bool FSwitched = false;
    bool FOk = true;
};

// The account the calling thread's run acts as, for parts of the run that open their own
// connections with it. Set by the run's log-on, cleared by its log-off. The password never goes
// into a log.
extern thread_local QString ThreadRunAsUser;
extern thread_local QString ThreadRunAsDomain;
extern thread_local QString ThreadRunAsPassword;
