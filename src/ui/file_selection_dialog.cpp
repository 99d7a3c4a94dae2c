/*
 * Lets the user tick files of one folder as it stands on two sides and turns the ticks into a
 * selection text. Go is the entry point: it hands walkers, profile and folders to the list, then
 * ShowItems reads the rows and sets the first check marks, and the modal dialog runs only if that
 * succeeded. The list's OnAddFile hook leads to lvFilesAddFile, which filters by the current
 * Profile, so Profile has to be set before a listing starts. LCP holds a letter for the stage
 * reached and is quoted in the warnings.
 */
#include "ui/file_selection_dialog.h"

#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "prep/cache_traverse.h"
#include "prep/sync_profile_prep.h"
#include "profile/app_state.h"
#include "profile/sync_selection.h"
#include "traversal/folder_traverse.h"
#include "ui/controls.h"
#include "ui/file_explorer_list.h"

#include <QApplication>
#include <QScreen>
#include <exception>

namespace {

void CheckAll(TMFileExplorerW* L, bool On) {
    for (int i = 0; i < L->topLevelItemCount(); ++i) L->topLevelItem(i)->setCheckState(0, On ? Qt::Checked : Qt::Unchecked);
}

}  // namespace

TFAdvSelectFiles::TFAdvSelectFiles(QWidget* Parent) : tZQForm(QStringLiteral("FAdvSelectFiles"), Parent) {
    AutoLoadPosition = false;
    setWindowTitle(QStringLiteral("Select Files"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    // Qt holds back the resize event of a hidden widget until it is shown, so sizing the form here
    // does not run Layout before the controls exist.
    resize(ScaleForDPI(537), ScaleForDPI(326));
    setMinimumSize(ScaleForDPI(543) - 6, ScaleForDPI(218) - 26);
    lvFiles = new TMFileExplorerW(this);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->SetDirectory(QStringLiteral("/"));
    lvFiles->FileType = ftReadOnly;
    lvFiles->Mask = QStringLiteral("*");
    lvFiles->SortColumn = 0;
    lvFiles->SortDirection = sdAscending;
    lvFiles->ShowDirectories = false;
    lvFiles->OnAddFile = [this](const QString& n, uint32_t a) { return lvFilesAddFile(n, a); };
    lvFiles->SetListStyle(true);
    auto button = [this](const QString& name, const QString& caption) {
        auto* b = new TZQButton(this);
        b->setObjectName(name);
        b->setText(caption);
        // With auto-default off, Enter goes to the default button btOK even while another of these
        // buttons has the focus.
        b->setAutoDefault(false);
        return b;
    };
    btOK = button(QStringLiteral("btOK"), txtOK());
    btOK->setDefault(true);
    btCancel = button(QStringLiteral("btCancel"), txtCancel());
    btAll = button(QStringLiteral("btAll"), QStringLiteral("All"));
    btNone = button(QStringLiteral("btNone"), QStringLiteral("None"));
    btMatching = button(QStringLiteral("btMatching"), QStringLiteral("Files On &Both Sides"));
    btRefresh = button(QStringLiteral("btRefresh"), QStringLiteral("Refresh"));
    connect(btOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(btAll, &QPushButton::clicked, this, [this] { btAllClick(); });
    connect(btNone, &QPushButton::clicked, this, [this] { btNoneClick(); });
    connect(btMatching, &QPushButton::clicked, this, [this] { btMatchingClick(); });
    connect(btRefresh, &QPushButton::clicked, this, [this] { btRefreshClick(); });
    // Layout dereferences the list and the six buttons, so it must come after all of them are
    // created.
    Layout();
    DoCreate();
}

// Places the controls by hand, with the four list buttons from the left and OK and Cancel from the
// right. Each list button gets its caption's width plus 24, but at least 75. The fixed part is 8 +
// 75 + 6 + 75 + 8 + 12 = 184; if all four stayed at 75, the row would need 184 + 4 * 81 = 508.
void TFAdvSelectFiles::Layout() {
    // The button row decides the least width: captions in a wider font must not overlap.
    QList<int> widths;
    int needed = 8 + 75 + 6 + 75 + 8 + 12;
    for (TZQButton* b : {btAll, btNone, btMatching, btRefresh}) {
        widths << std::max(75, b->fontMetrics().horizontalAdvance(b->text()) + 24);
        needed += widths.last() + 6;
    }
    if (minimumWidth() < needed) setMinimumWidth(needed);
    // Widening a visible form leads back here through resizeEvent. By then the width meets the
    // need, so the nesting ends.
    if (width() < needed) resize(needed, height());
    const int w = std::max(width(), needed), h = height();
    const int bh = 25, by = h - bh - 8;
    lvFiles->setGeometry(8, 8, w - 16, by - 16);
    int x = 8, i = 0;
    for (TZQButton* b : {btAll, btNone, btMatching, btRefresh}) {
        b->setGeometry(x, by, widths[i], bh);
        x += widths[i++] + 6;
    }
    btCancel->setGeometry(w - 8 - 75, by, 75, bh);
    btOK->setGeometry(w - 8 - 75 - 6 - 75, by, 75, bh);
}

void TFAdvSelectFiles::resizeEvent(QResizeEvent* Event) {
    tZQForm::resizeEvent(Event);
    Layout();
}

void TFAdvSelectFiles::showEvent(QShowEvent* Event) {
    LoadPosition();
    tZQForm::showEvent(Event);
    btOK->setFocus();
}

// Decides whether a file gets a row. Without a profile every name passes; without a Selection only
// the hidden test applies. A file counts as hidden if its attribute has the ftHidden bit (2) or
// its name starts with a dot, so ".profile" with attribute 0 is listed only when the profile's
// HiddenFiles is set.
bool TFAdvSelectFiles::lvFilesAddFile(const QString& Name, uint32_t Attr) {
    if (!Profile) return true;
    if (Profile->Selection && !Profile->Selection->NameMatchesSelection(Name, QString(), false, false, nullptr, nullptr))
        return false;
    const bool hidden = (Attr & 2) || Name.startsWith(u'.');
    return !hidden || Profile->HiddenFiles;
}

bool TFAdvSelectFiles::Go(const QString& Path, const QString& LeftPath, const QString& RightPath, QString& Files,
                          tSyncProfilePrep* AProfile, bool IncludeHidden, tZQFolderTraverse* Trav1,
                          tZQFolderTraverse* Trav2) {
    LCP = QStringLiteral("A");
    try {
        lvFiles->SetTraverser1(Trav1);
        lvFiles->SetTraverser2(Trav2);
        Profile = AProfile;
        // A failed preparation is swallowed on purpose: if Selection is still unset afterwards,
        // lvFilesAddFile skips the name check and the dialog can still open.
        if (Profile && !Profile->Selection) {
            try {
                Profile->PrepareFolderAndFileSelection(false);
                Profile->PrepareFileMasks(false);
            } catch (const std::exception&) {
            }
        }
        // Either switch, the program-wide one or the profile's own for that side, is enough to
        // turn demangling off.
        lvFiles->DemangleLeft = !(AppState().NoDemangle || (Profile && Profile->DoNotDemangleLeft));
        lvFiles->DemangleRight = !(AppState().NoDemangle || (Profile && Profile->DoNotDemangleRight));
        const QChar sepL = Trav1 ? Trav1->GetDelim() : QChar(u'/');
        const QChar sepR = Trav2 ? Trav2->GetDelim() : QChar(u'/');
        // Path arrives with backslashes and each side gets its own copy, because the delimiters
        // may differ: "Docs\2020" becomes "Docs/2020" on a side whose delimiter is a slash, which
        // is also the default without a walker.
        QString pl = Path, pr = Path;
        pl.replace(u'\\', sepL);
        pr.replace(u'\\', sepR);
        // The dialog may be reused: forget the previous folders first.
        lvFiles->SetDirectory2(QString());
        lvFiles->SetDirectory(CombinePath(LeftPath, pl, sepL));
        lvFiles->SetDirectory2(CombinePath(RightPath, pr, sepR));
        lvFiles->FileType = IncludeHidden ? (ftReadOnly | ftHidden | ftSystem) : ftReadOnly;
        setWindowTitle(QStringLiteral("File Selection for ") + Path);
        // ShowItems takes the first check marks from InitialFiles, so this must be set before it
        // is called.
        InitialFiles = Files;
        LCP = QStringLiteral("B");
        bool ok = false;
        if (ShowItems() && ShowModal() == QDialog::Accepted) {
            LCP = QStringLiteral("C");
            const int rows = lvFiles->topLevelItemCount();
            const int checks = lvFiles->CountChecks();
            // Of five rows, five checks give "*", none gives "-", and two give the list of names.
            // The test for all rows comes first, so an empty list, where both counts are 0, yields
            // "*". On Cancel, Files is not touched.
            if (checks == rows) Files = QStringLiteral("*");
            else if (checks == 0) Files = QStringLiteral("-");
            else Files = lvFiles->GetItems();
            ok = true;
        }
        return ok;
    } catch (const std::exception& e) {
        ESCWarning(QStringLiteral("Exception in TFAdvSelectFiles.Go, ") + LCP + QStringLiteral("\r\n") +
                       QString::fromUtf8(e.what()),
                   false);
        return false;
    }
}

// Catches its own exceptions and answers false, which makes Go return without opening the dialog.
bool TFAdvSelectFiles::ShowItems() {
    TFProgress* pr = FProgress();
    LCP = QStringLiteral("D");
    bool ok = true;
    try {
        if (pr) pr->StartMsg(QStringLiteral("Reading folders"), true);
        lvFiles->ShowDirectories = false;
        LCP = QStringLiteral("E");
        lvFiles->UpdateFileList();
        LCP = QStringLiteral("F");
        // A folder with all its files chosen starts with every row checked.
        if (InitialFiles == QLatin1String("*")) CheckAll(lvFiles, true);
        else lvFiles->PutItems(InitialFiles);
        LCP = QStringLiteral("G");
    } catch (const std::exception& e) {
        ESCWarning(QStringLiteral("Exception in TFAdvSelectFiles.FormShow, ") + LCP + QStringLiteral("\r\n") +
                       QString::fromUtf8(e.what()),
                   false);
        ok = false;
    }
    // Placed after the catch so that the progress display is ended on success and on failure
    // alike.
    if (pr) pr->StopEntirely(true);
    return ok;
}

void TFAdvSelectFiles::btAllClick() { CheckAll(lvFiles, true); }
void TFAdvSelectFiles::btNoneClick() { CheckAll(lvFiles, false); }

// Replaces the current choice instead of adding to it: a row "[LR] a.txt" is checked, while "[L  ]
// b.txt" loses its check.
void TFAdvSelectFiles::btMatchingClick() {
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvFiles->topLevelItem(i);
        row->setCheckState(0, row->text(0).startsWith(QLatin1String("[LR] ")) ? Qt::Checked : Qt::Unchecked);
    }
}

void TFAdvSelectFiles::btRefreshClick() {
    // The choice is taken before the list is read again and put back at the end.
    const QString kept = lvFiles->GetItems();
    // A side read from the stored listing is read from the real side now.
    if (auto* c = dynamic_cast<tZQCacheFolderTraverse*>(lvFiles->Traverser1()); c && c->OriginalTraverser()) {
        // The real walker must start from the same base as the cached one, so BasePath is copied
        // before the list receives it. The replacement lasts until Go sets the walkers again.
        c->OriginalTraverser()->BasePath = c->BasePath;
        lvFiles->SetTraverser1(c->OriginalTraverser());
    }
    if (auto* c = dynamic_cast<tZQCacheFolderTraverse*>(lvFiles->Traverser2()); c && c->OriginalTraverser()) {
        c->OriginalTraverser()->BasePath = c->BasePath;
        lvFiles->SetTraverser2(c->OriginalTraverser());
    }
    lvFiles->UpdateFileList();
    lvFiles->PutItems(kept);
}

// Later callers get the same dialog with the previous call's profile, walkers and folders still in
// it, so Go has to assign each of them anew.
TFAdvSelectFiles* FAdvSelectFiles() {
    static TFAdvSelectFiles* instance = nullptr;
    if (!instance) instance = new TFAdvSelectFiles();
    return instance;
}
