// Copy, move, rename and delete on lists of paths, the way the desktop's file operations do them;
// among other things this deletes into the trash.
//
// Linux image: the operations run in-process on the file calls of platform/file_api.h; delete with
// undo (fopAllowUndo) moves each item to the freedesktop.org trash (platform/trash.h) and never
// falls back to deleting for good. There are no windows: confirmations are taken as given, so an
// existing file or link at a copy or move target is replaced, unless fopRenameOnCollision asks for
// a new name ("<name> - Copy<ext>", "<name> - Copy (2)<ext>" ...); a real folder in the way of a
// file or a link is never removed to make room (183). The options that only shape the
// desktop's dialogs (fopConfirmMouse, fopNoConfirmMkDir, fopSilent, fopSimpleProgress,
// fopNoErrorUI) and the title change nothing. The last element of a source may hold the wildcards
// '*' and '?'; fopFilesOnly then leaves folders out.
//
// Destinations: one destination per source when there are several (the multiple-destination
// case), else one destination for all sources: an existing folder receives them under their own
// names; with a single source a destination that is no folder is the new name; several sources
// go into the destination folder, which is made when missing.
//
// Failure contract: an operation that fails sets the thread's last OS error and raises
// FyLibException "File operation failed"; the items handled before the failure stay handled.
// fAborted reports an operation stopped by the user, which a windowless host never sees.
#pragma once

#include "foundation/exceptions.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>

class FyLibException : public Exception {
public:
    using Exception::Exception;
};

enum TFyFileOperationOption : uint16_t {
    fopAllowUndo = 0x1,
    fopConfirmMouse = 0x2,
    fopFilesOnly = 0x4,
    fopNoConfirmation = 0x8,
    fopNoConfirmMkDir = 0x10,
    fopRenameOnCollision = 0x20,
    fopSilent = 0x40,
    fopSimpleProgress = 0x80,
    fopNoErrorUI = 0x100,
};
// A set of TFyFileOperationOption.
using TFyFileOperationOptions = uint16_t;

// Items joined with Separator and followed by Terminator; Terminator alone for an empty list.
QString JoinWithSeparator(const QStringList& List, QChar Separator, QChar Terminator);

class TFyFileOperation : public QObject {
public:
    explicit TFyFileOperation(QObject* Owner = nullptr);

    bool fAborted = false;
    QStringList fDestinations;
    // The names given on collision (old target, new target); filled only with fWantMappingHandle.
    QList<QPair<QString, QString>> fNameMappings;
    TFyFileOperationOptions fOptions = fopAllowUndo;
    QStringList fSources;
    QString fTitle;
    bool fWantMappingHandle = false;

    void SetSources(const QStringList& Sources) { fSources = Sources; }
    void SetDestinations(const QStringList& Destinations) { fDestinations = Destinations; }
    void Clear();

    void Copy();
    void Move();
    void Delete();
    void Rename();

private:
    enum class TFunc { Move = 1, Copy = 2, Delete = 3, Rename = 4 };
    void Run(TFunc Func);
    bool Has(TFyFileOperationOption Option) const { return (fOptions & Option) != 0; }
    QStringList Expand(const QString& Source) const;
    QString Collision(const QString& Target);
    int CopyItem(const QString& From, const QString& To);
    int MoveItem(const QString& From, const QString& To);
    int DeleteItem(const QString& Path);
};

// Deletes the path into the trash, without questions. True unless the operation was aborted;
// a failure raises FyLibException (a missing path among them).
bool ShellDeleteToRecycleBin(const QString& Path);
