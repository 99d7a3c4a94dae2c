// A run for the tests of the preparation driver, the safety checks, the copy passes, the central
// processing and the result handling: the windowless host with the real run engine, whose copier
// answers each file with the code the test scripts, and whose entry actions (folders, deletions,
// moves), safety dialog and problem dialog are recorded and answered by the test.
#pragma once

#include "run_test_host.h"

#include "copy/copy_thread.h"
#include "foundation/fake_question_host.h"
#include "prep/post_pass_list.h"
#include "test_run_log.h"

#include <QFile>
#include <deque>
#include <map>

// The program's main window, as far as the engine sees one: it only asks whether there is one.
class tSyncMainFormBase {};

// What the scripted copier does with one file.
struct TCopyOutcome {
    int64_t Code = 0;
    tErrorwas ErrorWas = ewUndefined;
    // The job ends as a copier thread's job does (csDone), so its result goes through CheckIfError.
    bool AsFinishedJob = false;
};

class TEngineRun;

// A copier whose copy flow only records the job and answers the scripted code.
class TScriptedCopier : public TFileCopyClass {
public:
    TScriptedCopier(TEngineRun* Run);
    ~TScriptedCopier() override { EndThread(); }

protected:
    int64_t FileCopyMain() override;
    bool EndOfRetryLoop(tZQFile*, bool, int64_t, bool, const QString&) override { return true; }
    void UpdateTotalBytes(int64_t, int64_t, int64_t, bool, bool) override {}
    void RemoveIncompleteTag(const QString&) override {}
    void RestoreSourceTimes(const QString&) override {}

private:
    TEngineRun* FRun;
};

class TEngineRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    explicit TEngineRun(tSyncMainFormBase* MainForm = nullptr, const QString& Name = QStringLiteral("P"))
        : TWindowlessRunHost<tSyncProfileRun>(MainForm, Name) {
        // The run's own copier is the scripted one.
        GlobalFileCopierOwner = CreateFileCopier();
        GlobalFileCopier = GlobalFileCopierOwner.get();
    }

    // ---- Scripts
    // The copier's answer per file name (success when a name is not listed).
    std::map<QString, TCopyOutcome> Outcomes;
    // The code of the recorded entry actions (deletions, moves, folders), or per name the codes of
    // its successive actions; a move's outcome sets the rename flags of the pass as a move does.
    int64_t ActionCode = 0;
    std::map<QString, std::deque<int64_t>> ActionCodes;
    // The entry actions raise this message instead.
    QString ActionRaises;
    int32_t SafetyAnswer = 5;
    std::deque<int32_t> InfoChoiceAnswers;
    int32_t BufSize = 1048576;
    bool HardLinkMade = false;

    // ---- Records: "copy L->R a.txt @5", "delete b.txt @4", "folder d @3" (the pass kind last).
    QStringList Actions;
    QStringList FatalErrors;  // message | alternate code
    QStringList InfoChoiceMessages;
    int SafetyAsked = 0, HardLinksAsked = 0;
    TSafetyConfirmationTexts SafetyTexts;

    QString PassTag() const { return QStringLiteral(" @") + QString::number(CopyPhase ? CopyPhase->PassIndex : 0); }

    std::unique_ptr<TFileCopyClass> CreateFileCopier() override { return std::make_unique<TScriptedCopier>(this); }
    void RenameMoveOrDelete(bool Retry) override {
        const TCopyMode mode = CopyPhase->NowCopyMode;
        if (mode != cmDelete && mode != cmMove && mode != cmRename) return;
        const QString name = CopyPhase->CurrentEntry->GetName();
        Actions << (mode == cmDelete ? QStringLiteral("delete ") : QStringLiteral("move ")) + name + PassTag() +
                       (Retry ? QStringLiteral(" retry") : QString());
        if (!ActionRaises.isEmpty()) throw Exception(ActionRaises);
        CopyPhase->ResultCode = ActionCode;
        std::deque<int64_t>& codes = ActionCodes[name];
        if (!codes.empty()) {
            CopyPhase->ResultCode = codes.front();
            codes.pop_front();
        }
        if (mode == cmMove && CopyPhase->ResultCode == 0) RenamedAnyWithSuccessThisPass = true;
        if (mode == cmMove && CopyPhase->ResultCode == 183) NeedAnotherPassForRenames = true;
    }
    void DirAction(PFileListEntry Entry) override {
        Actions << QStringLiteral("folder ") + Entry->GetName() + PassTag();
        CopyPhase->ResultCode = ActionCode;
    }
    int32_t EnquireSafetyConfirmations(const TSafetyConfirmationTexts& Texts) override {
        ++SafetyAsked;
        SafetyTexts = Texts;
        return SafetyAnswer;
    }
    int32_t EnquireInfoChoice(const QString& Msg, const QStringList& Choices, int32_t, TFileTime, TFileTime, int64_t,
                              int64_t, const QString&, const QString&) override {
        InfoChoiceMessages << Msg + u'|' + Choices.join(u'|');
        if (InfoChoiceAnswers.empty()) return 1;
        const int32_t answer = InfoChoiceAnswers.front();
        InfoChoiceAnswers.pop_front();
        return answer;
    }
    void NotifyLogFatalError(const QString& Msg, bool, int64_t AlternateErrorCode) override {
        FatalErrors << Msg + u'|' + QString::number(AlternateErrorCode);
    }
    int32_t EnquireBufSize() override { return BufSize; }
    bool ProcessHardLink(const QString&, const QString&, int32_t, PFileListEntry, bool, bool) override {
        ++HardLinksAsked;
        return HardLinkMade;
    }
    tSyncProfileRun* CreateNewProfile() override { return new TEngineRun(FMainForm, Name); }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

inline TScriptedCopier::TScriptedCopier(TEngineRun* Run) : TFileCopyClass(Run), FRun(Run) {}

inline int64_t TScriptedCopier::FileCopyMain() {
    FRun->Actions << QStringLiteral("copy ") + DirectionStr + u' ' + TheName + FRun->PassTag();
    const auto found = FRun->Outcomes.find(TheName);
    const TCopyOutcome outcome = found == FRun->Outcomes.end() ? TCopyOutcome{} : found->second;
    ErrorWas = outcome.ErrorWas;
    // A copy "as a copy" that succeeds has renamed its source aside first, as the real copier does.
    LastSourceRenamedTo = AsCopy && outcome.Code == 0 ? Source : QString();
    if (outcome.AsFinishedJob) CopierState = csDone;
    return outcome.Code;
}

// A temporary folder with the settings store, the mutex folder and the timer log of RunFixture,
// two base folders, a run of the engine on them with an empty file list, and the thread's run log
// opened on a file (closed again by LogText).
class EngineFixture : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        QDir().mkpath(leftPath());
        QDir().mkpath(rightPath());
        run = makeRun(nullptr);
        OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    }
    void TearDown() override {
        SetFreeSpaceQuery(nullptr);
        run.reset();
        RunFixture::TearDown();
    }

    QString leftPath() const { return dir_.filePath(QStringLiteral("left")); }
    QString rightPath() const { return dir_.filePath(QStringLiteral("right")); }

    // A run prepared by hand: both bases set, an empty list, unattended unless told otherwise.
    std::unique_ptr<TEngineRun> makeRun(tSyncMainFormBase* MainForm) {
        auto r = std::make_unique<TEngineRun>(MainForm);
        r->StoredLeftPath = r->RealLeftPath = r->ThisLeftPath = r->OneLeftDrive = leftPath();
        r->StoredRightPath = r->RealRightPath = r->ThisRightPath = rightPath();
        r->LeftToRight = true;
        r->RunningUnattended = true;
        r->ThisPartIsComplete = true;
        r->FileList = std::make_unique<TFileList>();
        r->SR = std::make_unique<tSyncResults>();
        return r;
    }

    // A selected file entry of the hand-made list.
    TFileListEntry* file(const QString& Folder, const QString& Name, TSides Sides, TCopyMode Mode, int64_t Size = 100,
                         TFileTime Time = kBaseTime) {
        TFileListEntry* e = AddFile(*run, Folder, Name, Sides, Mode, Size, Time);
        e->SetActionFlags(afPreviewMark2);
        return e;
    }
    TFileListEntry* folder(const QString& Folder, const QString& Name, TSides Sides, TCopyMode Mode) {
        TFileListEntry* e = AddFolder(*run, Folder, Name, Sides, Mode);
        e->SetActionFlags(afPreviewMark2);
        return e;
    }

    // A profile that runs through the whole run sequence on the two base folders, logging into the
    // log folder (the fixture's run log is closed first).
    std::unique_ptr<TEngineRun> profileRun(const QString& Name = QStringLiteral("P")) {
        logText();
        auto p = std::make_unique<TEngineRun>(nullptr, Name);
        p->LogEnabled = true;
        p->LogPath = logs();
        p->LogPathNameFormula = 3;
        p->StoredLeftPath = leftPath();
        p->StoredRightPath = rightPath();
        p->LeftToRight = true;
        return p;
    }
    // The one log the profile runs left in the log folder.
    QString runLog() const {
        const QStringList files = logFiles();
        return files.size() == 1 ? QString::fromUtf8(ReadTestFile(logs() + u'/' + files.first())) : QString();
    }

    // What the run log holds; the log is closed.
    QString logText() { return QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")))); }

    std::unique_ptr<TEngineRun> run;
};
