// Server time zones. Many servers list file times in a zone of their own and set file times with
// yet another offset. The walker measures both once a day per side by uploading empty test files
// and reading their listed times back, converts every listed time to UTC with the listing offset
// (ConvertFTPTimeToOurUTCTime) and moves every time it sets by the setting offset. Some servers
// switch their listing zone as soon as a file time was set in a connection; they are marked
// (FTPFlags 0x800) and made to switch at every connection.
//
// The test files carry the computer name and the thread in their names, so parallel walkers never
// share one, and end in the program's working-file marker, so that a test file a broken connection
// left behind is never taken for a user's file.
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"

#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/internet_dates.h"
#include "foundation/system_info.h"
#include "platform/thread_id.h"

#include <QBuffer>
#include <cmath>
#include <cstdlib>
#include <optional>

using walkerlog::protocolLine;
using walkerlog::runLogLine;

namespace {

constexpr int32_t kWalkerTimezonesFlagUTCTimes = 0x200;
constexpr int32_t kWalkerTimezonesFlagPeculiarServer = 0x800;
// Offsets of a day or more come from a wrong date, not from a time zone.
constexpr double kMinutesPerDay = 1440.0;

const QString kNoClockMessage = QStringLiteral("Received timestamp without time, aborting timezone detection.");

// The offset in whole quarter hours that Minutes stand for; 0 for a day or more.
int32_t measuredOffset(double Minutes) {
    if (!std::isfinite(Minutes) || std::fabs(Minutes) >= 2 * kMinutesPerDay) return 0;
    const int32_t offset = tSyncFTPTraverser::RoundToQuarterHour(Minutes);
    return std::abs(offset) >= int32_t(kMinutesPerDay) ? 0 : offset;
}

QString joinedTo(const QString& Folder, const QString& Name) {
    if (Folder.isEmpty()) return Name;
    return Folder.endsWith(u'/') ? Folder + Name : Folder + u'/' + Name;
}

QString detectionStatus(int Percent) {
    return QStringLiteral("Detecting Timezone ... %1%").arg(Percent, 3);
}

// A step of the detection that cannot go on; the handler decides what it means for the offsets.
class TDetectionStop : public std::exception {};

// DetectingTimezone for the calling thread until the end of the scope, however it ends.
class TDetecting {
public:
    TDetecting() { DetectingTimezone = true; }
    ~TDetecting() { DetectingTimezone = false; }
    TDetecting(const TDetecting&) = delete;
    TDetecting& operator=(const TDetecting&) = delete;
};

}  // namespace

int32_t tSyncFTPTraverser::RoundToQuarterHour(double x) {
    const double shifted = x > 0 ? x + 7.5 : x - 7.5;
    return static_cast<int32_t>(static_cast<int64_t>(std::trunc(shifted)) / 15 * 15);
}

QString tSyncFTPTraverser::TimezoneTestFileName(int32_t Number) {
    return QStringLiteral("qarn.tz.check.") + GetComputerNameStr() + u'.' + QString::number(CurrentThreadId()) +
           QString::number(Number) + QStringLiteral(".$0$");
}

bool tSyncFTPTraverser::DetectTimezone(const QString& _folder) {
    bool result = true;
    FTPSettings.ListingTimezoneOffsetMinutes = 0;
    FTPSettings.SettingTimezoneOffsetMinutes = 0;
    // The back-end gives UTC times itself: there is nothing to measure.
    if (ForceUTCAlways) return true;
    if (!dmSyncFTP) return false;

    QString folder = ChDirAllowed ? _folder : QString();
    NotifyFTPStatus(detectionStatus(0), true);
    runLogLine(QStringLiteral("Detecting Timezone"));
    // Listed times are taken as they come while they are measured.
    FTPSettings.FTPFlags |= kWalkerTimezonesFlagUTCTimes;
    dmSyncFTP->FTPSettings.FTPFlags = FTPSettings.FTPFlags;
    std::optional<TDetecting> detecting(std::in_place);

    if (!folder.isEmpty()) {
        try {
            DoFTPChangeDir(CompleteFTPPath(folder), 1);
        } catch (const std::exception&) {
            protocolLine(QStringLiteral("Could not CWD into ") + folder +
                         QStringLiteral(", now using the home folder for timezone detection."));
            folder.clear();
        }
    }
    const QString path1 = joinedTo(folder, TimezoneTestFileName(1));
    const QString path2 = joinedTo(folder, TimezoneTestFileName(2));
    QByteArray nothing;
    QBuffer empty(&nothing);
    empty.open(QIODevice::ReadOnly);
    FTPSettings.FTPFlags &= ~kWalkerTimezonesFlagPeculiarServer;

    const auto upload = [&](const QString& Path) {
        empty.seek(0);
        ZQPut(QString(), &empty, 0, false, false, false, nullptr, Path, false, false, -1, nullptr, nullptr, false);
    };
    // The listed time of a test file as UTC (by the offsets measured so far), or a stop of the
    // detection when the file is not listed as an empty file with a time.
    bool clock = true;
    const auto listedTime = [&](const QString& Path) {
        LastFileTime = 0;
        LastConvertedTimeHadClock = true;
        if (TravGetFileSize(Path, true, false, false, 1, 0) != 0 || LastFileTime == 0) throw TDetectionStop();
        clock = LastConvertedTimeHadClock;
        return FileTimeToDateTimeSafe(LastFileTime);
    };
    const bool canSet = dmSyncFTP->FTPCanSetTimestamp() > cstNot;
    // Each test file is deleted once its upload was started, whether or not the upload ended well.
    bool firstStarted = false, secondStarted = false;

    try {
        firstStarted = true;
        upload(path1);
        NotifyFTPStatus(detectionStatus(10), true);
        if (canSet) {
            secondStarted = true;
            upload(path2);
        }
        const TDateTime T0 = NowGMT();
        NotifyFTPStatus(detectionStatus(20), true);

        const TDateTime T1 = listedTime(path1);
        NotifyFTPStatus(detectionStatus(30), true);
        const double minutes = (T0 - T1) * kMinutesPerDay;
        FTPSettings.ListingTimezoneOffsetMinutes = measuredOffset(minutes);
        protocolLine(QStringLiteral("Testing upload timestamps, expected UTC=") + DateTimeToStr(T0) +
                     QStringLiteral(", got ") + DateTimeToStr(T1) + QStringLiteral(" => minute offset = ") +
                     QString::number(FTPSettings.ListingTimezoneOffsetMinutes) + QStringLiteral(", rounded from ") +
                     QString::number(minutes, 'f', 2));
        if (!clock) {
            protocolLine(kNoClockMessage);
            runLogLine(kNoClockMessage);
            throw TDetectionStop();
        }
        FTPSettings.SettingTimezoneOffsetMinutes = 0;

        if (secondStarted && dmSyncFTP->FTPCanSetTimestamp() > cstNot) {
            try {
                const TDateTime T2 = T0 - 3.5;
                try {
                    const TFileTime stamp = DateTimeToFileTimeSafe(T2);
                    dmSyncFTP->FTPSetTimestamp(WideToFTPCharSet(TimezoneTestFileName(1)), stamp, stamp);
                } catch (const std::exception&) {
                    // Whether the time was taken shows in the listing.
                }
                NotifyFTPStatus(detectionStatus(40), true);

                const TDateTime T3 = listedTime(path1);
                NotifyFTPStatus(detectionStatus(50), true);
                const double setMinutes = (T2 - T3) * kMinutesPerDay;
                FTPSettings.SettingTimezoneOffsetMinutes = measuredOffset(setMinutes);
                protocolLine(QStringLiteral("Set timestamp to UTC=") + DateTimeToStr(T2) + QStringLiteral(", got ") +
                             DateTimeToStr(T3) + QStringLiteral(" => minute offset = ") +
                             QString::number(FTPSettings.SettingTimezoneOffsetMinutes) +
                             QStringLiteral(", rounded from ") + QString::number(setMinutes, 'f', 2));
                if (!clock) {
                    protocolLine(kNoClockMessage);
                    runLogLine(kNoClockMessage);
                    throw TDetectionStop();
                }

                // The untouched second file tells whether the listing moved once a time was set.
                TDateTime T4 = 0;
                bool secondListed = true;
                try {
                    T4 = listedTime(path2);
                } catch (const TDetectionStop&) {
                    secondListed = false;
                }
                if (secondListed) {
                    NotifyFTPStatus(detectionStatus(60), true);
                    const int32_t moved = measuredOffset((T0 - T4) * kMinutesPerDay);
                    if (moved != 0) {
                        FTPSettings.FTPFlags |= kWalkerTimezonesFlagPeculiarServer;
                        FTPSettings.ListingTimezoneOffsetMinutes += moved;
                        FTPSettings.SettingTimezoneOffsetMinutes -= moved;
                    }
                }
            } catch (const std::exception&) {
                // The listing offset stands; the setting offset could not be measured.
                FTPSettings.SettingTimezoneOffsetMinutes = 0;
                result = false;
            }
        }
    } catch (const std::exception&) {
        FTPSettings.ListingTimezoneOffsetMinutes = 0;
        FTPSettings.SettingTimezoneOffsetMinutes = 0;
        result = false;
    }

    // The test files go in every case; a file that cannot be deleted is left (its name marks it
    // as the program's own).
    const auto remove = [this](const QString& Path) {
        try {
            QString name = CompleteFTPPath(Path);
            ChangeDirIfPathContainsOne(name, true);
            dmSyncFTP->FTPDelete(WideToFTPCharSet(name));
        } catch (const std::exception&) {
        }
    };
    if (firstStarted) remove(path1);
    if (secondStarted) {
        NotifyFTPStatus(detectionStatus(70), true);
        remove(path2);
    }
    NotifyFTPStatus(detectionStatus(80), true);
    detecting.reset();

    protocolLine(QStringLiteral("Timezone Detection Finished. Result: ") +
                 (result ? QStringLiteral("True") : QStringLiteral("False")) + QStringLiteral(", Listing Ofs: ") +
                 QString::number(FTPSettings.ListingTimezoneOffsetMinutes) + QStringLiteral(" minutes, Setting Ofs: ") +
                 QString::number(FTPSettings.SettingTimezoneOffsetMinutes) + QStringLiteral(", Flags: ") +
                 QString::number(FTPSettings.FTPFlags));
    runLogLine(QStringLiteral("Timezone detected: listing offset ") +
               QString::number(FTPSettings.ListingTimezoneOffsetMinutes) +
               QStringLiteral(", timestamp setting offset ") +
               QString::number(FTPSettings.SettingTimezoneOffsetMinutes));
    if (FTPSettings.FTPFlags & kWalkerTimezonesFlagPeculiarServer)
        runLogLine(QStringLiteral("This server needs to be prepared for UTC times on each run."));
    NotifyFTPStatus(detectionStatus(100), true);
    return result;
}

void tSyncFTPTraverser::InitPeculiarServer(const QString& _folder) {
    if (!dmSyncFTP) return;
    // Without times to set there is nothing to prepare; a fresh measurement is all there is.
    if (dmSyncFTP->FTPCanSetTimestamp() == cstNot) {
        DetectTimezone(_folder);
        return;
    }
    NotifyFTPStatus(QStringLiteral("Preparing Timezone"), true);
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen())
        ThreadRunLogFile->Write(QStringView(QStringLiteral("Preparing the server for UTC times ...")));
    QString folder = ChDirAllowed ? _folder : QString();
    std::optional<TDetecting> detecting(std::in_place);
    if (!folder.isEmpty()) {
        try {
            DoFTPChangeDir(CompleteFTPPath(folder), 1);
        } catch (const std::exception&) {
            folder.clear();
        }
    }

    const QString path = joinedTo(folder, TimezoneTestFileName(1));
    bool started = false, detect = false;
    try {
        QByteArray nothing;
        QBuffer empty(&nothing);
        empty.open(QIODevice::ReadOnly);
        started = true;
        ZQPut(QString(), &empty, 0, false, false, false, nullptr, path, false, false, -1, nullptr, nullptr, false);
        const TDateTime T = NowGMT() - 1.5;
        const TFileTime stamp = DateTimeToFileTimeSafe(T);
        dmSyncFTP->FTPSetTimestamp(WideToFTPCharSet(TimezoneTestFileName(1)), stamp, stamp);
        LastFileTime = 0;
        const int64_t size = TravGetFileSize(path, true, false, false, 1, 0);
        detect = size != 0 || LastFileTime == 0 ||
                 RoundToQuarterHour((T - FileTimeToDateTimeSafe(LastFileTime)) * kMinutesPerDay) != 0;
    } catch (const std::exception&) {
        detect = true;
    }
    // The test file goes before a detection, which uploads one of the same name.
    if (started) {
        try {
            QString name = CompleteFTPPath(path);
            ChangeDirIfPathContainsOne(name, true);
            dmSyncFTP->FTPDelete(WideToFTPCharSet(name));
        } catch (const std::exception&) {
        }
    }
    if (detect) DetectTimezone(_folder);
    detecting.reset();
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen())
        ThreadRunLogFile->Writeln(QStringView(QStringLiteral(" preparation complete.")));
}

bool tSyncFTPTraverser::SetRemoteTimestamp(const QString& Path, const TFileTime* settimestamp,
                                           const TFileTime* creationtimestamp) {
    if (!dmSyncFTP || !settimestamp || !creationtimestamp) return false;
    const int64_t shift = int64_t(FTPSettings.SettingTimezoneOffsetMinutes) * (FileTimeTicksPerDay / 1440);
    const TFileTime write = *settimestamp + shift;
    const TFileTime creation = *creationtimestamp + shift;
    const QString name = Path.mid(Path.lastIndexOf(u'/') + 1);
    return dmSyncFTP->FTPSetTimestamp(WideToFTPCharSet(name), write, creation);
}

bool tSyncFTPTraverser::SettingTimeStamp(bool ShouldBeProbable) {
    if (!dmSyncFTP) return false;
    const TCanSetTimestamp can = dmSyncFTP->FTPCanSetTimestamp();
    if (FTPSettings.FTPSetTimestamp <= 0) return can >= (ShouldBeProbable ? cstProbably : cstMight);
    return can != cstNotAtAll;
}
