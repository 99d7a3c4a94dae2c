// Profiles a local user asks the background scheduler to run with msgRunUserProfile: whose rights
// the run gets. A scheduler of that same user runs it as usual; a scheduler running as root runs it
// only in a job process that has taken the asking user's identity (user, group and supplementary
// groups, as the pipe's peer credentials tell them), never on its own threads; a scheduler of any
// other user refuses it. Every refusal is written to the timer log.
//
// Threads: the GUI thread. Failure contract: nothing raises; a refusal or a failed start answers
// -1 with Error set.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>
#include <vector>

struct TPeerIdentity {
    uid_t Uid = uid_t(-1);
    gid_t Gid = gid_t(-1);
};

// The identity of the process at the other end of a connected local socket (SO_PEERCRED).
bool PeerIdentityOf(int SocketFd, TPeerIdentity& Peer);

enum class TUserRunDecision { RunHere, RunAsPeer, Refuse };

// What a scheduler running as ServiceUid does with a request of Peer; Why holds the reason of a
// refusal (also logged).
TUserRunDecision DecideUserProfileRun(uid_t ServiceUid, const TPeerIdentity& Peer, QString& Why);

struct TUserJobSeams {
    // The supplementary groups of the user; the default reads the user database. False when the
    // identity cannot be taken.
    std::function<bool(const TPeerIdentity& Peer, std::vector<gid_t>& Groups)> LookUpGroups;
    // Where the users' session folders lie; empty means /run/user.
    QString RuntimeBase;
};

// The runtime folder a job of Uid is given as XDG_RUNTIME_DIR: Base/<uid> when that is a folder
// (not a link) of that user which no one else may write to; empty otherwise (a user without a
// session), and the job then finds its private folder without it (/tmp/quorvanta-<uid>/, ...).
QString UserRuntimeFolder(uid_t Uid, const QString& Base = QString());

// Starts Program with Args as Peer: the child drops to the peer's groups, group and user before
// it runs anything, with the peer's home and runtime folder (UserRuntimeFolder) in its environment, and ends with status 127 without running the program when it cannot. Returns
// the child's pid, or -1 (logged) when the identity cannot be taken or the start fails.
pid_t StartJobProcessAs(const QString& Program, const QStringList& Args, const TPeerIdentity& Peer,
                        const TUserJobSeams& Seams, QString& Error);
