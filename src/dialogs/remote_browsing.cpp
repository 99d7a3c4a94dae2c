// What the "Internet Protocol Settings" dialog does on the server while the user edits: the
// remote folder chooser, the connection check of a profile, the FTP feature check and the online
// configuration download.
#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "app/profile_settings_form.h"
#include "app/sync_main.h"
#include "backends/ftp/ftp_backends.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/remote_folder_chooser.h"
#include "filesystem/path_variables.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/zip_component.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "prep/cache_traverse.h"
#include "profile/profile_storage.h"
#include "remote/http_helpers.h"
#include "remote/online_configuration.h"
#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"
#include "foundation/date_time.h"
#include "traversal/ftp_folder_traverse.h"
#include "ui/folder_tree_loading.h"
#include "ui/input_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Points at a dialog on ChooseRemoteFolder's stack, so it is set just before the modal loop and
// cleared right after it. Outside that span it is null.
TFChooseFolder* openChooser = nullptr;

// The three progress helpers do nothing when there is no progress window, so callers need not test
// for one.
void progressStart(const QString& Text) {
    if (TFProgress* pr = FProgress()) pr->StartMsg(Text, true, Text);
}

void progressUpdate(const QString& Text) {
    if (TFProgress* pr = FProgress()) pr->UpdateMsg(Text);
}

void progressStop() {
    if (TFProgress* pr = FProgress()) pr->Stop();
}

// A feature line of the FEAT reply names Name (the whole line or its first word, any case).
bool hasFeature(const QStringList& Features, const QString& Name) {
    for (const QString& f : Features) {
        // Each line is trimmed first because the lines of a FEAT reply are indented. " MDTM" and "
        // REST STREAM" then match the names MDTM and REST. A name with a space in it, such as
        // "MODE Z", can match only as the whole line.
        const QString line = f.trimmed();
        if (line.compare(Name, Qt::CaseInsensitive) == 0 || line.section(u' ', 0, 0).compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A folder of its own below the system's temporary folder, readable by this user only, removed
// with everything in it when the object goes.
class TPrivateTempFolder {
public:
    TPrivateTempFolder() {
        // mkdtemp overwrites the six X characters in this buffer, so the finished name is read
        // from its return value. On failure path_ stays empty and error_ holds the system's text,
        // which is how the caller tells the two cases apart.
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/quorvanta-config-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data())) path_ = QFile::decodeName(made);
        else error_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TPrivateTempFolder() {
        // The test matters: QDir with an empty path means the working directory, which would be
        // deleted if mkdtemp had failed.
        if (!path_.isEmpty()) QDir(path_).removeRecursively();
    }
    const QString& Path() const { return path_; }
    const QString& Error() const { return error_; }

private:
    QString path_;
    QString error_;
};

// Path, or its deepest parent folder that exists on the side ("scheme://server" at the least).
QString deepestExistingFolder(tZQFolderTraverse& Trav, const QString& Path) {
    QString candidate = Path;
    while (candidate.endsWith(u'/') && candidate.size() > 1) candidate.chop(1);
    const qsizetype schemeEnd = candidate.indexOf(QStringLiteral("://"));
    qsizetype serverEnd = schemeEnd >= 0 ? candidate.indexOf(u'/', schemeEnd + 3) : 0;
    if (schemeEnd >= 0 && serverEnd < 0) serverEnd = candidate.size();
    for (;;) {
        bool exists = false;
        try {
            // A walker that raises is treated like a missing folder, so the search goes on one
            // level up instead of ending the browse.
            exists = Trav.DirectoryExists(candidate, true);
        } catch (const std::exception&) {
            exists = false;
        }
        if (exists) return candidate;
        const qsizetype cut = candidate.lastIndexOf(u'/');
        if (cut < 0 || cut <= serverEnd) return schemeEnd >= 0 ? candidate.left(serverEnd) : QStringLiteral("/");
        candidate.truncate(cut);
    }
}

}  // namespace

// ---- The folder chooser

TFChooseFolder::TFChooseFolder(QWidget* Parent) : tZQForm(QStringLiteral("FChooseFolder"), Parent) {
    AutoLoadPosition = false;
    AutoSavePosition = false;
    setWindowTitle(QStringLiteral("Choose Online Folder"));
    setMinimumSize(300, 470);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(10, 10, 10, 10);
    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCreateFolder = new QPushButton(QStringLiteral("&Create New Folder..."), this);
    btCreateFolder->setObjectName(QStringLiteral("btCreateFolder"));
    btRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    btRefresh->setObjectName(QStringLiteral("btRefresh"));
    btBrowseLocally = new QPushButton(QStringLiteral("Browse locally..."), this);
    btBrowseLocally->setObjectName(QStringLiteral("btBrowseLocally"));
    auto* row1 = new QHBoxLayout;
    row1->addWidget(btCreateFolder);
    row1->addWidget(btRefresh);
    auto* row2 = new QHBoxLayout;
    row2->addWidget(btBrowseLocally);
    row2->addStretch(1);
    row2->addWidget(btOK);
    row2->addWidget(btCancel);
    l->addLayout(row1);
    l->addLayout(row2);
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    // The dialog's results are 1 for OK and 2 for every other button that closes it.
    // ChooseRemoteFolder takes the path only on 1.
    connect(btCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(btRefresh, &QPushButton::clicked, this, [this] { btRefreshClick(); });
    connect(btCreateFolder, &QPushButton::clicked, this, [this] { btCreateFolderClick(); });
    connect(btBrowseLocally, &QPushButton::clicked, this, [this] { btBrowseLocallyClick(); });
    DoCreate();
}

// A stored-listing walker with nothing behind it is returned as it is. Callers that cast the
// result to an FTP walker type must therefore expect null.
tZQFolderTraverse* TFChooseFolder::remoteTraverser() const {
    if (auto* cache = dynamic_cast<tZQCacheFolderTraverse*>(Trav))
        return cache->OriginalTraverser() ? cache->OriginalTraverser() : Trav;
    return Trav;
}

// Needs Profile, Trav and Path to be set, and no tree to be left from an earlier call. It serves
// both the first opening and btRefreshClick, which deletes the old tree beforehand. After an
// exception cfTree is null again, so code that uses the tree tests for that.
bool TFChooseFolder::PrepareTree() {
    resize(300, height());
    progressStart(QStringLiteral("Reading folders"));
    try {
        cfTree = new TDhCheckFolderFTP(this);
        cfTree->setObjectName(QStringLiteral("cfTree"));
        cfTree->SetCheckBoxes(false);
        cfTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        cfTree->IncludeSubfolders = false;
        cfTree->LabelClickSelectsFolder = false;
        cfTree->StoreVolumeIndependent = true;
        cfTree->CanCheckOnlyOne = true;
        cfTree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(cfTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& Pos) {
            if (QTreeWidgetItem* item = cfTree->itemAt(Pos)) cfTree->setCurrentItem(item);
        });
        // Index 0 puts the tree above the two button rows, also when a refresh builds it again,
        // and the stretch of 10 gives it the spare height.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, cfTree, 10);
        QString root = ReplacePathVariables(Path, LocalNow());
        // The start folder gets one fixed form, with forward slashes and a leading slash, so that
        // it can be compared with the node folders below. A path of "backup" becomes "/backup".
        root = NormalizePath(root, u'/');
        if (!root.startsWith(u'/')) root.prepend(u'/');
        cfTree->FProfile = Profile;
        cfTree->FTrav = Trav;
        // This changes the caller's walker, not a copy. ChooseRemoteFolder saves the base path
        // before the dialog exists and puts it back afterwards.
        Trav->BasePath = URLPathPart(Trav->BasePath);
        cfTree->FRootDir = root;
        cfTree->InitializeComponent();
        // The node of the start folder, when the tree holds it.
        for (int i = 0; i < cfTree->NodeCount(); ++i) {
            TdhcTreeNodeW* n = cfTree->Node(i);
            // The node's folder goes through the same NormalizePath call as the root, since
            // GetDirectory may give backslashes. The first node that matches becomes the current
            // one, and without a match the selection is left alone.
            if (n && NormalizePath(cfTree->GetDirectory(n), u'/') == root) {
                cfTree->setCurrentItem(n);
                break;
            }
        }
    } catch (const std::exception&) {
        // Deleting the widget also takes it out of the layout, so only the button rows remain and
        // a later call can insert a new tree.
        delete cfTree;
        cfTree = nullptr;
        progressStop();
        return false;
    }
    progressStop();
    // A tree without nodes counts as unreadable even though no exception came. Unlike the
    // exception case, cfTree then stays set.
    return cfTree->NodeCount() > 0;
}

QString TFChooseFolder::SelectedPath() const {
    // Path is the answer when there is no tree or no current node, so a caller gets the last known
    // folder instead of an empty string.
    QString p = Path;
    if (cfTree) {
        if (TdhcTreeNodeW* n = cfTree->CurNode()) {
            p = cfTree->GetDirectory(n);
            p.replace(u'\\', u'/');
            // The root node stands for the walker's base path, so that is what is returned for it.
            if (p.isEmpty() || p == QStringLiteral("/")) p = Trav->BasePath;
            bool absolute = false;
            // The leading slash survives only for an FTP walker with AbsolutePath set. Otherwise,
            // and for walkers of other types, "/docs/new" is returned as "docs/new".
            if (auto* ftp = dynamic_cast<tSyncFTPTraverser*>(remoteTraverser())) absolute = ftp->FTPSettings.AbsolutePath;
            if (!absolute && p.startsWith(u'/')) p.remove(0, 1);
        }
    }
    return p;
}

void TFChooseFolder::btOKClick() {
    // Path must be final before done, because ChooseRemoteFolder reads it once the modal loop has
    // returned.
    Path = SelectedPath();
    done(1);
}

void TFChooseFolder::btRefreshClick() {
    // The selection has to be read before the tree is deleted, as SelectedPath asks the current
    // node. PrepareTree then starts from this Path.
    Path = SelectedPath();
    delete cfTree;
    cfTree = nullptr;
    if (auto* cache = dynamic_cast<tZQCacheFolderTraverse*>(Trav)) {
        // With only a stored listing and no walker behind it there is nothing to read again, so
        // the dialog closes without a choice.
        if (!cache->OriginalTraverser()) {
            done(2);
            return;
        }
        // The walker behind the stored listing takes over with the same base path. Trav now names
        // that walker, so a second refresh skips this block and simply reads through it again.
        const QString base = Trav->BasePath;
        Trav = cache->OriginalTraverser();
        Trav->BasePath = base;
    }
    // If the new tree cannot be filled the dialog closes with 2, and the caller keeps its start
    // path.
    if (!PrepareTree()) done(2);
}

void TFChooseFolder::btCreateFolderClick() {
    // These controls are off while the name is asked and the folder is made, and the matching loop
    // at the end turns them on again whatever the outcome. The tree may be null, hence the test.
    for (QWidget* w : {static_cast<QWidget*>(btOK), static_cast<QWidget*>(btCancel),
                       static_cast<QWidget*>(btCreateFolder), static_cast<QWidget*>(cfTree)})
        if (w) w->setEnabled(false);
    // The new folder goes below the selected one, whose name also appears in the question.
    Path = SelectedPath();
    const QString question = QStringLiteral("Please enter the name of the folder to create in") + u' ' +
                             URLNameAfterSlash(Path) + QStringLiteral(": ");
    QString name;
    bool asked;
    if (AskFolderName) {
        asked = AskFolderName(question, name);
    } else {
        AskInput(question, 100, false, name);
        // The input dialog reports no separate cancel here, so an empty name counts as one.
        // AskFolderName, when set, reports cancelling through its return value.
        asked = !name.isEmpty();
    }
    // A name made only of spaces becomes empty here and creates nothing.
    name = name.trimmed();
    if (asked && !name.isEmpty()) {
        progressStart(QStringLiteral("Creating folder") + u' ' + name);
        // With Path "docs" and name "new" this gives "docs/new". If two leading slashes are left,
        // as joining "/" and a name would produce, the next line drops one.
        QString target = NormalizePath(Path + u'/' + name, u'/');
        if (target.startsWith(QStringLiteral("//"))) target.remove(0, 1);
        int32_t counter = 0;
        bool made = false;
        try {
            // An exception and a plain false lead to the same warning, and the steps after it run
            // in both cases.
            made = Trav->MakeSurePathExists(target, counter, false, false);
        } catch (const std::exception&) {
            made = false;
        }
        if (!made) ESCWarning(QStringLiteral("This folder cannot be created."), false);
        TFProgress* pr = FProgress();
        // A cancel during the creation must not outlive it. The progress window's flag and the
        // profile's Aborted are both cleared, and an FTP connection is asked to recover, so the
        // dialog can go on using the server. Errors of that recovery are swallowed.
        if ((pr && pr->Canceling()) || (Profile && Profile->Aborted)) {
            if (pr) pr->SetCanceling(false);
            if (Profile) Profile->Aborted = 0;
            if (auto* ftp = dynamic_cast<tZQFTPFolderTraverse*>(remoteTraverser()); ftp && ftp->dmSyncFTP) {
                try {
                    ftp->dmSyncFTP->FTPRecover();
                } catch (...) {
                }
            }
        }
        if (cfTree) {
            if (TdhcTreeNodeW* n = cfTree->CurNode()) {
                // The children of the selected node are thrown away and read anew, which brings a
                // new folder into view. Going from the last to the first keeps the remaining
                // indexes valid while items are taken out.
                for (int i = n->childCount() - 1; i >= 0; --i) delete n->takeChild(i);
                // The node must be marked as not loaded before AddSubNodesWithNode is asked to
                // fill it again.
                n->ChildrenLoaded = false;
                cfTree->AddSubNodesWithNode(n);
                n->setExpanded(true);
            }
        }
        QString shown = target;
        shown.replace(u'/', u'\\');
        // Only four of the five matched characters are removed, so the path keeps its leading
        // backslash: "\DAV\docs" becomes "\docs". The slashes were turned round just before
        // because the prefix is written with backslashes.
        if (shown.startsWith(QStringLiteral("\\DAV\\"), Qt::CaseInsensitive)) shown.remove(0, 4);
        Path = shown;
        progressStop();
    }
    for (QWidget* w : {static_cast<QWidget*>(btOK), static_cast<QWidget*>(btCancel),
                       static_cast<QWidget*>(btCreateFolder), static_cast<QWidget*>(cfTree)})
        if (w) w->setEnabled(true);
    if (cfTree) cfTree->setFocus();
}

void TFChooseFolder::btBrowseLocallyClick() {
    // Closing with 2 leaves the chosen path alone, and the flag is what tells the caller that this
    // was not a plain cancel.
    DoBrowseLocally = true;
    done(2);
}

void TFChooseFolder::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    if (cfTree) cfTree->setFocus();
}

TFChooseFolder* OpenRemoteFolderChooser() { return openChooser; }

void ChooseRemoteFolder(tSyncProfilePrep* Profile, const QString& StartPath, tZQFolderTraverse* Traverser,
                        QString& ChosenPath, bool& BrowseLocally, bool ShowBrowseLocally) {
    // Both outputs get their values before the first return, so a null Traverser yields the start
    // path and no local browsing.
    ChosenPath = StartPath;
    BrowseLocally = false;
    if (!Traverser) return;
    const QString origBase = Traverser->BasePath;
    {
        // The active modal window becomes the parent, so the chooser opens above the settings
        // dialog that started it.
        TFChooseFolder dialog(QApplication::activeModalWidget());
        dialog.Profile = Profile;
        dialog.Trav = Traverser;
        dialog.Path = StartPath;
        dialog.OrigBasePath = origBase;
        dialog.btBrowseLocally->setVisible(ShowBrowseLocally);
        // Creating folders is offered only on a side whose walker reports that it can delete
        // folders.
        dialog.btCreateFolder->setVisible(Traverser->CanDeleteFolders());
        // When the tree cannot be filled the dialog is never shown, and ChosenPath stays at
        // StartPath.
        if (dialog.PrepareTree()) {
            openChooser = &dialog;
            const int r = dialog.ShowModal();
            openChooser = nullptr;
            if (r == 1) ChosenPath = dialog.Path;
        }
        // A path with a mixed start loses the backslash, so "\/docs" becomes "/docs".
        if (ChosenPath.startsWith(QStringLiteral("\\/"))) ChosenPath.remove(0, 1);
        BrowseLocally = dialog.DoBrowseLocally;
        // A refresh may have moved to the walker behind the stored listing: both get their base back.
        if (dialog.Trav) dialog.Trav->BasePath = origBase;
    }
    Traverser->BasePath = origBase;
}

// ---- Browsing and the connection check

bool TFSyncFTP::BrowseForFolderOrCheckConnection(bool FromWithinFTPDialog, bool CheckOnly) {
    // Works in stages: complete the credentials, get a profile, make its walkers, then stop for a
    // mere check or run the chooser and copy its outcome into the edit fields. True means that the
    // side could be opened, so cancelling the chooser still returns true. BrowsedNicely becomes
    // false when the user asked for local browsing.
    BrowsedNicely = false;
    bool result = false;
    QString globalUser, globalPassword;
    // A user name is needed in each case, while a chosen client certificate can take the place of
    // the password.
    const bool haveCredentials =
        !edUser->text().trimmed().isEmpty() &&
        (!edPassword->text().isEmpty() || (cbClientCertificate->currentIndex() > 0));
    if (!haveCredentials) {
        if (SharedCredentials.load()) GetGlobalCredentials(globalUser, globalPassword);
        // Called from within the dialog, missing credentials are only reported, since the user has
        // the fields in view. Called from outside, the user is asked, with the shared values or
        // else the field contents filled in.
        if (FromWithinFTPDialog) {
            if (globalUser.isEmpty() || globalPassword.isEmpty()) {
                ESCWarning(QStringLiteral("User name or password is missing"), false);
                return false;
            }
        } else {
            QString user = globalUser.isEmpty() ? edUser->text() : globalUser;
            QString password = globalPassword.isEmpty() ? edPassword->text() : globalPassword;
            QString scheme, server, folder, u, p;
            ParseURL(edURL->text(), false, scheme, server, folder, u, p);
            bool save = true;
            if (!EditCredentials(user, password, server.isEmpty() ? edURL->text() : server, &save,
                                 !SharedCredentials.load(), false))
                return false;
            // An emptied answer ends the call quietly, as a cancel does.
            if (user.isEmpty() || password.isEmpty()) return false;
            globalUser = user;
            globalPassword = password;
            if (SharedCredentials.load()) {
                // The shared values are set first because the store call that follows takes no
                // arguments of its own.
                SetGlobalCredentials(user, password);
                StoreGlobalFTPCredentials();
            }
        }
        // The fields are filled before the options are read from the dialog further down, so both
        // work with the same credentials.
        edUser->setText(globalUser);
        edPassword->setText(globalPassword);
    }

    // Both boxes are ticked while the work runs and get the user's own state back after the try
    // block, on success and failure alike. The early returns all lie above this point, so none of
    // them can leave the boxes changed.
    const bool savedUser = cbSaveUser->isChecked(), savedPassword = cbSavePassword->isChecked();
    cbSaveUser->setChecked(true);
    cbSavePassword->setChecked(true);
    progressStart(QStringLiteral("Reading folders"));
    ProgressTexts << QStringLiteral("Reading folders");

    // Owns the profile only when the caller supplied none. The plain pointer below it is what the
    // rest uses, and it must not be used once this is reset.
    std::unique_ptr<tProfile> temporary;
    tProfile* profile = ProfileForBrowsing;
    TFSyncMain* M = MainFormForSettings;
    try {
        if (!profile) {
            if (M) {
                // A reference into the main window's storage for this side. The dialog's values
                // are written there before the profile is filled from the form, which is given the
                // main window as well.
                TFTPSettings& side = isRightSide ? M->RFTPSettingsStorage : M->LFTPSettingsStorage;
                QString sidePath;
                if (FromWithinFTPDialog) {
                    bool mangling = false, resume = false;
                    sidePath = ReadOptionsFromFTPDialog(side, mangling, resume, false);
                }
                temporary = M->NewProfile(M->CurrentProfileName);
                if (M->ProfileSettingsForm) M->ProfileSettingsForm->ReadOptionsFromForm(*temporary, *M);
                // Set after the form has been read, so the path from this dialog has the last
                // word.
                if (FromWithinFTPDialog) (isRightSide ? temporary->StoredRightPath : temporary->StoredLeftPath) = sidePath;
            } else {
                // Without a main window the dialog's own side makes the profile.
                temporary = std::make_unique<tProfile>(nullptr, QStringLiteral("Browse"));
                // The side being edited comes from the dialog's fields. The opposite side gets the
                // system's temporary folder, so both sides have a path when the walkers are made.
                bool mangling = false, resume = false;
                TFTPSettings side;
                const QString sidePath = ReadOptionsFromFTPDialog(side, mangling, resume, true);
                (isRightSide ? temporary->RightFTPSettings : temporary->LeftFTPSettings) = side;
                (isRightSide ? temporary->StoredRightPath : temporary->StoredLeftPath) = sidePath;
                (isRightSide ? temporary->StoredLeftPath : temporary->StoredRightPath) = QDir::tempPath();
            }
            profile = temporary.get();
        }
        // These are filled only if the fields lacked credentials. They go into the stored address
        // before the real paths are worked out from the profile, and ParseURL takes them out again
        // after browsing.
        if (!globalUser.isEmpty() && !globalPassword.isEmpty()) {
            QString& stored = isRightSide ? profile->StoredRightPath : profile->StoredLeftPath;
            stored = URLWithCredentials(stored, globalUser, globalPassword);
        }
        profile->DetermineRealPaths(false);
        if (profile->MakeTraversers(true, true, true, false)) {
            if (CheckOnly) {
                // For a check, having made the walkers is the whole proof, and no folder is opened
                // here.
                result = true;
            } else {
                const bool right = isRightSide;
                tZQFolderTraverse* trav = right ? profile->RightTraverser.get() : profile->LeftTraverser.get();
                QString credentials, real;
                // The credentials are split off, so the folder search and the walker's base path
                // work with the address alone.
                SplitCredentialsFromURL(ReplacePathVariables(right ? profile->RealRightPath : profile->RealLeftPath,
                                                             LocalNow()),
                                        credentials, real);
                // The typed folder may not exist yet. Browsing then starts at its nearest existing
                // parent instead of failing.
                const QString top = deepestExistingFolder(*trav, real);
                (right ? profile->ThisRightPath : profile->ThisLeftPath) = top;
                trav->BasePath = top;
                tZQFolderTraverse* remote = trav;
                // The FTP settings belong to the walker that talks to the server, so a
                // stored-listing walker is looked through first.
                if (auto* cache = dynamic_cast<tZQCacheFolderTraverse*>(trav); cache && cache->OriginalTraverser())
                    remote = cache->OriginalTraverser();
                if (auto* ftp = dynamic_cast<tSyncFTPTraverser*>(remote))
                    tSyncProfileBase::NormalizeFTPCommandNumber(ftp->FTPSettings.FTPCommandNumber);
                const QString start = edFolder->text();
                QString chosen;
                bool locally = false;
                ChooseRemoteFolder(profile, start, trav, chosen, locally, BrowsingDirectly);
                BrowsedNicely = !locally;
                result = true;
                auto* cache = dynamic_cast<tZQCacheFolderTraverse*>(trav);
                // True when the tree was served from the stored listing. It is asked of the walker
                // held by the profile, not of the one a refresh may have given the dialog.
                ChosenFromCache = cache && !cache->ReadingDirectly;
                QString scheme, server, folder, user, password;
                ParseURL(right ? profile->StoredRightPath : profile->StoredLeftPath, false, scheme, server, folder,
                         user, password);
                if (right) {
                    if (!user.isEmpty() && !password.isEmpty()) {
                        edUser->setText(user);
                        edPassword->setText(password);
                    }
                } else {
                    edUser->setText(user);
                    edPassword->setText(password);
                }
                // Local browsing leaves the folder field alone. Otherwise the path is brought to
                // forward slashes with one at the start, so "\docs\new" becomes "/docs/new". After
                // a cancel this rewrites the start folder in that form.
                if (!locally) {
                    chosen.replace(u'\\', u'/');
                    if (chosen.startsWith(QStringLiteral("//"))) chosen.remove(0, 1);
                    edFolder->setText(NormalizePath(chosen, u'/'));
                }
                profile->FinishUsingCacheTraverser();
            }
        }
    } catch (const std::exception& E) {
        ESCWarning(ExceptionMessage(E), false);
        result = false;
    }
    cbSaveUser->setChecked(savedUser);
    cbSavePassword->setChecked(savedPassword);
    // The walkers belong to the profile, so trav and remote end here too when the profile was a
    // temporary one.
    temporary.reset();
    progressStop();
    return result;
}

// ---- "Check if supported..."

QString TFSyncFTP::CheckServerFeatures() {
    // Uses a connection of its own, built from the edit fields alone, so no profile is needed. The
    // outcome, errors included, is returned as text for hllCheckServerClick to show.
    TFTPSettings settings{};
    settings.PassiveMode = cbPassive->isChecked();
    settings.FTPMethod = 1;
    bool ok = false;
    settings.FTPPort = edFTPPort->text().trimmed().toInt(&ok);
    // An empty, unreadable, zero or negative port falls back to 21, and the proxy port below
    // follows the same rule.
    if (!ok || settings.FTPPort < 1) settings.FTPPort = 21;
    if (cbProxyType->currentIndex() > 0) {
        settings.ProxyType = 1;
        for (QChar c : edProxyHost->text()) settings.ProxyHost.append(char(c.unicode() & 0xFF));
        settings.ProxyPort = edProxyPort->text().trimmed().toInt(&ok);
        if (!ok || settings.ProxyPort < 1) settings.ProxyPort = 21;
    }
    QString scheme, server;
    const QString urlField = edURL->text().trimmed();
    if (urlField.contains(QStringLiteral("://"))) {
        const qsizetype at = urlField.indexOf(QStringLiteral("://")) + 3;
        scheme = urlField.left(at).trimmed();
        server = urlField.mid(at).trimmed();
    } else {
        scheme = QStringLiteral("ftp://");
        server = urlField;
    }
    QString message;
    auto backend = std::make_unique<TdmSyncFTP_ICS>();
    progressStart(QStringLiteral("Checking..."));
    ProgressTexts << QStringLiteral("Checking...");
    try {
        bool forceUTC = false;
        // The user name is trimmed but the password is passed as typed, since spaces can be part
        // of it.
        backend->FTPSetParameters(scheme.toLocal8Bit(), server.toLocal8Bit(), edUser->text().trimmed().toLocal8Bit(),
                                  edPassword->text().toLocal8Bit(), QByteArray(), 30000, settings, false, forceUTC);
        backend->FTPConnect(30000, false, true);
        const QStringList& features = backend->FeatureList;
        // Three verdicts, strongest first. MFMT, or a backend that is certain, means that time
        // stamps can be set. Without MDTM the answer is no, and MDTM alone leaves it open.
        if (hasFeature(features, QStringLiteral("MFMT")) || backend->FTPCanSetTimestamp() == cstDefinitely)
            message = QStringLiteral(
                "Congratulations!\r\n\r\nThis FTP server supports synchronization of time stamps.\r\n\r\nThe file "
                "date will be set after uploading files.");
        else if (!hasFeature(features, QStringLiteral("MDTM")))
            message = QStringLiteral("The FTP server does not support synchronization of time stamps.");
        else
            message = QStringLiteral("This FTP server may or may not support synchronization of time stamps.");
        if (hasFeature(features, QStringLiteral("MD5")) || hasFeature(features, QStringLiteral("XMD5")))
            message += QStringLiteral(
                "\r\n\r\nThis server supports MD5 reporting. This capability will be used for file verification and "
                "binary comparison, if these options are chosen in the profile.");
        if (hasFeature(features, QStringLiteral("MODE Z")))
            message += QStringLiteral("\r\n\r\nThis server supports Mode Z compression.");
    } catch (const std::exception& E) {
        // Replaces whatever text had been put together so far, so an error is never mixed with a
        // verdict.
        message = QStringLiteral("An error occurred.\r\n") + ExceptionMessage(E);
    }
    progressUpdate(QStringLiteral("Disconnecting..."));
    ProgressTexts << QStringLiteral("Disconnecting...");
    try {
        // Also runs after a failed connection. Errors are swallowed here so that a bad goodbye
        // cannot displace the message already made.
        backend->FTPDisconnect();
    } catch (...) {
    }
    backend.reset();
    progressStop();
    return message;
}

void TFSyncFTP::hllCheckServerClick() { ESCWarning(CheckServerFeatures(), true); }

// ---- The online configuration

bool TFSyncFTP::GetConfigFromServer() {
    const QString user = edUser->text().trimmed();
    const QString password = edPassword->text();
    // The archive goes into a fresh folder of this user's own, never into a shared one, and under
    // a fixed name: the user name is outside input.
    TPrivateTempFolder folder;
    if (folder.Path().isEmpty()) {
        ESCWarning(QStringLiteral("Could not retrieve the online configuration.\r\n") + folder.Error(), false);
        return false;
    }
    // Lies inside the private folder, so every return below removes the archive together with it.
    const QString archivePath = folder.Path() + QStringLiteral("/configuration.zip");
    try {
        QFile archive(archivePath);
        // NewOnly makes the call fail if the file is already there, so nothing is overwritten or
        // followed.
        if (!archive.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw Exception(archive.errorString());
        // Encoding keeps the user name a single part of the address: "a/b" is requested as
        // "a%2Fb.zip".
        const QString url = QStringLiteral("http://") + OnlineConfigServer +
                            QString::fromLatin1(QUrl::toPercentEncoding(user)) + QStringLiteral(".zip");
        if (!HttpGetToStream(url, &archive, false, QString(), QString(), QString(), QString(), QString(), QString()))
            throw Exception(QStringLiteral("The download failed."));
        // Closing writes out what is still buffered, which has to happen before the archive is
        // opened by name below.
        archive.close();
    } catch (const std::exception& E) {
        ESCWarning(QStringLiteral("Could not retrieve the online configuration.\r\n") + ExceptionMessage(E), false);
        return false;
    }

    // Only the one entry named after the user is read, into memory: no entry name of the archive
    // ever becomes a path.
    TOnlineConfiguration config;
    // The present values go in first, so a setting that the parser leaves untouched comes back
    // unchanged.
    config.User = ConfigUser;
    config.Password = ConfigPassword;
    config.Bucket = ConfigBucket;
    config.FolderPrefix = ConfigFolderPrefix;
    config.Method = ConfigMethod;
    bool read = false;
    {
        TZipComponent zip;
        zip.SetPassword(password.toUtf8());
        zip.SetCipher(TZipCipher::AES256);
        if (zip.Open(archivePath, false)) {
            const int index = zip.Find(user + QStringLiteral(".ini"));
            QByteArray data;
            // The entry arrives in pieces. The callback asks for more only while fewer than
            // 1048576 bytes (1 << 20) are held, which limits memory to that amount plus one piece.
            // An entry that is missing or not read to the end is never parsed.
            if (index >= 0 && zip.ReadItem(index, [&data](const char* Data, int64_t Size) {
                    data.append(Data, qsizetype(Size));
                    return data.size() < (1 << 20);
                }))
                read = ParseOnlineConfiguration(data, config);
            zip.Discard();
        }
    }
    // One message covers an archive that does not open, a missing entry, a failed read and a text
    // that cannot be parsed. The settings are still untouched at this point.
    if (!read) {
        ESCWarning(QStringLiteral("Could not retrieve the online configuration. (ZIP Error)"), false);
        return false;
    }
    // Fewer than three recognised settings are reported as incomplete, so 2 gives that message and
    // 3 the success. The values are taken over and true is returned in both cases.
    const int recognised = config.Recognised;
    ConfigUser = config.User;
    ConfigPassword = config.Password;
    ConfigBucket = config.Bucket;
    ConfigFolderPrefix = config.FolderPrefix;
    ConfigMethod = config.Method;
    ESCWarning(recognised < 3 ? QStringLiteral("Configuration incomplete!") : QStringLiteral("Configuration successful"),
               true);
    return true;
}
