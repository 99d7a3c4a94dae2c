// The remote listing service: a program on the machine that holds a side's files watches an
// exchange folder, reads a request file, lists the tree itself and leaves the listing there. The
// preparation writes the request, waits for the listing (and its later parts), copies it to a
// local temporary file and puts a remote-listing walker in front of the side's own walker.
//
// Names in the exchange folder carry an ID made of the thread identifier and the tick count:
//   request   "Qarn.listingrequest.$$$." + ID + ".$$$"
//   listing   "Qarn.listing.$$$." + ID + ".$$$", part n: listing name + "." + n in three digits
//   growing   listing name + ".tmp" while the service writes it (the same name for every part)
// The request is 8-bit text with CR LF line ends, keywords in ASCII and values in UTF-8; its last
// line "Qarn.listingrequest.$$$.end" marks it complete. Every file is consumed by the side that
// reads it: the listing on the exchange side after copying, the request once the listing came.
#include "prep/remote_listing_traverse.h"
#include "prep/prep_log_lines.h"
#include "prep/sync_profile_prep.h"

#include "filesystem/buffered_copy.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "filesystem/zip_component.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "platform/thread_id.h"
#include "profile/app_state.h"
#include "profile/logging_options.h"
#include "profile/sync_selection.h"
#include "remote/sync_ftp_traverser.h"
#include "traversal/ftp_folder_traverse.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>

namespace {

std::atomic<TRemoteListingTicks> gTicks{nullptr};
std::atomic<TRemoteListingSleep> gRemoteListingRequestSleep{nullptr};

uint64_t ticks() {
    if (TRemoteListingTicks t = gTicks.load()) return t();
    return TickCount64();
}

void pause(int milliseconds) {
    if (TRemoteListingSleep s = gRemoteListingRequestSleep.load()) {
        s(milliseconds);
        return;
    }
    QThread::msleep(unsigned(milliseconds));
}

QString remoteListingRequestStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString exceptionText(const std::exception& e) { return PrepExceptionText(e); }

const QString kRequestPrefix = QStringLiteral("Qarn.listingrequest.$$$.");
const QString kListingPrefix = QStringLiteral("Qarn.listing.$$$.");
const QString kWaiting = QStringLiteral("Waiting for remote listing");
const QString kGaveUp = QStringLiteral("Gave up waiting for remote listing");

// 40 minutes without growth, in tenths of a second.
constexpr int64_t kGiveUpTenths = 24000;
// "Avoid direct folder scans if a remote listing fails".
constexpr uint32_t kAvoidDirectScans = 64;

QString partName(const QString& listing, int32_t part) {
    return listing + u'.' + QString::number(part).rightJustified(3, u'0');
}

// The name the service writes a listing under until it is complete: the first part's name +
// ".tmp" for every part.
QString growingName(const QString& path) {
    const QString name = URLNameAfterSlash(path);
    const bool isPart = name.size() > 4 && name.at(name.size() - 4) == u'.' && !name.endsWith(QLatin1String(".$$$")) &&
                        name.right(3).toInt() > 0;
    return (isPart ? path.left(path.size() - 4) : path) + QStringLiteral(".tmp");
}

QString joinExchange(const QString& folder, const QString& name) {
    return NormalizePath(CombinePath(folder, name, u'/'), u'/');
}

// A local listing that came as a ZIP archive is replaced by the one file it holds, extracted to
// Local + "$"; the archive goes unless file-list details are logged. A file that is no archive
// is used as it is. Raises EPrepException when the archive's file cannot be extracted.
QString unzipListing(const QString& Local) {
    if (!ZipArchiveOpens(Local)) return Local;
    const QString target = Local + u'$';
    QString why;
    if (!ExtractSingleFileFromZIP(Local, target, &why)) {
        if (LongFileExists(target)) fileapi::DeleteFile(target);
        throw EPrepException(QStringLiteral("Remote listing archive could not be extracted: ") + why);
    }
    if (!(LoggingOptions.load() & logFileListDetails)) fileapi::DeleteFile(Local);
    return target;
}

void dropLocalCopies(const QString& Local) {
    if (Local.isEmpty() || (LoggingOptions.load() & logFileListDetails)) return;
    for (const QString& name : {Local, Local + u'$'})
        if (LongFileExists(name)) fileapi::DeleteFile(name);
}

int64_t localSize(const QString& path) {
    TWin32FindDataW found;
    if (!fileapi::GetFindData(path, found) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
    return (int64_t(found.nFileSizeHigh) << 32) | int64_t(found.nFileSizeLow);
}

bool opensForReading(const QString& path) {
    const intptr_t h = fileapi::Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (h < 0) return false;
    fileapi::Close(h);
    return true;
}

}  // namespace

void SetRemoteListingClock(TRemoteListingTicks Ticks, TRemoteListingSleep Sleep) {
    gTicks = Ticks;
    gRemoteListingRequestSleep = Sleep;
}

QString tSyncProfilePrep::GetRemoteCommunicationPath(bool isRight) {
    const QString different = (isRight ? DifferentRemoteServiceFolderR : DifferentRemoteServiceFolderL).trimmed();
    if (UseDifferentRemoteServicePaths && !different.isEmpty()) return different;
    return isRight ? ThisRightPath : ThisLeftPath;
}

bool tSyncProfilePrep::SendRemoteListingRequest(bool isRight) {
    if (isRight)
        return SendRemoteListingRequest(RightTraverser.get(), true, RightRemoteListingRequestFile,
                                        RightCurrentRemoteListingFilename, RightRemoteListingPartNumber);
    return SendRemoteListingRequest(LeftTraverser.get(), false, LeftRemoteListingRequestFile,
                                    LeftCurrentRemoteListingFilename, LeftRemoteListingPartNumber);
}

bool tSyncProfilePrep::SendRemoteListingRequest(tZQFolderTraverse* Trav, bool IsRight,
                                                QString& RemoteListingRequestFile,
                                                QString& CurrentRemoteListingFilename,
                                                int32_t& RemoteListingPartNumber) {
    // 1. A later part of a split profile run goes on with the listing parts of the first request.
    RemoteListingRequestFile.clear();
    if (!CurrentRemoteListingFilename.isEmpty() && !StartThisPartAfter.isEmpty()) return true;

    // 2.
    const QString folder = GetRemoteCommunicationPath(IsRight);
    RemoteListingPartNumber = 0;
    PrepLog(remoteListingRequestStamp() + QStringLiteral(" Sending remote listing request to ") + PathForLog(folder, false));

    // 3. Never the same name twice in a row for this object, so two requests never meet.
    QString id;
    for (;;) {
        id = QString::number(CurrentThreadId()) + QString::number(ticks() & 0x7FFFFFF);
        if (id != PrevOurID) break;
        pause(10);
    }
    PrevOurID = id;
    const QString requestName = kRequestPrefix + id + QStringLiteral(".$$$");
    CurrentRemoteListingFilename = kListingPrefix + id + QStringLiteral(".$$$");

    // 5. The lines. A value that holds a line break would end its line and could pass for a line
    // of its own, so such a request is not sent at all.
    const bool remoteSide = IsRemoteWalker(Trav);
    const bool oneSideOnly = LeftRemoteListing != RightRemoteListing;
    int64_t splitAfter = 2147483647;
    if (oneSideOnly && AppState().NeverSplitJobs.load())
        splitAfter = std::max<int64_t>(int64_t(AppState().MemSize.load()) / 250, 100000);
    QStringList lines;
    bool lineBreakInValue = false;
    const auto add = [&](const QString& keyword, const QString& value) {
        if (value.contains(u'\r') || value.contains(u'\n')) lineBreakInValue = true;
        lines << keyword + value;
    };
    add(QStringLiteral("SPLITAFTER:"), QString::number(splitAfter));
    if (UseDifferentRemoteServicePaths) {
        QString base = (IsRight ? LocalRemoteServiceFolderR : LocalRemoteServiceFolderL).trimmed();
        if (base.isEmpty() && !remoteSide) base = (IsRight ? ThisRightPath : ThisLeftPath).trimmed();
        if (!base.isEmpty()) add(QStringLiteral("BASEPATH:"), base);
    }
    lines << QStringLiteral("ZIPOK");
    if (Selection) {
        if (Selection->UseFileMaskList) add(QStringLiteral("INCLUDE:"), Selection->UseFileMaskList->CommaText());
        if (Selection->UseExcludeFileMaskList)
            add(QStringLiteral("EXCLUDE:"), Selection->UseExcludeFileMaskList->CommaText());
        if (Selection->AdditionalItems) add(QStringLiteral("ADDITEMS:"), Selection->AdditionalItems->CommaText());
        if (Selection->AdditionalItemsUC) add(QStringLiteral("ADDITEMSUC:"), Selection->AdditionalItemsUC->CommaText());
        if (Selection->ExcludedItems) add(QStringLiteral("EXCLUDEITEMS:"), Selection->ExcludedItems->CommaText());
    }
    if (UseSubfolderSelection) {
        add(QStringLiteral("SUBFOLDERS:"), SubfolderSelections);
        add(QStringLiteral("LEFTPATHHERE:"), Selection ? Selection->TheLeftPath : QString());
        add(QStringLiteral("RIGHTPATHHERE:"), Selection ? Selection->TheRightPath : QString());
    }
    if (OnlySelected) lines << QStringLiteral("ONLYSELECTED");
    if (!FolderMasks.isEmpty()) {
        // Folder masks may stand one a line; the service reads ";" between them just as well.
        QString masks = FolderMasks;
        masks.replace(QLatin1String("\r\n"), QLatin1String(";"));
        masks.replace(u'\r', u';');
        masks.replace(u'\n', u';');
        add(QStringLiteral("FOLDERMASKS:"), masks);
        if (ScanWholeTreeForFolderMasks) lines << QStringLiteral("SCANWHOLETREEFORFOLDERMASKS");
        if (IncludeAllSubfoldersOfMatchingFolders) lines << QStringLiteral("INCLUDEALLSUBFOLDERSOFMATCHINGFOLDERS");
    }
    lines << kRequestPrefix + QStringLiteral("end");
    QByteArray text;
    for (const QString& line : lines) text += line.toUtf8() + "\r\n";

    // 4. and 6. Written whole under a name of its own and renamed into place, so the service never
    // reads half a request.
    const QString exchangePath = joinExchange(folder, requestName);
    QString writtenPath = exchangePath;
    if (remoteSide) MakeTempFileName(false, QStringLiteral(".$$$"), writtenPath);
    const auto couldNotCreate = [&](const QString& why) {
        PrepLog(remoteListingRequestStamp() + QStringLiteral(": Could not create ") + PathForLog(writtenPath, false));
        if (!why.isEmpty()) PrepLog(why);
        return false;
    };
    if (lineBreakInValue)
        return couldNotCreate(QStringLiteral("A value of the remote listing request holds a line break."));
    TSafeWriteOptions options;
    options.NoReplace = true;
    // The service may run under another account; the request holds no secret.
    options.NewFileMode = remoteSide ? 0600 : 0666;
    if (const int code = SafeWriteFile(writtenPath, text, options); code != 0)
        return couldNotCreate(WindowsErrorText(code));
    if (!remoteSide) {
        RemoteListingRequestFile = exchangePath;
        return true;
    }
    bool uploaded = false;
    try {
        tZQFTPFolderTraverse* remote = FindRemoteWalker(Trav);
        if (!remote) throw EPrepException(QStringLiteral("No remote walker"));
        remote->ZQPut(writtenPath, nullptr, text.size(), false, false, false, nullptr, exchangePath, false, false, 0,
                      nullptr, nullptr, false);
        RemoteListingRequestFile = exchangePath;
        uploaded = true;
    } catch (const std::exception& e) {
        PrepLog(remoteListingRequestStamp() + QStringLiteral(" Exception ") + exceptionText(e));
    }
    fileapi::DeleteFile(writtenPath);
    return uploaded;
}

namespace {

// The wait of both kinds of side. Present(attempt) says whether the listing is there now;
// GrowingSize() how large the service's work file is (the listing's own size when there is none).
// Raises EPrepException when nothing grew for 40 minutes or the run is cancelled.
void waitForListing(tSyncProfilePrep& P, const QString& Path, const std::function<bool(int64_t)>& Present,
                    const std::function<int64_t()>& GrowingSize) {
    const auto status = [&P](const QString& text) {
        if (P.SR) {
            TResultsChanging changing(*P.SR);
            P.ASyncStatus = text;
        } else {
            P.ASyncStatus = text;
        }
        P.NotifyPreparatoryStep(P.TotalSteps + 1, P.TotalSteps, 0, text, false, false, true);
    };
    // 1.
    status(kWaiting);
    if (IsGuiThread) QuestionHost().ProcessMessages();
    // 2.
    int64_t elapsed = 0, lastGrowth = 0, largest = 0;
    for (int64_t attempt = 0;; ++attempt) {
        // 3.
        uint64_t started = ticks();
        if (Present(attempt)) break;
        // 4.
        const int64_t size = GrowingSize();
        if (size > largest) {
            largest = size;
            lastGrowth = elapsed;
        }
        if (elapsed - lastGrowth >= kGiveUpTenths) {
            PrepLog(remoteListingRequestStamp() + u' ' + kGaveUp);
            throw EPrepException(kGaveUp);
        }
        if (attempt % 10 == 0 || (LoggingOptions.load() & logWithTimingInfo))
            PrepLog(remoteListingRequestStamp() + u' ' + kWaiting + u' ' + PathForLog(Path, false) + QStringLiteral(", size now: ") +
                    QString::number(std::max<int64_t>(size, 0)));
        elapsed += int64_t(ticks() - started) / 100;
        for (int step = 0; step < 50; ++step) {
            pause(100);
            ++elapsed;
            if (elapsed % 10 == 0)
                status(kWaiting + QStringLiteral(" (") + QString::number(elapsed / 10) + QStringLiteral("s)"));
            if (IsGuiThread) QuestionHost().ProcessMessages();
            if (P.DoEnquireAborting(false, false)) throw EPrepException(txtOperationCanceled());
        }
    }
    // 5.
    status(kWaiting);
}

}  // namespace

void tSyncProfilePrep::CopyRemoteListingFileToTemp(const QString& listingfilename, const QString& remotelistingpathname,
                                                   const QString& locallistingpathname, bool IsRight) {
    (void)listingfilename;
    (void)IsRight;
    const QString growing = growingName(remotelistingpathname);
    waitForListing(
        *this, remotelistingpathname,
        [&](int64_t attempt) {
            return attempt % 2 == 0 ? localSize(remotelistingpathname) > 0 : opensForReading(remotelistingpathname);
        },
        [&] {
            const int64_t size = localSize(growing);
            return size >= 0 ? size : localSize(remotelistingpathname);
        });

    const TCopyFileCallback progress = [this](const QString&, void*, int64_t Total, int64_t Done) {
        return RemoteListingDownloadProgress(this, Total, Done);
    };
    const int64_t code = CopyFileBuffered(remotelistingpathname, locallistingpathname, false, RunningUnattended,
                                          IsGuiThread, nullptr, false, GetAbortFlagPointer(), 0, nullptr, nullptr,
                                          progress, nullptr, false, nullptr, 8);
    if (code != 0) {
        if (LongFileExists(locallistingpathname)) fileapi::DeleteFile(locallistingpathname);
        PrepLog(remoteListingRequestStamp() + QStringLiteral(" Remote listing file could not be copied: ") +
                PathForLog(remotelistingpathname, false));
        PrepLog(remoteListingRequestStamp() + QStringLiteral(" Error ") + QString::number(code) + QStringLiteral(": ") +
                WindowsErrorText(int(code)));
        throw EPrepException(QStringLiteral("Remote listing file could not be copied."));
    }
    LongDeleteFile(remotelistingpathname);
    PrepLog(remoteListingRequestStamp() + QStringLiteral(" Remote listing file copied successfully: ") +
            PathForLog(remotelistingpathname, false));
    if (LoggingOptions.load() & logFileListDetails)
        PrepLog(QStringLiteral("Local copy will be retained: ") + locallistingpathname);
}

void tSyncProfilePrep::CopyFTPRemoteListingFileToTemp(const QString& listingfilename,
                                                      const QString& remotelistingpathname,
                                                      const QString& locallistingpathname, tZQFolderTraverse* Trav) {
    (void)listingfilename;
    // The service has not written the listing yet: every failed size question would be logged.
    const TBackendExceptionLogOff quiet;
    try {
        tZQFTPFolderTraverse* remote = FindRemoteWalker(Trav);
        if (!remote) throw EPrepException(QStringLiteral("No remote walker"));
        const QString growing = growingName(remotelistingpathname);
        // The store's own questions may fail while the service has not written anything yet.
        const auto sizeOf = [remote](const QString& path) -> int64_t {
            try {
                return remote->FileSize(path, 1);
            } catch (const EZQFTPError&) {
                return -1;
            }
        };
        int64_t listingSize = -1;
        waitForListing(
            *this, remotelistingpathname,
            [&](int64_t) {
                listingSize = sizeOf(remotelistingpathname);
                return listingSize > 0;
            },
            [&] {
                const int64_t size = sizeOf(growing);
                return size >= 0 ? size : listingSize;
            });
        PrepLog(remoteListingRequestStamp() + QStringLiteral(" Downloading remote listing file: ") +
                PathForLog(remotelistingpathname, false) + QStringLiteral(", size: ") + QString::number(listingSize));
        {
            const TListingProgressShown shown(dynamic_cast<tSyncFTPTraverser*>(remote));
            remote->ZQGet(remotelistingpathname, locallistingpathname, listingSize, false, false, nullptr, false,
                          false, false, 0, nullptr, nullptr);
        }
        try {
            bool existed = false;
            remote->DeleteFile(remotelistingpathname, existed);
        } catch (const std::exception&) {
            // The listing was had; one left on the server is the clean-up's.
        }
        PrepLog(remoteListingRequestStamp() + QStringLiteral(" Remote listing file copied successfully: ") +
                PathForLog(remotelistingpathname, false));
        if (LoggingOptions.load() & logFileListDetails)
            PrepLog(QStringLiteral("Local copy will be retained: ") + locallistingpathname);
    } catch (...) {
        PrepLog(remoteListingRequestStamp() + QStringLiteral(" Remote listing file could not be copied: ") +
                PathForLog(remotelistingpathname, false));
        throw;
    }
}

tZQFolderTraverse* tSyncProfilePrep::MakeRemoteListingTraverser(std::unique_ptr<tZQFolderTraverse>& Trav, bool IsRight,
                                                                QString& RemoteListingRequestFile,
                                                                const QString& CurrentRemoteListingFilename,
                                                                int32_t& RemoteListingPartNumber) {
    const bool remoteSide = IsRemoteWalker(Trav.get());
    tZQFTPFolderTraverse* remote = remoteSide ? FindRemoteWalker(Trav.get()) : nullptr;
    bool made = false;

    // 1.
    QString name = CurrentRemoteListingFilename;
    if (!name.isEmpty() && !StartThisPartAfter.isEmpty()) name = partName(name, ++RemoteListingPartNumber);

    QString remotePath, local;
    try {
        // 2.
        remotePath = joinExchange(GetRemoteCommunicationPath(IsRight), name);
        MakeTempFileName(false, QStringLiteral(".$$$"), local);
        if (remoteSide)
            CopyFTPRemoteListingFileToTemp(name, remotePath, local, Trav.get());
        else
            CopyRemoteListingFileToTemp(name, remotePath, local, IsRight);
        // 3.
        const QString listing = unzipListing(local);
        // 4. With both sides on the service, parts are switched inside the walk; with one, a part
        // end splits the profile run and its next part fetches the next listing part.
        auto walker = std::make_unique<tZQRemoteListingTraverse>(listing, Trav, IsRight ? ThisRightPath : ThisLeftPath,
                                                                 this, IsRight, LeftRemoteListing && RightRemoteListing);
        Trav = std::move(walker);
        made = true;
    } catch (const std::exception& e) {
        // 5.
        dropLocalCopies(local);
        PrepLog(remoteListingRequestStamp() + QStringLiteral(" Exception ") + exceptionText(e));
        PrepLog(remoteListingRequestStamp() + QStringLiteral(" Remote listing not received: ") + PathForLog(remotePath, false));
    }

    // 6.
    {
        if (SR) {
            TResultsChanging changing(*SR);
            ASyncStatus.clear();
        } else {
            ASyncStatus.clear();
        }
    }
    if (!RemoteListingRequestFile.isEmpty()) {
        if (remote) {
            try {
                bool existed = false;
                remote->DeleteFile(RemoteListingRequestFile, existed);
            } catch (const std::exception&) {
                // A request left behind names a listing nobody waits for any more.
            }
        } else {
            LongDeleteFile(RemoteListingRequestFile);
        }
        RemoteListingRequestFile.clear();
    }
    if (!made && !DoEnquireAborting(false, false) && (AppState().GlobalSettings.load() & kAvoidDirectScans))
        throw EPrepException(QStringLiteral("Remote listing not received"));
    return Trav.get();
}

bool tSyncProfilePrep::SwitchToNextRemoteListingPartWithinSameProfilePart(tZQRemoteListingTraverse* Trav,
                                                                         tZQFolderTraverse* OrigTrav, bool IsRight) {
    // 1.
    const QString& listing = IsRight ? RightCurrentRemoteListingFilename : LeftCurrentRemoteListingFilename;
    if (listing.isEmpty() || !Trav) return false;
    // 2.
    int32_t& part = IsRight ? RightRemoteListingPartNumber : LeftRemoteListingPartNumber;
    const QString name = partName(listing, ++part);
    bool result = false;
    QString local;
    try {
        const QString remotePath = joinExchange(GetRemoteCommunicationPath(IsRight), name);
        MakeTempFileName(false, QStringLiteral(".$$$"), local);
        if (IsRemoteWalker(OrigTrav))
            CopyFTPRemoteListingFileToTemp(name, remotePath, local, OrigTrav);
        else
            CopyRemoteListingFileToTemp(name, remotePath, local, IsRight);
        const QString used = unzipListing(local);
        // 3.
        result = Trav->SwitchToNextPart(used);
    } catch (const std::exception& e) {
        // 4.
        dropLocalCopies(local);
        PrepLog(remoteListingRequestStamp() + QStringLiteral(": unable to load next remote listing part (") + name + u')');
        PrepLog(QStringLiteral("Exception ") + exceptionText(e));
        result = false;
    }
    if (!result) PrepLog(QStringLiteral("SwitchToNextRemoteListingPartWithinSameProfilePart failed"));
    return result;
}

void tSyncProfilePrep::RevertFromRemoteListing(std::unique_ptr<tZQFolderTraverse>& Trav) {
    Trav = ReleaseRemoteListingTraverser(std::move(Trav));
}
