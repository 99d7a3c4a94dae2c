// The external copying tool manager with small tools the tests write as shell scripts: the batch
// time-out, the queues and when a batch runs, prompts answered, error codes and missing folders
// read from the output, the verification of every destination, the roll-back of files the tool
// failed on, the end of external copying after too many failures, and the copier threads kept
// for the tool.
#include "copy_phase_test_support.h"
#include "database/database_test_support.h"

#include "copy/file_copy_class.h"
#include "foundation/settings_store.h"
#include "run/external_tool_manager.h"
#include "run/windowless_run_host.h"
#include "foundation/zq_thread.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {

class ExternalToolManagerTest : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        calls_ = dir_.filePath(QStringLiteral("calls.txt"));
    }

    // A tool: a shell script that gets the destination folder first and then the sources, and
    // records each run (its number of arguments) in calls.txt. Body runs after that with "$dest"
    // and the sources as "$@".
    QString script(const QString& Name, const QString& Body) {
        const QString path = dir_.filePath(Name);
        WriteTestFile(path, ("#!/bin/sh\necho \"$#\" >> '" + calls_ + "'\ndest=\"$1\"\nshift\n" + Body + "\n").toUtf8());
        return path;
    }
    // Copies every source into the destination folder.
    QString copyingTool() { return script(QStringLiteral("copy.sh"), QStringLiteral("for f; do cp \"$f\" \"$dest\" || exit 1; done")); }

    // An empty manager bound to the run, with a template for each direction that runs Script.
    std::unique_ptr<TExternalToolManager> manager(const QString& Script) {
        auto m = std::make_unique<TExternalToolManager>();
        m->theProfile = &run;
        m->TheToolName = QStringLiteral("tool");
        m->CmdLineL2R = QStringLiteral("/bin/sh \"") + Script + QStringLiteral("\" $tofolder $fromfilepath");
        m->CmdLineR2L = m->CmdLineL2R;
        m->FilesPerInvoke = 1;
        m->Attempts = 1;
        m->MaxFailures = 5;
        m->SecondsPerFile = 10;
        m->SecondsPer100MB = 6000;
        m->RecheckDelayMs = 0;
        return m;
    }

    // Hands one file of the left folder to the tool, for the right folder.
    int64_t hand(TExternalToolManager& M, const QString& Name, bool Force = false, PFileListEntry Rec = nullptr,
                 const QString& Sub = QString()) {
        QString from = left + u'/' + Name;
        const QString to = right + Sub + u'/' + Name;
        bool others = false;
        return M.CopyFile(from, to, true, nullptr, Force, false, QFileInfo(from).size(), Rec, others);
    }

    // The argument counts of the tool's runs so far (sources + 1 each).
    QStringList calls() const {
        if (!QFile::exists(calls_)) return {};
        return QString::fromUtf8(ReadTestFile(calls_)).split(u'\n', Qt::SkipEmptyParts);
    }

    QString calls_;
};

// ---- Time-out

TEST_F(ExternalToolManagerTest, BatchTimeOutGrowsWithFilesAndSizeButNotUnderBuiltInDefinitions) {
    // A stored definition with only its two templates takes the budget's defaults.
    const QByteArray stored = "/bin/true $fromfilepath\xdf/bin/true $fromfilepath";
    WriteSettingA("budget", stored, QStringLiteral("ExternalCopyingTools"));
    TExternalToolManager user(QStringLiteral("budget"), QString(), &run);
    EXPECT_EQ(user.SecondsPerFile, 10);
    EXPECT_EQ(user.SecondsPer100MB, 6000);

    const QString big = file(QStringLiteral("left/big.bin"));
    QFile f(big);
    ASSERT_TRUE(f.resize(52428800));
    TFileQueue queue;
    queue.push_back(TQueuedFile{big, std::make_unique<TFileObject>(right + QStringLiteral("/big.bin"), 0, nullptr)});
    EXPECT_EQ(user.BatchTimeout(queue, true), 3040);
    // The size was read from the source, the destination's before the batch found absent.
    EXPECT_EQ(queue.front().File->OrigSize, 52428800);
    EXPECT_EQ(queue.front().File->OrigDestSize, -1);

    TExternalToolManager builtIn(QStringLiteral("rsync_direct_internal"), QStringLiteral("pw"), &run);
    EXPECT_EQ(builtIn.BatchTimeout(queue, true), 30);
    EXPECT_EQ(builtIn.MaxFailures, 0);
}

// ---- Queues

TEST_F(ExternalToolManagerTest, HundredthFileRunsTheBatchOnceForAllOfThem) {
    auto m = manager(copyingTool());
    m->FilesPerInvoke = 100;
    for (int i = 0; i < 100; ++i) file(QStringLiteral("left/f%1.txt").arg(i), QByteArray::number(i));
    for (int i = 0; i < 99; ++i) EXPECT_EQ(hand(*m, QStringLiteral("f%1.txt").arg(i)), 0);
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(m->theFilesL2R.size(), 99u);
    EXPECT_EQ(hand(*m, QStringLiteral("f99.txt")), 0);
    EXPECT_EQ(calls(), QStringList{QStringLiteral("101")});
    EXPECT_TRUE(m->theFilesL2R.empty());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ReadTestFile(right + QStringLiteral("/f%1.txt").arg(i)), QByteArray::number(i)) << i;
    EXPECT_TRUE(log().contains(QStringLiteral("Destination file size verified (2 Bytes): ") + right +
                               QStringLiteral("/f99.txt")));
}

TEST_F(ExternalToolManagerTest, ForcedFileRunsItsQueueAtOnceAndAnotherFolderRunsTheEarlierFilesFirst) {
    auto m = manager(copyingTool());
    m->FilesPerInvoke = 100;
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) file(QStringLiteral("left/") + QLatin1String(n));
    folder(QStringLiteral("right/sub"));
    hand(*m, QStringLiteral("a.txt"));
    hand(*m, QStringLiteral("b.txt"));
    EXPECT_EQ(hand(*m, QStringLiteral("c.txt"), true), 0);
    EXPECT_EQ(calls(), QStringList{QStringLiteral("4")});
    EXPECT_TRUE(QFile::exists(right + QStringLiteral("/c.txt")));

    // Without the subfolder capability a batch goes to one folder: d.txt for right/sub runs a.txt
    // first and waits for its own batch.
    hand(*m, QStringLiteral("a.txt"));
    hand(*m, QStringLiteral("d.txt"), false, nullptr, QStringLiteral("/sub"));
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("4"), QStringLiteral("2")}));
    ASSERT_EQ(m->theFilesL2R.size(), 1u);
    EXPECT_EQ(m->theFilesL2R.front().File->DestPath, right + QStringLiteral("/sub/d.txt"));
    EXPECT_FALSE(QFile::exists(right + QStringLiteral("/sub/d.txt")));

    // With it, files for several folders share a batch; the rest goes when the queue is flushed.
    m->L2RSubfolderCapable = true;
    file(QStringLiteral("left/e.txt"));
    hand(*m, QStringLiteral("e.txt"));
    EXPECT_EQ(m->theFilesL2R.size(), 2u);
    // This tool copies a batch into its first folder only: e.txt fails its check.
    EXPECT_EQ(m->CopyRemainingFiles(nullptr), 13);
    EXPECT_EQ(calls().size(), 3);
    EXPECT_TRUE(QFile::exists(right + QStringLiteral("/sub/d.txt")));
    EXPECT_FALSE(QFile::exists(right + QStringLiteral("/e.txt")));
}

// ---- Output

TEST_F(ExternalToolManagerTest, PromptOnAnUnfinishedLineGetsItsReplyAndTheLogNamesOnlyThePrompt) {
    auto m = manager(QString());
    m->Prompts = QStringList{QStringLiteral("Login:"), QStringLiteral("Password:")};
    m->Replies = QStringList{QStringLiteral("user"), QStringLiteral("s3cret")};
    EXPECT_EQ(m->StdOutCallback(QStringLiteral("connecting\nserver says Passw")), QString());
    EXPECT_EQ(m->StdOutCallback(QStringLiteral("ord: ")), QStringLiteral("s3cret\n"));
    EXPECT_TRUE(m->HalfLineBuf.isEmpty());
    // A prompt in the middle of a line is no prompt.
    EXPECT_EQ(m->StdOutCallback(QStringLiteral("Password: accepted")), QString());
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Reply to \"server says Password: \" sent."))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));

    // A real tool waits for its answer.
    const QString tool = script(QStringLiteral("ask.sh"), QStringLiteral("printf 'Password:'\nread answer\n"
                                                                          "[ \"$answer\" = s3cret ] || exit 5\n"
                                                                          "for f; do cp \"$f\" \"$dest\"; done"));
    auto asking = manager(tool);
    asking->Prompts = QStringList{QStringLiteral("Password:")};
    asking->Replies = QStringList{QStringLiteral("s3cret")};
    file(QStringLiteral("left/p.txt"), "12345");
    EXPECT_EQ(hand(*asking, QStringLiteral("p.txt")), 0);
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/p.txt")), QByteArray("12345"));
    EXPECT_EQ(log().count(QStringLiteral("Reply to \"Password:\" sent.")), 1);
    EXPECT_FALSE(log().contains(QStringLiteral("s3cret")));
}

TEST_F(ExternalToolManagerTest, ErrorCodesAndMissingFoldersAreReadFromTheOutput) {
    struct TCase {
        const char* Output;
        bool Listing;
        int64_t ErrorCode;
        bool Missing;
    };
    const TCase cases[] = {
        {"rsync: send_files failed to open \"/x\": failed: No such file or directory (2)\n", false, 2, false},
        {"link failed: (22 or so)\n", false, 22, false},
        {"copy failed: permission trouble\n", false, 22, false},
        {"copy failed: (13)\n", false, 13, false},
        {"everything fine (2)\n", false, 0, false},
        {"rsync: change_dir \"/nothere\" (in root) failed: No such file or directory (2)\n", true, 2, true},
        {"rsync: [sender] change_dir \"x\" (in data) failed: No such file or directory (2)\n", true, 2, true},
        // Outside a listing a missing folder is only an error.
        {"rsync: change_dir \"/nothere\" (in root) failed: No such file or directory (2)\n", false, 2, false},
    };
    for (const TCase& c : cases) {
        auto m = manager(QString());
        m->WaitForListing = c.Listing;
        m->StdOutCallback(QString::fromUtf8(c.Output));
        EXPECT_EQ(m->ErrorCode, c.ErrorCode) << c.Output;
        EXPECT_EQ(m->FolderDoesNotExist, c.Missing) << c.Output;
        if (c.Missing) {
            EXPECT_FALSE(m->WaitForListing || m->WithinListing) << c.Output;
        }
    }
}

TEST_F(ExternalToolManagerTest, ListingCollectsTheLinesBetweenTheFileListAndTheTotals) {
    auto m = manager(QString());
    m->WaitForListing = true;
    m->StdOutCallback(QStringLiteral("opening connection\nreceiving incremental file list\ndrwxr-xr-x   4,096 2020/01/01 "
                                     "00:00:00 .\n-rw-r--r--  5 2020/01/01 00:00:00 a.t"));
    EXPECT_TRUE(m->WithinListing);
    m->StdOutCallback(QStringLiteral("xt\n-rw-r--r--  7 2020/01/01 00:00:00 b.txt\ntotal: matches=0  hash_hits=0\nsent 1\n"));
    EXPECT_FALSE(m->WithinListing);
    EXPECT_EQ(m->theListing, (QStringList{QStringLiteral("drwxr-xr-x   4,096 2020/01/01 00:00:00 ."),
                                          QStringLiteral("-rw-r--r--  5 2020/01/01 00:00:00 a.txt"),
                                          QStringLiteral("-rw-r--r--  7 2020/01/01 00:00:00 b.txt")}));
}

// A worker of the run that asks the tool for a listing: the listing is handed to the GUI thread,
// which runs it while it waits for the worker.
class TListingWorker : public TZQThread {
public:
    TListingWorker(TExternalToolManager& M, QString Path, bool OwnThread)
        : TZQThread(false), M_(M), Path_(std::move(Path)), OwnThread_(OwnThread) {}
    std::atomic<int64_t> Result{-1};
    QString Failure;

protected:
    void Execute() override {
        try {
            Result = M_.List(Path_, OwnThread_ ? this : nullptr);
        } catch (const Exception& e) {
            Failure = e.Message();
        }
    }

private:
    TExternalToolManager& M_;
    QString Path_;
    bool OwnThread_;
};

TEST_F(ExternalToolManagerTest, AListingAskedForByAWorkerRunsOnTheGuiThreadAndReachesTheWorker) {
    // The tool lists the folder it was given, as rsync does.
    const QString tool = script(QStringLiteral("list.sh"),
                                QStringLiteral("echo 'receiving incremental file list'\n"
                                               "echo \"-rw-r--r--  5 2020/01/01 00:00:00 $dest/a.txt\"\n"
                                               "echo 'total: matches=0  hash_hits=0'"));
    auto m = manager(tool);
    m->CmdLineList = QStringLiteral("/bin/sh \"") + tool + QStringLiteral("\" $fromfolder");
    const QString folder = left + QStringLiteral("/docs");
    QDir().mkpath(folder);

    std::unique_ptr<TListingWorker> worker(CreateZQThread<TListingWorker>(*m, folder + u'/', true));
    // The GUI thread serves the worker's request while it waits for the worker's end.
    worker->SetStopTimeout(24 * 3600 * 1000);
    worker->WaitFor();
    EXPECT_TRUE(worker->Failure.isEmpty()) << worker->Failure.toStdString();
    EXPECT_EQ(worker->Result.load(), 0);
    EXPECT_EQ(calls(), QStringList({"1"}));
    ASSERT_EQ(m->theListing.size(), 1) << m->theListing.join(u'|').toStdString();
    EXPECT_TRUE(m->theListing[0].contains(QStringLiteral("/docs")) && m->theListing[0].endsWith(QStringLiteral("/a.txt")))
        << m->theListing[0].toStdString();
    EXPECT_FALSE(m->WaitForListing);

    // A worker that names no thread of its own cannot hand the listing over: it is told so.
    std::unique_ptr<TListingWorker> lost(CreateZQThread<TListingWorker>(*m, folder + u'/', false));
    // Waited for on the GUI thread, a worker is asked to stop after its stop timeout: on a busy
    // machine one not yet running would then skip its work.
    lost->SetStopTimeout(24 * 3600 * 1000);
    lost->WaitFor();
    EXPECT_EQ(lost->Failure, QStringLiteral("TExternalToolManager.List, Thread=nil"));
    EXPECT_EQ(calls(), QStringList({"1"}));
}

// ---- Verification

TEST_F(ExternalToolManagerTest, VerificationModesWriteTheirLinesAndKeepOrDeleteABadDestination) {
    struct TCase {
        const char* Label;
        int Mode;
        const char* Body;     // the tool, after "$dest" and the sources are set
        int PriorDestSize;    // -1: no destination before the batch
        bool Verified;
        const char* Line;
        bool DestRemains;
    };
    const TCase cases[] = {
        {"size", 0, "for f; do cp \"$f\" \"$dest\"; done", -1, true, "Destination file size verified (5 Bytes): ", true},
        {"existence", 1, "for f; do printf 12 > \"$dest/$(basename \"$f\")\"; done", -1, true,
         "Destination file existence verified (size: 2 Bytes): ", true},
        {"size differs", 0, "for f; do printf 123 > \"$dest/$(basename \"$f\")\"; done", -1, false,
         "Destination file verification failed for ", false},
        {"source grows", 0, "for f; do cp \"$f\" \"$dest\"; echo more >> \"$f\"; done", -1, false,
         "Source file size changed during copy: ", false},
        {"source grows, old destination", 0, "for f; do echo more >> \"$f\"; done", 3, false,
         "Destination file still seems to be the original from prior to the copying.", true},
    };
    for (const TCase& c : cases) {
        QFile::remove(calls_);
        QFile::remove(right + QStringLiteral("/v.txt"));
        file(QStringLiteral("left/v.txt"), "12345");
        if (c.PriorDestSize >= 0) file(QStringLiteral("right/v.txt"), QByteArray(c.PriorDestSize, 'o'));
        auto m = manager(script(QStringLiteral("v.sh"), QString::fromUtf8(c.Body)));
        m->VerifyCopiedFiles = c.Mode;
        const QString before = log();
        const int64_t result = hand(*m, QStringLiteral("v.txt"));
        const QString lines = log().mid(before.size());
        EXPECT_EQ(result, c.Verified ? 0 : 13) << c.Label;
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.Line))) << c.Label << "\n" << lines.toStdString();
        EXPECT_EQ(QFile::exists(right + QStringLiteral("/v.txt")), c.DestRemains) << c.Label;
        EXPECT_EQ(lines.contains(QStringLiteral("Invalid destination file has been deleted.")), !c.DestRemains)
            << c.Label;
        // The changed source ends the checks at once: one run, one verdict.
        if (QByteArray(c.Label).startsWith("source grows")) {
            EXPECT_EQ(lines.count(QStringLiteral("Destination file size: ")), 1) << c.Label;
        }
    }
}

TEST_F(ExternalToolManagerTest, AttemptsRepeatAFailedBatchExceptWhenTheExitCodeDecides) {
    const QString failing = script(QStringLiteral("fail.sh"), QStringLiteral("echo 'copy failed: (3)'\nexit 3"));
    file(QStringLiteral("left/x.txt"), "12345");
    auto m = manager(failing);
    m->Attempts = 2;
    EXPECT_EQ(hand(*m, QStringLiteral("x.txt")), 13);
    EXPECT_EQ(calls().size(), 2);

    QFile::remove(calls_);
    auto trusting = manager(failing);
    trusting->Attempts = 2;
    trusting->VerifyCopiedFiles = 2;
    EXPECT_EQ(hand(*trusting, QStringLiteral("x.txt")), 3);
    EXPECT_EQ(calls().size(), 1);

    QFile::remove(calls_);
    auto exitOnly = manager(script(QStringLiteral("ex.sh"), QStringLiteral("exit 4")));
    exitOnly->Attempts = 2;
    exitOnly->VerifyCopiedFiles = 2;
    EXPECT_EQ(hand(*exitOnly, QStringLiteral("x.txt")), 4);
    EXPECT_EQ(calls().size(), 1);
}

// ---- Failed files

TEST_F(ExternalToolManagerTest, FailedEarlierFileIsTakenBackFromTheResultsAndItsActionIsPendingAgain) {
    const QString tool = script(QStringLiteral("some.sh"), QStringLiteral("for f; do case \"$f\" in *bad*) ;; *) "
                                                                          "cp \"$f\" \"$dest\";; esac; done"));
    file(QStringLiteral("left/bad.txt"), "1234567");
    file(QStringLiteral("left/good.txt"), "12345");
    TFileListEntry* bad = add(QString(), QStringLiteral("bad.txt"), onLeft, cmLeftToRight, false, 7);
    TFileListEntry* good = add(QString(), QStringLiteral("good.txt"), onLeft, cmLeftToRight, false, 5);
    // What the run did for both when they were handed over.
    for (TFileListEntry* e : {bad, good}) {
        e->DoneCopyMode = cmLeftToRight;
        e->CopyMode = cmNot;
        e->SetRightExists(true);
    }
    run.SR->FilesCopiedL2R = 2;
    run.SR->BytesCopiedL2R = 12;

    auto m = manager(tool);
    m->FilesPerInvoke = 2;
    QString from = left + QStringLiteral("/bad.txt");
    bool others = false;
    EXPECT_EQ(m->CopyFile(from, right + QStringLiteral("/bad.txt"), true, nullptr, false, false, 7, bad, others), 0);
    from = left + QStringLiteral("/good.txt");
    EXPECT_EQ(m->CopyFile(from, right + QStringLiteral("/good.txt"), true, nullptr, false, false, 5, good, others), 0);

    EXPECT_TRUE(others);
    EXPECT_EQ(m->Failures, 1);
    EXPECT_EQ(run.SR->FilesCopiedL2R, 1);
    EXPECT_EQ(run.SR->BytesCopiedL2R, 5);
    EXPECT_EQ(bad->CopyMode, cmLeftToRight);
    EXPECT_EQ(bad->DoneCopyMode, cmNot);
    EXPECT_FALSE(bad->GetRightExists());
    EXPECT_EQ(good->DoneCopyMode, cmLeftToRight);
    EXPECT_TRUE(good->GetRightExists());
    EXPECT_FALSE(run.NoMoreExternalCopying);

    // The last file's failure is the batch's result, for its copier to report: nothing is undone.
    others = false;
    file(QStringLiteral("left/bad2.txt"), "1");
    TFileListEntry* last = add(QString(), QStringLiteral("bad2.txt"), onLeft, cmLeftToRight, false, 1);
    last->DoneCopyMode = cmLeftToRight;
    from = left + QStringLiteral("/bad2.txt");
    EXPECT_EQ(m->CopyFile(from, right + QStringLiteral("/bad2.txt"), true, nullptr, true, false, 1, last, others),
              13);
    EXPECT_FALSE(others);
    EXPECT_EQ(last->DoneCopyMode, cmLeftToRight);
    EXPECT_EQ(run.SR->FilesCopiedL2R, 1);
}

// What the copiers count is what the tool's failures take back, never more: a file queued while an
// earlier batch failed is still queued and counted, and its own batch's failure takes back only it.
// A copy after a rename, whose counting left no done mode, is pending again as queued.
TEST_F(ExternalToolManagerTest, AFailedBatchTakesBackOnlyWhatTheCopiersCounted) {
    const QString nothing = script(QStringLiteral("nothing.sh"), QStringLiteral("exit 0"));
    folder(QStringLiteral("right/sub"));
    struct Item {
        const char* Name;
        const char* Sub;
        TCopyMode Mode;
    };
    const Item items[] = {{"a.txt", "", cmLeftToRight},
                          {"b.txt", "", cmLeftToRightAfterRename},
                          {"c.txt", "/sub", cmLeftToRight},
                          {"d.txt", "/sub", cmLeftToRight}};
    auto m = manager(nothing);
    m->FilesPerInvoke = 100;
    run.SR->FilesCopiedL2R = 0;
    run.SR->BytesCopiedL2R = 0;
    std::vector<TFileListEntry*> entries;
    for (const Item& item : items) {
        SCOPED_TRACE(item.Name);
        file(QStringLiteral("left/") + QLatin1String(item.Name), "1234");
        TFileListEntry* e = add(QString(), QLatin1String(item.Name), onLeft, item.Mode, false, 4);
        entries.push_back(e);
        QString from = left + u'/' + QLatin1String(item.Name);
        bool others = false;
        const int64_t code = m->CopyFile(from, right + QLatin1String(item.Sub) + u'/' + QLatin1String(item.Name), true,
                                         nullptr, false, false, 4, e, others);
        // The file waits for its batch: its copier counts it, as the run does for a result of 0.
        EXPECT_EQ(code, 0);
        if (code == 0) {
            ++run.SR->FilesCopiedL2R;
            run.SR->BytesCopiedL2R += 4;
            e->DoneCopyMode = item.Mode == cmLeftToRightAfterRename ? cmNot : item.Mode;
            e->CopyMode = cmUndetermined;
        }
        EXPECT_GE(run.SR->FilesCopiedL2R, 0);
    }
    EXPECT_EQ(m->CopyRemainingFiles(nullptr), 13);
    // Nothing arrived: nothing stays counted, and no count went below nothing.
    EXPECT_EQ(run.SR->FilesCopiedL2R, 0);
    EXPECT_EQ(run.SR->BytesCopiedL2R, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(items[i].Name);
        EXPECT_EQ(entries[i]->CopyMode, items[i].Mode);
        EXPECT_EQ(entries[i]->DoneCopyMode, cmNot);
    }
}

TEST_F(ExternalToolManagerTest, FailedFileGetsItsDatabaseRecordRefreshed) {
    UseTestFirebirdLockFolder();
    auto database = std::make_unique<tIBOSyncDatabase>(&run);
    ASSERT_TRUE(database->OpenDatabase(dir_.filePath(QStringLiteral("p.syncfdb")), false));
    database->LeftVolIdx = 1;
    database->RightVolIdx = 2;
    tSyncDatabase* db = database.get();
    run.Database = std::move(database);

    file(QStringLiteral("left/bad.txt"), "1234567");
    file(QStringLiteral("left/good.txt"), "12345");
    TFileListEntry* bad = add(QString(), QStringLiteral("bad.txt"), onBoth, cmLeftToRight, false, 7);
    TFileListEntry* good = add(QString(), QStringLiteral("good.txt"), onLeft, cmLeftToRight, false, 5);
    bad->DoneCopyMode = cmLeftToRight;
    bad->CopyMode = cmNot;
    ASSERT_GT(db->AddRecord(*bad, false, false, rtAny), 0);
    tDatabaseRec rec;
    ASSERT_GT(db->ReadRecord(QStringLiteral("/bad.txt"), rec, false), 0);
    ASSERT_TRUE(rec.Vols[2].ItemFlags & vfExists);
    ASSERT_EQ(rec.Vols[2].LastAction, uint8_t(cmLeftToRight));

    auto m = manager(script(QStringLiteral("some.sh"), QStringLiteral("for f; do case \"$f\" in *bad*) ;; *) "
                                                                      "cp \"$f\" \"$dest\";; esac; done")));
    m->FilesPerInvoke = 2;
    QString from = left + QStringLiteral("/bad.txt");
    bool others = false;
    m->CopyFile(from, right + QStringLiteral("/bad.txt"), true, nullptr, false, false, 7, bad, others);
    from = left + QStringLiteral("/good.txt");
    EXPECT_EQ(m->CopyFile(from, right + QStringLiteral("/good.txt"), true, nullptr, false, false, 5, good, others), 0);
    ASSERT_TRUE(others);

    ASSERT_GT(db->ReadRecord(QStringLiteral("/bad.txt"), rec, false), 0);
    EXPECT_FALSE(rec.Vols[2].ItemFlags & vfExists);
    EXPECT_EQ(rec.Vols[2].LastAction, uint8_t(cmNot));
    run.Database.reset();
}

TEST_F(ExternalToolManagerTest, FailuresBeyondTheLimitEndExternalCopyingForTheRun) {
    const QString failing = script(QStringLiteral("nothing.sh"), QStringLiteral("exit 0"));
    file(QStringLiteral("left/x.txt"), "1");
    auto tolerant = manager(failing);
    EXPECT_EQ(hand(*tolerant, QStringLiteral("x.txt")), 13);
    EXPECT_FALSE(run.NoMoreExternalCopying);

    // The built-in definitions tolerate none.
    auto strict = manager(failing);
    strict->MaxFailures = 0;
    EXPECT_EQ(hand(*strict, QStringLiteral("x.txt")), 13);
    EXPECT_TRUE(run.NoMoreExternalCopying);
}

TEST_F(ExternalToolManagerTest, TemporarySourceGoesWithItsCopyAndStaysWhenTheCopyFailed) {
    auto m = manager(copyingTool());
    const QString temp = file(QStringLiteral("left/t1.tmp"), "12345");
    QString from = temp;
    bool others = false;
    // The tool cannot name the destination: the temporary source takes the destination's name.
    EXPECT_EQ(m->CopyFile(from, right + QStringLiteral("/t.txt"), true, nullptr, false, true, 5, nullptr, others), 0);
    EXPECT_EQ(from, left + QStringLiteral("/t.txt"));
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/t.txt")), QByteArray("12345"));
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_FALSE(QFile::exists(from));

    auto failing = manager(script(QStringLiteral("none.sh"), QStringLiteral("exit 0")));
    from = file(QStringLiteral("left/u.tmp"), "1");
    EXPECT_EQ(failing->CopyFile(from, right + QStringLiteral("/u.tmp"), true, nullptr, false, true, 1, nullptr, others),
              13);
    EXPECT_TRUE(QFile::exists(from));
    EXPECT_TRUE(log().contains(QStringLiteral("Temporary source file for failed copy is retained: ") + from));

    // A source that is not temporary never changes its name for the tool.
    QString plain = file(QStringLiteral("left/p.txt"));
    EXPECT_THROW(m->CopyFile(plain, right + QStringLiteral("/q.txt"), true, nullptr, false, false, 1, nullptr, others),
                 ERunException);
}

TEST_F(ExternalToolManagerTest, TemporarySourcesTakingTheSameNameNeverTakeEachOthersPlace) {
    auto m = manager(copyingTool());
    m->FilesPerInvoke = 2;
    ASSERT_TRUE(QDir(right).mkpath(QStringLiteral("one")) && QDir(right).mkpath(QStringLiteral("two")));
    bool others = false;
    QString first = file(QStringLiteral("left/a.tmp"), "aaaaa");
    EXPECT_EQ(m->CopyFile(first, right + QStringLiteral("/one/t.txt"), true, nullptr, false, true, 5, nullptr, others), 0);
    QString second = file(QStringLiteral("left/b.tmp"), "bbbbb");
    EXPECT_EQ(m->CopyFile(second, right + QStringLiteral("/two/t.txt"), true, nullptr, false, true, 5, nullptr, others),
              0);
    m->CopyRemainingFiles(nullptr);
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/one/t.txt")), QByteArray("aaaaa"));
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/two/t.txt")), QByteArray("bbbbb"));
    EXPECT_FALSE(others);
}

TEST_F(ExternalToolManagerTest, DownloadNeverWritesOverAFileOfTheSourcesNameBesideItsDestination) {
    auto m = manager(copyingTool());
    const QString kept = file(QStringLiteral("left/src.dat"), "user's own");
    QString from = file(QStringLiteral("right/src.dat"), "12345");
    bool others = false;
    EXPECT_THROW(m->CopyFile(from, left + QStringLiteral("/final.dat"), false, nullptr, false, false, 5, nullptr, others),
                 ERunException);
    m->CopyRemainingFiles(nullptr);
    EXPECT_EQ(ReadTestFile(kept), QByteArray("user's own"));
    EXPECT_FALSE(QFile::exists(left + QStringLiteral("/final.dat")));
}

TEST_F(ExternalToolManagerTest, DownloadWrittenUnderTheSourcesNameGetsItsDestinationsName) {
    auto m = manager(copyingTool());
    const QString source = file(QStringLiteral("right/src.dat"), "12345");
    QString from = source;
    bool others = false;
    EXPECT_EQ(m->CopyFile(from, left + QStringLiteral("/final.dat"), false, nullptr, false, false, 5, nullptr, others),
              0)
        << log().toStdString();
    EXPECT_EQ(ReadTestFile(left + QStringLiteral("/final.dat")), QByteArray("12345"));
    EXPECT_FALSE(QFile::exists(left + QStringLiteral("/src.dat")));
    EXPECT_TRUE(m->ToRenameList.isEmpty());

    // A rename that fails is the batch's result, although the file was verified.
    folder(QStringLiteral("left/busy.dat/inside"));
    from = source;
    const int64_t result =
        m->CopyFile(from, left + QStringLiteral("/busy.dat"), false, nullptr, false, false, 5, nullptr, others);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, 13);
    EXPECT_TRUE(log().contains(QStringLiteral("Cannot rename downloaded file to ") + left + QStringLiteral("/busy.dat: ")))
        << log().toStdString();
}

// ---- Copier threads kept for the tool

class TReservingRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TReservingRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("R")) {}
    tSyncProfileRun* CreateNewProfile() override { return new TReservingRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

TEST_F(ExternalToolManagerTest, ReservedRowsTakeOnlyToolFilesAndTheOthersOnlyOtherFiles) {
    const bool wasGui = IsGuiThread;
    IsGuiThread = false;
    TReservingRun r;
    r.ThisLeftPath = r.RealLeftPath = left;
    r.ThisRightPath = r.RealRightPath = right;
    r.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    r.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    r.ExternalCopyingTool = "tool";
    r.MaxParallelCopiers = 4;
    r.ExternalToolMaxParallel = 2;
    r.ConfigureCopierPool();
    EXPECT_EQ(r.ThreadsReservedForExternalTool, 2);
    // The tool takes left-to-right files of 10 bytes and more.
    r.GlobalTM = std::make_unique<TExternalToolManager>();
    r.GlobalTM->CmdLineL2R = QStringLiteral("/bin/true");
    r.GlobalTM->MinFileSize = 10;

    tZQFolderTraverse* lt = nullptr;
    tZQFolderTraverse* rt = nullptr;
    TFileCopyClass* first = r.GetFileCopier(lt, rt, true, 10);
    ASSERT_EQ(r.Copiers.size(), 4);
    EXPECT_EQ(first, r.Copiers[0]);
    EXPECT_EQ(r.GetFileCopier(lt, rt, true, 9), r.Copiers[2]);
    EXPECT_EQ(r.GetFileCopier(lt, rt, false, 10), r.Copiers[2]);

    // With the fitting rows busy a file waits for a later pass instead of taking another row.
    r.MayNeedToSkipAny = true;
    r.Copiers[0]->CopierState = csBusy;
    r.Copiers[1]->CopierState = csBusy;
    EXPECT_EQ(r.GetFileCopier(lt, rt, true, 10), nullptr);
    EXPECT_TRUE(r.SkippedAnyExternal);
    EXPECT_FALSE(r.SkippedAnyDirect);
    r.Copiers[0]->CopierState = csNotStarted;
    r.Copiers[1]->CopierState = csNotStarted;
    r.Copiers[2]->CopierState = csBusy;
    r.Copiers[3]->CopierState = csBusy;
    EXPECT_EQ(r.GetFileCopier(lt, rt, true, 1), nullptr);
    EXPECT_TRUE(r.SkippedAnyDirect);
    for (TFileCopyClass* c : r.Copiers) c->CopierState = csNotStarted;

    // Without a reservation (as many tool rows as copiers) every row takes every file.
    r.ExternalToolMaxParallel = 4;
    r.ConfigureCopierPool();
    EXPECT_EQ(r.ThreadsReservedForExternalTool, 0);
    EXPECT_EQ(r.GetFileCopier(lt, rt, true, 1), r.Copiers[0]);
    r.GlobalTM.reset();
    IsGuiThread = wasGui;
}

}  // namespace
