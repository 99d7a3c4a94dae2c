// The transfer between a profile and the profile settings dialog: every stored field survives a
// write into the dialog and a read back into a new profile, the conversions and limits of the
// read, the idempotence on stored profiles beyond the dialog's limits, and filling without side
// effects.
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/profile_settings_sizes.h"
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"
#include "dialogs/profile_round_trip_rows.h"

#include "app/app_profile.h"
#include "app/sync_main.h"

#include "filesystem/display_texts.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/format_settings.h"
#include "profile/options_string.h"
#include "profile/profile_field_catalogue.h"
#include "profile/timer_log.h"
#include "ui/destination_caching_dialog.h"
#include "ui/email_override_dialog.h"

#include "test_helpers.h"
#include "test_settings.h"
#include "ui/ui_test_support.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace profile_round_trip;

// Stands in for a real profile: Run returns true without copying anything, so the tests can
// exercise storage and dialog transfer alone. The fixture below links one set of dialogs to one
// main object, and the tests pass profiles through them with WriteOptionsToForm and then
// ReadOptionsFromForm, usually into a second, empty profile. The main object carries state between
// the two calls, such as hidden path prefixes, FTP settings and the settings without a control, so
// a read depends on which profile was written last.
class TFormProfile : public tProfile {
public:
    // The parent is null, so the owner is the test's local variable or unique_ptr. An empty name
    // suits a profile that is only filled from the dialog; saving and loading use a name.
    explicit TFormProfile(const QString& Name = QString()) : tProfile(nullptr, Name) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// Where two options strings differ (positions counted from 1), outside the modification time;
// empty when they are equal there.
std::string differences(const QByteArray& A, const QByteArray& B) {
    // The modification time is taken out of both strings first, because two profiles read at
    // different moments would otherwise differ there without any setting having changed.
    const QByteArray a = WithoutModificationTime(A), b = WithoutModificationTime(B);
    std::string out;
    // The loop below stops at the end of the shorter string, so a string that merely has extra
    // characters at its end would look equal without this entry.
    if (a.size() != b.size()) out += "length " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + "; ";
    int shown = 0;
    // At most eight places are reported, which keeps the failure message readable when one shifted
    // character makes the rest of the string differ.
    for (qsizetype i = 0; i < std::min(a.size(), b.size()) && shown < 8; ++i)
        if (a[i] != b[i]) {
            // The excerpt begins up to three characters before the difference and is cut off at
            // the start of the string. For i = 10 it covers indexes 7 to 18 and is reported as
            // position 11.
            const qsizetype from = std::max<qsizetype>(0, i - 3);
            out += "at " + std::to_string(i + 1) + ": \"" + a.mid(from, 12).toStdString() + "\" vs \"" +
                   b.mid(from, 12).toStdString() + "\"; ";
            ++shown;
            // Together with the loop's own increment this moves on by nine. After a difference at
            // index 10 the comparison resumes at 19, the first character behind the excerpt, so
            // one changed number is not listed digit by digit.
            i += 8;
        }
    return out;
}

// A day two days ahead at 10:00, inside any window that allows the daytime.

class ProfileFormTransfer : public ::testing::Test {
protected:
    ProfileFormTransfer() {
        // The settings go to the temporary folder before any profile is created, so saving and
        // loading in these tests work on that folder's data.
        UseTestSettings(dir_);
        // The transfer calls receive a null argument, so this link has to be in place before the
        // first one. It is set in the constructor's body because forms_ is declared after main_
        // and does not exist yet when main_ is built.
        main_.ProfileSettingsForm = &forms_;
    }
    // This runs before the members are destroyed, so the temporary folder still exists while the
    // test settings are being dropped.
    ~ProfileFormTransfer() override { DropTestSettings(); }

    // A profile as the dialog leaves it: the defaults with two base paths, shown and read once.
    void normalize(tProfile& P) {
        P.StoredLeftPath = QStringLiteral("/data/left");
        P.StoredRightPath = QStringLiteral("/backup/right");
        P.LeftToRight = true;
        // Writing and reading back into the same object turns the defaults into the values the
        // dialog returns. Changes a test makes afterwards then stand out from conversions that the
        // transfer makes anyway.
        P.WriteOptionsToForm(nullptr);
        P.ReadOptionsFromForm(nullptr);
    }
    // Writes P into the dialog and reads a new profile back from it.
    std::unique_ptr<TFormProfile> showAndReadBack(tProfile& P) {
        // P is not const because the write may correct the profile it shows, as it does with dates
        // outside the pickers' range. A caller that needs the earlier values has to take them
        // before this call.
        P.WriteOptionsToForm(nullptr);
        // The result starts as a new object without a name, so a value found in it came from the
        // read or from the defaults and not from P directly.
        auto back = std::make_unique<TFormProfile>();
        back->ReadOptionsFromForm(nullptr);
        return back;
    }
    // The stored profile Name, read into a new object.
    std::unique_ptr<TFormProfile> stored(const QString& Name) {
        auto p = std::make_unique<TFormProfile>(Name);
        // This is EXPECT and not ASSERT because the function returns a value, and the ASSERT
        // macros work only in functions returning void. A failed load is recorded and the test
        // goes on with the object as it is.
        EXPECT_TRUE(p->ReadFromRegistry(false, false));
        return p;
    }
    // Compares the fields that have a key of their own beside the options string. Comparing
    // options strings alone would miss a field stored solely in such a key, so the round-trip
    // tests use both checks.
    static void expectSameSideKeys(const tSyncProfileBase& Shown, const tSyncProfileBase& Back, const QString& Row) {
        const auto fields = ProfileFields();
        for (int i = 0; i < int(fields.size()); ++i) {
            const TFieldStorage s = fields[i].Storage;
            // Fields stored in both places are included too, since their key could go wrong while
            // the options string is right.
            if (s != TFieldStorage::SideKey && s != TFieldStorage::SideKeyAndOptionsString) continue;
            EXPECT_EQ(ProfileFieldValueText(Back, i), ProfileFieldValueText(Shown, i))
                << Row.toStdString() << ": side key of " << fields[i].Name;
        }
    }

    TScopedTestScreen screen_;
    QTemporaryDir dir_;
    // The factory makes TFormProfile objects, so profiles the main object creates by itself have
    // the same Run without effect.
    TFSyncMain main_{QStringList(), [](const QString& Name) { return std::make_unique<TFormProfile>(Name); }, nullptr};
    TProfileSettingsForms forms_;
    // A shorthand for the main settings dialog. It must stay declared after forms_, because
    // members are initialised in the order of their declaration and this one dereferences forms_.
    TFJob& job_ = *forms_.FJob;
};


// Every field the options string or a side key stores has a row; the name and the modification
// time are the keys' and the read's own.
TEST_F(ProfileFormTransfer, EveryStoredFieldHasARoundTripRow) {
    // One row may change several fields, named in one string with spaces between them. The names
    // are collected in a set, so a field that appears in more than one row does no harm.
    QSet<QString> covered;
    for (const TRoundTripRow& r : roundTripRows())
        for (const QString& f : QString::fromLatin1(r.Fields).split(u' ')) covered.insert(f);
    for (const TProfileFieldInfo& f : ProfileFields()) {
        if (f.Storage == TFieldStorage::NotStored || f.Storage == TFieldStorage::ReadOnlyKey ||
            f.Storage == TFieldStorage::KeyName || QLatin1String(f.Name) == QLatin1String("LastModified"))
            continue;
        // A field newly added to the catalogue with a stored kind fails here under its name until
        // a row sets it, which keeps the round-trip test below complete.
        EXPECT_TRUE(covered.contains(QLatin1String(f.Name))) << f.Name;
    }
}

// The stored fields the dialog has neither a control nor a storage field for.
const QSet<QString> kUnshownFields = {
    "ExtendedAttributeComparison", "ZeroMeansOlder", "SizeUnit", "ImageNumber", "ExclusiveDateRange",
    "MakeSourceFolder", "FolderMappingMode", "MindAttributes", "maNone", "maHidden", "maArchive", "maSystem",
    "maReadOnly", "DCActionConfirmed", "SCActionConfirmed", "MVActionConfirmed", "MakeBackupFile",
    "KeepOnlyBackupFiles", "KeepHowManyBackupFiles", "SelectSameFoldersOnBothSides", "OriginalComputerName",
    "OriginalDriveCVolID", "SourceDestSwapped", "OnMovingRemoveBaseSourceFolder", "AddFiles", "FileSizeUnitCode",
    "HasSeparateNameForDatabase", "DBPathsVerified", "Name",
};

// Each row goes through the whole chain: set on a normalized profile, saved, loaded, shown and
// read back. Three comparisons follow: the loaded profile against an unchanged one, a read without
// the copy of the unshown settings, and the normal read.
TEST_F(ProfileFormTransfer, EveryStoredFieldSurvivesTheDialog) {
    // One row per field, then one row with every change at once.
    std::vector<TRoundTripRow> rows = roundTripRows();
    // Settings that exclude one another are settled the way one dialog can show them: the Vestrel
    // mode, an age filter counted from the newer side, next runs that no additional time overtakes,
    // no deletion delay (only an exact mirror keeps one), no unzipping while files are zipped.
    rows.push_back({"all", setAllRows});
    const auto fields = ProfileFields();
    for (const TRoundTripRow& row : rows) {
        // The name is cut to 40 characters because a row may list many fields. Two rows with the
        // same beginning would share a name, which does not mix them up, as each row saves just
        // before it loads.
        const QString name = QStringLiteral("RT ") + QLatin1String(row.Fields).left(40);
        TFormProfile base(name);
        normalize(base);
        // The second profile has the same name and preparation but no change from the row, so a
        // field that differs between the two differs because of the row.
        TFormProfile plain(name);
        normalize(plain);
        row.Set(base);
        ASSERT_TRUE(base.SaveToRegistry()) << row.Fields;
        // The shown profile comes from the store and not from base, so the values compared later
        // are the ones that survived saving and loading.
        auto shown = stored(name);
        // The row really changes what is stored.
        for (const QString& f : QString::fromLatin1(row.Fields).split(u' ')) {
            const int i = ProfileFieldIndex(f.toLatin1().constData());
            // An entry that is not a catalogue field gives a negative index and is passed over.
            // The combined row, named "all", is therefore not checked here for single changes.
            if (i >= 0) {
                // A row that set a field to its default value would pass the round trip even if
                // the dialog dropped the field. This check rules such rows out.
                EXPECT_NE(ProfileFieldValueText(*shown, i), ProfileFieldValueText(plain, i))
                    << row.Fields << ": " << f.toStdString();
            }
        }
        auto back = showAndReadBack(*shown);
        // Read once more without the shown profile's copy: every field the dialog names must come
        // from its controls or storage fields.
        const QByteArray unshown = main_.StoreUnshownSettings;
        // With the copy empty, a field that the read does not take from the dialog falls back to
        // its default and shows up in the comparison below. The controls themselves still hold the
        // shown profile, so no second write is needed.
        main_.StoreUnshownSettings.clear();
        TFormProfile blind;
        blind.ReadOptionsFromForm(nullptr);
        // The copy is put back so that main_ is again in the state the write left it in.
        main_.StoreUnshownSettings = unshown;
        for (int i = 0; i < int(fields.size()); ++i) {
            const QLatin1String field(fields[i].Name);
            // Fields listed as unshown are expected to be lost in this read. The two dates are
            // left out here and compared in the last loop, unless a relative age filter is set.
            if (fields[i].Storage == TFieldStorage::NotStored || kUnshownFields.contains(field) || field == "LastModified" ||
                field == "MinDate" || field == "MaxDate")
                continue;
            EXPECT_EQ(ProfileFieldValueText(blind, i), ProfileFieldValueText(*shown, i))
                << row.Fields << ": " << fields[i].Name << " is not read from the dialog";
        }
        // The string main_ keeps for the current profile is the reference, so the test also fails
        // if that string does not match what the read produces.
        EXPECT_EQ(differences(back->OptionsString(true), main_.CurrentProfileOptString), "") << row.Fields;
        expectSameSideKeys(*shown, *back, QLatin1String(row.Fields));
        // Nothing the dialog cannot show is lost: the values the read leaves equal the shown ones.
        for (int i = 0; i < int(fields.size()); ++i) {
            if (fields[i].Storage == TFieldStorage::NotStored || QLatin1String(fields[i].Name) == "LastModified")
                continue;
            // A relative age filter sets the date range from the time of the read; it is stored as
            // no range, which the options string compares.
            const bool relative = shown->FromDaysOld != 365000 || shown->ToDaysOld != 0 || shown->HoursOld != 0;
            // Without a relative filter the three values are 365000, 0 and 0, and the dates are
            // compared like any other field. With one, two reads at different times give different
            // dates, so a comparison would fail by chance.
            if (relative && (QLatin1String(fields[i].Name) == "MinDate" || QLatin1String(fields[i].Name) == "MaxDate"))
                continue;
            EXPECT_EQ(ProfileFieldValueText(*back, i), ProfileFieldValueText(*shown, i))
                << row.Fields << ": " << fields[i].Name;
        }
    }
}

// The three sizes cover different risks: 2097152 is exactly 2M, 5242881 is one byte above 5M and
// must not be rounded to it, and 53687091200 is 50G and does not fit into 32 bits.
TEST_F(ProfileFormTransfer, SizesReadBackExactlyInEveryLocale) {
    // FormatSettings returns the program-wide settings by reference, so the test keeps a copy to
    // put back at the end.
    const TFormatSettings saved = FormatSettings();
    // The German locale writes the decimal comma and the thousands point the other way round from
    // the C locale, so a size written with one convention and read with the other would change
    // here.
    for (const char* locale : {"C", "de_DE"}) {
        FormatSettings() = FormatSettingsOfLocale(QLocale(QLatin1String(locale)));
        for (int64_t size : {int64_t(2097152), int64_t(5242881), int64_t(53687091200LL)}) {
            TFormProfile p(QStringLiteral("Sizes"));
            normalize(p);
            p.FilterSizes = true;
            // All four fields get the same size, so each of the edits concerned is tested with
            // each value.
            p.MinSize = size;
            p.MaxSize = size;
            p.MaxSizeForPackage = size;
            p.MaxPackageSize = size;
            auto back = showAndReadBack(p);
            EXPECT_EQ(back->MinSize, size) << locale;
            EXPECT_EQ(back->MaxSize, size) << locale;
            EXPECT_EQ(back->MaxSizeForPackage, size) << locale;
            EXPECT_EQ(back->MaxPackageSize, size) << locale;
        }
    }
    // Put back before the remaining checks, because later tests in the same process share these
    // settings. The checks above are EXPECTs, so a failure among them does not skip this line.
    FormatSettings() = saved;
    // The units are powers of 1024: 2097152 is 2 x 1024 x 1024. A size that is no whole multiple
    // of a unit, such as 1000, is written as plain bytes, and so is 0.
    EXPECT_EQ(SizeToEditText(2097152), QStringLiteral("2M"));
    EXPECT_EQ(SizeToEditText(53687091200LL), QStringLiteral("50G"));
    EXPECT_EQ(SizeToEditText(1000), QStringLiteral("1000"));
    EXPECT_EQ(SizeToEditText(0), QStringLiteral("0"));
}

// ---- Conversions of the read and of the write

struct TReadCase {
    const char* Name;
    // Changes the controls or the main object's stored values after a normalized profile was
    // shown, in the way a person or an earlier dialog would leave them.
    std::function<void(TFJob&, TProfileSettingsForms&, TFSyncMain&)> Arrange;
    // Looks at a new profile read from the arranged dialog, not at the one that was shown.
    std::function<void(const tProfile&)> Check;
};

// Each case shows the same normalized profile, changes a few controls and reads the result into a
// new object. The cases thus record which entries are corrected to the nearest limit, which are
// replaced by a fixed value and which are ignored.
TEST_F(ProfileFormTransfer, TheReadConvertsAndLimitsWhatTheDialogHolds) {
    const TReadCase cases[] = {
        {"a bare drive gets its backslash", [](TFJob& j, auto&, auto&) { j.edLeftPath->setText("D:"); },
         [](const tProfile& p) { EXPECT_EQ(p.StoredLeftPath, QStringLiteral("D:\\")); }},
        {"a folder after the drive stays", [](TFJob& j, auto&, auto&) { j.edLeftPath->setText("D:\\data"); },
         [](const tProfile& p) { EXPECT_EQ(p.StoredLeftPath, QStringLiteral("D:\\data")); }},
        {"a folder after a hidden destination prefix",
         [](TFJob& j, auto&, TFSyncMain& m) {
             m.StoreHiddenPrefixR = QStringLiteral("ftp://host/");
             j.edRightPath->setText("backup");
         },
         [](const tProfile& p) { EXPECT_EQ(p.StoredRightPath, QStringLiteral("ftp://host/backup")); }},
        {"a whole address typed over a hidden prefix",
         [](TFJob& j, auto&, TFSyncMain& m) {
             m.StoreHiddenPrefixR = QStringLiteral("ftp://host/");
             j.edRightPath->setText("ftp://host/other");
         },
         [](const tProfile& p) { EXPECT_EQ(p.StoredRightPath, QStringLiteral("ftp://host/other")); }},
        {"a hidden prefix without its slash",
         [](TFJob& j, auto&, TFSyncMain& m) {
             m.StoreHiddenPrefixR = QStringLiteral("ftp://host");
             j.edRightPath->setText("backup");
         },
         [](const tProfile& p) { EXPECT_EQ(p.StoredRightPath, QStringLiteral("ftp://host/backup")); }},
        {"an HTTP side with method 0 becomes WebDAV",
         [](TFJob& j, auto&, TFSyncMain& m) {
             // The upper-case scheme makes sure that the address is recognised regardless of case.
             j.edLeftPath->setText("HTTP://host/dav");
             m.LFTPSettingsStorage.FTPMethod = 0;
             m.LFTPSettingsStorage.LastTimezoneDetectedAt = 45000;
         },
         [](const tProfile& p) {
             // Method 0 is changed to 4 for an HTTP address, and the time of the last time zone
             // detection is reset along with it, from 45000 to 0.
             EXPECT_EQ(p.LeftFTPSettings.FTPMethod, 4);
             EXPECT_EQ(p.LeftFTPSettings.LastTimezoneDetectedAt, 0);
         }},
        {"an HTTP side keeps the web-site source",
         [](TFJob& j, auto&, TFSyncMain& m) {
             j.edRightPath->setText("http://host/site");
             // The counterpart to the case before: a method other than 0 can be a deliberate
             // choice for an HTTP address, and 7 has to come through unchanged.
             m.RFTPSettingsStorage.FTPMethod = 7;
         },
         [](const tProfile& p) { EXPECT_EQ(p.RightFTPSettings.FTPMethod, 7); }},
        {"every 2 minutes with real time runs every 5",
         [](TFJob& j, auto&, auto&) {
             j.cbScheduled->setChecked(true);
             j.cbMonitorChanges->setChecked(true);
             j.rbRunEvery->setChecked(true);
             j.edDays->setText("0");
             j.edHours->setText("0");
             j.edMinutes->setText("2");
             // The seconds are filled in as well, to show that the whole interval of 2 minutes 30
             // seconds is replaced by 5 minutes and that no 30 seconds remain added to it.
             j.edSecs->setText("30");
         },
         [](const tProfile& p) {
             EXPECT_EQ(p.Mins, 5);
             EXPECT_EQ(p.Secs, 0);
         }},
        {"a daily run ignores the interval edits",
         [](TFJob& j, auto&, auto&) {
             j.cbScheduled->setChecked(true);
             j.rbRunEveryDay->setChecked(true);
             // These edits belong to the interval choice. With the daily choice selected, the
             // result is one day and zero minutes whatever they contain.
             j.edDays->setText("0");
             j.edMinutes->setText("2");
         },
         [](const tProfile& p) {
             EXPECT_EQ(p.Days, 1);
             EXPECT_EQ(p.Mins, 0);
         }},
        {"monitoring every 10 seconds", [](TFJob& j, auto&, auto&) { j.edSecs3->setText("10"); },
         [](const tProfile& p) { EXPECT_EQ(p.MonitoringIntervalSeconds, 20); }},
        {"monitoring every 50000 seconds",
         [](TFJob& j, auto&, auto&) {
             // 833 minutes and 20 seconds are 833 x 60 + 20 = 50000 seconds. A value that is too
             // large falls back to 20 seconds, the same as one that is too small, and is not cut
             // to an upper limit.
             j.edMins3->setText("833");
             j.edSecs3->setText("20");
         },
         [](const tProfile& p) { EXPECT_EQ(p.MonitoringIntervalSeconds, 20); }},
        {"no re-runs",
         [](TFJob& j, auto&, auto&) {
             j.rbMaxRetries->setChecked(true);
             j.edMaxRetries->setText("0");
         },
         [](const tProfile& p) { EXPECT_EQ(p.MaximumReruns, 1); }},
        {"a million re-runs",
         [](TFJob& j, auto&, auto&) {
             j.rbMaxRetries->setChecked(true);
             // One above the largest accepted count, so the result is 999999. The case before
             // tests the other end, where 0 becomes 1.
             j.edMaxRetries->setText("1000000");
         },
         [](const tProfile& p) { EXPECT_EQ(p.MaximumReruns, 999999); }},
        {"no parallel copiers", [](TFJob& j, auto&, auto&) { j.edMaxParallelCopiers->setText("0"); },
         [](const tProfile& p) { EXPECT_EQ(p.MaxParallelCopiers, 1); }},
        {"250 parallel copiers", [](TFJob& j, auto&, auto&) { j.edMaxParallelCopiers->setText("250"); },
         [](const tProfile& p) { EXPECT_EQ(p.MaxParallelCopiers, 100); }},
        {"a real-time safety delay of 300",
         [](TFJob&, TProfileSettingsForms& f, auto&) { f.FRealTimeSettings->edDeletionsSafetyDelay->setText("300"); },
         [](const tProfile& p) { EXPECT_EQ(p.RealTimeDeletionsSafetyDelay, 223); }},
        {"no ZIP size limit",
         [](TFJob& j, auto&, auto&) {
             j.cbLimitZipSize->setChecked(false);
             // The text is ignored while the box is unticked, and the profile gets 1099511627776
             // bytes, which is 1 TiB. The write in turn shows a limit of that size or more as an
             // unticked box.
             j.edMaxZipSize->setText("1K");
         },
         [](const tProfile& p) { EXPECT_EQ(p.MaxPackageSize, 1099511627776LL); }},
        {"a ZIP size limit of 1K",
         [](TFJob& j, auto&, auto&) {
             j.cbLimitZipSize->setChecked(true);
             // 1K is replaced by 5242880 bytes, which is 5M. This is not a plain lower limit of
             // 5M, since the size test above reads a limit of 2M back unchanged.
             j.edMaxZipSize->setText("1K");
         },
         [](const tProfile& p) { EXPECT_EQ(p.MaxPackageSize, 5242880); }},
        {"an unchecked deletion warning of 0",
         [](TFJob& j, auto&, auto&) {
             j.cbWarnDeleting->setChecked(false);
             // An unticked warning is stored as a negative number so that its value is remembered.
             // Zero has no negative form, so the read uses 10 and 40 instead and stores them as
             // -10 and -40.
             j.edWarnDeleting->setText("0");
             j.cbWarnDeletingFolderPerc->setChecked(false);
             j.edWarnDeletingFolderPerc->setText("0");
         },
         [](const tProfile& p) {
             EXPECT_EQ(p.WarnDeleting, -10);
             EXPECT_EQ(p.WarnDeletingFolderPerc, -40);
         }},
        {"an empty versions folder", [](TFJob& j, auto&, auto&) { j.edVersionsFolder->setText("  "); },
         [](const tProfile& p) { EXPECT_EQ(p.StoredVersionsFolder, QStringLiteral("Older")); }},
        {"a versions folder with a backslash and no tree",
         [](TFJob& j, auto&, auto&) {
             j.cbOlderTree->setChecked(false);
             // The C++ literal stands for a single backslash between a and b. Without a tree the
             // versions folder is one name, so the separator is removed; the next case shows that
             // it stays when the tree is on.
             j.edVersionsFolder->setText("a\\b");
         },
         [](const tProfile& p) { EXPECT_EQ(p.StoredVersionsFolder, QStringLiteral("ab")); }},
        {"a versions tree keeps the backslash",
         [](TFJob& j, auto&, auto&) {
             j.cbOlderTree->setChecked(true);
             j.edVersionsFolder->setText("a\\b");
         },
         [](const tProfile& p) { EXPECT_EQ(p.StoredVersionsFolder, QStringLiteral("a\\b")); }},
        {"encryption without a method",
         [](TFJob& j, auto&, auto&) {
             j.cbEncryption->setChecked(true);
             // Index -1 is how a Qt combo box says that nothing is selected. With encryption
             // ticked the read must still store a usable level, which is 4 here.
             j.cbEncryptionMethod->setCurrentIndex(-1);
         },
         [](const tProfile& p) { EXPECT_EQ(p.EncryptionLevel, 4); }},
        {"the Vestrel mode off with adjusting on the left",
         [](TFJob& j, auto&, auto&) {
             j.rbStandardCopying->setChecked(true);
             // The adjusting choice is kept in MVAction even while standard copying is selected,
             // so switching the mode off does not lose it.
             j.cbAdjustOnLeft->setChecked(true);
         },
         [](const tProfile& p) { EXPECT_EQ(p.MVAction, mvaAdjustOnLeft); }},
        {"the Vestrel mode off with adjusting automatically",
         [](TFJob& j, auto&, auto&) {
             j.rbStandardCopying->setChecked(true);
             // Automatic adjusting is stored as adjusting on the right when the mode is off,
             // unlike the explicit choice for the left in the case before.
             j.rbAdjustAuto->setChecked(true);
         },
         [](const tProfile& p) { EXPECT_EQ(p.MVAction, mvaAdjustOnRight); }},
        {"deleting permanently without YES",
         [](TFJob& j, TProfileSettingsForms& f, auto&) {
             j.rbVestrel->setChecked(true);
             f.FVestrel->rbDeletions->SetItemIndex(3);
             // The confirmation must match exactly, including its case. With lower-case text the
             // dangerous choice is stored as doing nothing, and the next case differs only in the
             // spelling.
             f.FVestrel->edYES->setText("yes");
         },
         [](const tProfile& p) { EXPECT_EQ(p.SCAction, scaNothing); }},
        {"deleting permanently with YES",
         [](TFJob& j, TProfileSettingsForms& f, auto&) {
             j.rbVestrel->setChecked(true);
             f.FVestrel->rbDeletions->SetItemIndex(3);
             f.FVestrel->edYES->setText("YES");
         },
         [](const tProfile& p) { EXPECT_EQ(p.SCAction, scaDeletePermanently); }},
        {"security without any box",
         [](TFJob& j, TProfileSettingsForms& f, auto&) {
             // The boxes are found by type instead of by name, so a check box added to that dialog
             // later is cleared here too.
             for (QCheckBox* b : f.FSecurityAndShares->findChildren<QCheckBox*>()) b->setChecked(false);
             f.FSecurityAndShares->edDENY->setText("0");
             j.cbSecurityAndShares->setChecked(true);
         },
         [](const tProfile& p) {
             // With the option on but nothing chosen, the read stores fixed non-zero values in
             // place of three empty flags.
             EXPECT_EQ(p.SecurityFlag, 64);
             EXPECT_EQ(p.SecurityFlag2, 32);
             EXPECT_EQ(p.SharesFlag, 1);
         }},
        {"a cache refresh every 250 runs",
         [](TFJob&, TProfileSettingsForms& f, auto&) {
             f.FCacheDestination->cbRefreshCache->setChecked(true);
             f.FCacheDestination->edRefreshCacheEvery->setText("250");
             // Text that is no number counts as no progress towards the next refresh, so the
             // counter is 0. The interval is limited on its own, from 250 to 100.
             f.FCacheDestination->edRefreshCountdown->setText("x");
         },
         [](const tProfile& p) {
             EXPECT_EQ(p.RefreshCacheEvery, 100);
             EXPECT_EQ(p.CacheNotRefreshedCounter, 0);
         }},
        {"a refresh every 10 runs due now",
         [](TFJob&, TProfileSettingsForms& f, auto&) {
             f.FCacheDestination->cbRefreshCache->setChecked(true);
             f.FCacheDestination->edRefreshCacheEvery->setText("10");
             // The edit counts down while the profile counts up. No runs left of an interval of 10
             // means that the counter stands at 9, its last value before the refresh.
             f.FCacheDestination->edRefreshCountdown->setText("0");
         },
         [](const tProfile& p) { EXPECT_EQ(p.CacheNotRefreshedCounter, 9); }},
        {"a countdown of the whole interval",
         [](TFJob&, TProfileSettingsForms& f, auto&) {
             f.FCacheDestination->cbRefreshCache->setChecked(true);
             f.FCacheDestination->edRefreshCacheEvery->setText("10");
             // A countdown equal to the interval means that counting has just begun, so the
             // counter is 0.
             f.FCacheDestination->edRefreshCountdown->setText("10");
         },
         [](const tProfile& p) { EXPECT_EQ(p.CacheNotRefreshedCounter, 0); }},
        {"a negative countdown",
         [](TFJob&, TProfileSettingsForms& f, auto&) {
             f.FCacheDestination->cbRefreshCache->setChecked(true);
             f.FCacheDestination->edRefreshCacheEvery->setText("10");
             // A negative countdown is treated like unreadable text and gives 0, and the interval
             // next to it keeps its 10.
             f.FCacheDestination->edRefreshCountdown->setText("-1");
         },
         [](const tProfile& p) {
             EXPECT_EQ(p.RefreshCacheEvery, 10);
             EXPECT_EQ(p.CacheNotRefreshedCounter, 0);
         }},
        {"text where numbers belong",
         [](TFJob& j, auto&, auto&) {
             // Each of these edits has its own fallback, listed in the same order in the check.
             // None of them may turn unreadable text into 0, which for several of these limits
             // would be a different setting.
             for (QLineEdit* e : {j.edMaxSeconds, j.edMaxHours, j.edRetryAfterSeconds, j.edWaitMins, j.edMaxDelete,
                                  j.edSpeedLimit, j.edCompleteCopyThreshold, j.edMaxVersions})
                 e->setText("many");
         },
         [](const tProfile& p) {
             EXPECT_EQ(p.MaxSecondsDiff, 2);
             EXPECT_EQ(p.MaxExactHourDiff, 1);
             EXPECT_EQ(p.RetryAfterSeconds, 30);
             EXPECT_EQ(p.WaitMinutes, 10);
             EXPECT_EQ(p.UnattendedDeleteMaxPercent, 90);
             EXPECT_EQ(p.SpeedLimit, 1.0);
             EXPECT_EQ(p.CompleteCopyThreshold, 90);
             EXPECT_EQ(p.MaxVersions, 2);
         }},
    };
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFormProfile p(QStringLiteral("Conversions"));
        normalize(p);
        // Shows the normalized profile again, so that the case starts from its values and not from
        // what the case before entered in the controls.
        p.WriteOptionsToForm(nullptr);
        c.Arrange(job_, forms_, main_);
        TFormProfile back;
        // The read goes into a new object, so a conversion that did not happen cannot be hidden by
        // a value left in p.
        back.ReadOptionsFromForm(nullptr);
        c.Check(back);
    }
}

TEST_F(ProfileFormTransfer, TheWriteShowsWhatTheReadTakesBack) {
    // The phrase is global. It stands in for an empty password in the profile, so both password
    // edits are expected to show it.
    GlobalEncryptionPhrase = QStringLiteral("program phrase");
    TFormProfile p(QStringLiteral("Shown"));
    normalize(p);
    // The sign carries the state of the box: -10 shows as the text 10 with the box unticked.
    p.WarnDeleting = -10;
    p.EncryptionPassword.clear();
    p.EncryptionLevel = 0;
    p.WriteOptionsToForm(nullptr);
    EXPECT_EQ(job_.edWarnDeleting->text(), QStringLiteral("10"));
    EXPECT_FALSE(job_.cbWarnDeleting->isChecked());
    EXPECT_EQ(job_.edEncryptionPassword->text(), QStringLiteral("program phrase"));
    EXPECT_EQ(job_.edConfirm->text(), QStringLiteral("program phrase"));
    EXPECT_FALSE(job_.cbEncryption->isChecked());
    EXPECT_EQ(job_.cbEncryptionMethod->currentIndex(), 0);

    // A maximum size and a ZIP limit of 1 TiB or more show as no limit.
    p.MaxPackageSize = 2 * 1099511627776LL;
    // A negative count shows as 0, and the box for multiple versions stays unticked although
    // MultipleVersions is set on the next line.
    p.MaxVersions = -3;
    p.MultipleVersions = true;
    // The required volume name is shown in the caption of the check box, not in an edit, and a
    // name that is not empty ticks the box.
    p.MustBeVol = QStringLiteral("DISK7");
    p.WriteOptionsToForm(nullptr);
    EXPECT_EQ(job_.edMaxZipSize->text(), QStringLiteral("1T"));
    EXPECT_FALSE(job_.cbLimitZipSize->isChecked());
    EXPECT_EQ(job_.edMaxVersions->text(), QStringLiteral("0"));
    EXPECT_FALSE(job_.cbMultipleVersions->isChecked());
    EXPECT_EQ(job_.cbVolumeLabel->text(), QStringLiteral("Right-hand volume must be: DISK7"));
    EXPECT_TRUE(job_.cbVolumeLabel->isChecked());
    // Cleared because later tests in the same process would otherwise see this phrase in profiles
    // without a password.
    GlobalEncryptionPhrase.clear();

    // Credentials stay out of the path edit.
    p.StoredRightPath = QStringLiteral("ftp://anna:secret{.:CRED:.}files.example.org/backup");
    p.WriteOptionsToForm(nullptr);
    // The path edit is visible on the screen, so the password must not appear there. It is handed
    // to the main object instead, from where the last check of this group expects it.
    EXPECT_FALSE(job_.edRightPath->text().contains(QStringLiteral("secret"))) << job_.edRightPath->text().toStdString();
    EXPECT_TRUE(job_.edRightPath->text().endsWith(QStringLiteral("files.example.org/backup")));
    EXPECT_TRUE(main_.RFTPCredentials.contains(QStringLiteral("secret")));

    // Dates no picker can show fall back to the first and last day it offers, in the profile too.
    p.FilterTimestamps = true;
    // These three values together mean that no relative age filter is set, which is why the box
    // for it is unticked below and the two date pickers count.
    p.FromDaysOld = 365000;
    p.ToDaysOld = 0;
    p.HoursOld = 0;
    p.MinDate = -700000;
    p.MaxDate = 5000000;
    p.WriteOptionsToForm(nullptr);
    EXPECT_TRUE(job_.cbFilterTimestamps->isChecked());
    EXPECT_FALSE(job_.cbDateiDatum->isChecked());
    // The write corrects the profile itself and not just the pickers. Day 2 is 1 January 1900 and
    // day 109574 is 31 December 2199.
    EXPECT_EQ(p.MinDate, 2.0);
    EXPECT_EQ(p.MaxDate, 109574.0);
    EXPECT_EQ(job_.dtMinDate->date(), QDate(1900, 1, 1));
    EXPECT_EQ(job_.dtMaxDate->date(), QDate(2199, 12, 31));

    // A relative age filter shows its days and its hours and minutes, rounded to the minute.
    struct {
        // In these rows negative hours go with the first entry of the combo box and positive hours
        // with the second. -2.5 shows as 2 hours 30 minutes, -0.25 as 0 hours 15 minutes, and
        // 1.9999 hours are 119.994 minutes, which round to 120 and show as 2 hours 0 minutes.
        int32_t From, To;
        double Hours;
        int Index;
        const char *Days, *HoursText, *Minutes;
    } ages[] = {{30, 0, -2.5, 0, "30", "2", "30"}, {0, 0, -0.25, 0, "0", "0", "15"}, {365000, 7, 1.9999, 1, "7", "2", "0"}};
    for (const auto& a : ages) {
        p.FromDaysOld = a.From;
        p.ToDaysOld = a.To;
        p.HoursOld = a.Hours;
        // The same profile is shown again for each row with its timestamp filter still on, so only
        // the three age values change between rows.
        p.WriteOptionsToForm(nullptr);
        EXPECT_TRUE(job_.cbDateiDatum->isChecked()) << a.Days;
        EXPECT_EQ(job_.comboDateiDatum->currentIndex(), a.Index) << a.Days;
        EXPECT_EQ(job_.edDateiTage->text(), QLatin1String(a.Days));
        EXPECT_EQ(job_.edDateiStunden->text(), QLatin1String(a.HoursText)) << a.Days;
        EXPECT_EQ(job_.edDateiMinuten->text(), QLatin1String(a.Minutes)) << a.Days;
    }
}

TEST_F(ProfileFormTransfer, UntickingTheEmailOverrideClearsItsDialogButFillingDoesNot) {
    TFormProfile p(QStringLiteral("Mail"));
    normalize(p);
    p.NoEmail = true;
    // The profile keeps the recipients in one line with commas, and the dialog shows one address
    // per line.
    p.OverrideRecipients = "a@example.org,b@example.org";
    p.EmailFilesOverride = cbChecked;
    p.WriteOptionsToForm(nullptr);
    TFOverrideEmailSettings& e = *forms_.FOverrideEmailSettings;
    ASSERT_TRUE(job_.cbOverrideEmail->isChecked());
    EXPECT_EQ(e.edRecipients->toPlainText(), QStringLiteral("a@example.org\nb@example.org"));

    // Simulates the click happening while a profile is being filled in. The box changes, but the
    // values in the override dialog must stay.
    main_.SilentChange = true;
    job_.cbOverrideEmail->click();
    EXPECT_TRUE(e.cbNoEmail->isChecked()) << "a change while filling only adjusts enabling";
    main_.SilentChange = false;
    // The silent click left the box unticked. setChecked restores the tick without sending the
    // clicked signal, so the next click is again an unticking by the person.
    job_.cbOverrideEmail->setChecked(true);
    // Unticking shows the dialog emptied; OK keeps it so.
    bool shownEmpty = false;
    // The timer must be set before the click, because the click does not return until the override
    // dialog is closed. The event loop of that dialog runs the lambda, which looks at the emptied
    // controls and presses OK.
    QTimer::singleShot(0, &e, [&] {
        shownEmpty = !e.cbNoEmail->isChecked() && e.edRecipients->toPlainText().isEmpty();
        e.btOK->click();
    });
    job_.cbOverrideEmail->click();
    // This is true only if the dialog really opened during the click and was already empty before
    // OK was pressed.
    EXPECT_TRUE(shownEmpty);
    EXPECT_FALSE(job_.cbOverrideEmail->isChecked());
    EXPECT_FALSE(e.cbNoEmail->isChecked());
    EXPECT_TRUE(e.edRecipients->toPlainText().isEmpty());
    // The third state of the box means no override, so clearing has to lead there and not to
    // unticked, which would be a choice of its own.
    EXPECT_EQ(e.cbIncludeCopiedFiles->checkState(), Qt::PartiallyChecked);
    TFormProfile back;
    back.ReadOptionsFromForm(nullptr);
    EXPECT_FALSE(back.NoEmail);
    EXPECT_TRUE(back.OverrideRecipients.isEmpty());
    EXPECT_EQ(back.EmailFilesOverride, cbGrayed);
}

// Stored profiles with values the dialog cannot show settle after one pass: a second pass changes
// nothing but the modification time.
TEST_F(ProfileFormTransfer, StoredProfilesBeyondTheLimitsSettleAfterOnePass) {
    const std::vector<std::pair<const char*, TSetter>> fixtures = {
        {"limits",
         [](tProfile& p) {
             // This group puts numbers below and above what the edits accept, for example 500
             // parallel copiers, which the read cuts to 100, and a monitoring interval of 5
             // seconds, which becomes 20.
             p.MaxParallelCopiers = 500;
             p.MonitoringIntervalSeconds = 5;
             p.MaximumReruns = 0;
             p.MaxPackageSize = 100;
             p.MaxSizeForPackage = 10;
             p.WarnDeleting = 0;
             p.MaxVersions = -3;
             p.MaxSecondsDiff = 0;
             p.MaxBothNewPercentage = 250;
             p.RefreshCacheEvery = 400;
             p.CacheNotRefreshedCounter = 900;
         }},
        {"texts",
         [](tProfile& p) {
             // Texts the read may rewrite: a versions folder given as a full path, a drive without
             // its backslash, a volume name of 260 characters and a tool name with spaces around
             // it.
             p.StoredVersionsFolder = QStringLiteral("C:\\old\\versions");
             p.StoredLeftPath = QStringLiteral("E:");
             p.MustBeVol = QString(260, u'V');
             p.Restrictions = QStringLiteral("*.log");
             p.ExternalCopyingTool = "  tool  ";
             p.EncryptionPassword = QStringLiteral("phrase");
         }},
        {"choices",
         [](tProfile& p) {
             p.EncryptionLevel = 1;
             // Enumeration values meaning none or unused, and an old deletion choice, may have no
             // entry of their own in the dialog, so the first pass may replace them with something
             // it can show.
             p.NewCPInterval = cNone;
             p.CPStrategy = cpNone;
             p.DCAction = dcaUnused;
             p.SCAction = scaOldDelete;
             p.MVAction = mvaSyncInPlacesUnused;
             p.UseReferenceList = true;
             p.ExactMirrorOverwritesNewerFiles = true;
             p.MoveFilesMode = mmDeleteIdenticalSource;
         }},
        {"dates and times",
         [](tProfile& p) {
             p.FilterTimestamps = true;
             p.MinDate = -700000;
             p.MaxDate = 5000000;
             // A schedule and real-time monitoring together with an interval of one minute, which
             // is below the five minutes the read enforces for that combination.
             p.ScheduledNormally = p.MonitorChanges = true;
             p.Days = p.Hours = 0;
             p.Mins = 1;
             p.NextDateTime = p.OrigTimeOfDay = futureRun();
             p.NextFullRun = 40000.25;
             // One day and 59 seconds: 59 / 86400 is the part of a day that 59 seconds make up.
             // The next line likewise uses more hours than one day has.
             p.DeletionDelay = 1.0 + 59.0 / 86400;
             p.HoursOld = 30.5;
             p.ToDaysOld = 3;
             p.FromDaysOld = 40000;
         }},
    };
    for (const auto& [name, set] : fixtures) {
        SCOPED_TRACE(name);
        TFormProfile p{QString::fromLatin1(name)};
        normalize(p);
        set(p);
        QString why;
        ASSERT_TRUE(p.SaveToRegistry(&why)) << why.toStdString();
        auto stored_ = stored(QLatin1String(name));
        auto first = showAndReadBack(*stored_);
        // The profile read back has no name, so it is given the stored one before it is shown in
        // the second pass.
        first->Name = QLatin1String(name);
        // The string is taken before the second pass because showing a profile can correct its
        // values, and a correction made there would otherwise go unnoticed.
        const QByteArray firstString = first->OptionsString(true);
        auto second = showAndReadBack(*first);
        // The second result is compared with the first and not with the stored profile. The first
        // pass may change values, but after that they have to stay.
        EXPECT_EQ(differences(second->OptionsString(true), firstString), "");
        expectSameSideKeys(*first, *second, QLatin1String(name));
    }
}

TEST_F(ProfileFormTransfer, FillingOpensNothingAndLogsTheProfileAtLevelTen) {
    int opened = 0;
    // Each callback that would open an editor or run the profile is replaced by a counter, so a
    // control that triggers one while being filled is noticed without a window blocking the test.
    job_.AdvEditSubfoldersList = [&] { return ++opened; };
    job_.EditLeftFTPPath = [&](bool) { return ++opened > 0; };
    job_.EditRightFTPPath = [&](bool) { return ++opened > 0; };
    job_.EditMaskText = [&](const QString&, QString&) { return ++opened > 0; };
    job_.RunEditedProfile = [&](bool, bool) { ++opened; };
    const QString logFile = dir_.filePath(QStringLiteral("timer.log"));
    ConfigureTimerLog(logFile, 10);

    TFormProfile p(QStringLiteral("P"));
    normalize(p);
    // With the changes of all rows in one profile, many controls change during one filling, which
    // gives their change handlers the chance to open something.
    for (const TRoundTripRow& r : roundTripRows()) r.Set(p);
    // Set after the rows, so that none of them replaces this address again.
    p.StoredLeftPath = QStringLiteral("http://user@host/dav");
    p.WriteOptionsToForm(nullptr);
    // Logging is switched off before the file is read, so nothing more is added to it and later
    // tests do not write to this folder.
    ConfigureTimerLog(QString(), 0);

    EXPECT_EQ(opened, 0);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    // Filling raises SilentChange and blocks the subdialogs for its duration. If either stayed as
    // it was during filling, the dialog would ignore the person's next changes or refuse to open
    // its subdialogs.
    EXPECT_FALSE(main_.SilentChange);
    EXPECT_TRUE(main_.CanLaunchSubdialog);
    EXPECT_FALSE(main_.SchedTimeChangedManually);
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const qsizetype showing = text.indexOf(QStringLiteral(" Showing profile P, NextRun:"));
    const qsizetype shown = text.indexOf(QStringLiteral(" Shown profile P, NextRun:"));
    EXPECT_GE(showing, 0) << text.toStdString();
    // The order of the two entries matters: the first is written before the controls are filled
    // and the second afterwards.
    EXPECT_GT(shown, showing) << text.toStdString();
}

// A profile shown after another gets none of the earlier one's values from controls that cannot
// show its own (dates before the pickers' range, retry counts below 1, conflict actions without an
// entry), while what the person changes there is taken.
TEST_F(ProfileFormTransfer, ControlsThatCannotShowAValueKeepTheShownProfilesOwn) {
    TFormProfile earlier(QStringLiteral("Earlier"));
    normalize(earlier);
    earlier.FilterTimestamps = true;
    earlier.MinDate = 45000;
    // The upper date is stored as the end of its day, so it has .99999 added to the day number.
    earlier.MaxDate = 45100.99999;
    earlier.InfiniteReruns = true;
    earlier.UseReferenceList = earlier.DetectDateConflicts = earlier.DetectStructConflicts = true;
    earlier.DCAction = dcaPrompt;
    earlier.SCAction = scaCopyAsUsual;

    struct TCase {
        const char* Name;
        std::function<void(TFJob&, TProfileSettingsForms&)> Person;  // what the person changes
        std::function<void(const tProfile&)> Check;
    };
    const std::vector<TCase> cases = {
        {"untouched",
         [](TFJob&, TProfileSettingsForms&) {},
         [](const tProfile& p) {
             EXPECT_EQ(p.MinDate, 0);
             EXPECT_EQ(p.MaxDate, 0);
             EXPECT_FALSE(p.InfiniteReruns);
             EXPECT_EQ(p.MaximumReruns, 1);
             EXPECT_EQ(p.DCAction, dcaUnused);
             // The stored form of the old deletion choice.
             EXPECT_EQ(p.SCAction, scaDelete);
         }},
        {"changed by the person",
         [](TFJob& j, TProfileSettingsForms& f) {
             j.cbFilterTimestamps->setChecked(true);
             // The pickers take whole days. The read makes the second one the end of its day, so
             // 45300 comes back as 45300.99999, while the lower date stays 45200.
             SetPickerDate(j.dtMinDate, 45200);
             SetPickerDate(j.dtMaxDate, 45300);
             j.rbInfiniteRetries->setChecked(true);
             // Choosing an entry replaces the value that had none: the date conflict action
             // dcaUnused becomes dcaTakeNewest, and the old deletion choice becomes scaNothing.
             f.FVestrel->rgDateConflicts->SetItemIndex(0);
             f.FVestrel->rbDeletions->SetItemIndex(1);
         },
         [](const tProfile& p) {
             EXPECT_EQ(p.MinDate, 45200);
             EXPECT_DOUBLE_EQ(p.MaxDate, 45300.99999);
             EXPECT_TRUE(p.InfiniteReruns);
             EXPECT_EQ(p.DCAction, dcaTakeNewest);
             EXPECT_EQ(p.SCAction, scaNothing);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The earlier profile is shown at the start of each case, so that values it leaves behind
        // in the dialog would be found in the later one.
        earlier.WriteOptionsToForm(nullptr);
        TFormProfile later(QStringLiteral("Later"));
        normalize(later);
        later.FilterTimestamps = false;
        // The unusual values are set after normalize, since a pass through the dialog might
        // already convert them: a run count of 0, for example, is read back as 1.
        later.MinDate = later.MaxDate = 0;
        later.MaximumReruns = 0;
        later.InfiniteReruns = false;
        later.UseReferenceList = later.DetectDateConflicts = later.DetectStructConflicts = true;
        later.DCAction = dcaUnused;
        later.SCAction = scaOldDelete;
        later.WriteOptionsToForm(nullptr);
        c.Person(job_, forms_);
        TFormProfile back;
        back.ReadOptionsFromForm(nullptr);
        c.Check(back);
    }
}

// Settings without a control or storage field come from the profile last shown, and from the
// defaults when none was (a new profile); a write that fails leaves the dialog usable.
TEST_F(ProfileFormTransfer, UnshownSettingsComeFromTheProfileShownAndAFailedWriteClearsSilentChange) {
    TFormProfile p(QStringLiteral("Unshown"));
    normalize(p);
    // All five are in the list of unshown fields above, and all are set to true because their
    // defaults are false.
    p.MakeBackupFile = p.ZeroMeansOlder = p.MindAttributes = p.AddFiles = p.SCActionConfirmed = true;
    p.WriteOptionsToForm(nullptr);
    TFormProfile kept;
    kept.ReadOptionsFromForm(nullptr);
    EXPECT_TRUE(kept.MakeBackupFile && kept.ZeroMeansOlder && kept.MindAttributes && kept.AddFiles &&
                kept.SCActionConfirmed);
    // Emptying the copy puts the main object in the state before any profile was shown. The
    // controls still hold the profile, so the flags turning false proves that they came from the
    // copy.
    main_.StoreUnshownSettings.clear();
    TFormProfile fresh;
    fresh.ReadOptionsFromForm(nullptr);
    EXPECT_FALSE(fresh.MakeBackupFile || fresh.ZeroMeansOlder || fresh.MindAttributes || fresh.AddFiles ||
                 fresh.SCActionConfirmed);

    TFormProfile tooLarge(QStringLiteral("Too large"));
    normalize(tooLarge);
    // The read limits a delay typed into the dialog to 223, but a value put directly into the
    // profile is not limited on the way out, and 900 makes the write throw.
    tooLarge.RealTimeDeletionsSafetyDelay = 900;
    EXPECT_THROW(tooLarge.WriteOptionsToForm(nullptr), EOptionsValueTooLarge);
    // The exception leaves in the middle of the filling, so both flags have to be restored on that
    // path as well.
    EXPECT_FALSE(main_.SilentChange);
    EXPECT_TRUE(main_.CanLaunchSubdialog);
}

}  // namespace

namespace {

// The information sheet labels its values itself: "Last Run:" and "Last Success:" are followed by
// a date or "never", never by a second caption, and a successful run shows its success.
TEST_F(ProfileFormTransfer, TheInformationSheetShowsLastRunAndSuccessOnce) {
    TDateTime ran = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 12, 1, 10, 30, 0, 0, ran));
    struct {
        const char* row;
        // Day numbers 0, 1 and 36526 all count as no date and show as "never"; 36526 is 1 January
        // 2000. In the third row the last success is two days before the last run, so exchanged
        // labels would be noticed.
        TDateTime lastRun, lastSuccess;
        QString report;
        QString run, success, result;
    } cases[] = {
        {"never ran", 0, 0, QString(), QStringLiteral("never"), QStringLiteral("never"), QString()},
        {"succeeded", ran, ran, QStringLiteral("OK"), DateTimeToStr(ran), DateTimeToStr(ran), QStringLiteral("OK")},
        {"failed after a success", ran, ran - 2, QStringLiteral("FAILED"), DateTimeToStr(ran), DateTimeToStr(ran - 2),
         QStringLiteral("FAILED")},
        {"placeholder dates", 1, 36526, QStringLiteral("old"), QStringLiteral("never"), QStringLiteral("never"),
         QStringLiteral("old")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        TFormProfile p(QStringLiteral("P"));
        normalize(p);
        // Set after normalize, so the values reach the write exactly as they stand in the row.
        p.LastRun = c.lastRun;
        p.LastRunNoError = c.lastSuccess;
        p.LastRunReport = c.report;
        p.WriteOptionsToForm(nullptr);
        EXPECT_EQ(job_.lbLastRun->text(), c.run);
        EXPECT_EQ(job_.lbLastSuccess->text(), c.success);
        // The report is shown as stored and does not depend on the dates: the row with placeholder
        // dates still shows "old".
        EXPECT_EQ(job_.lbLastRunResult->text(), c.result);
        EXPECT_FALSE(job_.lbLastRun->text().contains(QStringLiteral("Last Run")));
    }
}

}  // namespace
