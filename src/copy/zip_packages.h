// TdmZIPPackages, the program's single front end to its ZIP component: opens and closes packages
// with a pass phrase and cipher, adds a file whole or only its changed slices (partial items with a
// slice-information comment and "MD5.TXT"), watches the package size limit, answers requests for
// the parts of split packages, extracts, restores and tests, asks for pass phrases and remembers
// them for the whole process, counts locked and missing source files, and turns the component's
// progress into copier progress and cancel answers.
//
// The component keeps changes pending until its Close; the archiver's "batch update" is exactly
// that, so ending one means writing the archive and opening it again.
//
// Failure contract: AddFile and the extract/test operations answer by result and flags (the
// component's errors become source-file failures or general errors); CloseArchive raises
// EZipException "Operation Canceled" (localized) or "Zipping Error: " + LastErrorMsg when asked.
// Extraction never writes outside its target folder: an item whose name leads outside (absolute,
// "..") is counted as a source-file failure and not written.
#pragma once

#include "filesystem/zip_component.h"
#include "foundation/exceptions.h"
#include "profile/selection_prep.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class TFileCopyClass;
class tSyncProfilePrep;
class TMD5Context;
struct TPartialUpdateLogic;

class EZipException : public SoftException {
public:
    using SoftException::SoftException;
};

// Reads a slice-information comment of a partial item (see the writer in AddFile). SliceSize keeps
// its value unless the comment begins with "SliceSize: ".
void ParseSliceInfoComment(const QByteArray& Comment, int64_t& SliceSize, int32_t& SeqNum, int32_t& DepSeqNum,
                           int32_t& SeqID, QString& DependsOn, bool SkipDependency);
// The slice-information comment written on the first part of a partially added file.
QByteArray BuildSliceInfoComment(int64_t SliceSize, uint32_t SeqID, uint32_t SeqNum, int32_t DependsOnSeqNum,
                                 const QString& DependsOnPathName);

class TdmZIPPackages {
public:
    TdmZIPPackages();
    ~TdmZIPPackages();
    TdmZIPPackages(const TdmZIPPackages&) = delete;
    TdmZIPPackages& operator=(const TdmZIPPackages&) = delete;

    std::unique_ptr<TZipComponent> ZipForge1;
    int32_t LastMiddlePartNum = 0;
    QString LastMiddlePart;
    QString LastErrorMsg;
    QString EnteredPassword;
    QString CurrentExtractPath;
    QString CurrentExtractFilename;
    QString CurrentFileName;
    QString CurrentVirtualPath;
    bool SourceFileSpecificErrorOccurred = false;
    bool GeneralZIPErrorOccurred = false;
    bool JustCanceled = false;
    bool PartialMode = false;
    bool ShowProgress = false;
    int32_t LockedSourceFiles = 0;
    int32_t MissingSourceFiles = 0;
    int32_t TotalSourceFileErrors = 0;
    int32_t LastErrorCode = 0;
    // Bytes added to the package since it was opened.
    int64_t TotalUncompressed = 0;
    int64_t MaxZipSize = 0;
    int64_t NextProjectionAt = 0;
    int64_t ProjectedMaxUncompressed = 0;
    int64_t LastPosition = 0;
    int64_t AddToProgress = 0;
    int64_t ThisZippingSize = 0;
    int64_t LastWin32Error = 0;
    int32_t ProjectedAdditionalParts = 0;
    double ZipProgressFactor = 1.0;
    double LastZipProgressPerc = 0;
    // Shows the file progress when set (the label's caption setter).
    std::function<void(const QString&)> FeedbackLabel;
    QString FeedbackPrefix;
    // The copier this archiver belongs to; FileCopier is the name the copier's own code uses.
    TFileCopyClass* FileCopier = nullptr;
    TFileCopyClass*& TheCopier = FileCopier;
    tSyncProfilePrep* Profile = nullptr;
    std::unique_ptr<TMD5Context> FileMD5;
    int32_t TriedPasswords = 0;
    QByteArray TheComment;
    bool PasswordProblem = false;
    // Names of failed source files with their OS error codes.
    QList<QPair<QString, int64_t>> FailedFileList;
    // Packages are split only when a volume size is set (0: never).
    bool SpanningMode = false;

    // Finds a part of a split package that is not where the component looked: answers the path
    // where it now is, empty when it cannot be had. Number 1 is the first part.
    std::function<QString(int PartNumber, const QString& ExpectedName)> FetchZipPart;
    // Shown around RestoreFiles when windows exist (started with the caption, stopped with "").
    std::function<void(const QString& Caption)> RestoreProgressHook;
    // Overall progress for a visible progress dialog; false when its cancel button was pressed.
    std::function<bool(int Percent)> OverallProgressHook;

    bool OpenArchive(const QString& Path, const QString& ThePassword, TZFCryptoAlgorithm EncryptionType,
                     tSyncProfilePrep* _Profile);
    void CloseArchive(bool RaiseExceptionIfAnySourceFileError, bool RaiseIfCanceled);
    bool AddFile(const QString& Path, const QString& StoredPath, bool Exclusive, bool OnlyIfNewer, bool StorePath,
                 TPartialUpdateLogic& PUD, TFileTime SrcDate, int64_t SrcSiz, int64_t DstSiz, int64_t _MaxZipSize,
                 bool* PIsIncomplete, int64_t ContinuePartialFromPos);
    void ExtractFilesTo(const QString& Path, const QString& ForcedFilename);
    void ExtractFilesRelativeTo(const QString& Path);
    void RestoreFiles(bool Relative, const QString& BaseDir);
    void TestTheFiles();
    bool ArchiveContainsParts();
    bool NeedToCheckZIPSize(int64_t add);
    bool CheckZIPSize();
    static void RememberPassword(const QString& EncryptionPassword);
    // The pass phrases remembered by this process so far (a copy).
    static QStringList RememberedPasswords();

    // The component's events, as plain calls.
    bool ZipForge1OverallProgress(double Percent);
    bool ZipForge1FileProgress(double Percent);
    // Answers a pass phrase for FileName; false when the item is to be skipped.
    bool ZipForge1Password(const QString& FileName, QString& NewPassword);
    void ZipForge1ProcessFileFailure(const QString& FileName, int NativeError, int ErrorCode, const QString& Message);
    void ZipForge1DiskFull(const QString& PartName);
    QString RequestFirstVolume(const QString& VolumeFileName);
    QString RequestMiddleVolume(int VolumeNumber, const QString& VolumeFileName);
    static QString RequestLastVolume(const QString& VolumeFileName);
    // The name an item is extracted under (empty: refused).
    QString MyFileExtract(const QString& FileName, bool IsFolder, const QString& BaseDir, bool RelativePaths);

private:
    enum class TExtractKind { Flat, Relative, Full, Test };
    void AddPartially(const QString& Path, TFileTime SrcDate, int64_t SrcSiz, int64_t DstSiz, TPartialUpdateLogic& PUD,
                      int64_t ContinuePartialFromPos, bool& Incomplete);
    void BeginExtraction();
    void ExtractAll(TExtractKind Kind, const QString& BaseDir);
    void HandleItemFailure(const QString& Name);
    // Writes the pending changes and opens the archive again; false when the write failed.
    bool EndBatchUpdate();
    void BeginBatchUpdate();
    bool ReopenArchive();
    bool ProgressReport(int64_t Done, int64_t Total);
    bool Aborting();
    QStringList AddedThisFile;
    bool PendingChangesLost = false;
    QString PendingLossMsg;
    bool InOverallProgress = false;
};

