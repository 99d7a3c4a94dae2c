/*
 * Decides whether a profile asked for over a local socket may run, and starts it as the user who
 * asked. PeerIdentityOf gets the sender's IDs from the kernel, DecideUserProfileRun chooses
 * between running here, running as the peer and refusing, and StartJobProcessAs does the second of
 * these. Refusals are both logged and handed back as text.
 */
#include "scheduler/companion_user_runs.h"

#include "platform/file_names.h"
#include "profile/timer_log.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool userGroups(const TPeerIdentity& Peer, std::vector<gid_t>& Groups) {
    Groups.clear();
    std::vector<char> buffer(16384);
    passwd pw {};
    passwd* found = nullptr;
    if (::getpwuid_r(Peer.Uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
        // A user without an entry keeps only its own group.
        Groups.push_back(Peer.Gid);
        return true;
    }
    int count = 64;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Groups.assign(size_t(count), 0);
        int n = count;
        if (::getgrouplist(found->pw_name, Peer.Gid, Groups.data(), &n) >= 0) {
            Groups.resize(size_t(n));
            return true;
        }
        // A list that is too small makes getgrouplist report the needed size in n: with 100 groups
        // the first try at 64 fails and the second has room for 100. If n gives no larger size,
        // the room grows fourfold. Four tries are made in all.
        count = n > count ? n : count * 4;
    }
    return false;
}

void refuse(const QString& Text, QString& Error) {
    Error = Text;
    TimerLog(u" msgRunUserProfile refused: "_s + Text, 1);
}

}  // namespace

bool PeerIdentityOf(int SocketFd, TPeerIdentity& Peer) {
    ucred cred {};
    socklen_t len = sizeof cred;
    // Peer is written only after a complete answer, so a failed call leaves the caller's values as
    // they were.
    if (::getsockopt(SocketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    Peer.Uid = cred.uid;
    Peer.Gid = cred.gid;
    return true;
}

QString UserRuntimeFolder(uid_t Uid, const QString& Base) {
    QString folder = Base.isEmpty() ? u"/run/user"_s : Base;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    folder += u'/' + QString::number(qulonglong(Uid));
    struct stat st {};
    // lstat makes a symbolic link fail the directory test. The folder must belong to the user and
    // not be writable by group or others: mode 0700 passes, 0770 does not.
    if (::lstat(fsname::Encode(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != Uid ||
        (st.st_mode & 0022) != 0)
        return QString();
    return folder;
}

TUserRunDecision DecideUserProfileRun(uid_t ServiceUid, const TPeerIdentity& Peer, QString& Why) {
    Why.clear();
    if (Peer.Uid == uid_t(-1)) {
        refuse(u"the sender is not known"_s, Why);
        return TUserRunDecision::Refuse;
    }
    // Tested before the root case, so a root sender to a root scheduler runs here and is not sent
    // to StartJobProcessAs, which refuses uid 0. A scheduler with uid 998 refuses a sender with
    // uid 1000, as it cannot take on that identity.
    if (Peer.Uid == ServiceUid) return TUserRunDecision::RunHere;
    if (ServiceUid == 0) return TUserRunDecision::RunAsPeer;
    refuse(u"the sender (uid "_s + QString::number(Peer.Uid) + u") is another user than the scheduler's (uid "_s +
               QString::number(ServiceUid) + u')',
           Why);
    return TUserRunDecision::Refuse;
}

pid_t StartJobProcessAs(const QString& Program, const QStringList& Args, const TPeerIdentity& Peer,
                        const TUserJobSeams& Seams, QString& Error) {
    Error.clear();
    if (Peer.Uid == uid_t(-1) || Peer.Gid == gid_t(-1) || Peer.Uid == 0) {
        refuse(u"no user identity to run as"_s, Error);
        return -1;
    }
    std::vector<gid_t> groups;
    const bool looked = Seams.LookUpGroups ? Seams.LookUpGroups(Peer, groups) : userGroups(Peer, groups);
    if (!looked) {
        refuse(u"the identity of uid "_s + QString::number(Peer.Uid) + u" cannot be taken"_s, Error);
        return -1;
    }
    // Everything the child needs is made before the fork: it only changes identity and runs.
    std::vector<QByteArray> argBytes;
    argBytes.push_back(fsname::Encode(Program));
    for (const QString& a : Args) argBytes.push_back(fsname::Encode(a));
    std::vector<char*> argv;
    // These pointers lead into the byte arrays, so argBytes must not change or go away before the
    // exec. The same holds for envp and envBytes.
    for (QByteArray& a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The job lives in the user's world, not in the scheduler's: the user's runtime folder (its
    // pipes and job mutexes) when the user has one, and home; the rest of the environment is
    // passed on.
    std::vector<QByteArray> envBytes;
    // Holds a copy, because the lookup buffer ends with the block below. If it stays empty, the
    // scheduler's own HOME is passed on; its XDG_RUNTIME_DIR never is.
    QByteArray home;
    {
        std::vector<char> buffer(16384);
        passwd pw {};
        passwd* found = nullptr;
        if (::getpwuid_r(Peer.Uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        if (entry.startsWith("XDG_RUNTIME_DIR=") || (entry.startsWith("HOME=") && !home.isEmpty())) continue;
        envBytes.push_back(entry);
    }
    const QString runtime = UserRuntimeFolder(Peer.Uid, Seams.RuntimeBase);
    if (!runtime.isEmpty()) envBytes.push_back("XDG_RUNTIME_DIR=" + fsname::Encode(runtime));
    if (!home.isEmpty()) envBytes.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (QByteArray& e : envBytes) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        refuse(u"cannot start a process: "_s + QString::fromLocal8Bit(std::strerror(errno)), Error);
        return -1;
    }
    if (pid == 0) {
        // The order is fixed: groups and gid can only be changed while the process is still root,
        // so setuid comes last. The closing setuid(0) has to fail, since success would mean root
        // could be regained. _exit leaves out the exit handlers copied from the parent.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(Peer.Gid) != 0 || ::setuid(Peer.Uid) != 0 ||
            ::getuid() != Peer.Uid || ::geteuid() != Peer.Uid || ::getgid() != Peer.Gid || ::setuid(0) == 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    TimerLog(u" Job process for uid "_s + QString::number(Peer.Uid) + u" started, pid "_s + QString::number(pid), 1);
    // A pid says only that the fork worked. A failed identity change or exec shows up later as
    // exit status 127, and collecting the child is left to the caller.
    return pid;
}
