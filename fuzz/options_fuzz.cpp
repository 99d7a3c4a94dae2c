// The options-string reader on any string: it never fails; and a string the writer produced from
// what was read reads back to the same settings and writes again to the same string.
#include "fuzz_support.h"

#include "filesystem/display_texts.h"
#include "foundation/ini_file.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"
#include "profile/options_string.h"
#include "profile/sync_profile_info.h"
#include "profile/timer_log.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

class TFuzzProfile : public tSyncProfileInfo {
public:
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
    void CheckIfNotificationsNeedToBeSent(bool) override {}
};

// The fields kept as side keys beside the options string: an older layout may fill some of them
// from the string, the current one never stores them there.
QSet<const void*> SideKeyFields(TFuzzProfile& p) {
    return {&p.SubfolderSelections, &p.StoredFileMasks, &p.StoredExcludeFileMasks, &p.LastRunReport,
            &p.MoveDeletedFilesIntoFolderL, &p.MoveDeletedFilesIntoFolderR, &p.ExecuteBefore, &p.ExecuteAfter,
            &p.IntermediateRightPath, &p.FolderMasks, &p.VSSWriters, &p.TargetVolumeLabel,
            &p.DifferentRemoteServiceFolderL, &p.DifferentRemoteServiceFolderR, &p.LocalRemoteServiceFolderL,
            &p.LocalRemoteServiceFolderR, &p.RunAsUser, &p.RunAsDomain, &p.RunAsPassword, &p.Restrictions,
            &p.NameForDatabase, &p.DBLeftBasePath, &p.DBRightBasePath};
}

void CopySideKeys(TFuzzProfile& from, TFuzzProfile& to) {
    QString TFuzzProfile::*const fields[] = {
        &TFuzzProfile::SubfolderSelections, &TFuzzProfile::StoredFileMasks, &TFuzzProfile::StoredExcludeFileMasks,
        &TFuzzProfile::LastRunReport, &TFuzzProfile::MoveDeletedFilesIntoFolderL,
        &TFuzzProfile::MoveDeletedFilesIntoFolderR, &TFuzzProfile::ExecuteBefore, &TFuzzProfile::ExecuteAfter,
        &TFuzzProfile::IntermediateRightPath, &TFuzzProfile::FolderMasks, &TFuzzProfile::VSSWriters,
        &TFuzzProfile::TargetVolumeLabel, &TFuzzProfile::DifferentRemoteServiceFolderL,
        &TFuzzProfile::DifferentRemoteServiceFolderR, &TFuzzProfile::LocalRemoteServiceFolderL,
        &TFuzzProfile::LocalRemoteServiceFolderR, &TFuzzProfile::RunAsUser, &TFuzzProfile::RunAsDomain,
        &TFuzzProfile::RunAsPassword, &TFuzzProfile::Restrictions, &TFuzzProfile::NameForDatabase,
        &TFuzzProfile::DBLeftBasePath, &TFuzzProfile::DBRightBasePath};
    for (QString TFuzzProfile::*field : fields) to.*field = from.*field;
}

// The reductions the writer documents for values its one-character and fixed-width places cannot
// hold: the settings a written string stands for.
void ApplyDocumentedReductions(TFuzzProfile& p) {
    p.MaxBothNewPercentage %= 200;
    p.RefreshCacheEvery = std::clamp(p.RefreshCacheEvery, 0, 100);
    p.CacheNotRefreshedCounter = std::clamp(p.CacheNotRefreshedCounter, 0, 100);
    p.SizeUnit = std::min(std::abs(p.SizeUnit), 9);
    p.PauseHours %= 224;
    p.PauseMinutes %= 224;
    p.MaxParallelCopiers = std::min(p.MaxParallelCopiers, 100);
    p.EncryptionLevel %= 10;
    p.SSHOpt.CompressionLevel = std::min<int>(p.SSHOpt.CompressionLevel, 9);
    if (p.Secs < 0 || p.Secs > 59) p.Secs = 0;
    // A moment before late 1915 is stored in whole seconds, which the reader takes as the middle
    // of that second.
    for (TDateTime* t : {&p.NextDateTime, &p.NextFullRun, &p.TargetDate, &p.LastRunNoError,
                         &p.LeftFTPSettings.LastTimezoneDetectedAt, &p.RightFTPSettings.LastTimezoneDetectedAt}) {
        if (*t * 864000.0 >= 5e9) continue;
        const double seconds = std::floor(*t * 86400.0 + 0.001);
        *t = seconds > 0 ? (seconds + 0.5) / 86400.0 : 0;
    }
    if (p.MinDate > 999999) p.MinDate = 0;
    if (p.MaxDate > 999999) p.MaxDate = 109574;  // the open end
    for (TFTPSettings* f : {&p.LeftFTPSettings, &p.RightFTPSettings}) {
        f->FTPPort %= 100000;
        f->ProxyType %= 10;
        f->ProxyPort %= 100000;
    }
}

const void* FieldPointer(const TFieldAddress& address) {
    return std::visit(
        [](auto value) -> const void* {
            if constexpr (std::is_pointer_v<decltype(value)>) return value;
            else return nullptr;
        },
        address);
}

// Every row of the field table that the options string carries, as "key=text" lines.
QByteArray Settings(TFuzzProfile& p) {
    const QSet<const void*> sideKeys = SideKeyFields(p);
    TFieldTableScope scope(p);
    QByteArray out;
    for (int i = 0; i < p.FieldCount(); ++i) {
        if (sideKeys.contains(FieldPointer(p.FieldInfo(i).FAddress))) continue;
        out += p.FieldName(i).toUtf8() + '=' + p.GetFieldValueText(i, true).toUtf8() + '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    // Older layouts consult program settings: a settings file of the run's own.
    const QString folder = FuzzScratchFolder();
    SetRegistryRootFolder(folder + QStringLiteral("registry"));
    static std::shared_ptr<TZQMemIniFile> ini = std::make_shared<TZQMemIniFile>(folder + QStringLiteral("settings.ini"));
    ZQUseIniWrite.store(ini);
    ZQUseIniRead = ini;
    SetSettingsIniPath(ini->FileName());
    ConfigWritable = false;
    SetProfileUnitSleep([](int) {});
    SetLoggedCommandLine({QStringLiteral("quorvanta")});
    InitializeProfileUnit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = FuzzBytes(data, size);
    TFuzzProfile p;
    if (!p.LoadOptions(input, false)) return 0;
    // A time of day of 0 is stored as a blank, which the reader takes as "the next run's": the
    // comparison starts from that reading.
    TDateTime timeOfDay = p.OrigTimeOfDay;
    NormalizeScheduleSeconds(timeOfDay);
    if (std::llround(timeOfDay * 86400.0) == 0) p.OrigTimeOfDay = p.NextDateTime;
    QByteArray first;
    try {
        first = p.OptionsString(true);
    } catch (const EOptionsValueTooLarge&) {
        return 0;  // refused with the field's name: nothing would be stored
    }
    FUZZ_CHECK(first.size() == OptionsStringLength, first);

    ApplyDocumentedReductions(p);
    TFuzzProfile q;
    FUZZ_CHECK(q.LoadOptions(first, false), first);
    const QByteArray before = Settings(p);
    const QByteArray after = Settings(q);
    if (before != after) {
        QByteArray diff;
        const QList<QByteArray> a = before.split('\n'), b = after.split('\n');
        for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
            if (a[i] != b[i]) diff += a[i] + "  <>  " + b[i] + '\n';
        FuzzFailure("the written string reads back to other settings", diff);
    }
    // The side keys travel beside the string: a profile read back has them from its own keys.
    CopySideKeys(p, q);
    QByteArray second;
    try {
        second = q.OptionsString(true);
    } catch (const EOptionsValueTooLarge& e) {
        FuzzFailure("a string the writer produced cannot be written again", e.Message().toUtf8());
    }
    FUZZ_CHECK(second == first, first + "\n----\n" + second);
    return 0;
}
