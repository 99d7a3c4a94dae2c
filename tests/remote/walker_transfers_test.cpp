// The remote walker's transfers over the back-end double: the size check after each attempt
// (re-checks, resuming what arrived, starting afresh over an oversized file), automatic resume
// through a temporary name, how each kind of failure is retried or ends the transfer, the rename of
// a finished automatic-resume upload, the mode of a downloaded file and the verification.
#include "remote_walker_double.h"
#include "walker_sides.h"
#include "test_run_log.h"

#include "run/run_test_host.h"

#include "copy/file_copy_class.h"

#include "filesystem/name_encoding.h"
#include "platform/process_identity.h"
#include "remote/remote_settings.h"
#include "remote/upload_working_names.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace walker_transfers_test {

namespace {

// Runs uploads and downloads through ZQPut and ZQGet while hooks on the double cut, pad, refuse or
// corrupt them at a chosen attempt. The tests then compare the transfers with their start
// positions, the order of calls, the waits and the bytes that ended up on either side. Waits go
// into the walker's own call list, so their place between the calls can be checked. The retry
// limit, the sleep function and the run log are shared by the process, and the fixture sets them
// up around each test. The typed tests repeat what an ordinary server shows too.
QStringList* sleepLog = nullptr;
// Takes the place of the real wait, so retries cost no time. It is a plain function without a
// context, hence the global pointer; while that is null, waits are dropped.
void recordSleep(int32_t Milliseconds) {
    if (sleepLog) *sleepLog << QStringLiteral("sleep %1").arg(Milliseconds);
}

// Bytes that differ from position to position.
QByteArray pattern(int64_t Size) {
    // Left uninitialized because the loop writes each byte.
    QByteArray data(Size, Qt::Uninitialized);
    // Steps of 7 run through all 26 letters before repeating, and i / 4093 shifts the sequence by
    // one letter per 4093 bytes, so data resumed at a wrong position is likely to differ. The
    // first bytes are a, h, o, v, c.
    for (qsizetype i = 0; i < Size; ++i) data[i] = char('a' + (i * 7 + i / 4093) % 26);
    return data;
}

// Gives each test a walker with a folder /up, recorded waits and an open run log. The hooks belong
// to the walker's server and vanish with it, while FTPRetries is global and has to be put back.
class WalkerTransfersTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRetries = FTPRetries.load();
        // Two retries after the first attempt, so a transfer that keeps failing without progress
        // is tried three times.
        FTPRetries = 2;
        ASSERT_TRUE(dir.isValid());
        walker = std::make_unique<TRemoteWalkerDouble>();
        walker->AddFolder(QStringLiteral("/up"));
        // The transfers here are those of a server that cannot rename: written in place.
        walker->Server.CanRename = false;
        // Points into the walker, so it has to be cleared before the walker is destroyed.
        sleepLog = &walker->Calls();
        tSyncFTPTraverser::SetRetrySleep(&recordSleep);
        logPath = dir.filePath(QStringLiteral("run.log"));
        OpenTestRunLog(logPath);
    }
    void TearDown() override {
        // May be the second close, because runLog() has closed the log already in tests that read
        // it.
        CloseTestRunLog(logPath);
        // recordSleep stays installed after the test; the null pointer keeps it from writing into
        // the list that the next line destroys.
        sleepLog = nullptr;
        walker.reset();
        FTPRetries = savedRetries;
    }

    TBackendDouble& server() { return walker->Server; }
    QString local(const QString& Name, const QByteArray& Data) {
        const QString path = dir.filePath(Name);
        WriteTestFile(path, Data);
        return path;
    }
    // Uploads without verification and without a copier. DestExists is passed as given and is
    // false by default, even in tests that have put a file at the destination.
    void put(const QString& Source, const QString& Dest, bool AutoResume = false, bool Append = false,
             const TFileTime* Time = nullptr, bool DestExists = false) {
        walker->ZQPut(Source, nullptr, 0, DestExists, false, false, nullptr, Dest, Append, AutoResume, -1, Time, nullptr,
                      false);
    }
    // Closes the log to read it, so call it once, after the last transfer; what is logged later is
    // not in the result.
    QString runLog() { return QString::fromUtf8(CloseTestRunLog(logPath)); }
    // The milliseconds of each run of consecutive sleeps in the call list.
    QList<int> waits() {
        // Adds up consecutive sleeps, since one wait may be slept in slices: sleep 500, sleep 500,
        // put, sleep 1000 gives 1000 and 1000. Another call in between starts a new entry.
        QList<int> result;
        bool inRun = false;
        for (const QString& call : walker->Calls()) {
            if (call.startsWith(QLatin1String("sleep "))) {
                if (!inRun) result << 0;
                result.last() += call.mid(6).toInt();
                inRun = true;
            } else {
                inRun = false;
            }
        }
        return result;
    }
    // The calls of the given operations only, in order.
    QStringList callsOf(const QStringList& Operations) {
        // Compares the first word of the call, so the file names behind it do not matter.
        QStringList result;
        for (const QString& call : walker->Calls())
            if (Operations.contains(call.section(u' ', 0, 0))) result << call;
        return result;
    }

    QTemporaryDir dir;
    QString logPath;
    std::unique_ptr<TRemoteWalkerDouble> walker;
    int32_t savedRetries = 2;
    // The file time that goes into the temporary names; the tests must build a name with the same
    // time and size as the walker to find its file.
    const TFileTime stamp = 133500000000000000;
};

// The cases of this fixture stay on the double: each plays a server that loses, adds or refuses
// bytes, renames or transfers on cue, which a real server does not do on request. The cases a real
// server shows as well run over both servers in WalkerTransfersOnServers below.

// ---- The size check after an attempt

TEST_F(WalkerTransfersTest, ShortUploadIsRecheckedTwiceThenResumedFromWhatArrived) {
    const QByteArray data = pattern(10'485'760);
    const QString source = local(QStringLiteral("big.bin"), data);
    int puts = 0;
    // Cuts 1,048,576 bytes from what the first upload stored. The buffer is the server's copy of
    // the file, so the size enquiries that follow report the shorter length, and the second upload
    // is left untouched.
    server().AfterTransfer = [&](const QString& Op, const QString&, QIODevice& Stored) {
        if (Op == u"put" && ++puts == 1) static_cast<QBuffer&>(Stored).buffer().truncate(9'437'184);
    };
    put(source, QStringLiteral("/up/big.bin"));

    EXPECT_EQ(server().Transfers, (QStringList{"put /up/big.bin from 0", "put /up/big.bin from 9437184"}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(walker->Content(QStringLiteral("/up/big.bin")) == data);
    // Between the two uploads: the size, two re-checks with a reconnection before the second, and
    // the size the resumed upload starts from.
    const QStringList between = callsOf({"size", "disconnect", "connect", "put"});
    EXPECT_EQ(between, (QStringList{"put /up/big.bin", "size big.bin", "size big.bin", "disconnect", "connect",
                                    "size big.bin", "size big.bin", "put /up/big.bin", "size big.bin"}));
    const QString log = runLog();
    EXPECT_TRUE(log.contains(QLatin1String("Transfer incomplete, dest size=9437184, src size=10485760"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("Retrying.")));
    EXPECT_TRUE(log.contains(QLatin1String("Resuming from ")));
}

// Bytes beyond the source's length cannot be continued from, so the file is deleted and sent from
// 0. A second oversized result ends the transfer, although the retry limit would allow a third
// attempt.
TEST_F(WalkerTransfersTest, OversizedUploadIsDeletedAndSentAgainFromTheStart) {
    struct Case {
        const char* Name;
        int OversizedPuts;  // 0: every one
        QStringList Transfers;
        QString Error;
    };
    const std::vector<Case> cases = {
        {"once", 1, {"put /up/f.bin from 0", "put /up/f.bin from 0"}, QString()},
        {"always", 0, {"put /up/f.bin from 0", "put /up/f.bin from 0"},
         QStringLiteral("Transfer error, dest size=1010, src size=1000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        walker->RemoveFile(QStringLiteral("/up/f.bin"));
        server().Transfers.clear();
        walker->Calls().clear();
        const QByteArray data = pattern(1000);
        const QString source = local(QStringLiteral("f.bin"), data);
        int puts = 0;
        server().AfterTransfer = [&](const QString& Op, const QString&, QIODevice& Stored) {
            // The counter is raised first, whatever the case. With OversizedPuts 1 only the first
            // upload grows from 1000 to 1010 bytes; with 0 the first comparison fails and the
            // second one makes each upload grow.
            if (Op == u"put" && (++puts <= c.OversizedPuts || c.OversizedPuts == 0))
                static_cast<QBuffer&>(Stored).buffer().append("0123456789");
        };
        QString error;
        try {
            // Append is on, so the start at 0 in the second transfer shows that the oversized file
            // was not taken as something to resume.
            put(source, QStringLiteral("/up/f.bin"), false, true);
        } catch (const EZQFTPIncomplete& E) {
            error = E.Message();
        }
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(server().Transfers, c.Transfers);
        EXPECT_TRUE(walker->Calls().contains(QStringLiteral("delete /up/f.bin")));
        if (c.Error.isEmpty()) { EXPECT_TRUE(walker->Content(QStringLiteral("/up/f.bin")) == data); }
        // The hook refers to locals of this iteration and must be gone before they are.
        server().AfterTransfer = nullptr;
    }
    // Read after the loop because reading closes the log; it covers both cases.
    const QString log = runLog();
    EXPECT_TRUE(log.contains(QLatin1String("Copied file too big on dest (1010>1000) - deleting:/up/f.bin")));
    EXPECT_TRUE(log.contains(QLatin1String("Retrying because Transfer error, dest size=1010, src size=1000")));
}

// ---- Failures within an attempt

TEST_F(WalkerTransfersTest, FailuresEndTheTransferOrAreRetriedByTheirMessage) {
    struct Case {
        QString Message;
        int FailingPuts;  // 0: every one
        int Puts;
        QString Error;
        QList<int> Waits;
    };
    // The message decides: a missing file, a denied permission and a lock end the transfer after
    // one attempt, while a reset connection is tried again. The waits grow by a second, 1000 and
    // then 2000 ms, and a third failure is passed on to the caller.
    const std::vector<Case> cases = {
        {"550 File not found", 0, 1, "550 File not found", {}},
        {"Permission denied", 0, 1, "Permission denied", {}},
        {"file locked", 0, 1, "file locked", {}},
        // One second per retry number, then the counter gives up.
        {"Connection reset", 0, 3, "Connection reset", {1000, 2000}},
        {"Connection reset", 1, 2, QString(), {1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Message + QStringLiteral(" x%1").arg(c.FailingPuts)).toStdString());
        walker->ClearFiles();
        server().Transfers.clear();
        walker->Calls().clear();
        const QString source = local(QStringLiteral("f.bin"), pattern(5000));
        int puts = 0;
        server().OnTransfer = [&](const QString& Op, const QString&) {
            // Thrown from the hook that runs before the bytes are stored, so a failed attempt
            // leaves no file, as the check on HasFile expects. The attempt is listed in Transfers
            // all the same.
            if (Op == u"put" && (++puts <= c.FailingPuts || c.FailingPuts == 0)) throw EZQFTPError(c.Message);
        };
        QString error;
        try {
            put(source, QStringLiteral("/up/f.bin"));
        } catch (const EZQFTPError& E) {
            error = E.Message();
        }
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(server().Transfers.size(), c.Puts);
        EXPECT_EQ(waits(), c.Waits);
        EXPECT_EQ(walker->HasFile(QStringLiteral("/up/f.bin")), c.Error.isEmpty());
        server().OnTransfer = nullptr;
    }
}

TEST_F(WalkerTransfersTest, RefusedResumeStartsAgainAtOnceAndNeverResumesLater) {
    server().CanResume = true;
    const QByteArray data = pattern(200'000);
    const QString source = local(QStringLiteral("f.bin"), data);
    // The first 500 bytes of the same data, so that with Append on the first attempt starts at
    // 500.
    walker->AddFile(QStringLiteral("/up/f.bin"), data.left(500));
    int puts = 0;
    server().OnTransfer = [&](const QString& Op, const QString&) {
        if (Op != u"put") return;
        ++puts;
        // This refusal concerns the resuming and not the file: the walker drops the position,
        // starts at 0 and must remember not to resume again.
        if (puts == 1) throw EZQFTPProtocolReplyError(QStringLiteral("504 Resume not permitted"));
        if (puts == 2) {
            // Plenty of progress: a server that could resume would go on from here.
            walker->ProgressWorkCount = 150'000;
            throw EZQFTPError(QStringLiteral("Connection reset"));
        }
    };
    put(source, QStringLiteral("/up/f.bin"), false, true);
    // The third attempt starts at 0 despite the 150,000 bytes of progress reported before the
    // reset.
    EXPECT_EQ(server().Transfers,
              (QStringList{"put /up/f.bin from 500", "put /up/f.bin from 0", "put /up/f.bin from 0"}));
    EXPECT_TRUE(walker->Content(QStringLiteral("/up/f.bin")) == data);
    // The refusal repeats at once; the reset waits as the second try of the count.
    EXPECT_EQ(waits(), QList<int>{2000});
}

// Six failures exceed the limit of two retries, but each comes after 70,000 more bytes. Progress
// keeps the counter from running out and also spares the waits.
TEST_F(WalkerTransfersTest, SteadyProgressBetweenFailuresIsNeverGivenUpByTheCounter) {
    server().CanResume = true;
    const QByteArray data = pattern(500'000);
    const QString source = local(QStringLiteral("f.bin"), data);
    int puts = 0;
    server().OnTransfer = [&](const QString& Op, const QString& Path) {
        // Failures stop after the sixth upload. The seventh starts at 420,000 and sends the
        // remaining 80,000 bytes.
        if (Op != u"put" || ++puts > 6) return;
        // Each try gets 70,000 bytes further before the connection drops.
        server().Tree[Path].Data = data.left(70'000 * puts);
        walker->ProgressWorkCount = 70'000 * puts;
        throw EZQFTPError(QStringLiteral("Connection reset"));
    };
    put(source, QStringLiteral("/up/f.bin"));
    QStringList expected;
    for (int i = 0; i <= 6; ++i) expected << QStringLiteral("put /up/f.bin from %1").arg(70'000 * i);
    EXPECT_EQ(server().Transfers, expected);
    EXPECT_TRUE(walker->Content(QStringLiteral("/up/f.bin")) == data);
    EXPECT_TRUE(waits().isEmpty());
}

// ---- The final rename of an automatic-resume upload

TEST_F(WalkerTransfersTest, OldFileIsSetAsideUnderAnInternalNameAndComesBackWhenTheRenameFails) {
    const QByteArray data = pattern(1000);
    const QString source = local(QStringLiteral("report.pdf"), data);
    // The recorded calls use names relative to the folder, so the four characters of "/up/" are
    // cut from the encoded name.
    const QString temporary = MakeEncodedFileName(QStringLiteral("/up/report.pdf"), stamp, 1000).mid(4);
    const QString aside = uploadnames::OldName(QStringLiteral("report.pdf"));
    // The refusing pass comes second because its rename hook is not removed afterwards.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "rename refused" : "rename works");
        walker->ClearFiles();
        walker->Calls().clear();
        walker->AddFile(QStringLiteral("/up/report.pdf"), "old");
        walker->AddFile(QStringLiteral("/up/report.pdf.bak"), "the user's own");
        walker->AddFile(QStringLiteral("/up/report.pdf.$0$"), "an older aside file");
        server().OnTransfer = nullptr;
        // The count 0 runs the hook at each rename, and the call in progress is the last one in
        // the list. Only renames of the uploaded file are refused; setting the old file aside and
        // bringing it back still work.
        if (failing)
            server().FailOn(QStringLiteral("rename"), 0, [this, temporary] {
                if (walker->Calls().last().startsWith(QStringLiteral("rename ") + temporary))
                    throw EZQFTPProtocolReplyError(QStringLiteral("553 Rename refused"));
            });
        QString error;
        try {
            put(source, QStringLiteral("/up/report.pdf"), true, false, &stamp);
        } catch (const EZQFTPError& E) {
            error = E.Message();
        }
        EXPECT_EQ(walker->Content(QStringLiteral("/up/report.pdf.bak")), "the user's own");
        EXPECT_EQ(walker->Content(QStringLiteral("/up/report.pdf.$0$")), "an older aside file");
        EXPECT_FALSE(walker->HasFile(QStringLiteral("/up/report.pdf.$00$")));
        if (!failing) {
            EXPECT_EQ(error, QString());
            EXPECT_TRUE(walker->Content(QStringLiteral("/up/report.pdf")) == data);
            // The first rename fails since the name is occupied. The old file then moves to the
            // internal name, the upload takes its place, and the old file is deleted only once
            // that has worked.
            EXPECT_EQ(callsOf({"rename", "delete"}),
                      (QStringList{"rename " + temporary + " -> report.pdf", "rename report.pdf -> " + aside,
                                   "rename " + temporary + " -> report.pdf", "delete " + aside}));
        } else {
            EXPECT_EQ(error, QStringLiteral("Transfer error"));
            EXPECT_EQ(walker->Content(QStringLiteral("/up/report.pdf")), "old");
            // The uploaded file waits under its temporary name for the next run.
            EXPECT_TRUE(walker->Content(QStringLiteral("/up/") + temporary) == data);
            // Three tries, each followed by a wait of one second more.
            EXPECT_EQ(waits(), (QList<int>{1000, 2000, 3000}));
            // Each of the three tries sets the old file aside and brings it back, so the
            // destination is not left without a file between tries.
            EXPECT_EQ(callsOf({"rename"}).filter(aside + QStringLiteral(" -> report.pdf")).size(), 3);
        }
    }
}

TEST_F(WalkerTransfersTest, OldFileIsNeverSetAsideOntoANameTheServerHolds) {
    const QByteArray data = pattern(1000);
    const QString source = local(QStringLiteral("report.pdf"), data);
    const QString temporary = MakeEncodedFileName(QStringLiteral("/up/report.pdf"), stamp, 1000).mid(4);
    walker->AddFile(QStringLiteral("/up/report.pdf"), "old");
    QStringList taken;
    // Occupies the working names with one to nine zeros, so the aside name has to be found beyond
    // the simple candidates.
    for (int zeros = 1; zeros <= 9; ++zeros) {
        taken << fileapi::WorkingFileName(QStringLiteral("/up/report.pdf"), zeros);
        walker->AddFile(taken.last(), "someone's file");
    }
    // Like many FTP servers, this one lets a rename replace its target; the first rename of the
    // upload is refused, so the old file has to make way.
    server().FailOn(QStringLiteral("rename"), 0, [this, temporary] {
        // Copied before the delete below, which adds a call of its own to the list and would
        // change what last() gives.
        const QString call = walker->Calls().last();
        // Refuses the upload's rename as long as the old file holds the name, which forces the
        // walker to choose an aside name.
        if (call == QStringLiteral("rename ") + temporary + QStringLiteral(" -> report.pdf") &&
            walker->HasFile(QStringLiteral("/up/report.pdf")) && !walker->Calls().contains(QStringLiteral("delete report.pdf")))
            throw EZQFTPProtocolReplyError(QStringLiteral("553 Rename refused"));
        const QString target = QStringLiteral("/up/") + call.section(QStringLiteral(" -> "), 1);
        // Removing the target first imitates a server whose rename overwrites. A walker that
        // picked an occupied name would destroy that file, and the last loop of the test would see
        // it.
        if (walker->HasFile(target)) walker->Server.FTPDelete(target.toUtf8());
    });
    put(source, QStringLiteral("/up/report.pdf"), true, false, &stamp);
    EXPECT_TRUE(walker->Content(QStringLiteral("/up/report.pdf")) == data);
    for (const QString& name : taken) EXPECT_EQ(walker->Content(name), "someone's file") << name.toStdString();
}

// ---- Downloads

// On the double only: the listed mode is scripted, down to modes no Unix server lists.
TEST_F(WalkerTransfersTest, DownloadedFileTakesTheListedModeElseTheDefault) {
    struct Case {
        QString Listed;
        int Mode;
    };
    // rwxr-x--- reads as 7, 5 and 0, hence 0750. A listing without a mode, or with text that is
    // not a Unix mode such as adfr, leaves the usual 0666 reduced by the process's umask.
    const std::vector<Case> cases = {
        {QString(), int(0666 & ~ProcessUmask())},
        {QStringLiteral("-rwxr-x---"), 0750},
        {QStringLiteral("-rw-------"), 0600},
        {QStringLiteral("adfr"), int(0666 & ~ProcessUmask())},
    };
    walker->AddFile(QStringLiteral("/up/f.bin"), "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Listed.toStdString());
        server().AdditionalItems.reset();
        if (!c.Listed.isEmpty()) {
            server().AdditionalItems.emplace();
            TFTPListItem& item = server().AdditionalItems->Add();
            item.FileName = QStringLiteral("/up/f.bin");
            item.PermissionDisplay = c.Listed;
        }
        const QString target = dir.filePath(QStringLiteral("f.bin"));
        // A file left by the previous case could pass its mode on to this one, so each download
        // has to create its own.
        QFile::remove(target);
        walker->ZQGet(QStringLiteral("/up/f.bin"), target, 7, false, false, nullptr, true, false, false, -1, nullptr,
                      nullptr);
        EXPECT_EQ(ReadTestFile(target), "content");
        struct stat st {};
        ASSERT_EQ(::stat(target.toUtf8().constData(), &st), 0);
        // The mask drops the file type and keeps the permission bits together with the set-id and
        // sticky bits.
        EXPECT_EQ(int(st.st_mode & 07777), c.Mode);
    }
}

// ---- Verification

// A run that counts the files its copying window is told about.
class TNoticeRun : public TTestRun {
public:
    TNoticeRun() : TTestRun(QStringLiteral("V")) {}
    QStringList CopyingNotices;
    // One notice per repeated copy is expected, so the list shows whether a second copy was
    // announced.
    void NotifyCopyingFile(const QString& Filename, const QString&) override { CopyingNotices << Filename; }
};

// Verification downloads the remote file and compares it with the local one, so each copy is
// followed by a get. A mismatch allows one more round, and a second mismatch is reported instead
// of starting a third.
TEST_F(WalkerTransfersTest, FailedVerificationCopiesOnceMoreAndNeverLoops) {
    struct Case {
        const char* Name;
        bool Upload;
        bool RetryIfVerifyFails;
        int CorruptTransfers;  // the first n transfers go wrong; -1 every one
        QStringList Operations;
        QString Error;
    };
    const std::vector<Case> cases = {
        {"upload, fine", true, true, 0, {"put", "get"}, QString()},
        {"upload, once wrong", true, true, 1, {"put", "get", "put", "get"}, QString()},
        {"upload, always wrong", true, true, -1, {"put", "get", "put", "get"},
         QStringLiteral("Binary verification failed.")},
        {"upload, no retry", true, false, 1, {"put", "get"}, QStringLiteral("Binary verification failed.")},
        {"download, once wrong", false, true, 1, {"get", "get", "get", "get"}, QString()},
        {"download, no retry", false, false, 1, {"get", "get"}, QStringLiteral("Binary verification failed.")},
    };
    TNoticeRun run;
    TFileCopyClass copier(&run);
    copier.TheName = QStringLiteral("f.bin");
    // A walker of its own, tied to the run that counts notices. The fixture's walker stays idle
    // here, and waits would still be recorded in the fixture's list.
    TRemoteWalkerDouble remote(&run);
    remote.AddFolder(QStringLiteral("/up"));
    tSyncFTPTraverser::SetRetrySleep(&recordSleep);
    const QByteArray data = pattern(20'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        remote.ClearFiles();
        remote.Server.Transfers.clear();
        run.CopyingNotices.clear();
        const QString localFile = dir.filePath(QStringLiteral("f.bin"));
        QFile::remove(localFile);
        int transfers = 0;
        const QString corrupted = c.Upload ? QStringLiteral("put") : QStringLiteral("get");
        remote.Server.AfterTransfer = [&](const QString& Op, const QString&, QIODevice& Data) {
            if (Op != corrupted) return;
            // A download's first transfer is the copy; the verification's downloads follow it.
            ++transfers;
            // For uploads only puts are counted. For downloads the odd transfers are copies and
            // the even ones verifications, and the even ones stay intact. With one corrupted
            // download, transfer 1 is changed, 2 is true and exposes it, and 3 and 4 agree.
            if (c.CorruptTransfers >= 0 && (transfers > c.CorruptTransfers || (!c.Upload && transfers % 2 == 0)))
                return;
            // Overwrites three bytes without changing the length, so the size check passes and
            // only the comparison can notice. The pattern holds lower-case letters, so XYZ differs
            // from it in each byte.
            Data.seek(100);
            Data.write("XYZ");
        };
        QString error;
        try {
            if (c.Upload) {
                WriteTestFile(localFile, data);
                remote.ZQPut(localFile, nullptr, data.size(), false, true, c.RetryIfVerifyFails, &copier,
                             QStringLiteral("/up/f.bin"), false, false, -1, nullptr, nullptr, false);
            } else {
                remote.AddFile(QStringLiteral("/up/f.bin"), data);
                remote.ZQGet(QStringLiteral("/up/f.bin"), localFile, data.size(), true, c.RetryIfVerifyFails, &copier,
                             true, false, false, -1, nullptr, nullptr);
            }
        } catch (const EZQFTPError& E) {
            error = E.Message();
        }
        EXPECT_EQ(error, c.Error);
        QStringList operations;
        for (const QString& t : remote.Server.Transfers) operations << t.section(u' ', 0, 0);
        EXPECT_EQ(operations, c.Operations);
        // More than two transfers mean a second copy, and that one alone is announced.
        EXPECT_EQ(run.CopyingNotices.size(), c.Operations.size() > 2 ? 1 : 0);
        if (c.Error.isEmpty()) {
            EXPECT_TRUE((c.Upload ? remote.Content(QStringLiteral("/up/f.bin")) : ReadTestFile(localFile)) == data);
        }
        // A download whose content differs is not left behind.
        if (!c.Upload && !c.Error.isEmpty()) { EXPECT_FALSE(QFile::exists(localFile)); }
        // Must be cleared on the failing paths too; the copier belongs to the caller and may not
        // outlive the transfer.
        EXPECT_EQ(remote.Copier, nullptr);
        remote.Server.AfterTransfer = nullptr;
    }
}

// On the double only: proftpd gives MD5 digests, and a verification through digests is the run's
// comparison of its two sides, which this walker alone does not make.
TEST_F(WalkerTransfersTest, CancelledVerificationLeavesTheCompletedFileAndSucceeds) {
    TNoticeRun run;
    TFileCopyClass copier(&run);
    copier.TheName = QStringLiteral("f.bin");
    TRemoteWalkerDouble remote(&run);
    remote.AddFolder(QStringLiteral("/up"));
    tSyncFTPTraverser::SetRetrySleep(&recordSleep);
    const QByteArray data = pattern(20'000);
    const QString localFile = local(QStringLiteral("f.bin"), data);
    // The run is stopped while the two copies are compared (the comparison's progress asks whether
    // the bar is hidden before it asks whether to go on).
    static TNoticeRun* stopped;
    static TFileCopyClass* verifying;
    stopped = &run;
    verifying = &copier;
    const TCopyProgressHiddenFunc saved = CopyProgressHidden.load();
    CopyProgressHidden = [] {
        // Waits for the verifying stage, so the upload itself is complete when the run is stopped.
        if (verifying->CurrentActivity == acVerifying) stopped->FullAbort = 1;
        return false;
    };
    EXPECT_NO_THROW(remote.ZQPut(localFile, nullptr, data.size(), false, true, true, &copier,
                                 QStringLiteral("/up/f.bin"), false, false, -1, nullptr, nullptr, false));
    // Put back at once, since the hook reaches the local run and copier through the static
    // pointers.
    CopyProgressHidden = saved;
    run.FullAbort = 0;
    EXPECT_TRUE(remote.Content(QStringLiteral("/up/f.bin")) == data);
    QStringList operations;
    for (const QString& t : remote.Server.Transfers) operations << t.section(u' ', 0, 0);
    // Retrying after a failed verification is switched on, yet there is no second put: a cancelled
    // comparison does not count as a mismatch.
    EXPECT_EQ(operations, (QStringList{"put", "get"}));
    EXPECT_TRUE(runLog().contains(
        QStringLiteral("Binary verification canceled - completed but unverified file left on destination")));
}

// ---- The same transfers over the double and over proftpd

template <class TSide>
class WalkerTransfersOnServers : public WalkerSideSuite<TSide> {
protected:
    const TFileTime stamp = 133500000000000000;
};
TYPED_TEST_SUITE(WalkerTransfersOnServers, walkersides::Sides, walkersides::SideNames);

TYPED_TEST(WalkerTransfersOnServers, AutomaticResumeGoesOnFromALargeEnoughTemporaryFile) {
    struct Case {
        bool Upload;
        // Decides what is left to send: up to 102,400 bytes are thrown away and the transfer
        // starts at 0, one byte more is continued from 102,401, and the full 300,000 bytes need no
        // transfer, only the final rename.
        int64_t Present;  // bytes under the temporary name, -1 none
        QStringList Transfers;
    };
    const int64_t size = 300'000;
    const std::vector<Case> cases = {
        {true, size, {}},
        {true, 102'400, {"put %1 from 0"}},
        {true, 102'401, {"put %1 from 102401"}},
        {true, -1, {"put %1 from 0"}},
        {false, 102'400, {"get %1 from 0"}},
        {false, 102'401, {"get %1 from 102401"}},
        {false, size, {}},
    };
    this->start();
    const QByteArray data = pattern(size);
    const TFileTime stamp = this->stamp;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.Upload ? "upload" : "download").arg(c.Present).toStdString());
        // Each case has a file of its own.
        const QString name = QStringLiteral("f%1.bin").arg(i);
        this->side.ClearCalls();
        const QString localFile = this->local(name);
        QFile::remove(localFile);
        if (c.Upload) {
            WriteTestFile(localFile, data);
            // Built from the same name, time and size that the walker is given; with a different
            // time or size the part seeded here would not be recognised.
            const QString temporary = MakeEncodedFileName(name, stamp, size);
            if (c.Present >= 0) this->side.Seed(temporary, data.left(c.Present), 1600000000);
            this->walker().ZQPut(localFile, nullptr, 0, false, false, false, nullptr, this->remote(name), false, true,
                                 -1, &stamp, nullptr, false);
            QStringList expected;
            // An upload writes to the temporary name, so that name fills the placeholder. A
            // download reads the real remote name, and only its local side is temporary.
            for (const QString& t : c.Transfers) expected << t.arg(temporary);
            EXPECT_EQ(this->side.Transfers(), expected);
            EXPECT_TRUE(this->side.Content(name) == data);
            EXPECT_FALSE(this->side.Has(temporary));
            // The one rename is expected even where nothing was sent, because a complete temporary
            // file still has to take its final name.
            EXPECT_EQ(this->side.Calls({"rename"}), QStringList{"rename " + temporary + " -> " + name});
        } else {
            this->side.Seed(name, data, 1600000000);
            // The old local file is replaced by the finished one in one step.
            WriteTestFile(localFile, "old");
            // Encoded from the full local path, so the partial file lies beside the target.
            const QString temporary = MakeEncodedFileName(localFile, stamp, size);
            if (c.Present >= 0) WriteTestFile(temporary, data.left(c.Present));
            this->walker().ZQGet(this->remote(name), localFile, -1, false, false, nullptr, true, false, true, -1,
                                 &stamp, nullptr);
            QStringList expected;
            for (const QString& t : c.Transfers) expected << t.arg(name);
            EXPECT_EQ(this->side.Transfers(), expected);
            EXPECT_EQ(ReadTestFile(localFile), data);
            EXPECT_FALSE(QFile::exists(temporary));
        }
    }
}

// The server has no such file: the download fails and leaves no local file it made, and keeps the
// caller's working file.
TYPED_TEST(WalkerTransfersOnServers, FailedDownloadLeavesNoFileItMadeAndKeepsTheCallersFile) {
    this->start();
    for (const bool callersFile : {false, true}) {
        SCOPED_TRACE(callersFile ? "the caller's working file" : "no file before");
        // The target itself has the form of a working name, as it does when a caller prepares the
        // file beforehand.
        const QString target = this->local(QStringLiteral("f.bin.$0$"));
        QFile::remove(target);
        if (callersFile) WriteTestFile(target, QByteArray());
        EXPECT_THROW(this->walker().ZQGet(this->remote(QStringLiteral("f.bin")), target, 7, false, false, nullptr, true,
                                          false, false, -1, nullptr, nullptr),
                     EZQFTPError);
        // The file exists afterwards exactly when it did before: the walker removes what it
        // created and leaves an existing file alone, even an empty one.
        EXPECT_EQ(QFile::exists(target), callersFile);
    }
}

TYPED_TEST(WalkerTransfersOnServers, ColonAfterADriveLetterIsRefusedBeforeAnythingIsSent) {
    this->start();
    this->side.Seed(QStringLiteral("a.txt"), "x", 1600000000);
    struct Case {
        QString Target;
        QString Error;
    };
    // The first target begins with a drive letter, so its second colon is refused, and the message
    // names the part behind that colon. The second has no drive letter, and there the colon is an
    // ordinary character.
    const std::vector<Case> cases = {
        {QStringLiteral("C:\\data\\a:b.txt"), QStringLiteral("Colon : not allowed in file names on Windows: b.txt")},
        {this->local(QStringLiteral("a:b.txt")), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target.toStdString());
        this->side.ClearCalls();
        QString error;
        try {
            this->walker().ZQGet(this->remote(QStringLiteral("a.txt")), c.Target, -1, false, false, nullptr, true,
                                 false, false, -1, nullptr, nullptr);
        } catch (const Exception& E) {
            error = E.Message();
        }
        EXPECT_EQ(error, c.Error);
        // Transfers must be empty in just the case that expects an error, so the refusal comes
        // before the server is asked for the file.
        EXPECT_EQ(this->side.Transfers().isEmpty(), !c.Error.isEmpty());
    }
    EXPECT_EQ(ReadTestFile(this->local(QStringLiteral("a:b.txt"))), QByteArray("x"));
}

}  // namespace

}  // namespace walker_transfers_test
