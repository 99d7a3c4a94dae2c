// Acting as another account: the log-on's answers, the switch of one thread's identity (and of no
// other), the way back, nested switches, and the helpers that work for a thread with its rights.
#include "logon_test_support.h"

#include "platform/file_api.h"
#include "platform/item_path.h"
#include "platform/os_error.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace {

// Runs f on a thread of its own and waits for it, so that a switch of identity never outlives it.
void onOwnThread(const std::function<void()>& f) {
    // The join orders f's writes before the caller's next line, so tests read plain locals
    // captured by reference without a lock. A failed ASSERT inside f only returns from f; the test
    // body itself goes on.
    std::thread t(f);
    t.join();
}

// Tests read a thread's identity off the owner of a file it creates below tmp: uid 0 means the
// thread acted as root, the uid in nobody means it acted as that account.
class LogOnIdentity : public ::testing::Test {
protected:
    // The skip comes first, because the steps below need root. gtest still calls TearDown after a
    // skip, which then finds no tokens to close.
    void SetUp() override {
        if (!RunningAsRoot()) GTEST_SKIP() << "logging on as another account needs root";
        ASSERT_TRUE(config.ok);
        ASSERT_TRUE(tmp.isValid());
        // QTemporaryDir makes its folder for the owner alone, so without this an impersonating
        // thread could not create its files there.
        OpenToEveryone(tmp.path());
        nobody = AccountUid("nobody");
        ASSERT_GE(nobody, 0);
    }
    void TearDown() override {
        // A test may have closed one of these tokens itself, so the result is not looked at.
        for (uint32_t t : tokens) CloseLogOnToken(t);
    }

    // Logs on with the test password and keeps the token for TearDown. The checks are EXPECTs
    // because gtest's ASSERTs work only in functions returning void; after a failed log-on the
    // caller gets 0 and nothing is kept.
    uint32_t logOn(const char* user) {
        uint32_t token = 0;
        QString error;
        EXPECT_TRUE(LogonUser(QString::fromLatin1(user), QString(), kLogOnPassword, token, error))
            << user << ": " << error.toStdString();
        EXPECT_NE(token, 0u);
        if (token) tokens.push_back(token);
        return token;
    }
    QString path(const QString& name) const { return tmp.path() + u'/' + name; }

    TTestLogOnConfig config;
    QTemporaryDir tmp;
    long nobody = -1;
    std::vector<uint32_t> tokens;
};

TEST_F(LogOnIdentity, LogonUser_AnswersEachKindOfRefusal) {
    struct Case {
        const char* label;
        QString user, domain, password;
        int code;  // 0: logged on; -1: refused, the code being PAM's business
    };
    // A positive code must match exactly. Where PAM itself decides, as for a wrong or an empty
    // password, the test asks only for some error other than 0.
    const Case cases[] = {
        {"right password", "nobody", "", kLogOnPassword, 0},
        {"right password, local domain", "nobody", ".", kLogOnPassword, 0},
        {"wrong password", "nobody", "", "wrong", -1},
        {"empty password", "nobody", "", "", -1},
        {"no such account", "quorvanta-no-such-account", "", kLogOnPassword, oserr::NoneMapped},
        {"no user name", "", "", kLogOnPassword, oserr::LogonFailure},
        {"zero byte in the password", "nobody", "", kLogOnPassword + QChar(0), oserr::LogonFailure},
    };
    for (const Case& c : cases) {
        // Starts at a value other than 0, so the check for 0 after a refusal proves that LogonUser
        // cleared it.
        uint32_t token = 77;
        QString error;
        const bool ok = LogonUser(c.user, c.domain, c.password, token, error);
        if (c.code == 0) {
            EXPECT_TRUE(ok) << c.label << ": " << error.toStdString();
            EXPECT_NE(token, 0u) << c.label;
            // This token never went into the fixture's list, so it is closed here.
            EXPECT_TRUE(CloseLogOnToken(token)) << c.label;
        } else {
            EXPECT_FALSE(ok) << c.label;
            EXPECT_EQ(token, 0u) << c.label;
            if (c.code > 0)
                EXPECT_EQ(GetLastOSError(), c.code) << c.label;
            else
                EXPECT_NE(GetLastOSError(), 0) << c.label;
            EXPECT_FALSE(error.isEmpty()) << c.label;
            // The refusal's words never carry the secret.
            EXPECT_FALSE(!c.password.isEmpty() && error.contains(c.password)) << c.label;
        }
    }
}

TEST_F(LogOnIdentity, LogonUser_RefusedWithoutRoot) {
    // A child process that gives up root tries it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the uid is no longer root's, the process may not change its
        // group. Exit code 2 tells a failed switch apart from a wrong answer, which is 1. The
        // child leaves through _exit, so its copy of the fixture is not destroyed and does not
        // delete the parent's folder.
        if (::setgid(gid_t(nobody)) != 0 || ::setuid(uid_t(nobody)) != 0) ::_exit(2);
        uint32_t token = 0;
        QString error;
        const bool ok = LogonUser(QStringLiteral("nobody"), QString(), kLogOnPassword, token, error);
        ::_exit(!ok && token == 0 && GetLastOSError() == oserr::PrivilegeNotHeld &&
                        error == WindowsErrorText(oserr::PrivilegeNotHeld)
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to compare, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two stages keep both identities alive at once. The user thread switches and reports stage 1;
// this thread then creates its files and reports stage 2; only then does the user thread create
// its own file and revert.
TEST_F(LogOnIdentity, Impersonation_SwitchesOnlyTheCallingThread) {
    const uint32_t token = logOn("nobody");
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    // The condition is tested under the lock before sleeping, so a stage reached before the wait
    // began is not missed.
    const auto waitFor = [&](int s) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stage >= s; });
    };
    // The stage changes under the lock, and the waiters are woken after it is let go, so they need
    // not block on it again.
    const auto reach = [&](int s) {
        {
            std::lock_guard lock(m);
            stage = s;
        }
        cv.notify_all();
    };
    bool impersonated = false, reverted = false;
    // 99 is neither the token nor 0, so the later check for 0 shows that the call after reverting
    // really answered 0.
    uint32_t tokenSeen = 0, tokenAfter = 99;
    std::thread user([&] {
        impersonated = ImpersonateLoggedOnUser(token);
        tokenSeen = CurrentThreadLogOnToken();
        reach(1);
        waitFor(2);
        // Made after the other threads have created files as root, which shows that their work did
        // not disturb this thread's identity.
        CreateProbe(path("by-user"));
        reverted = RevertToSelf();
        tokenAfter = CurrentThreadLogOnToken();
        CreateProbe(path("by-user-reverted"));
    });
    waitFor(1);
    // While the other thread acts as the user, this one and a third stay root.
    ASSERT_TRUE(CreateProbe(path("by-this-thread")));
    onOwnThread([&] { CreateProbe(path("by-third-thread")); });
    EXPECT_EQ(CurrentThreadLogOnToken(), 0u);
    reach(2);
    user.join();
    EXPECT_TRUE(impersonated);
    EXPECT_TRUE(reverted);
    EXPECT_EQ(tokenSeen, token);
    EXPECT_EQ(tokenAfter, 0u);
    EXPECT_EQ(OwnerOf(path("by-user")), nobody);
    EXPECT_EQ(OwnerOf(path("by-user-reverted")), 0);
    EXPECT_EQ(OwnerOf(path("by-this-thread")), 0);
    EXPECT_EQ(OwnerOf(path("by-third-thread")), 0);
}

// The kernel gives a new thread its maker's identity: a helper started by a thread that acts as the
// user starts as the user, and can become the program's own.
TEST_F(LogOnIdentity, AThreadStartedWhileActingAsTheUserStartsAsTheUser) {
    const uint32_t token = logOn("nobody");
    // -2 stands for a step that never ran, so a skipped step cannot pass as root's uid 0.
    long atStart = -2, inOwnScope = -2, afterScope = -2, afterRevert = -2;
    onOwnThread([&] {
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        // Started between the switch and the revert of the outer thread, so it inherits the
        // account without having called ImpersonateLoggedOnUser itself.
        onOwnThread([&] {
            const auto owner = [&](const char* name) {
                CreateProbe(path(QString::fromLatin1(name)));
                return OwnerOf(path(QString::fromLatin1(name)));
            };
            atStart = owner("at-start");
            {
                // Token 0 asks for the program's own identity, here root, for the length of the
                // block.
                const TImpersonationScope own(0);
                EXPECT_TRUE(own.Ok());
                inOwnScope = owner("in-own-scope");
            }
            // The scope gives back what it found, the inherited account, and not root.
            afterScope = owner("after-scope");
            // Reverting works in a thread that never switched by itself: it ends as root, not as
            // the identity it was started with.
            EXPECT_TRUE(RevertToSelf());
            afterRevert = owner("after-revert");
        });
        RevertToSelf();
    });
    EXPECT_EQ(atStart, nobody);
    EXPECT_EQ(inOwnScope, 0);
    EXPECT_EQ(afterScope, nobody);
    EXPECT_EQ(afterRevert, 0);
}

TEST_F(LogOnIdentity, Impersonation_LeavesRootsPowersBehind) {
    const uint32_t token = logOn("nobody");
    QDir().mkpath(path("private"));
    ASSERT_TRUE(CreateProbe(path("private/file")));
    // Mode 0700 on root's folder shuts the user out at the folder, whatever the mode of the file
    // inside. Only a thread that had kept root's power to pass over permission bits could still
    // open it.
    ASSERT_EQ(::chmod(QFile::encodeName(path("private")).constData(), 0700), 0);
    int asUser = 0, asSelf = 0;
    onOwnThread([&] {
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        const int fd = ::open(QFile::encodeName(path("private/file")).constData(), O_RDONLY | O_CLOEXEC);
        // Three outcomes in one number: -1 for a file that opened, otherwise the errno of the
        // refusal, and 0 if the thread never got here. errno belongs to the thread, so it is
        // copied here.
        asUser = fd >= 0 ? -1 : errno;
        if (fd >= 0) ::close(fd);
        ASSERT_TRUE(RevertToSelf());
        // The same open after the revert shows that root's powers came back and that the refusal
        // was not due to a missing file.
        const int again = ::open(QFile::encodeName(path("private/file")).constData(), O_RDONLY | O_CLOEXEC);
        asSelf = again >= 0 ? 0 : errno;
        if (again >= 0) ::close(again);
    });
    EXPECT_EQ(asUser, EACCES) << "-1: the user opened root's private file";
    EXPECT_EQ(asSelf, 0);
}

TEST_F(LogOnIdentity, Impersonation_OfAnUnknownTokenChangesNothing) {
    const uint32_t token = logOn("nobody");
    ASSERT_TRUE(CloseLogOnToken(token));
    // The token is closed already, so TearDown has nothing left to do for it.
    tokens.clear();
    EXPECT_FALSE(CloseLogOnToken(token));
    EXPECT_EQ(GetLastOSError(), oserr::InvalidHandle);
    // The starting values are the opposite of what is expected, so a call that did not run cannot
    // pass.
    bool ok = true;
    int code = 0;
    uint32_t current = 99;
    onOwnThread([&] {
        ok = ImpersonateLoggedOnUser(token);
        // Read on the thread that made the call, and before the next call, so that it is the code
        // of this refusal.
        code = GetLastOSError();
        current = CurrentThreadLogOnToken();
        CreateProbe(path("after-refusal"));
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, oserr::InvalidHandle);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(OwnerOf(path("after-refusal")), 0);
}

// Walks one thread through root, nobody, nobody again, daemon and back out, noting at the stops
// both the owner of a new file and the token the thread reports.
TEST_F(LogOnIdentity, Scope_NestsAndGivesBackTheIdentityItReplaced) {
    const long daemonUid = AccountUid("daemon");
    if (daemonUid < 0) GTEST_SKIP() << "no account daemon";
    const uint32_t asNobody = logOn("nobody");
    const uint32_t asDaemon = logOn("daemon");
    // Defaults that match no expected value: neither an account's uid nor a token of 0.
    struct Seen {
        long owner = -2;
        uint32_t token = 99;
    };
    Seen inner, sameToken, afterInner, afterClosedOuter, outside;
    bool innerOk = false;
    onOwnThread([&] {
        const auto look = [&](Seen& s, const char* name) {
            CreateProbe(path(QString::fromLatin1(name)));
            s.owner = OwnerOf(path(QString::fromLatin1(name)));
            s.token = CurrentThreadLogOnToken();
        };
        {
            const TImpersonationScope outer(asNobody);
            {
                // Entering the same account twice must not make the end of the inner block drop
                // the outer identity; the later looks still expect nobody.
                const TImpersonationScope same(asNobody);
                look(sameToken, "same-token");
            }
            {
                const TImpersonationScope in(asDaemon);
                innerOk = in.Ok();
                look(inner, "inner");
            }
            look(afterInner, "after-inner");
            // The identity a scope gives back does not depend on its token still existing.
            {
                const TImpersonationScope in(asDaemon);
                // Closes the outer token while daemon's scope is active, so the end of this block
                // has to return to nobody although the token for it is gone.
                CloseLogOnToken(asNobody);
            }
            look(afterClosedOuter, "after-closed-outer");
        }
        look(outside, "outside");
    });
    EXPECT_TRUE(innerOk);
    EXPECT_EQ(sameToken.owner, nobody);
    EXPECT_EQ(sameToken.token, asNobody);
    EXPECT_EQ(inner.owner, daemonUid);
    EXPECT_EQ(inner.token, asDaemon);
    EXPECT_EQ(afterInner.owner, nobody);
    EXPECT_EQ(afterInner.token, asNobody);
    // Here only the owner is checked, not the token number, which was closed by then.
    EXPECT_EQ(afterClosedOuter.owner, nobody);
    EXPECT_EQ(outside.owner, 0);
    EXPECT_EQ(outside.token, 0u);
}

// A folder the thread walked to as root must not let it reach on as the user: the side's base is
// root's alone, the folder below it open to everyone.
TEST_F(LogOnIdentity, Impersonation_ForgetsTheFoldersTheThreadKeptOpen) {
    const uint32_t token = logOn("nobody");
    const QString base = path("side");
    QDir().mkpath(base + "/open");
    OpenToEveryone(base + "/open");
    // The base is closed to the user while the folder below is open. A full walk from the base
    // therefore fails as the user, and only a folder kept open from root's walk could let it
    // through.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0700), 0);
    const sides::TSideScope side(base);
    bool asRoot = false, asUser = true, asRootAgain = false;
    int userCode = 0;
    onOwnThread([&] {
        // Root goes first, so that the thread has already walked to the folder when the identity
        // changes.
        asRoot = fileapi::CreateDirectory(base + "/open/by-root");
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        // The refusal must come from the way there, since the folder itself would let the user
        // write.
        asUser = fileapi::CreateDirectory(base + "/open/by-user");
        userCode = GetLastOSError();
        ASSERT_TRUE(RevertToSelf());
        // The revert must leave the thread able to walk there afresh as root.
        asRootAgain = fileapi::CreateDirectory(base + "/open/by-root-again");
    });
    EXPECT_TRUE(asRoot);
    EXPECT_FALSE(asUser);
    EXPECT_EQ(userCode, oserr::AccessDenied);
    EXPECT_TRUE(asRootAgain);
}

// The folder listing read ahead on the helper thread is read with the asking thread's rights, and
// taken only by a thread acting as the same account.
TEST_F(LogOnIdentity, SearchAhead_ReadsWithTheAskersRights) {
    const uint32_t token = logOn("nobody");
    const QString secret = path("secret");
    QDir().mkpath(secret);
    ASSERT_TRUE(CreateProbe(secret + "/inside"));
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    const QString open = path("open");
    QDir().mkpath(open);
    ASSERT_TRUE(CreateProbe(open + "/visible"));
    const QString secretPattern = secret + "/*", openPattern = open + "/*";

    struct Listing {
        bool found = false;
        int code = 0;
    };
    // Turns one search into found or an error code. The code is fetched right after a failed
    // FindFirst, and a handle is closed only when there is one.
    const auto list = [](const QString& pattern) {
        Listing l;
        TWin32FindDataW data{};
        const intptr_t h = fileapi::FindFirst(pattern, data);
        l.found = h != INVALID_HANDLE_VALUE;
        l.code = l.found ? 0 : GetLastOSError();
        if (l.found) fileapi::FindClose(h);
        return l;
    };
    // Four cases: no reading ahead, reading ahead by the user, a listing root had asked for, and a
    // folder the user may read.
    Listing direct, ahead, askedByRoot, readable;
    // Asked for by root, taken by the user: the user does not get root's listing.
    fileapi::SearchAhead(secretPattern);
    onOwnThread([&] {
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        // Must come first, while the listing asked for by root may still be waiting; the next
        // search then gives the plain refusal the others are compared with.
        askedByRoot = list(secretPattern);
        direct = list(secretPattern);
        fileapi::SearchAhead(secretPattern);
        ahead = list(secretPattern);
        fileapi::SearchAhead(openPattern);
        // The control case: reading ahead as the user does work where the user has the right, so
        // the refusals above come from the rights.
        readable = list(openPattern);
        RevertToSelf();
    });
    EXPECT_FALSE(direct.found);
    EXPECT_EQ(direct.code, oserr::AccessDenied);
    EXPECT_FALSE(ahead.found);
    EXPECT_EQ(ahead.code, direct.code);
    EXPECT_FALSE(askedByRoot.found);
    EXPECT_EQ(askedByRoot.code, direct.code);
    EXPECT_TRUE(readable.found);
    // Root itself still reads the folder.
    EXPECT_TRUE(list(secretPattern).found);
}

}  // namespace
