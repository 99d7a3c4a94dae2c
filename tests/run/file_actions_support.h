// What the tests of the file actions share: a run whose deletion questions are scripted and
// counted, with its results, its run log open and both sides as folders of the test.
#pragma once

#include "remote_walker_double.h"
#include "run_test_host.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/text_file.h"
#include "platform/file_api.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <functional>

class TActionsRun : public TTestRun {
public:
    using TTestRun::TTestRun;

    // The answer to every problem question, and how many were asked.
    int32_t ProblemAnswer = 0;
    int32_t ProblemsAsked = 0;
    int32_t HowToHandleProblem(TProblemKinds Kind, const QString&, const QString&, int64_t, int64_t, TFileTime,
                               TFileTime, bool) override {
        LastProblemKind = Kind;
        ++ProblemsAsked;
        return ProblemAnswer;
    }
};

// A run with both sides as folders of the test ("left", "right"), its results and its run log.
class FileActionsTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        Run = std::make_unique<TActionsRun>(QStringLiteral("P"));
        Run->SR = std::make_unique<tSyncResults>();
        Left = dir_.filePath(QStringLiteral("left"));
        Right = dir_.filePath(QStringLiteral("right"));
        QDir().mkpath(Left);
        QDir().mkpath(Right);
        Run->RealLeftPath = Run->ThisLeftPath = Left;
        Run->RealRightPath = Run->ThisRightPath = Right;
        Run->LeftToRight = true;
        LogPath = dir_.filePath(QStringLiteral("run.log"));
        RunLog.Assign(LogPath);
        RunLog.Rewrite();
        RunLogOpen = IOResult() == 0;
        ThreadRunLogFile = &RunLog;
    }
    void TearDown() override {
        fileapi::ClearTestSeam();
        Run.reset();
        RunFixture::TearDown();
    }

    QString LogText() {
        RunLog.Flush();
        return QString::fromUtf8(ReadTestFile(LogPath));
    }
    QString Path(const QString& Relative) const { return dir_.filePath(Relative); }
    // A file of the test with its content, its folders made.
    QString Make(const QString& Relative, const QByteArray& Content) {
        const QString path = Path(Relative);
        QDir().mkpath(QFileInfo(path).path());
        WriteTestFile(path, Content);
        return path;
    }
    static bool Exists(const QString& Path) { return QFileInfo::exists(Path); }
    // Makes every rename whose names hold Part fail with Errno; the rule's number.
    static int FailRenames(const QString& Part, int Errno) {
        fileapi::TSeamRule rule;
        rule.Op = fileapi::TSeamOp::Rename;
        rule.PathPart = Part;
        rule.Errno = Errno;
        rule.Times = -1;
        return fileapi::AddTestSeamRule(rule);
    }
    // A plain deletion of a right-side file, with the run's own counters; the result.
    int64_t DeleteRight(const QString& File, const QString& Base, bool Recycle, int32_t& Deleted, int32_t ZipParts = 0,
                        tZQFolderTraverse* Walker = nullptr, bool Versions = false) {
        int32_t folders = 0, renamed = 0;
        bool existed = false;
        return Run->FileDelete(File, Base, folders, renamed, Deleted, Versions, true, Recycle, false, 0, true, false,
                               false, ZipParts, existed, Walker);
    }

    std::unique_ptr<TActionsRun> Run;
    QString Left, Right, LogPath;
};
