// The transfer of finished ZIP packages: the order of the parts, the names of packages asked for
// under one name, a failing part among good ones, a run stopping in the middle, the working name
// of an upload, and that nothing that was at the destination before is ever removed or replaced.
#include "copy_test_support.h"

#include "copy/package_transfer.h"
#include "profile/timer_log.h"
#include "remote_walker_double.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Atomic because a local transfer pauses on its own thread while the test reads the count on
// another. The hook returns at once, so waits are counted instead of slept through.
std::atomic<int> gPauses{0};
void countPause(int) { ++gPauses; }

// Every open of a file whose path contains PathPart is refused.
void refuseOpening(const QString& PathPart) {
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::Open;
    rule.PathPart = PathPart;
    // The local transfer reports this refusal as result 5, the Windows code for access denied,
    // which the tests below expect.
    rule.Errno = EACCES;
    rule.Times = -1;
    fileapi::AddTestSeamRule(rule);
}

// A progress bar that records what it is told.
class TRecordingProgress : public TPackageProgressView {
public:
    QList<int> Positions;
    int Hidden = 0;
    int Position() const override { return Positions.isEmpty() ? 0 : Positions.last(); }
    void SetPosition(int Percent) override { Positions << Percent; }
    void Hide() override { ++Hidden; }
};

// Sends small packages from one temporary folder to another, or to a fake server, and compares
// what arrived, what stayed and what was reported. One transfer object serves a whole test, so the
// last name asked for and its counter carry over from package to package until newRun clears them.
// Pauses and file errors come from hooks that apply outside the fixture too, so TearDown has to
// remove them.
class PackageTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        src = dir_.filePath(QStringLiteral("temp"));
        dst = dir_.filePath(QStringLiteral("dest"));
        QDir().mkpath(src);
        QDir().mkpath(dst);
        gPauses = 0;
        SetProfileUnitSleep(countPause);
    }
    void TearDown() override {
        fileapi::ClearTestSeam();
        SetProfileUnitSleep(nullptr);
    }

    // A package "name" with Splits parts besides its ".zip" file in the local package folder; each
    // file holds its own name.
    QString package(const QString& Name, int Splits) {
        for (int n = 1; n <= Splits; ++n) {
            // Two digits, as in split ZIP names: n = 2 gives "x.z02". With Splits 0 the loop is
            // passed over and the package is its ".zip" alone.
            const QString part = Name + QStringLiteral(".z") + QString::number(n).rightJustified(2, u'0');
            WriteTestFile(src + u'/' + part, part.toUtf8());
        }
        WriteTestFile(src + u'/' + Name + QStringLiteral(".zip"), (Name + QStringLiteral(".zip")).toUtf8());
        return src + u'/' + Name + QStringLiteral(".zip");
    }
    // The next package starts a new run (no earlier name to number after).
    void newRun() {
        // Without this, asking again for the name of the round before would give a numbered name
        // such as "a-2.zip".
        pt.LastDesiredDest.clear();
        pt.DupCounter = 0;
        // Parts that a failed or stopped round kept would otherwise show up in the next round's
        // localParts.
        for (const QString& f : localParts()) QFile::remove(src + u'/' + f);
    }
    QStringList localParts() const { return QDir(src).entryList(QDir::Files, QDir::Name); }
    QStringList destFiles() const { return QDir(dst).entryList(QDir::Files, QDir::Name); }

    // A local transfer, waited for; its result.
    int32_t sendLocal(const QString& Source, const QString& Dest, int Splits, TPackageProgressView* Progress = nullptr) {
        pt.StartPackageTransfer(Source, Dest, Splits, Progress, &run, nullptr, TFTPSettings{}, nullptr);
        // ReturnValue is written by the transfer's thread, so it may be read only once that thread
        // has finished.
        pt.WaitUntilThreadFinished();
        return pt.ReturnValue;
    }
    // A remote transfer through the fake walker; its result.
    int32_t sendRemote(const QString& Source, const QString& Name, int Splits) {
        const bool ok = pt.StartPackageTransfer(Source, QStringLiteral("ftp://host/up/") + Name, Splits, nullptr, &run,
                                                nullptr, TFTPSettings{}, &walker);
        // An upload is over when StartPackageTransfer returns, so there is nothing to wait for.
        // Each remote test also checks here that the returned flag and ReturnValue agree.
        EXPECT_EQ(ok, pt.ReturnValue == 0);
        return pt.ReturnValue;
    }
    // The uploads, renames and deletions the server was given, in order.
    QStringList puts() {
        QStringList result;
        for (const QString& c : walker.Calls())
            if (c.startsWith(QStringLiteral("put ")) || c.startsWith(QStringLiteral("rename ")) ||
                c.startsWith(QStringLiteral("delete ")))
                result << c;
        return result;
    }

    QTemporaryDir dir_;
    QString src, dst;
    // Declared before pt and so destroyed after it; pt is handed a pointer to this run.
    TTestRun run;
    TRemoteWalkerDouble walker;
    TdmPackageTransfer pt;
};

TEST_F(PackageTransfer, SplitPackage_SendsTheHighestPartFirstAndDeletesEachPartThatArrived) {
    const QString pkg = package(QStringLiteral("x"), 2);
    TRecordingProgress progress;
    ASSERT_EQ(sendLocal(pkg, dst + QStringLiteral("/x.zip"), 2, &progress), 0);
    // The listing is sorted by name, so it proves that the parts arrived but not in which order.
    // The order is checked on the server's calls further down.
    EXPECT_EQ(destFiles(), QStringList({"x.z01", "x.z02", "x.zip"}));
    for (const QString& f : destFiles()) EXPECT_EQ(ReadTestFile(dst + u'/' + f), f.toUtf8());
    EXPECT_TRUE(localParts().isEmpty()) << localParts().join(u' ').toStdString();
    EXPECT_TRUE(pt.SourceFileKept.isEmpty());
    // The bar ends at 100 % and is hidden then.
    ASSERT_FALSE(progress.Positions.isEmpty());
    EXPECT_EQ(progress.Positions.last(), 100);
    EXPECT_GE(progress.Hidden, 1);

    // The same order remotely; with AutoResume each part goes straight to its name.
    run.AutoResume = true;
    const QString remote = package(QStringLiteral("y"), 2);
    ASSERT_EQ(sendRemote(remote, QStringLiteral("y.zip"), 2), 0);
    // Each part goes under its automatic-resume name (the time and size after ".d") and is renamed.
    EXPECT_EQ(puts().filter(QStringLiteral("put ")).replaceInStrings(QRegularExpression(QStringLiteral("\\.d2.*")), QString()),
              QStringList({"put /up/y.z02", "put /up/y.z01", "put /up/y.zip"}));
    // The order follows from the count: with 2 splits, ".z02" goes first, then ".z01", and the
    // ".zip" last.
    EXPECT_EQ(walker.Transfers, QStringList({"put " + src + "/y.z02 -> /up/y.z02", "put " + src + "/y.z01 -> /up/y.z01",
                                             "put " + src + "/y.zip -> /up/y.zip"}));
    EXPECT_TRUE(localParts().isEmpty());
    EXPECT_FALSE(run.CurrentlyUploadingZIPPackage);
}

TEST_F(PackageTransfer, SameDestinationName_GetsANumberBeforeTheExtensionUntilANameChanges) {
    const char* asked[] = {"x.zip", "x.zip", "x.zip", "y.zip", "y.zip", "x.zip"};
    // The second and third "x.zip" become -2 and -3. "y.zip" differs from the name before it, so
    // counting starts afresh, and the last "x.zip" differs from "y.zip" and gets no number either.
    const char* sent[] = {"x.zip", "x-2.zip", "x-3.zip", "y.zip", "y-2.zip", "x.zip"};
    for (int i = 0; i < 6; ++i) {
        const QString pkg = package(QStringLiteral("p") + QString::number(i), 0);
        const QString dest = dst + u'/' + QLatin1String(asked[i]);
        if (i == 5) QFile::remove(dst + QStringLiteral("/x.zip"));  // a later package may take the name again
        ASSERT_EQ(sendLocal(pkg, dest, 0), 0) << i;
        EXPECT_EQ(pt.LastDest, dst + u'/' + QLatin1String(sent[i])) << i;
        // Each file holds its package's own name, so the content shows which package landed under
        // which name: for i = 2, "x-3.zip" holds "p2.zip".
        EXPECT_EQ(ReadTestFile(dst + u'/' + QLatin1String(sent[i])), "p" + QByteArray::number(i) + ".zip") << i;
    }
    // The last package changed the name from "y.zip" to "x.zip", which put the counter back to 0.
    EXPECT_EQ(pt.DupCounter, 0);
}

TEST_F(PackageTransfer, AFailingMiddlePart_FailsThePackageKeepsThatPartAndStillSendsTheOthers) {
    struct TCase {
        bool Remote;
        int32_t Code;
    };
    // A local failure keeps the system's code, here 5; a failed upload gives 99 and puts the
    // server's words into FTPPackErrorMsg.
    for (const TCase c : {TCase{false, 5}, TCase{true, 99}}) {
        SCOPED_TRACE(c.Remote);
        fileapi::ClearTestSeam();
        newRun();
        const QString name = c.Remote ? QStringLiteral("r") : QStringLiteral("l");
        const QString pkg = package(name, 2);
        const QString part1 = src + u'/' + name + QStringLiteral(".z01");
        if (c.Remote)
            walker.FailTransfer = [](const QString& Path) {
                // An empty string lets the transfer succeed, so only ".z01" fails. It is the
                // second of the three parts sent, which leaves one part before and one after the
                // failure.
                return Path.contains(QStringLiteral(".z01")) ? QStringLiteral("552 quota exceeded") : QString();
            };
        else
            refuseOpening(part1);
        const int32_t code =
            c.Remote ? sendRemote(pkg, name + QStringLiteral(".zip"), 2) : sendLocal(pkg, dst + u'/' + name + ".zip", 2);
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(pt.SourceFileKept, part1);
        // The parts that arrived are deleted locally even though the package failed, so the failed
        // part is the only one left to send.
        EXPECT_EQ(localParts(), QStringList({name + ".z01"}));
        if (c.Remote) {
            EXPECT_TRUE(pt.FTPPackErrorMsg.contains(QStringLiteral("552 quota exceeded")))
                << pt.FTPPackErrorMsg.toStdString();
            EXPECT_TRUE(walker.HasFile(QStringLiteral("/up/r.zip")));
            EXPECT_TRUE(walker.HasFile(QStringLiteral("/up/r.z02")));
        } else {
            EXPECT_EQ(destFiles(), QStringList({"l.z02", "l.zip"}));
        }
    }
}

TEST_F(PackageTransfer, ASourcePartThatStaysLocked_GivesTheErrorOfTheOpenAfterAboutTenSeconds) {
    const QString pkg = package(QStringLiteral("x"), 0);
    refuseOpening(pkg);
    EXPECT_EQ(sendLocal(pkg, dst + QStringLiteral("/x.zip"), 0), 5);
    // Pins the number of pauses before the transfer gives up. SetUp put the counter to 0, so the
    // count belongs to this one transfer.
    EXPECT_EQ(gPauses.load(), 101);
    EXPECT_EQ(pt.SourceFileKept, pkg);
    EXPECT_TRUE(destFiles().isEmpty()) << destFiles().join(u' ').toStdString();
}

TEST_F(PackageTransfer, ARunStoppingAfterTheFirstOfThreeParts_Gives217AndKeepsTheRest) {
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote);
        fileapi::ClearTestSeam();
        newRun();
        // The round before ended with the run stopped; left at 1, the flag would carry over into
        // this round.
        run.FullAbort = 0;
        const QString name = remote ? QStringLiteral("r") : QStringLiteral("l");
        const QString pkg = package(name, 2);
        const QString part2 = src + u'/' + name + QStringLiteral(".z02");
        if (remote) {
            walker.FailTransfer = [this](const QString&) {
                // The stop is set during the first upload, which itself succeeds because the
                // string returned is empty.
                run.FullAbort = 1;
                return QString();
            };
        } else {
            fileapi::TSeamRule rule;
            rule.Op = fileapi::TSeamOp::Delete;
            rule.PathPart = part2;
            // Runs just before the local ".z02" is deleted, which happens only after that part has
            // arrived. The rule injects no error, so the deletion goes through and the stop takes
            // effect before ".z01".
            rule.Before = [this] { run.FullAbort = 1; };
            fileapi::AddTestSeamRule(rule);
        }
        const int32_t code =
            remote ? sendRemote(pkg, name + QStringLiteral(".zip"), 2) : sendLocal(pkg, dst + u'/' + name + ".zip", 2);
        EXPECT_EQ(code, 217);
        EXPECT_EQ(localParts(), QStringList({name + ".z01", name + ".zip"}));
        // Two parts are left, and the one reported is the next in sending order, ".z01", not the
        // ".zip".
        EXPECT_EQ(pt.SourceFileKept, src + u'/' + name + QStringLiteral(".z01"));
        if (!remote) {
            EXPECT_EQ(destFiles(), QStringList({"l.z02"}));
        }
    }
}

TEST_F(PackageTransfer, RemoteUpload_GoesToAWorkingNameUnlessTheProfileResumes) {
    struct TCase {
        bool AutoResume;
        QStringList Calls;
    };
    const TCase cases[] = {
        // Renamed within its folder.
        {false, {"put /up/a.zip.$$$", "rename a.zip.$$$ -> a.zip"}},
        // Under the automatic-resume name (the time and size after ".d"), then renamed.
        {true, {"put /up/a.zip", "rename a.zip"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.AutoResume);
        newRun();
        walker.Calls().clear();
        walker.PutAutoResume.clear();
        // Both rounds send to "a.zip", and the last check wants it to be the only file on the
        // server.
        walker.ClearFiles();
        run.AutoResume = c.AutoResume;
        ASSERT_EQ(sendRemote(package(QStringLiteral("a"), 0), QStringLiteral("a.zip"), 0), 0)
            << pt.FTPPackErrorMsg.toStdString();
        // The pattern cuts from ".d2" to the end of the call. In a rename that takes the target
        // away as well, so "rename a.zip" is all that remains in the resuming case.
        EXPECT_EQ(puts().replaceInStrings(QRegularExpression(QStringLiteral("\\.d2.*")), QString()), c.Calls);
        EXPECT_EQ(walker.PutAutoResume, QList<bool>({c.AutoResume}));
        EXPECT_EQ(walker.Content(QStringLiteral("/up/a.zip")), "a.zip");
        EXPECT_EQ(walker.Files(), QSet<QString>{QStringLiteral("/up/a.zip")});
    }
}

TEST_F(PackageTransfer, AFailedUpload_RemovesOnlyItsWorkingFileNeverAnOlderPackage) {
    struct TCase {
        const char* Name;
        bool FailPut;  // else the rename into place fails (the older package is in the way)
    };
    for (const TCase c : {TCase{"put fails", true}, TCase{"older package in the way", false}}) {
        SCOPED_TRACE(c.Name);
        newRun();
        walker.Calls().clear();
        walker.ClearFiles();
        walker.AddFile(QStringLiteral("/up/a.zip"), "older package");
        // The hook holds a reference to this round's c, so it is set anew in each round and must
        // not be called after the loop. The transfer that follows the loop is local and does not
        // use it.
        walker.FailTransfer = [&c](const QString&) { return c.FailPut ? QStringLiteral("426 aborted") : QString(); };
        const QString pkg = package(QStringLiteral("a"), 0);
        EXPECT_EQ(sendRemote(pkg, QStringLiteral("a.zip"), 0), 99);
        // Compares whole entries, so the deletion of "a.zip.$$$" expected next does not count as a
        // deletion of "a.zip".
        EXPECT_FALSE(walker.Calls().contains(QStringLiteral("delete a.zip"))) << walker.Calls().join(u'\n').toStdString();
        EXPECT_TRUE(walker.Calls().contains(QStringLiteral("delete a.zip.$$$")));
        EXPECT_EQ(walker.Content(QStringLiteral("/up/a.zip")), "older package");
        EXPECT_EQ(walker.Files(), QSet<QString>({QStringLiteral("/up/a.zip")}));
        EXPECT_EQ(pt.SourceFileKept, pkg);
        EXPECT_TRUE(QFileInfo::exists(pkg));
    }

    // Locally the same: an older package of that name stays as it was, no working file remains.
    newRun();
    WriteTestFile(dst + QStringLiteral("/b.zip"), "older package");
    const QString pkg = package(QStringLiteral("b"), 0);
    // Only failure is required here, not a particular code; what matters is that the older file
    // and the local package both survive.
    EXPECT_NE(sendLocal(pkg, dst + QStringLiteral("/b.zip"), 0), 0);
    EXPECT_EQ(ReadTestFile(dst + QStringLiteral("/b.zip")), "older package");
    EXPECT_EQ(destFiles(), QStringList({"b.zip"}));
    EXPECT_TRUE(QFileInfo::exists(pkg));
}

TEST_F(PackageTransfer, ALostConnection_IsReestablishedOrTheUploadFails) {
    for (const bool reconnects : {true, false}) {
        SCOPED_TRACE(reconnects);
        newRun();
        walker.Server.Connected = false;
        walker.AcceptConnections(reconnects);
        const QString pkg = package(QStringLiteral("c"), 0);
        EXPECT_EQ(sendRemote(pkg, QStringLiteral("c.zip"), 0), reconnects ? 0 : 99);
        // The local package may go only when the upload succeeded, so it has to be there exactly
        // when the reconnection failed.
        EXPECT_EQ(QFileInfo::exists(pkg), !reconnects);
        if (!reconnects) {
            // The walker's reconnection failed: its reason is the error.
            EXPECT_TRUE(pt.FTPPackErrorMsg.contains(QStringLiteral("Connection refused"))) << pt.FTPPackErrorMsg.toStdString();
        }
    }
}

TEST_F(PackageTransfer, CountZIPPackagesStillExist_CountsThoseStillThereAndForgetsTheOthers) {
    pt.DestPackagesList = {QStringLiteral("ftp://host/up/a.zip"), QStringLiteral("ftp://host/up/b.zip")};
    // Without a walker the server cannot be asked: the count is 0, but both names stay in the list
    // for a later call.
    EXPECT_EQ(pt.CountZIPPackagesStillExist(nullptr), 0);
    EXPECT_EQ(pt.DestPackagesList.size(), 2);
    walker.AddFile(QStringLiteral("/up/b.zip"));
    // Only "/up/b.zip" is on the server, so the count is 1 and "a.zip" is dropped from the list.
    EXPECT_EQ(pt.CountZIPPackagesStillExist(&walker), 1);
    EXPECT_EQ(pt.DestPackagesList, QStringList({QStringLiteral("ftp://host/up/b.zip")}));
}

}  // namespace
