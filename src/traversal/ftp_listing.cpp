// Turning what a server lists into the back-end's items, and listing whole trees on servers that
// refuse or are not trusted with a recursive listing command.
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "platform/file_names.h"
#include "profile/sync_profile_base.h"
#include "traversal/ftp_backend.h"
#include "traversal/ftp_folder_traverse.h"
#include "traversal/listing_parsers.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

// Callers build their text before this test, so a line costs its string work even with logging
// off; ListFolderByFolder therefore tests ThreadLogActive itself before it loops over the items.
void ProtocolLine(const QString& line) {
    if (ThreadLogActive()) ThreadLog.Writeln(line);
}

QString Stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")); }

// Name lies within Base (ignoring case): it is Base or continues after it with a separator.
bool WithinBase(const QString& Name, const QString& Base, QChar Delim) {
    // An empty base matches nothing, so no name is stripped by accident. With base "/pub",
    // "/pub/a" matches but "/public" does not, because the character after the base is 'l' and not
    // the separator.
    if (Base.isEmpty() || !Name.startsWith(Base, Qt::CaseInsensitive)) return false;
    return Name.size() == Base.size() || Base.endsWith(Delim) || Name[Base.size()] == Delim;
}

QString Joined(const QString& Folder, const QString& Name, QChar Delim) {
    if (Folder.isEmpty()) return Name;
    if (Name.isEmpty()) return Folder;
    return Folder.endsWith(Delim) ? Folder + Name : Folder + Delim + Name;
}

QString WithoutPrefix(QString s, QStringView prefix) {
    if (s.startsWith(prefix)) s.remove(0, prefix.size());
    return s;
}

// An item name the walker can take as a path below the listed folder.
bool FinalNameAcceptable(const QString& Name, bool RecursiveForm, QChar Delim) {
    // Once recursion was detected, ProcessDirList has already cut the base and its separator from
    // names inside the listed folder, so a separator still in front means the name lies elsewhere.
    if (RecursiveForm && Name.startsWith(Delim)) {
        // An absolute name outside the folder the listing was taken in.
        const QString line = QStringLiteral("Skipped a listed name that cannot be an item: ") + fsname::ForDisplay(Name);
        if (ThreadRunLogFile) ThreadRunLogFile->Writeln(line);
        ProtocolLine(line);
        return false;
    }
    return ListedNameAcceptable(Name, RecursiveForm);
}

QString MessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return QString::fromUtf8(e.what());
}

}  // namespace

// Appends the parsed lines to Listing, then rewrites only the new entries: double separators,
// subfolder prefix, base path, VMS forms, and last the check that drops unacceptable names. The
// order matters, since each step works on the name the previous one left and the check must see
// the final one.
void TdmSyncFTP_Base::ProcessDirList(const QString& Info, std::optional<TFTPListItems>& Listing, bool UsedMLST,
                                     bool Incremental, const QString& TheSubfolder, const QString& BasePathToRemove) {
    ProtocolLine(Stamp() + QStringLiteral(" FTP directory received:") + QStringLiteral("\r\n") + Info);
    const QChar delim = QChar::fromLatin1(FTPPathDelim);
    const QString base = BasePathToRemove.isEmpty() ? QString::fromUtf8(DirListingBase) : BasePathToRemove;
    tZQFTPFolderTraverse* walker = OwningWalker();
    if (ProbablyRecursive && walker) walker->BackendStatus(QStringLiteral("Processing "), true);
    // An incremental call keeps both the items and RecursiveListingDetected from earlier calls.
    if (!Incremental) {
        Listing.reset();
        RecursiveListingDetected = false;
    }
    if (!Listing) Listing.emplace();
    // Entries before these two marks were finished by an earlier call; running them through the
    // loops below again would prefix or strip their names twice.
    const int firstItem = Listing->Count();
    const size_t firstMissed = Listing->MissedFolders.size();

    // "\r\n" stands first in the alternation so that it counts as one break and leaves no empty
    // line between two entries.
    QStringList lines = Info.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    qsizetype skip = 0;
    while (skip < lines.size() && (lines[skip].trimmed().isEmpty() || lines[skip] == u"." || lines[skip] == u".."))
        ++skip;
    lines.remove(0, skip);
    // Blank input still leaves Listing engaged, so an empty folder gives a list without new items
    // and not a missing list.
    if (lines.isEmpty()) return;
    ParseListingLines(lines, UsedMLST, SystemDesc, FDirFormat, FListParserClass, *Listing);

    const QString doubled = QString(delim) + delim;
    for (int i = firstItem; i < Listing->Count(); ++i) {
        QString name = (*Listing)[i].FileName;
        // Tested before the subfolder is prepended, so that only a separator sent by the server
        // counts as a sign of recursion. Once set, the flag holds for the items that follow.
        if (!RecursiveListingDetected && ProbablyRecursive && name.contains(delim)) RecursiveListingDetected = true;
        while (name.contains(doubled)) name.replace(doubled, QString(delim));
        if (!TheSubfolder.isEmpty()) {
            name = Joined(TheSubfolder, name, delim);
            ProtocolLine(QStringLiteral("Prepended subfolder: ") + name);
        }
        // With base "/pub", "/pub/a/x.txt" becomes "/a/x.txt" and then "a/x.txt". The base itself
        // becomes an empty name.
        if (RecursiveListingDetected && WithinBase(name, base, delim)) {
            const QString before = name;
            name = name.mid(base.size(), 32767);
            if (name.startsWith(delim)) name.remove(0, 1);
            ProtocolLine(QStringLiteral("Stripping base path \"") + base + QStringLiteral("\" from ") + before);
            ProtocolLine(QStringLiteral("     -> Result: ") + name);
        }
        (*Listing)[i].FileName = name;
        ProtocolLine(QStringLiteral("Item found: ") + name + QStringLiteral(", type ") +
                     QString::number(static_cast<int>((*Listing)[i].ItemType)));
    }
    if (!TheSubfolder.isEmpty())
        for (size_t k = firstMissed; k < Listing->MissedFolders.size(); ++k) {
            // Brings missed folders to the same starting point as the item names: "./c" reported
            // while listing subfolder "a" becomes "a/c".
            TMissedFolder& missed = Listing->MissedFolders[k];
            missed.Folder = Joined(TheSubfolder, WithoutPrefix(missed.Folder, u"./"), delim);
        }
    if (FListParserClass == lpkVMS)
        for (int i = firstItem; i < Listing->Count(); ++i) {
            // An empty name, or one ending in ';', stands for the folder itself and becomes ".";
            // an escaped dot loses its caret, so "a^.b.txt" becomes "a.b.txt".
            QString& name = (*Listing)[i].FileName;
            if (name.isEmpty() || name.endsWith(u';')) name = QStringLiteral(".");
            else name.replace(QStringLiteral("^."), QStringLiteral("."));
        }

    // No listed name may lead outside the listed folder, whatever the server sent.
    const bool recursiveForm = ProbablyRecursive || RecursiveListingDetected || !TheSubfolder.isEmpty() ||
                               RsyncListingMode;
    auto& items = Listing->Items;
    // Starting at firstItem keeps the positions of older items unchanged, which ListFolderByFolder
    // needs while it walks them by index during nested listings.
    const auto kept = std::remove_if(items.begin() + firstItem, items.end(), [&](const TFTPListItem& item) {
        return !FinalNameAcceptable(item.FileName, recursiveForm, delim);
    });
    items.erase(kept, items.end());
}

// Tries the configured command first; if that throws and normalizing yields a different command
// number, lists folder by folder with that one. Missed folders are then retried either way.
// Whatever finally fails leaves as EZQFTPError with the original message.
void TdmSyncFTP_Base::BaseGetFTPListing(const QByteArray& ASpecifier, bool ADetails, bool PrepareRecursive,
                                        bool Incremental, int32_t RecursionLevel) {
    int number = FTPSettings.FTPCommandNumber;
    if (!PrepareRecursive) tSyncProfileBase::NormalizeFTPCommandNumber(number);
    QByteArray command;
    tSyncProfileBase::FTPListCommandFor(number, ProbablyRecursive, theProfile(), command);
    DirListingBase = FTPCurrentDir;
    if (!Incremental) DirectoryListing.reset();
    // Entries before this mark belong to an outer or earlier listing and are not retried here.
    const size_t firstMissed = DirectoryListing ? DirectoryListing->MissedFolders.size() : 0;
    tZQFTPFolderTraverse* walker = OwningWalker();
    // Calls nest through ListFolderByFolder, so the former value is put back on both exits;
    // plainly clearing the flag would end it while the outer listing still runs.
    const bool wasInListing = walker && walker->InListDirectory;
    if (walker) walker->InListDirectory = true;
    try {
        try {
            // Thrown on purpose to reach the fallback below. With MinRecursionLevel 2, a recursive
            // command is held back at levels 0 and 1 and first sent at level 2.
            if (ProbablyRecursive && MinRecursionLevel > RecursionLevel)
                throw EZQFTPIncomplete(QStringLiteral("Not recursive yet"));
            GetOneListing(ASpecifier, ADetails, Incremental, QByteArray(), QString::fromLatin1(command));
        } catch (const std::exception&) {
            int reduced = number;
            tSyncProfileBase::NormalizeFTPCommandNumber(reduced);
            // Normalizing changed nothing, so there is no other command to fall back on and the
            // first error stands.
            if (reduced == number) throw;
            ListFolderByFolder(ASpecifier, ADetails, PrepareRecursive, Incremental, RecursionLevel, reduced);
        }
        RetryMissedFolders(ASpecifier, ADetails, firstMissed, QString::fromLatin1(command));
    } catch (const std::exception& e) {
        if (walker) walker->InListDirectory = wasInListing;
        throw EZQFTPError(MessageOf(e));
    }
    if (walker) walker->InListDirectory = wasInListing;
}

// Lists the current folder with a plain command, then enters each subfolder and calls
// BaseGetFTPListing one level deeper, which may try the recursive command again there. Each level
// puts its folder name in front on the way back: "x.txt" becomes "b/x.txt" and then "a/b/x.txt".
void TdmSyncFTP_Base::ListFolderByFolder(const QByteArray& ASpecifier, bool ADetails, bool PrepareRecursive,
                                         bool Incremental, int32_t RecursionLevel, int CommandNumber) {
    QByteArray plain;
    bool recursive = false;
    tSyncProfileBase::FTPListCommandFor(CommandNumber, recursive, theProfile(), plain);
    ProbablyRecursive = false;
    if (!DirectoryListing) DirectoryListing.emplace();
    // A listing that is not incremental starts afresh, dropping what a failed attempt left.
    const int from = Incremental ? DirectoryListing->Count() : 0;
    GetOneListing(ASpecifier, ADetails, Incremental, QByteArray(), QString::fromLatin1(plain));
    const QByteArray current = FTPRetrieveCurrentDir();
    const QString currentText = QString::fromUtf8(current);
    if (!DirectoryListing) DirectoryListing.emplace();
    // Fixed before the loop because nested listings append behind it. Their subfolders were
    // already handled by the nested call, and their names are not meant to be entered from here.
    const int to = DirectoryListing->Count();
    const QChar delim = QChar::fromLatin1(FTPPathDelim);
    const auto isSubfolder = [](const TFTPListItem& item) {
        // Entering "." or ".." would list the same folder or its parent over and over.
        return item.ItemType == ditDirectory && item.FileName != u"." && item.FileName != u"..";
    };
    if (ThreadLogActive()) {
        ProtocolLine(QStringLiteral("Items from ") + QString::number(from) + QStringLiteral(" to ") +
                     QString::number(to - 1));
        for (int i = from; i < to; ++i)
            if (isSubfolder((*DirectoryListing)[i]))
                ProtocolLine(QStringLiteral("Subfolder to list: ") + QString::number(i) + QStringLiteral(". ") +
                             (*DirectoryListing)[i].FileName);
    }
    for (int i = from; i < to; ++i) {
        // A copy, since the nested listing appends to the same list and could leave a reference
        // dangling.
        const TFTPListItem item = (*DirectoryListing)[i];
        if (!isSubfolder(item)) continue;
        const QString name = item.FileName;
        ProtocolLine(QStringLiteral("Trying to list: ") + QString::number(i) + QStringLiteral(". ") + name +
                     QStringLiteral(" in ") + currentText);
        // The nested call sets DirListingBase to the subfolder; both the success and the failure
        // path put it back.
        const QByteArray savedBase = DirListingBase;
        try {
            FTPChangeDir(name.toUtf8());
            NotifyFTPStatus(QStringLiteral("Listing ") + Joined(currentText, name, delim), false);
            ProbablyRecursive = true;
            const int before = DirectoryListing->Count();
            BaseGetFTPListing(ASpecifier, ADetails, PrepareRecursive, true, RecursionLevel + 1);
            for (int j = before; j < DirectoryListing->Count(); ++j)
                (*DirectoryListing)[j].FileName = name + delim + (*DirectoryListing)[j].FileName;
            DirListingBase = savedBase;
            RecursiveListingDetected = true;
        } catch (const std::exception& e) {
            DirListingBase = savedBase;
            const QString message = MessageOf(e);
            ProtocolLine(QStringLiteral("Cannot list subfolder ") + QString::number(i) + QStringLiteral(". ") + name +
                         QStringLiteral(" in ") + currentText + QStringLiteral(", incremental=TRUE"));
            ProtocolLine(QStringLiteral("Exception ") + message);
            if (!DirectoryListing) DirectoryListing.emplace();
            // One unreadable subfolder does not end the walk. It is recorded by full path with its
            // message, and RetryMissedFolders passes over entries that carry an error.
            DirectoryListing->MissedFolders.push_back(
                {NormalizePath(Joined(currentText, name, delim), delim), message});
        }
        // Outside the try on purpose: the remaining names are relative to this folder, so failing
        // to return must end the listing. It also comes before the abort test, so an aborted run
        // is back in the starting folder.
        FTPChangeDir(current);
        if (RunAborting()) break;
    }
}

void TdmSyncFTP_Base::RetryMissedFolders(const QByteArray& ASpecifier, bool ADetails, size_t FirstMissed,
                                         const QString& Command) {
    if (!DirectoryListing || RunAborting()) return;
    const QByteArray current = FTPCurrentDir;
    const QString currentText = QString::fromUtf8(current);
    const QChar delim = QChar::fromLatin1(FTPPathDelim);
    // A retry may report folders of its own, deeper each time; the bound only guards against a server
    // that keeps inventing them.
    size_t budget = 100000;
    // The size is read anew on each pass because a retry can append further missed folders, which
    // are then tried as well.
    for (size_t k = FirstMissed; DirectoryListing && k < DirectoryListing->MissedFolders.size() && budget > 0;
         ++k, --budget) {
        {
            // The block ends this reference before GetOneListing can grow the list and invalidate
            // it.
            const TMissedFolder& missed = DirectoryListing->MissedFolders[k];
            if (missed.Folder.isEmpty() || missed.Error) continue;
        }
        // Makes the folder relative to the current one: "./a/b" becomes "a/b", and "/a" becomes
        // "a".
        const QString name =
            WithoutPrefix(WithoutPrefix(DirectoryListing->MissedFolders[k].Folder, u"./"), QStringView(&delim, 1));
        ProtocolLine(QStringLiteral("Trying to list missed subfolder ") + name + QStringLiteral(" in ") + currentText);
        NotifyFTPStatus(QStringLiteral("Listing ") + currentText, false);
        try {
            GetOneListing(ASpecifier, ADetails, true, name.toUtf8(), Command);
            // Cleared and not erased, so the index k stays right; an empty Folder marks an entry
            // as done.
            DirectoryListing->MissedFolders[k].Folder.clear();
        } catch (const std::exception& e) {
            const QString message = MessageOf(e);
            ProtocolLine(QStringLiteral("Cannot list missed subfolder ") + name + QStringLiteral(" in ") + currentText);
            ProtocolLine(QStringLiteral("Exception ") + message);
            if (!DirectoryListing) DirectoryListing.emplace();
            DirectoryListing->MissedFolders[k] = {
                NormalizePath(Joined(QString::fromUtf8(DirListingBase), name, delim), delim), message};
        }
        FTPChangeDir(current);
        if (RunAborting()) break;
    }
}
