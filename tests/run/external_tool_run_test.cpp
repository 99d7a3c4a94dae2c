// Whole one-way runs of a profile that names an external copying tool: its files reach the right
// side through the tool, one run per file or in one batch flushed when the pass ends, and a tool
// that fails leaves the copy to the program where the tool allows it.
#include "copy_phase_test_support.h"

#include "foundation/settings_store.h"
#include "run/windowless_run_host.h"

#include <QFile>

namespace {

class TToolRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TToolRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("T")) {}
    tSyncProfileRun* CreateNewProfile() override { return new TToolRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

class ExternalToolRun : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        IsGuiThread = false;
        profile_ = std::make_unique<TToolRun>();
        configureOneWayProfile(*profile_);
        calls_ = dir_.filePath(QStringLiteral("calls.txt"));
    }
    void TearDown() override {
        profile_.reset();
        IsGuiThread = wasGuiThread_;
        CopyPhaseFixture::TearDown();
    }

    // Stores the tool "cptool": its left-to-right template runs a script that records each run in
    // calls.txt and then does Body with "$dest" (the destination folder) and the sources in "$@";
    // the other fields follow the template, separated as stored.
    void storeTool(const QString& Body, const QByteArray& MoreFields) {
        const QString path = dir_.filePath(QStringLiteral("tool.sh"));
        WriteTestFile(path, ("#!/bin/sh\necho \"$#\" >> '" + calls_ + "'\ndest=\"$1\"\nshift\n" + Body + "\n").toUtf8());
        const QByteArray value = "/bin/sh \"" + path.toUtf8() + "\" $tofolder $fromfilepath" + MoreFields;
        WriteSettingA("cptool", value, QStringLiteral("ExternalCopyingTools"));
        profile_->ExternalCopyingTool = "cptool";
    }
    QString runProfile() {
        EXPECT_TRUE(profile_->Run(true, false, false, true, 1)) << profile_->LastRunReport.toStdString();
        QString text;
        for (const QString& f : QDir(logs()).entryList(QDir::Files)) text += QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
        return text;
    }
    QStringList calls() const {
        if (!QFile::exists(calls_)) return {};
        return QString::fromUtf8(ReadTestFile(calls_)).split(u'\n', Qt::SkipEmptyParts);
    }
    void leftFiles(int Count) {
        for (int i = 0; i < Count; ++i)
            file(QStringLiteral("left/f%1.txt").arg(i), QByteArray("content of ") + QByteArray::number(i));
    }
    int copiedFiles(int Count) {
        int n = 0;
        for (int i = 0; i < Count; ++i)
            if (ReadTestFile(right + QStringLiteral("/f%1.txt").arg(i)) == QByteArray("content of ") + QByteArray::number(i))
                ++n;
        return n;
    }

    std::unique_ptr<TToolRun> profile_;
    QString calls_;
    const bool wasGuiThread_ = IsGuiThread;
};

const QString kCopyAll = QStringLiteral("for f; do cp \"$f\" \"$dest\" || exit 1; done");

TEST_F(ExternalToolRun, EachFileGoesThroughTheToolAndIsVerified) {
    leftFiles(5);
    storeTool(kCopyAll, QByteArray());
    const QString log = runProfile();
    EXPECT_EQ(copiedFiles(5), 5);
    // One file per run, as the stored definition's default batch size says.
    EXPECT_EQ(calls(), QStringList(5, QStringLiteral("2")));
    EXPECT_EQ(log.count(QStringLiteral("Destination file size verified (")), 5) << log.toStdString();
}

TEST_F(ExternalToolRun, FilesWaitingInTheBatchAreCopiedWhenThePassEnds) {
    leftFiles(5);
    // Field 6 is the batch size.
    storeTool(kCopyAll, "\xdf\xdf\xdf\xdf" "0\xdf" "100");
    const QString log = runProfile();
    EXPECT_EQ(copiedFiles(5), 5);
    EXPECT_EQ(calls(), QStringList{QStringLiteral("6")});
    EXPECT_EQ(log.count(QStringLiteral("Destination file size verified (")), 5) << log.toStdString();
}

// The tool writes a wrong destination and touches the source: the source's size changes, so the
// check ends at once and the wrong destination goes.
const QString kWrongCopy =
    QStringLiteral("for f; do printf 1 > \"$dest/$(basename \"$f\")\"; echo more >> \"$f\"; done");

TEST_F(ExternalToolRun, FailedToolLeavesTheCopyToTheProgramWithFallBack) {
    file(QStringLiteral("left/a.txt"), "12345");
    // Field 8 is the fall-back.
    storeTool(kWrongCopy, "\xdf\xdf\xdf\xdf" "0\xdf" "1\xdf" "1\xdfY");
    const QString log = runProfile();
    EXPECT_EQ(calls().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Source file size changed during copy: "))) << log.toStdString();
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/a.txt")), QByteArray("12345more\n"));
}

TEST_F(ExternalToolRun, FailedToolWithoutFallBackLeavesTheFileUncopied) {
    file(QStringLiteral("left/a.txt"), "12345");
    storeTool(kWrongCopy, "\xdf\xdf\xdf\xdf" "0\xdf" "1\xdf" "1\xdfN");
    profile_->Run(true, false, false, true, 1);
    EXPECT_EQ(calls().size(), 1);
    EXPECT_FALSE(QFile::exists(right + QStringLiteral("/a.txt")));
}

}  // namespace
