// Exporting profiles into INI, CSV and XML files and importing them back, in-process against a
// test settings store.
#include "app/profile_import_export.h"
#include "app/sync_main.h"

#include "test_settings.h"

#include "foundation/format_settings.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"

#include <QDir>
#include <QSet>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A profile whose Run does nothing and reports success; only storing, reading and the field values
// matter in these tests.
class TIeNoRun : public tProfile {
public:
    using tProfile::tProfile;
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// Answers each message box with its default and keeps the text. The tests compare Boxes as a whole
// list, so an unexpected message fails them just as a missing one does, and messages from a
// preparing export have to be cleared or counted in.
class TIeHost : public TWindowlessQuestionHost {
public:
    QStringList Boxes;
    QStringList Exceptions;
    int MessageBox(const QString& Text, const QString&, uint32_t, int DefaultAnswer) override {
        Boxes << Text;
        return DefaultAnswer;
    }
    void ShowExceptionReport(const std::exception& E, const QString&, bool) override {
        Exceptions << QString::fromUtf8(E.what());
    }
};

// Plays the user of the export dialogs from preset answers: Accept false is a cancelled options
// dialog, an empty File a cancelled file choice. AskedExtension and OptionsAsked record what the
// export asked for.
class TIeExportHost : public IProfileExportHost {
public:
    TExportOptions Options;
    bool Accept = true;
    QString File;
    QStringList Rows;
    QString AskedExtension;
    int OptionsAsked = 0;
    bool AskExportOptions(TExportOptions& O) override {
        ++OptionsAsked;
        // The options are filled in even when Accept is false, so the exporter has to go by the
        // return value alone.
        O = Options;
        return Accept;
    }
    QString AskExportFileName(const QString& Extension) override {
        AskedExtension = Extension;
        return File;
    }
    QStringList ChosenProfileNames(bool) override { return Rows; }
};

QByteArray ieRead(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed assertion here leaves only this helper; the calling test is marked as failed but goes
// on.
void ieWrite(const QString& Path, const QByteArray& Bytes) {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Bytes);
}

// Takes both LF and CRLF line ends and drops the empty piece after the last one: "a\r\nb\r\n"
// splits into "a\r", "b\r" and "", and gives "a" and "b". Blank lines in the middle stay, and an
// empty text gives an empty list.
QList<QByteArray> ieLines(const QByteArray& Text) {
    QList<QByteArray> lines = Text.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The usual path through this fixture is store, exportTo, forget, import, stored: a profile is
// saved in the test settings, exported, removed, and read back after the import. Removing it in
// between matters, since otherwise stored would succeed without any import. The settings and the
// question host are process-wide, so each test sets them up and drops them again.
class ImportExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ini_ = UseTestSettings(dir_);
        SetQuestionHost(&host_);
        main_ = std::make_unique<TFSyncMain>(
            QStringList{}, [](const QString& Name) { return std::make_unique<TIeNoRun>(nullptr, Name); }, nullptr);
    }
    void TearDown() override {
        // The main object goes first, while the question host and the settings it may still use
        // are in place. The host pointer is cleared before host_ itself is destroyed.
        main_.reset();
        SetQuestionHost(nullptr);
        DropTestSettings();
    }

    // A stored profile; Change sets what differs from a new profile.
    void store(const QString& Name, const std::function<void(tProfile&)>& Change = nullptr) {
        TIeNoRun p(nullptr, Name);
        p.StoredLeftPath = dir_.filePath(QStringLiteral("L"));
        // Each profile gets a right path that ends in its own name, so a test can tell whose data
        // an import brought back.
        p.StoredRightPath = dir_.filePath(QStringLiteral("R/") + Name);
        // Runs after the paths are set, so Change can replace them too.
        if (Change) Change(p);
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
    }
    // Reads the profile afresh from the settings. Into receives only the name, the right path and
    // VerifyAfterCopy, and is left untouched when the profile cannot be read; a test that needs
    // another field has to add it here.
    bool stored(const QString& Name, tProfile* Into = nullptr) {
        TIeNoRun p(nullptr, Name);
        const bool ok = p.ReadFromRegistry(false, false);
        if (ok && Into) {
            Into->Name = p.Name;
            Into->StoredRightPath = p.StoredRightPath;
            Into->VerifyAfterCopy = p.VerifyAfterCopy;
        }
        return ok;
    }
    // Called with one name, this removes the stored profile, so that a later stored() depends on
    // the import alone.
    void forget(const QString& Name) { RenameOrDeleteProfileKeys(Name); }
    QString file(const QString& Name) { return dir_.filePath(Name); }

    // Format 1 is CSV and 2 is XML. Extras switches the descriptions, types, defaults and
    // categories together. The options, file and rows stay in exportHost_ after the call, so a
    // test that calls DoExportProfiles itself afterwards starts from them.
    int exportTo(const QString& File, int Format, const QStringList& Rows, bool Skip = false, bool Extras = false) {
        exportHost_.Options.Format = Format;
        exportHost_.Options.SkipDefaultItems = Skip;
        exportHost_.Options.WithDescriptions = exportHost_.Options.WithTypes = exportHost_.Options.WithDefaults =
            exportHost_.Options.WithCategories = Extras;
        exportHost_.File = File;
        exportHost_.Rows = Rows;
        // The last argument asks for the closing message, so a successful call adds one "...
        // profiles have been exported." to host_.Boxes.
        return DoExportProfiles(*main_, &exportHost_, false, QString(), QString(), true);
    }

    QTemporaryDir dir_;
    std::shared_ptr<TZQMemIniFile> ini_;
    TIeHost host_;
    TIeExportHost exportHost_;
    std::unique_ptr<TFSyncMain> main_;
};

// ---- Export

TEST_F(ImportExport, XmlExport_HeaderProfilesAndEnd) {
    for (const char* n : {"A", "B", "C"}) store(QString::fromLatin1(n));
    const QString out = file(QStringLiteral("out.xml"));
    EXPECT_EQ(exportTo(out, 2, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}), 3);
    EXPECT_EQ(exportHost_.AskedExtension, QStringLiteral(".xml"));
    // The expected formats and separators come from the running settings, so the test does not
    // depend on the locale of the machine.
    const TFormatSettings& f = FormatSettings();
    const QList<QByteArray> expected = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
        "<Profiles>",
        "   <ProgramInfo>",
        "      <Name>" + AppState().ProductNameText().toUtf8() + "</Name>",
        "      <Version>6 Beta 72</Version>",
        "      <Build>72</Build>",
        "   </ProgramInfo>",
        "   <Formats>",
        "      <Date>" + f.ShortDateFormat.toUtf8() + "</Date>",
        "      <Time>" + f.LongTimeFormat.toUtf8() + "</Time>",
        "      <ShortTime>" + f.ShortTimeFormat.toUtf8() + "</ShortTime>",
        "      <DateSeparator>" + QString(f.DateSeparator).toUtf8() + "</DateSeparator>",
        "      <TimeSeparator>" + QString(f.TimeSeparator).toUtf8() + "</TimeSeparator>",
        "   </Formats>"};
    const QByteArray text = ieRead(out);
    const QList<QByteArray> lines = ieLines(text);
    // Stops the test before the loop below reads past the end of a shorter list.
    ASSERT_GT(lines.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(lines.at(i), expected.at(i)) << i;
    EXPECT_EQ(lines.last(), "</Profiles>");
    EXPECT_EQ(text.count("<Profile Name="), 3);
    // The program information belongs to the file, not to each profile, so three profiles still
    // give one build entry.
    EXPECT_EQ(text.count("<Build>"), 1);
    EXPECT_EQ(host_.Boxes, QStringList{QStringLiteral("3 profiles have been exported.")});
}

TEST_F(ImportExport, CsvExport_WithByteOrderMark_SkippingDefaultsTakesTheUnionOfColumns) {
    // Each profile differs from a new one in a different field, so with defaults skipped each
    // brings a column that the others lack.
    store(QStringLiteral("A"), [](tProfile& p) { p.VerifyAfterCopy = true; });
    store(QStringLiteral("B"), [](tProfile& p) { p.DontAddFiles = true; });
    store(QStringLiteral("C"), [](tProfile& p) { p.DatabaseSafe = true; });
    // Exports the given rows and returns the count with the column names. The three bytes of the
    // UTF-8 byte order mark are cut off first, or they would stick to the first name.
    const auto header = [&](const QStringList& Rows) {
        const QString out = file(QStringLiteral("h.csv"));
        const int n = exportTo(out, 1, Rows, true);
        const QByteArray text = ieRead(out);
        EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF"));
        return std::make_pair(n, ieLines(text.mid(3)).value(0).split(','));
    };
    const auto [nA, a] = header({QStringLiteral("A")});
    const auto [nB, b] = header({QStringLiteral("B")});
    const auto [nC, c] = header({QStringLiteral("C")});
    const auto [nAll, all] = header({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    EXPECT_EQ(nA, 1);
    EXPECT_EQ(nAll, 3);
    EXPECT_TRUE(a.contains("VerifyAfterCopy") && !a.contains("DontAddFiles"));
    EXPECT_TRUE(b.contains("DontAddFiles") && !b.contains("DatabaseSafe"));
    QSet<QByteArray> unite(a.begin(), a.end());
    unite.unite(QSet<QByteArray>(b.begin(), b.end())).unite(QSet<QByteArray>(c.begin(), c.end()));
    EXPECT_EQ(QSet<QByteArray>(all.begin(), all.end()), unite);
    // The sets above hide repeated names; the equal sizes show that a column shared by several
    // profiles is listed once.
    EXPECT_EQ(all.size(), unite.size());
    EXPECT_EQ(all.first(), "Name");
}

TEST_F(ImportExport, ToThisFile_WritesIniWithoutDialogOrMessage) {
    store(QStringLiteral("Daily"));
    store(QStringLiteral("Other"));
    const QString out = file(QStringLiteral("one.ini"));
    // With both the profile and the file named, the export has nothing to ask, so exportHost_ must
    // not be called. The false at the end also keeps it from showing the closing message.
    EXPECT_EQ(DoExportProfiles(*main_, &exportHost_, false, QStringLiteral("Daily"), out, false), 1);
    EXPECT_EQ(exportHost_.OptionsAsked, 0);
    EXPECT_TRUE(host_.Boxes.isEmpty());
    const QByteArray text = ieRead(out);
    EXPECT_TRUE(text.contains("opt_Daily=")) << text.constData();
    EXPECT_FALSE(text.contains("opt_Other="));
    // A second export into the same file keeps the first profile.
    EXPECT_EQ(DoExportProfiles(*main_, nullptr, false, QStringLiteral("Other"), out, true), 1);
    EXPECT_TRUE(ieRead(out).contains("opt_Daily="));
    EXPECT_TRUE(ieRead(out).contains("opt_Other="));
    // Only the second export asked for a message, hence one entry. It also ran with no host at
    // all, which works because profile and file are given.
    EXPECT_EQ(host_.Boxes, QStringList{QStringLiteral("1 profiles have been exported.")});
}

TEST_F(ImportExport, CancelledDialogOrFileChoice_ExportsNothing) {
    store(QStringLiteral("A"));
    // First the options dialog is cancelled although a file name is ready, then the options are
    // accepted but the file choice comes back empty. Both give 0, no file and no message.
    exportHost_.Accept = false;
    exportHost_.File = file(QStringLiteral("x.xml"));
    exportHost_.Rows = {QStringLiteral("A")};
    EXPECT_EQ(DoExportProfiles(*main_, &exportHost_, false, QString(), QString(), true), 0);
    exportHost_.Accept = true;
    exportHost_.File.clear();
    EXPECT_EQ(DoExportProfiles(*main_, &exportHost_, false, QString(), QString(), true), 0);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("x.xml"))));
    EXPECT_TRUE(host_.Boxes.isEmpty());
}

TEST_F(ImportExport, WriteFailurePastTheFileSizeLimit_KeepsTheOldFileAndLeavesNoTemporary) {
    for (int i = 0; i < 50; ++i) store(QStringLiteral("Profile %1").arg(i));
    QStringList rows;
    for (int i = 0; i < 50; ++i) rows << QStringLiteral("Profile %1").arg(i);
    QDir().mkpath(file(QStringLiteral("out")));
    const QString out = file(QStringLiteral("out/all.xml"));
    // An earlier file stands in the place of the export, so the test can see whether a failed
    // write damages it.
    ieWrite(out, "the earlier export");
    exportHost_.Options.Format = 2;
    exportHost_.File = out;
    exportHost_.Rows = rows;
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    // The size limit and the ignored signal apply to a whole process, and a lowered hard limit
    // cannot be raised again without privileges. A child takes them, so the other tests and the
    // second export below run without them.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No file may grow past 4,096 bytes, which the export of 50 profiles exceeds; the last
        // check of this test confirms that.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // By default this signal ends the process at the limit. When it is ignored the write fails
        // with an error instead, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        host_.Boxes.clear();
        const int n = DoExportProfiles(*main_, &exportHost_, false, QString(), QString(), true);
        // The child can report only through its exit code, so the returned count and the exact
        // message are joined into one result. It leaves with _exit, which skips the cleanup that
        // belongs to the parent.
        const bool ok = n == 0 && host_.Boxes == QStringList{QStringLiteral("Cannot write to file ") + out};
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code of its own, so that case is ruled out before the
    // code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ieRead(out), "the earlier export");
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    EXPECT_EQ(QDir(file(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("all.xml")});
    // Without the limit the same export succeeds.
    EXPECT_EQ(DoExportProfiles(*main_, &exportHost_, false, QString(), QString(), false), 50);
    EXPECT_GT(ieRead(out).size(), 4096);
}

// ---- Import

TEST_F(ImportExport, CsvWithByteOrderMark_KeepsNonLatinNamesAndListsOnlyDataRows) {
    const QString name = QStringLiteral("Сервер");
    store(name, [](tProfile& p) { p.VerifyAfterCopy = true; });
    store(QStringLiteral("Plain"));
    const QString out = file(QStringLiteral("p.csv"));
    // Extras adds the four descriptive rows to the CSV. They must be in the file, but must not
    // turn up among the profile names below.
    ASSERT_EQ(exportTo(out, 1, {name, QStringLiteral("Plain")}, false, true), 2);
    const QByteArray text = ieRead(out);
    for (const char* row : {"Categories,", "Descriptions,", "Types,", "Defaults,"})
        EXPECT_TRUE(text.contains(QByteArray("\r\n") + row)) << row;
    forget(name);
    // Makes sure the profile is really gone, so that finding it later proves the import. "Plain"
    // stays stored and is simply replaced, which still counts as one of the two imports.
    ASSERT_FALSE(stored(name));
    host_.Boxes.clear();

    TProfileImport import(*main_);
    ASSERT_TRUE(import.PrepareImport(out));
    EXPECT_EQ(import.Names, (QStringList{name, QStringLiteral("Plain")}));
    EXPECT_EQ(import.CSVHeaders().value(0), QStringLiteral("Name"));
    import.CheckAll(true);
    import.btOKClick(true);
    // The export message was cleared above, so this single entry comes from the import, whose
    // argument true asks for it.
    EXPECT_EQ(host_.Boxes, QStringList{QStringLiteral("2 profiles have been imported.")});
    TIeNoRun back(nullptr);
    ASSERT_TRUE(stored(name, &back));
    EXPECT_TRUE(back.VerifyAfterCopy);
    EXPECT_EQ(back.StoredRightPath, dir_.filePath(QStringLiteral("R/") + name));
}

TEST_F(ImportExport, CsvWithoutHeaderRow_ListsNamesButImportsNothing) {
    const QString in = file(QStringLiteral("noheader.csv"));
    // The first row is a descriptive one and no row starts with "Name". The names can still be
    // taken from the first column, but without headers the values belong to no field, so the
    // import stores nothing and says why.
    ieWrite(in, "Categories,Main,Main\r\nOne,/a,/b\r\nTwo,/c,/d\r\n");
    TProfileImport import(*main_);
    ASSERT_TRUE(import.PrepareImport(in));
    EXPECT_EQ(import.Names, (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
    import.CheckAll(true);
    import.btOKClick(true);
    EXPECT_EQ(host_.Boxes, (QStringList{QStringLiteral("No column headers found in CSV file"),
                                        QStringLiteral("0 profiles have been imported.")}));
    EXPECT_FALSE(stored(QStringLiteral("One")));
    EXPECT_FALSE(stored(QStringLiteral("Two")));
}

TEST_F(ImportExport, CsvWithoutByteOrderMark_TakesEightBitText) {
    const QString in = file(QStringLiteral("ansi.csv"));
    // The byte F6 is "ö" in Latin-1 and cannot start a valid UTF-8 character. Without a byte order
    // mark the text is therefore read as eight-bit, and the name comes out as "Köln".
    ieWrite(in, "Name,RightPath\r\nK\xF6ln,/x\r\n");
    TProfileImport import(*main_);
    ASSERT_TRUE(import.PrepareImport(in));
    EXPECT_EQ(import.Names, QStringList{QStringLiteral("Köln")});
}

TEST_F(ImportExport, ImportReplacesAStoredProfileWithoutAsking) {
    store(QStringLiteral("Daily"), [](tProfile& p) { p.VerifyAfterCopy = true; });
    const QString out = file(QStringLiteral("d.xml"));
    ASSERT_EQ(exportTo(out, 2, {QStringLiteral("Daily")}), 1);
    // Stores a different version under the same name after the export: another right path, and
    // VerifyAfterCopy no longer set here. Both values have to come back from the file.
    store(QStringLiteral("Daily"), [](tProfile& p) { p.StoredRightPath = QStringLiteral("/elsewhere"); });
    TProfileImport import(*main_);
    ASSERT_TRUE(import.PrepareImport(out));
    import.CheckAll(true);
    import.btOKClick(false);
    EXPECT_EQ(import.allcounter, 1);
    TIeNoRun back(nullptr);
    ASSERT_TRUE(stored(QStringLiteral("Daily"), &back));
    EXPECT_EQ(back.StoredRightPath, dir_.filePath(QStringLiteral("R/Daily")));
    EXPECT_TRUE(back.VerifyAfterCopy);
    // This one message is from the export. The import added neither a question about replacing the
    // profile nor a message of its own.
    EXPECT_EQ(host_.Boxes, QStringList{QStringLiteral("1 profiles have been exported.")});
}

TEST_F(ImportExport, IniExport_ListsNamesWithoutPrefix_LaterPreparationReplacesEarlierSource) {
    store(QStringLiteral("Daily"));
    store(QStringLiteral("Weekly"));
    const QString ini = file(QStringLiteral("x.ini"));
    ASSERT_EQ(DoExportProfiles(*main_, nullptr, false, QStringLiteral("Daily"), ini, false), 1);
    const QString csv = file(QStringLiteral("w.csv"));
    ASSERT_EQ(exportTo(csv, 1, {QStringLiteral("Weekly")}), 1);
    forget(QStringLiteral("Daily"));
    forget(QStringLiteral("Weekly"));

    TProfileImport import(*main_);
    int refreshed = 0;
    import.ProfilesChanged = [&] { ++refreshed; };
    // The CSV is prepared but never imported. Preparing the INI file after it must replace the
    // whole selection, so "Weekly" is neither listed nor stored.
    ASSERT_TRUE(import.PrepareImport(csv));
    ASSERT_TRUE(import.PrepareImport(ini));
    // The INI file holds the profile under a key with the prefix "opt_"; the list shows the bare
    // name.
    EXPECT_EQ(import.Names, QStringList{QStringLiteral("Daily")});
    import.CheckAll(true);
    import.btOKClick(false);
    EXPECT_EQ(import.allcounter, 1);
    // The callback runs once for the import; the two preparations do not add to it.
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(stored(QStringLiteral("Daily")));
    EXPECT_FALSE(stored(QStringLiteral("Weekly")));
    // The configuration's own reader is back.
    EXPECT_EQ(ZQUseIniRead, ZQUseIniWrite.load());
}

TEST_F(ImportExport, UnreadableOrEmptySource_FindsNothing) {
    TProfileImport import(*main_);
    EXPECT_FALSE(import.PrepareImport(file(QStringLiteral("missing.xml"))));
    // A missing file is reported with one message. The empty file below also finds nothing, but
    // its messages are not checked.
    EXPECT_EQ(host_.Boxes.size(), 1);
    ieWrite(file(QStringLiteral("empty.csv")), "");
    EXPECT_FALSE(import.PrepareImport(file(QStringLiteral("empty.csv"))));
}

TEST_F(ImportExport, ImportIni_FromXmlTextAndFromTheCommandLineFile_NothingInRegistryMode) {
    store(QStringLiteral("X1"));
    store(QStringLiteral("X2"));
    const QString out = file(QStringLiteral("x.xml"));
    ASSERT_EQ(exportTo(out, 2, {QStringLiteral("X1"), QStringLiteral("X2")}), 2);
    forget(QStringLiteral("X1"));
    forget(QStringLiteral("X2"));
    host_.Boxes.clear();

    int updates = 0;
    // With text given, the profiles come straight from it. The flag true asks for the callback, so
    // updates becomes 1.
    ImportIni(*main_, ieRead(out), true, [&] { ++updates; });
    EXPECT_TRUE(stored(QStringLiteral("X1")) && stored(QStringLiteral("X2")));
    EXPECT_EQ(updates, 1);
    forget(QStringLiteral("X1"));
    forget(QStringLiteral("X2"));

    main_->parImportFile = out;
    // With empty text the file named on the command line is read instead. The flag is false, so
    // the profiles are stored but updates stays at 1.
    ImportIni(*main_, QByteArray(), false, [&] { ++updates; });
    EXPECT_TRUE(stored(QStringLiteral("X1")) && stored(QStringLiteral("X2")));
    // The file name is used up by the import, so a later call does not import it again.
    EXPECT_TRUE(main_->parImportFile.isEmpty());
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(host_.Boxes.isEmpty());

    forget(QStringLiteral("X1"));
    // Switches to registry mode only for the import; the path is put back before stored() looks,
    // since the test profiles live in the INI settings. Neither the profile nor the callback count
    // may change, although the flag is true.
    SetSettingsIniPath(SettingsRegistryMark);
    main_->parImportFile = out;
    ImportIni(*main_, QByteArray(), true, [&] { ++updates; });
    SetSettingsIniPath(ini_->FileName());
    EXPECT_FALSE(stored(QStringLiteral("X1")));
    EXPECT_EQ(updates, 1);
}

TEST_F(ImportExport, ExportRightPaths_OneLinePerReadableProfile) {
    store(QStringLiteral("A"));
    store(QStringLiteral("B"));
    const QString out = file(QStringLiteral("rights.txt"));
    main_->parExportRightPaths = out;
    // "Gone" was never stored, so it is skipped without an empty line. B before A shows that the
    // output follows the order of the rows, not that of the names.
    const QStringList rows{QStringLiteral("B"), QStringLiteral("Gone"), QStringLiteral("A")};
    EXPECT_TRUE(HandleCommandLineImportExport(*main_, &rows));
    EXPECT_EQ(ieLines(ieRead(out)), (QList<QByteArray>{dir_.filePath(QStringLiteral("R/B")).toUtf8(),
                                                       dir_.filePath(QStringLiteral("R/A")).toUtf8()}));
}

TEST_F(ImportExport, ExportThenImport_GivesBackEveryField) {
    const auto change = [](tProfile& p) {
        p.VerifyAfterCopy = true;
        p.DetectMovedFiles = false;
        p.EncryptionLevel = 6;
        p.MaxParallelCopiers = 7;
        p.StoredFileMasks = QStringLiteral("*.doc, *.txt");
        // The comma and the quotation marks inside this value force quoting in CSV.
        p.ExecuteBefore = QStringLiteral("echo \"a,b\"");
    };
    // Every value, defaults included (skipping them leaves out also the values no setting uses).
    for (const int format : {1, 2}) {
        // Commas and quotation marks need quoting in CSV, while "&" and "<" need escaping in XML,
        // so this one name tries both formats.
        const QString name = QStringLiteral("Round trip, \"quoted\" & <odd>");
        store(name, change);
        std::map<QString, QString> before;
        {
            TIeNoRun p(nullptr, name);
            // The comparison starts from the profile as read back from the settings, not from the
            // object that was saved, so any change made by storing itself is on both sides.
            ASSERT_TRUE(p.ReadFromRegistry(false, false));
            TFieldTableScope table(p);
            for (int i = 0; i < p.FieldCount(); ++i) before[p.FieldName(i)] = p.GetFieldValueText(i, false);
        }
        const QString out = file(format == 1 ? QStringLiteral("rt.csv") : QStringLiteral("rt.xml"));
        ASSERT_EQ(exportTo(out, format, {name}, false, true), 1);
        // From here on the file is the only source of the profile's values.
        forget(name);
        TProfileImport import(*main_);
        ASSERT_TRUE(import.PrepareImport(out));
        ASSERT_EQ(import.Names, QStringList{name});
        import.CheckAll(true);
        import.btOKClick(false);
        ASSERT_EQ(import.allcounter, 1) << format;
        TIeNoRun p(nullptr, name);
        ASSERT_TRUE(p.ReadFromRegistry(false, false));
        TFieldTableScope table(p);
        for (int i = 0; i < p.FieldCount(); ++i) {
            const QString key = p.FieldName(i);
            // A date never set (0) is written empty and read back as the field's default date; the
            // dates count only while timestamps are constrained, which this profile does not.
            if (key == QLatin1String("MinDate") || key == QLatin1String("MaxDate")) continue;
            // Both sides are compared as text, field by field. A field missing from the earlier
            // map would count as empty there, so it fails unless its value is empty now.
            EXPECT_EQ(p.GetFieldValueText(i, false), before[key]) << format << " " << key.toStdString();
        }
    }
}

}  // namespace
