// TExternalToolManager: hands the copying of files to an external command-line program (a tool
// the user defined in the program settings, or one of the two built-in rsync definitions). It
// collects files into batches per direction, runs the program once per batch with its output
// captured, answers the program's prompts, reads progress and error codes from the output, checks
// every destination afterwards and undoes what the run had counted for the files that failed. It
// also lists a remote folder for the rsync back-end.
//
// The definition of a tool (templates, prompts, batch size, time-out budget, search path and
// environment) is read or built in external_tool_definitions.cpp, which also makes a batch's
// command line: the template is split into argument words first and every value (a path, a
// file name, a profile value) goes into its word whole, so no file name can add an argument.
//
// The program runs in a session of its own (no controlling terminal), so a password prompt comes
// through the captured output, where the manager answers it. The tool's environment (search path,
// the definition's variables) goes to the child only; this process's environment never changes.
//
// Failure contract: copy operations return 0 on success, 13 for a batch whose files were not all
// verified, the program's code in the trust-the-exit-code mode, an OS code when a download cannot
// be renamed. Raised: ERunException for a name change the tool cannot do or a rename that fails,
// Exception "TExternalToolManager.List, Thread=nil", "Either list or path", and what starting the
// program raises. Busy and the listing flags are reset when an exception passes.
#pragma once

#include "copy/copier_tool_manager.h"
#include "filesystem/copy_modes.h"
#include "foundation/basics.h"
#include "run/command_words.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class tZQFolderTraverse;

class TFileListEntry;
class TZQThread;
class tSyncProfilePrep;
using PFileListEntry = TFileListEntry*;

// One queued file.
class TFileObject : public TObject {
public:
    TFileObject(const QString& Dest, int64_t Size, PFileListEntry Rec)
        : DestPath(Dest), OrigSize(Size), PFileRec(Rec) {}

    QString DestPath;
    // Source size when queued; 0 or less: read before the batch runs.
    int64_t OrigSize = 0;
    // Destination size before the batch ran, -1 when it was absent.
    int64_t OrigDestSize = -1;
    // The file-list entry; may be nullptr.
    PFileListEntry PFileRec = nullptr;
    // Verified at its destination.
    bool CopiedFine = false;
    // Its copier was told it is copied (it stayed queued for a later batch), so the run counted it:
    // only then does a failure of its batch take a count back.
    bool Counted = false;
    // The entry's action when it was queued: pending again when its batch fails.
    TCopyMode QueuedCopyMode = cmNot;
};

// A queued file: the source path and its file object (nullptr for a path given alone, as a listing
// or a deletion has it).
struct TQueuedFile {
    QString Source;
    std::unique_ptr<TFileObject> File;
};
// A batch queue, in queue order.
using TFileQueue = std::vector<TQueuedFile>;

// A download the program writes under the source's name: the path it writes (destination folder +
// source file name) and the destination path the file must get.
struct TPendingRename {
    QString WrittenPath;
    QString DestPath;
};

// The host and the port of a server text "host:port" or "[v6 address]:port"; Port 0 when the text
// names none.
void RsyncHostAndPort(const QString& Server, QString& Host, int32_t& Port);

// The refusal a line of an rsync or ssh output reports (a daemon's wrong password or module, an
// unknown host key, a key the server does not take) in the words the run shows; empty for any
// other output.
QString RefusalInToolOutput(const QString& Output);

// Progress of the rsync back-end: work count, resumed-from position, whether messages may be
// processed. Set by the back-end; the manager does not call it.
using TProgressProc = std::function<void(int64_t Work, int64_t ResumedFrom, bool ProcessMessages)>;

class TExternalToolManager : public TObject, public TCopierToolManager {
public:
    // An empty manager: lists made, no tool loaded, no profile.
    TExternalToolManager();
    // The manager for one tool: "rsync_ssh_internal" and "rsync_direct_internal" (exact case) build
    // the built-in definitions with Password as the reply to "Password:", any other non-empty name
    // reads the user's stored definition; an empty name loads nothing.
    TExternalToolManager(const QString& ToolName, const QString& Password, tSyncProfilePrep* _Profile);
    // Copies what is still queued, then frees the lists.
    ~TExternalToolManager() override;
    TExternalToolManager(const TExternalToolManager&) = delete;
    TExternalToolManager& operator=(const TExternalToolManager&) = delete;

    // ---- Batches

    // srcsize >= MinFileSize and the direction's template is not empty.
    bool ShouldUseFor(int64_t srcsize, bool L2R) const override;
    // Queues one file and runs its batch when due; 0 when only queued or when the batch succeeded.
    // frompath comes back renamed when a temporary source took the destination's name.
    int64_t CopyFile(QString& frompath, const QString& topath, bool L2R, TZQThread* Thread, bool ForceCopyNow,
                     bool SrcIsTemp, int64_t thesize, PFileListEntry therec, bool& OtherFilesFailed) override;
    // Runs one batch: the program, the verification, the roll-back of failed files.
    int64_t CopyFiles(TFileQueue& thelist, bool L2R, TZQThread* Thread, bool ResultWillBeCountedForLastFile,
                      bool& OtherFilesFailed);
    // Verifies a batch's destinations; true when every file is CopiedFine.
    bool CheckDestinationFiles(TFileQueue& thelist, bool L2R);
    // Waits for a batch running in another thread, then runs both queues; the result of the last
    // batch run, 0 when none ran.
    int64_t CopyRemainingFiles(TZQThread* Thread) override;
    // The copier's view of FallBack and DeterminedIfCopyingNow.
    bool FallsBack() const override { return FallBack; }
    bool HasDeterminedIfCopyingNow() const override { return DeterminedIfCopyingNow; }
    void SetDeterminedIfCopyingNow(bool Value) override { DeterminedIfCopyingNow = Value; }
    // Lists a remote folder into theListing.
    int64_t List(const QString& thepath, TZQThread* Thread);
    // Lists one remote item (a file, or a folder's own line) into theListing with the
    // CmdLineListItem template; the program's result code (non-zero also for a missing item).
    int64_t ListItem(const QString& thepath);
    // The same for several items of one folder, in one run of the program.
    int64_t ListItems(const QStringList& Paths);
    // Runs the delete template for one path (a file, or an empty folder).
    int64_t DeleteFile(const QString& filepath);
    // Makes the remote folder folderpath (its parent must exist) with the CmdLineMakeDir template;
    // the program's result code.
    int64_t MakeFolder(const QString& folderpath);
    // The output handler: reads one chunk of the program's output and answers the text to send
    // to its input (a prompt's reply ending in LF), empty for none.
    QString StdOutCallback(const QString& s);
    // False while the run is aborting.
    bool WaitingCallback(int s);
    static void ClearFileList(TFileQueue& thelist);

    // ---- Definitions and command lines (external_tool_definitions.cpp)

    // Reads and normalises the stored definition of ToolName (section "ExternalCopyingTools");
    // always true: a missing or short value gives the defaults.
    bool ReadConfigFromRegistry(const QString& ToolName);
    // Builds a built-in rsync definition: over SSH, or for an rsync daemon.
    void LoadRSyncInternal(bool UseSSH, const QString& Password);
    // The environment rsync gets: CWRSYNCHOME, HOME, and rsync's folder in PATH.
    void SetCygWinVariables();
    // Adds SearchPath and EnvironmentVariables to the child's environment; sets VarsDone.
    void SetEnvVars();
    // The command line for a queue (theList) or a single path (thePath), in the mode asked:
    // argument words with every value whole, Shown() giving the text for the log. Raises
    // Exception "Either list or path" when both are given.
    // A template with "$fromfilelist" gets the path of a list file naming the pending files, one
    // with "$fromrootfilelist" a list of their paths below "$fromPOSIXroot" (the remote side's root
    // or a daemon's module), each folder ended by "/./" (WriteNameList); a template uses one of
    // the two. The file stays until RemoveNameList or the next command line.
    TCommandText MakeCommandLine(TFileQueue* theList, const QString& thePath, bool L2R, bool ListOnly,
                                 bool DeleteOnly);
    // Writes Names as rsync's --files-from --from0 list ("./" + the name's bytes + a zero byte
    // each) into a new private temporary file (mode 0600, made exclusively, never through a link)
    // and answers its path; the previous list goes first. Raises Exception "Cannot write the list
    // of file names for the external tool: " + the error text.
    QString WriteNameList(const QStringList& Names);
    // Deletes the list file of the last command line, if there is one.
    void RemoveNameList();

    // ---- Fields

    // Temporary source files to delete once their batch has copied them.
    QStringList ToDeleteList;
    // Downloads to rename after their batch.
    QList<TPendingRename> ToRenameList;
    // A listing waits for the start of the file list; output lines are list lines.
    bool WaitForListing = false;
    bool WithinListing = false;
    // The folder handed to the GUI thread for a listing, and the result of that listing.
    QString ListPath;
    int64_t SyncListResult = 0;
    // Output after the last line break of the previous chunk.
    QString HalfLineBuf;
    // The last progress text.
    QString TheProgress;
    // The thread of the running batch; nullptr between batches.
    TZQThread* CurrentThread = nullptr;
    QString TheToolName;
    // Name shown in progress texts; set on first use.
    QString DisplayName;
    // Command-line templates.
    QString CmdLineL2R, CmdLineR2L, CmdLineList, CmdLineDelete;
    // The built-in rsync definitions' listing of one item and making of one folder; empty for a
    // user's tool.
    QString CmdLineListItem, CmdLineMakeDir;
    // MakeCommandLine's listing takes CmdLineListItem, its deletion CmdLineMakeDir.
    bool ListingItem = false, MakingFolder = false;
    // Labels of the six user variables, for the settings windows.
    QString Var1Desc, Var2Desc, Var3Desc, Var4Desc, Var5Desc, Var6Desc;
    // Smaller files are not given to the tool.
    int64_t MinFileSize = 0;
    int64_t FilesPerInvoke = 0;
    // Runs per batch until all its files are verified.
    int64_t Attempts = 0;
    // Folder put in front of PATH.
    QString SearchPath;
    // 0 compare sizes, 1 check existence, 2 trust the exit code.
    int32_t VerifyCopiedFiles = 0;
    // A file the tool fails on is then copied by the program.
    bool FallBack = false;
    // The left-to-right template names the destination file.
    bool namediffcapableL2R = false;
    // The run; nullptr for a manager made without one.
    tSyncProfilePrep* theProfile = nullptr;
    // Lines collected by a listing.
    QStringList theListing;
    // NAME=VALUE items of the definition.
    QStringList EnvironmentVariables;
    // Prompt texts and the reply to each, by index.
    QStringList Prompts, Replies;
    // The batch queues.
    TFileQueue theFilesL2R, theFilesR2L;
    // Error code found in the output, 0 when none.
    int64_t ErrorCode = 0;
    TProgressProc ProgressProc;
    // Files this manager failed to copy, and how many are tolerated before the run stops using
    // the tool.
    int32_t Failures = 0;
    int32_t MaxFailures = 0;
    // SSH files of the built-in rsync definition.
    QString KnownHostsFile, PrivateKeyFile;
    // The server's port for the built-in rsync definitions (ssh's or the daemon's); 0 or less: the
    // port behind the host in the profile's "$var2" ("host:port", as the rsync back-end sets it),
    // else the protocol's own (22, 873).
    int32_t RemotePort = 0;
    // The built-in rsync definitions: "$var2" stands for the host alone.
    bool HostWithoutPort = false;
    // One batch may hold files for different destination folders.
    bool L2RSubfolderCapable = false, R2LSubfolderCapable = false;
    // The output reported a missing remote folder.
    bool FolderDoesNotExist = false;
    // The tool's output of its last run said that no connection to the server could be made
    // (refused, or the host unreachable): the server is gone, not one file's copy failed.
    bool CannotConnect = false;
    // What the server or ssh answered when it refused the connection for good (a wrong password
    // or module, an unknown host key, a key it does not take), as the tool wrote it; empty when
    // the tool's last run met no such refusal.
    QString Refusal;
    // A batch has been started since the copier's current file began; read by the copier pool.
    std::atomic<bool> DeterminedIfCopyingNow{false};
    // A batch is running.
    std::atomic<bool> CopyingNow{false};
    // CopyFiles is in progress; CopyRemainingFiles in another thread waits on it.
    std::atomic<bool> Busy{false};
    // The tool's environment has been put together.
    bool VarsDone = false;
    // Kept for the settings; the program never has a console window of its own here.
    bool ShowCommandWindow = false;
    // "$fromPOSIXfolder" and "$toPOSIXfolder" lose one leading "/" (an rsync daemon's module).
    bool POSIXFoldersWithoutLeadingSlash = false;
    // Time-out budget of a batch.
    int64_t SecondsPer100MB = 0, SecondsPerFile = 0;
    // NAME=VALUE items the program gets on top of this process's environment (TChildStart), later
    // items replacing earlier ones of the same name.
    QStringList ChildEnvironment;
    // The list file of the last command line; empty when there is none.
    QString NameListFile;

private:
    // The value NAME has for the program: the last ChildEnvironment item of that name, else this
    // process's variable.
    QString childVariable(const QString& Name) const;
    // Sets NAME for the program and writes "set NAME to VALUE" to the run log when it is open.
    void setChildVariable(const QString& Name, const QString& Value, bool LogAlways);
    void createLists();

    // ---- Batch runner

    // Runs the program with the tool's environment in a session of its own; its exit code.
    bool runTool(const TCommandText& Command, int64_t TimeoutSeconds, int64_t& ExitCode);
    // Takes back what the run counted for the failed files of a batch and refreshes their records.
    void rollBackFailedFiles(TFileQueue& thelist, bool L2R, bool ResultWillBeCountedForLastFile,
                             bool& OtherFilesFailed);
    // The destinations of a batch's files (those not verified yet, when Verification) told to
    // their walker as the sizes it is asked next, until the scope ends.
    class TSizeChecks {
    public:
        TSizeChecks(tZQFolderTraverse* Walker, const TFileQueue& List, bool Verification);
        ~TSizeChecks();
        TSizeChecks(const TSizeChecks&) = delete;
        TSizeChecks& operator=(const TSizeChecks&) = delete;

    private:
        tZQFolderTraverse* FWalker;
    };
    // A listing on the calling thread; through the GUI thread with ListPath.
    int64_t listNow(const QString& thepath);
    void syncList();
    // Shows TheProgress as the run's processing text.
    void showProgress();

public:
    // Reads the sizes of a batch's files (the source's where it is not known yet, the
    // destination's before the batch) and answers the batch's time-out in seconds.
    int64_t BatchTimeout(TFileQueue& thelist, bool L2R);
    // The pause between two checks of a destination that is not right yet.
    int RecheckDelayMs = 1000;
};
