// What the tests of the preview's commands share: a profile whose comparison list a test builds
// entry by entry, the preview window filled from it, and a question host that answers boxes,
// input boxes and choices from lists a test sets beforehand.
#pragma once

#include "dialogs_test_support.h"

#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "filesystem/file_list_entry.h"

#include <QItemSelectionModel>
#include <optional>

// Answers in order; when a list runs out: OK/No for boxes, a cancelled input, a cancelled choice.
class TPreviewQuestionHost : public TScriptedQuestionHost {
public:
    QList<int> BoxAnswers;
    QStringList Inputs;
    QStringList InputPrompts;
    QList<int> Choices;
    QStringList ChoicePrompts;

    int MessageBox(const QString& Text, const QString&, uint32_t Style, int) override {
        Boxes << Text;
        if (!BoxAnswers.isEmpty()) return BoxAnswers.takeFirst();
        return (Style & 0xF) == MB_OK ? IDOK : IDNO;
    }
    bool InputDialog(const QString& Msg, int, QString& Value) override {
        InputPrompts << Msg;
        if (Inputs.isEmpty()) return false;
        Value = Inputs.takeFirst();
        return true;
    }
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList&, bool, int) override {
        ChoicePrompts << Msg;
        return Choices.isEmpty() ? 0 : Choices.takeFirst();
    }
};

// A profile whose comparison list the test builds entry by entry, and the preview filled from it.
class TPreviewFixture : public TRunWindowsTest {
protected:
    TPreviewFixture() {
        Profile.FileList = std::make_unique<TFileList>();
        Profile.LeftToRight = true;
        Profile.RightToLeft = false;
    }
    ~TPreviewFixture() override {
        Profile.NotifyReleasePreviewWindow();
        for (TFileListEntry* e : *Profile.FileList) delete e;
        Profile.FileList->clear();
    }

    // A shown entry of the list on both sides; Folder is the relative folder ("" at the top, else
    // "/A", "/A/B"). With Counted, a file has sizes and base paths and counts in the preview.
    TFileListEntry* AddEntry(const QString& Folder, const QString& Name, bool IsFolder, TCopyMode Mode, bool Counted) {
        auto* e = new TFileListEntry;
        e->SetRelativeFolder(Folder);
        e->SetName(Name);
        e->Depth = int32_t(Folder.count(u'/'));
        e->SetIsFolder(IsFolder);
        e->SetRightIsFolder(IsFolder);
        e->SetLeftExists(true);
        e->SetRightExists(true);
        e->CopyMode = Mode;
        e->SetActionFlags(afPreviewMark2);
        if (Counted) {
            e->FirstCopyMode = Mode;
            e->SetLeftAW(LeftBase);
            e->SetRightAW(RightBase);
        }
        if (IsFolder) {
            e->CreateFolderInfo();
        } else if (Counted) {
            e->LeftSize = e->RightSize = 10;
            e->SetActionFlags(afPreviewMark3);
            ++Profile.FileCount;
            if (Mode != cmNot && Mode != cmUndetermined && Mode != cmConflict) ++Profile.FileCountSelected;
            if (Mode == cmLeftToRight) ++Profile.LeftFileCountToCopy;
        }
        // The parent link: the nearest earlier folder holding it.
        for (qsizetype i = Profile.FileList->size() - 1; i >= 0; --i) {
            const TFileListEntry* f = (*Profile.FileList)[i];
            if (f->GetIsFolder() && f->GetRelativePath(true) == Folder) {
                e->TreeNode = int32_t(i + 1);
                break;
            }
        }
        Profile.RowIdx.append(int32_t(Profile.FileList->size()));
        Profile.FileList->append(e);
        Profile.ShownEntryCount = int32_t(Profile.FileList->size());
        return e;
    }

    TFSyncStatus& Window() {
        if (!Profile.windows().FSyncStatus) Profile.NotifyCreateSyncPreviewWindow();
        return *Profile.windows().FSyncStatus;
    }
    TPreviewTreeModel& Model() { return *Window().Model; }

    // Fills the tree with every entry of the list as one row each, as the engine's walk does.
    void Fill(bool Expanded) {
        TProfileRunWindows& w = Profile.windows();
        Window();
        ASSERT_TRUE(w.BeginPreviewFill(Expanded, int32_t(Profile.FileList->size())));
        for (int32_t r = 0; r < Profile.FileList->size(); ++r) Profile.NotifyAddShownFile(r, (*Profile.FileList)[r], true, true);
        w.EndPreviewFill(int32_t(Profile.FileList->size()), true);
    }

    // The names of the items below Parent (the root without one), "name(child,child)".
    QString Shape(const TPreviewItem* Parent = nullptr) {
        if (!Parent) Parent = &Model().Root();
        QStringList parts;
        for (const auto& c : Parent->Children) {
            QString s = c->Object ? c->Object->GetName() : QStringLiteral("?");
            if (!c->Children.empty()) s += u'(' + Shape(c.get()) + u')';
            parts << s;
        }
        return parts.join(u',');
    }

    QString LeftBase = QStringLiteral("/left");
    QString RightBase = QStringLiteral("/right");
};

// The preview's commands: entries counted in the preview and a question host with answers.
class TPreviewCommandTest : public TPreviewFixture {
protected:
    TPreviewQuestionHost Dialogs;

    TFileListEntry* Add(const QString& Folder, const QString& Name, bool IsFolder, TCopyMode Mode = cmLeftToRight) {
        return AddEntry(Folder, Name, IsFolder, Mode, true);
    }

    // Selects the rows showing the names (the first row of each name), the last one focused.
    void Select(const QStringList& Names) {
        TFSyncStatus& w = Window();
        w.Tree->selectionModel()->clear();
        for (const QString& name : Names)
            for (QModelIndex i = Model().index(0, 0); i.isValid(); i = w.Tree->indexBelow(i))
                if (Model().ItemOf(i)->Object->GetName() == name) {
                    w.Tree->selectionModel()->setCurrentIndex(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                    break;
                }
    }
};
