// Shared pieces of the comparison tests: a question host that answers the selection dialog, and
// a pair of real folder trees walked with local walkers.
#pragma once

#include "prep_test_profile.h"

#include "foundation/compact_string.h"
#include "foundation/question_host.h"
#include "test_helpers.h"
#include "test_run_log.h"
#include "traversal/local_folder_traverse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/time.h>

// Answers the selection dialog with a fixed position and counts the questions.
class TChoiceHost : public TWindowlessQuestionHost {
public:
    int answer = 1;
    int asked = 0;
    QString lastMessage;
    QStringList lastChoices;
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool, int) override {
        ++asked;
        lastMessage = Msg;
        lastChoices = Choices;
        return answer;
    }
};

// Two folders "left" and "right" in a temporary folder, and a profile with local walkers on them.
class WalkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        left = tmp.path() + "/left";
        right = tmp.path() + "/right";
        QDir().mkpath(left);
        QDir().mkpath(right);
        prepare(p);
    }
    void TearDown() override {
        if (RunLog.IsOpen()) closeRunLog();
    }

    // A two-way profile with subfolders between the two folders, listed by local walkers.
    void prepare(TTestPrep& q) const {
        q.Subfolders = true;
        q.LeftToRight = true;
        q.RightToLeft = true;
        q.ThisLeftPath = q.RealLeftPath = left;
        q.ThisRightPath = q.RealRightPath = right;
        q.LeftAW = EncodeCompactStr(left, 0);
        q.RightAW = EncodeCompactStr(right, 0);
        q.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        q.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    }

    // This thread's run log on a file of the temporary folder; closing it gives what it holds.
    void openRunLog() { OpenTestRunLog(tmp.path() + "/run.log"); }
    QByteArray closeRunLog() { return CloseTestRunLog(tmp.path() + "/run.log"); }

    // A file below a side's folder ("left/a/b.txt"), its modification time in seconds since 1970.
    void file(const QString& rel, const QByteArray& content = "x", int64_t unixSeconds = 1600000000) {
        const QString path = tmp.path() + "/" + rel;
        QDir().mkpath(QFileInfo(path).path());
        WriteTestFile(path, content);
        struct timeval tv[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), tv), 0);
    }
    void folder(const QString& rel) { QDir().mkpath(tmp.path() + "/" + rel); }

    // The top-level walk on this thread.
    void walk(bool leftExists = true, bool rightExists = true, const QString& where = QString()) {
        skipped = good = false;
        p.Traverse(left, right, p.LeftAW, p.RightAW, leftExists, rightExists, where, 0, true, false, false, false,
                   skipped, good, false, true, false, false);
    }

    // The entry of a relative path ("/d/x.txt"); nullptr when the list has none.
    TFileListEntry* entry(const QString& relPath) const {
        for (TFileListEntry* e : *p.FileList)
            if (e->GetRelativePath(true) == relPath) return e;
        return nullptr;
    }
    QStringList paths() const {
        QStringList r;
        for (TFileListEntry* e : *p.FileList) r.append(e->GetRelativePath(true));
        return r;
    }
    TCopyMode mode(const QString& relPath) const {
        TFileListEntry* e = entry(relPath);
        EXPECT_NE(e, nullptr) << relPath.toStdString();
        return e ? e->CopyMode : cmDefault;
    }

    QTemporaryDir tmp;
    QString left, right;
    TTestPrep p;
    bool skipped = false, good = false;
};
