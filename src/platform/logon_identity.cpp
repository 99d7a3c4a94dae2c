#include "platform/logon_identity.h"

#include "platform/item_path.h"
#include "platform/os_error.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

thread_local QString ThreadRunAsUser;
thread_local QString ThreadRunAsDomain;
thread_local QString ThreadRunAsPassword;

namespace {

constexpr const char* kPamService = "quorvanta";

struct TAccount {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;
};

std::mutex gLogonLock;
std::map<uint32_t, TAccount> gTokens;
uint32_t gLastToken = 0;
QString gPamConfigDir;
// PAM modules are not all safe to run side by side; one log-on at a time.
std::mutex gPamLock;

// The program's own file-system identity, taken at the first log-on (before it no thread can act
// as anyone else). Every thread that is itself has it.
struct TIdentity {
    uid_t FsUid = 0;
    gid_t FsGid = 0;
    std::vector<gid_t> Groups;  // sorted
};
std::once_flag gOwnTaken;
std::atomic<bool> gOwnKnown{false};
TIdentity gOwn;

// The token the thread impersonates (0: none).
thread_local uint32_t tToken = 0;

// The thread acts as itself for the life of the scope, then again as whoever it acted as.
class TOwnIdentityScope {
public:
    TOwnIdentityScope();
    ~TOwnIdentityScope();
    TOwnIdentityScope(const TOwnIdentityScope&) = delete;
    TOwnIdentityScope& operator=(const TOwnIdentityScope&) = delete;

private:
    bool FActive = false;
    TIdentity FWas;
};

bool logonFail(int code) {
    SetLastOSError(code);
    return false;
}

// The calling thread's supplementary groups, by the raw call (the C library's answers the same,
// but the setting side must be raw, so both are).
bool threadGroups(std::vector<gid_t>& groups) {
    for (;;) {
        const long n = ::syscall(SYS_getgroups, 0, nullptr);
        if (n < 0) return false;
        groups.resize(size_t(n));
        const long got = ::syscall(SYS_getgroups, n, groups.data());
        if (got >= 0) {
            groups.resize(size_t(got));
            return true;
        }
        if (errno != EINVAL) return false;  // the groups changed between the two calls
    }
}

// Gives the calling thread the groups, file-system gid and file-system uid; the C library's
// setgroups would change every thread of the process, so the kernel is called directly. Each step
// is read back: setfsuid and setfsgid report no failure of their own. -1 on success, otherwise the
// errno of the step that failed.
int switchThread(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return errno;
    // The kernel keeps the groups sorted.
    std::vector<gid_t> now, wanted = groups;
    std::sort(wanted.begin(), wanted.end());
    if (!threadGroups(now)) return errno;
    std::sort(now.begin(), now.end());
    if (now != wanted) return EPERM;
    ::setfsgid(gid);
    if (gid_t(::setfsgid(gid_t(-1))) != gid) return EPERM;
    ::setfsuid(uid);
    if (uid_t(::setfsuid(uid_t(-1))) != uid) return EPERM;
    return -1;
}

// What the calling thread is now.
bool currentIdentity(TIdentity& id) {
    id.FsUid = uid_t(::setfsuid(uid_t(-1)));
    id.FsGid = gid_t(::setfsgid(gid_t(-1)));
    if (!threadGroups(id.Groups)) return false;
    std::sort(id.Groups.begin(), id.Groups.end());
    return true;
}

void takeOwnIdentity() {
    std::call_once(gOwnTaken, [] { gOwnKnown = currentIdentity(gOwn); });
}

// The thread's own identity back: the uid first, which gives the thread root's file capabilities
// again, then gid and groups. -1 on success, else the errno of the failing step.
int restoreThread() {
    if (!gOwnKnown) return -1;  // nobody ever logged on: every thread is itself
    ::setfsuid(gOwn.FsUid);
    if (uid_t(::setfsuid(uid_t(-1))) != gOwn.FsUid) return EPERM;
    ::setfsgid(gOwn.FsGid);
    if (gid_t(::setfsgid(gid_t(-1))) != gOwn.FsGid) return EPERM;
    if (::syscall(SYS_setgroups, gOwn.Groups.size(), gOwn.Groups.data()) != 0) return errno;
    return -1;
}

// The thread already has the program's own identity (a thread made by one that acted as another
// account starts with that account's).
bool threadIsItself() {
    if (!gOwnKnown) return true;
    TIdentity now;
    if (!currentIdentity(now)) return false;
    return now.FsUid == gOwn.FsUid && now.FsGid == gOwn.FsGid && now.Groups == gOwn.Groups;
}

TOwnIdentityScope::TOwnIdentityScope() {
    if (threadIsItself()) return;
    if (!currentIdentity(FWas)) return;
    sides::ForgetThreadFolders();
    restoreThread();
    FActive = true;
}

TOwnIdentityScope::~TOwnIdentityScope() {
    if (!FActive) return;
    sides::ForgetThreadFolders();
    if (switchThread(FWas.FsUid, FWas.FsGid, FWas.Groups) < 0) return;
    // The kernel refused the identity the thread acted as: it stays itself.
    restoreThread();
    tToken = 0;
}

// Answers PAM's questions: the password for a hidden prompt, the user name for a visible one.
struct TConversationData {
    const QByteArray* User;
    const QByteArray* Password;
};

int answerPam(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || !responses) return PAM_CONV_ERR;
    const auto* d = static_cast<const TConversationData*>(data);
    auto* replies = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: answer = d->Password->constData(); break;
            case PAM_PROMPT_ECHO_ON: answer = d->User->constData(); break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO: continue;
            default: answer = nullptr; break;
        }
        if (answer) replies[i].resp = ::strdup(answer);
        if (!replies[i].resp) {
            for (int j = 0; j < i; ++j) {
                if (replies[j].resp) {
                    ::explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
                    std::free(replies[j].resp);
                }
            }
            std::free(replies);
            return PAM_CONV_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// The Windows code of a PAM refusal.
int codeOfPam(int rc) {
    switch (rc) {
        case PAM_AUTH_ERR:
        case PAM_USER_UNKNOWN:
        case PAM_MAXTRIES:
        case PAM_CRED_INSUFFICIENT: return oserr::LogonFailure;
        case PAM_ACCT_EXPIRED:
        case PAM_NEW_AUTHTOK_REQD:
        case PAM_AUTHTOK_EXPIRED:
        case PAM_PERM_DENIED: return oserr::AccessDenied;
        case PAM_BUF_ERR: return oserr::NotEnoughMemory;
        default: return oserr::InvalidFunction;
    }
}

bool lookUpAccount(const QByteArray& name, TAccount& account, int& err) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd pw{};
    struct passwd* found = nullptr;
    for (;;) {
        err = ::getpwnam_r(name.constData(), &pw, buffer.data(), buffer.size(), &found);
        if (err != ERANGE || buffer.size() > (1u << 24)) break;
        buffer.resize(buffer.size() * 2);
    }
    if (!found) return false;
    account.Uid = pw.pw_uid;
    account.Gid = pw.pw_gid;
    int n = 32;
    for (int tries = 0; tries < 8; ++tries) {
        account.Groups.resize(size_t(n));
        int got = n;
        if (::getgrouplist(pw.pw_name, pw.pw_gid, account.Groups.data(), &got) >= 0) {
            account.Groups.resize(size_t(got));
            return true;
        }
        n = std::max(got, n * 2);
    }
    err = ENOMEM;
    return false;
}

QByteArray accountName(const QString& User, const QString& Domain) {
    QByteArray name = User.toUtf8();
    if (Domain.isEmpty() || Domain == u".") return name;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && Domain.compare(QString::fromUtf8(host), Qt::CaseInsensitive) == 0)
        return name;
    return name + '@' + Domain.toUtf8();
}

void wipe(QByteArray& secret) {
    if (!secret.isEmpty()) ::explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

// Keeps the account under a new token, never 0 and never one in use.
uint32_t storeToken(TAccount Account) {
    std::lock_guard lock(gLogonLock);
    do {
        ++gLastToken;
    } while (gLastToken == 0 || gTokens.count(gLastToken) != 0);
    gTokens.emplace(gLastToken, std::move(Account));
    return gLastToken;
}

}  // namespace

void SetLogOnPamConfigDir(const QString& Folder) {
    std::lock_guard lock(gLogonLock);
    gPamConfigDir = Folder;
}

QString LogOnPamConfigDir() {
    std::lock_guard lock(gLogonLock);
    return gPamConfigDir;
}

bool LogonUser(const QString& User, const QString& Domain, const QString& Password, uint32_t& Token,
               QString& ErrorText) {
    Token = 0;
    ErrorText.clear();
    if (::geteuid() != 0) {
        ErrorText = WindowsErrorText(oserr::PrivilegeNotHeld);
        return logonFail(oserr::PrivilegeNotHeld);
    }
    takeOwnIdentity();
    if (!gOwnKnown) {
        // Without the program's own identity no thread could ever become itself again.
        ErrorText = WindowsErrorText(oserr::InvalidFunction);
        return logonFail(oserr::InvalidFunction);
    }
    if (User.isEmpty() || User.contains(QChar(0)) || Domain.contains(QChar(0)) || Password.contains(QChar(0))) {
        ErrorText = WindowsErrorText(oserr::LogonFailure);
        return logonFail(oserr::LogonFailure);
    }
    const QByteArray user = accountName(User, Domain);
    QByteArray password = Password.toUtf8();
    password.detach();
    const QByteArray confDir = LogOnPamConfigDir().toUtf8();

    QByteArray granted = user;
    int rc = PAM_SUCCESS;
    {
        // The modules read the system's account files: with the program's own rights, whoever the
        // thread acts as.
        const TOwnIdentityScope own;
        std::lock_guard pamLock(gPamLock);
        TConversationData data{&user, &password};
        const struct pam_conv conversation{answerPam, &data};
        pam_handle_t* pamh = nullptr;
        rc = confDir.isEmpty()
                 ? ::pam_start(kPamService, user.constData(), &conversation, &pamh)
                 : ::pam_start_confdir(kPamService, user.constData(), &conversation, confDir.constData(), &pamh);
        if (rc == PAM_SUCCESS) rc = ::pam_authenticate(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (rc == PAM_SUCCESS) {
            // A module may have mapped the name to the account it really is.
            const void* item = nullptr;
            if (::pam_get_item(pamh, PAM_USER, &item) == PAM_SUCCESS && item)
                granted = QByteArray(static_cast<const char*>(item));
        } else if (pamh) {
            ErrorText = codeOfPam(rc) == oserr::LogonFailure ? WindowsErrorText(oserr::LogonFailure)
                                                              : QString::fromLocal8Bit(::pam_strerror(pamh, rc));
        } else {
            ErrorText = WindowsErrorText(oserr::InvalidFunction);
        }
        if (pamh) ::pam_end(pamh, rc);
    }
    wipe(password);
    if (rc != PAM_SUCCESS) return logonFail(codeOfPam(rc));

    TAccount account;
    int err = 0;
    if (!lookUpAccount(granted, account, err)) {
        const int code = err != 0 ? WindowsErrorFromErrno(err) : oserr::NoneMapped;
        ErrorText = WindowsErrorText(code);
        return logonFail(code);
    }
    Token = storeToken(std::move(account));
    SetLastOSError(0);
    return true;
}

bool RegisterLogOnIdentityForTests(uint32_t Uid, uint32_t Gid, const std::vector<uint32_t>& Groups,
                                   uint32_t& Token) {
    Token = 0;
    if (::geteuid() != 0) return logonFail(oserr::PrivilegeNotHeld);
    takeOwnIdentity();
    if (!gOwnKnown) return logonFail(oserr::InvalidFunction);
    TAccount account;
    account.Uid = uid_t(Uid);
    account.Gid = gid_t(Gid);
    for (const uint32_t g : Groups) account.Groups.push_back(gid_t(g));
    Token = storeToken(std::move(account));
    SetLastOSError(0);
    return true;
}

bool ImpersonateLoggedOnUser(uint32_t Token) {
    TAccount account;
    {
        std::lock_guard lock(gLogonLock);
        const auto it = gTokens.find(Token);
        if (it == gTokens.end()) return logonFail(oserr::InvalidHandle);
        account = it->second;
    }
    sides::ForgetThreadFolders();
    const int err = switchThread(account.Uid, account.Gid, account.Groups);
    if (err >= 0) {
        // Half a switch is no identity at all: the thread is itself again.
        restoreThread();
        tToken = 0;
        return logonFail(WindowsErrorFromErrno(err));
    }
    tToken = Token;
    return true;
}

bool RevertToSelf() {
    if (!gOwnKnown) return true;
    sides::ForgetThreadFolders();
    const int err = restoreThread();
    if (err >= 0) return logonFail(WindowsErrorFromErrno(err));
    tToken = 0;
    return true;
}

bool CloseLogOnToken(uint32_t Token) {
    std::lock_guard lock(gLogonLock);
    if (gTokens.erase(Token) == 0) return logonFail(oserr::InvalidHandle);
    return true;
}

uint32_t CurrentThreadLogOnToken() { return tToken; }

// The identities that scopes of the calling thread replaced, innermost last. Scopes nest, so a
// stack is enough; an identity is restored as it was, whether or not its token still exists.
namespace {
struct TReplacedIdentity {
    uint32_t Token = 0;
    TIdentity Was;
};
}  // namespace
thread_local std::vector<TReplacedIdentity> tReplaced;

TImpersonationScope::TImpersonationScope(uint32_t Token) : FPrevious(CurrentThreadLogOnToken()) {
    if (Token == FPrevious && (Token != 0 || threadIsItself())) return;
    TReplacedIdentity was;
    was.Token = FPrevious;
    if (!currentIdentity(was.Was)) {
        FOk = logonFail(WindowsErrorFromErrno(errno));
        return;
    }
    if (Token == 0) {
        // A thread made by one that acted as another account: the program's own rights asked for.
        FOk = RevertToSelf();
    } else {
        FOk = ImpersonateLoggedOnUser(Token);
    }
    if (!FOk) {
        // Whatever the failed switch left, the thread acts as it did before.
        switchThread(was.Was.FsUid, was.Was.FsGid, was.Was.Groups);
        tToken = was.Token;
        return;
    }
    FSwitched = true;
    tReplaced.push_back(std::move(was));
}

TImpersonationScope::~TImpersonationScope() {
    if (!FSwitched) return;
    const int saved = GetLastOSError();
    const TReplacedIdentity was = std::move(tReplaced.back());
    tReplaced.pop_back();
    sides::ForgetThreadFolders();
    if (switchThread(was.Was.FsUid, was.Was.FsGid, was.Was.Groups) >= 0) {
        // The kernel refused the identity the thread had: it becomes itself rather than stay the
        // scope's.
        RevertToSelf();
    } else {
        tToken = was.Token;
    }
    SetLastOSError(saved);
}
