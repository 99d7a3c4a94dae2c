#include "app/app_profile.h"

#include "app/sync_main.h"

#include "database/ibo_sync_database.h"
#include "foundation/checkpoint_log.h"

namespace {

// The first checkpoint of the constructor comes before the inherited constructor runs.
tSyncMainFormBase* checkpointed(tSyncMainFormBase* Form) {
    Checkpoint(QStringLiteral("tProfCr0"));
    return Form;
}

}  // namespace

tProfile::tProfile(tSyncMainFormBase* _FMainForm) : TWindowlessRunHost<tSyncProfileRun>(checkpointed(_FMainForm)) {
    Checkpoint(QStringLiteral("tProfCr1"));
    InitFromConstructor();
    Checkpoint(QStringLiteral("tProfCrX"));
}

tProfile::tProfile(tSyncMainFormBase* _FMainForm, const QString& n)
    : TWindowlessRunHost<tSyncProfileRun>(_FMainForm, n) {
    InitFromConstructor();
}

tProfile::~tProfile() {
    BeforeDestruction();
    tProfile::FreeStuff(false);
    // The windows go with the profile (the shared results window too, when this one wrote last).
    Windows.reset();
}

// The preparation's constructor resets the object before this class exists, so its Reset never
// reaches the one here: the database object of the first run is made here as Reset makes it.
void tProfile::InitFromConstructor() {
    ListToFree.reset();
    Database = std::make_unique<tIBOSyncDatabase>(this);
}

tSyncProfileRun* tProfile::CreateNewProfile() { return new tProfile(FMainForm); }

void tProfile::Reset(bool KeepPrelogBuffer) {
    TWindowlessRunHost<tSyncProfileRun>::Reset(KeepPrelogBuffer);
    Database = std::make_unique<tIBOSyncDatabase>(this);
    ListToFree.reset();
    LastTotalProgress = 0;
}

void tProfile::FreeStuff(bool KeepPrelogBuffer) {
    TWindowlessRunHost<tSyncProfileRun>::FreeStuff(KeepPrelogBuffer);
    ListToFree.reset();
    if (IsGuiThread && Windows) Windows->ReleaseCopyingStatusWindow();
}

// The form is the main window; the dialog behind it is whatever the window library installed.
void tProfile::ReadOptionsFromForm(QObject*) {
    TFSyncMain* Main = FSyncMain();
    if (Main && Main->ProfileSettingsForm) Main->ProfileSettingsForm->ReadOptionsFromForm(*this, *Main);
}

void tProfile::WriteOptionsToForm(QObject*) {
    TFSyncMain* Main = FSyncMain();
    if (Main && Main->ProfileSettingsForm) Main->ProfileSettingsForm->WriteOptionsToForm(*this, *Main);
}

void tProfile::DatabaseCheckpoint(const QString& text) { CPS(text); }

void tProfile::UpdateMainForm(TFSyncMain& Form) {
    // Any day before this one counts as never.
    constexpr TDateTime kNever = 37750;
    if (LastRun > kNever) {
        Form.LastRunStorage = LastRun;
        Form.LastSuccessStorage = LastRunNoError;
    } else {
        Form.LastRunStorage = 0;
        Form.LastSuccessStorage = 0;
    }
    if (RefreshCacheEvery > 0 && CacheNotRefreshedCounter >= RefreshCacheEvery) CacheNotRefreshedCounter = 0;
}

int32_t tProfile::ComboIndexToEncryptionLevel(int32_t Index) { return Index >= 0 && Index <= 5 ? 6 - Index : 4; }

int32_t tProfile::EncryptionLevelToComboIndex(int32_t Level) { return Level >= 1 && Level <= 6 ? 6 - Level : 0; }
