/*
 * Checks the loading of language files: text lines and component lines go into
 * LoadLocalizationFile, and the tests look at what GetLocalizedText answers, which properties land
 * on a fake window tree and which messages reach a hook. The loader keeps its texts, host, hook
 * and error switch in globals, so the fixture resets them around its tests, and tests without it
 * do this for themselves. A load counts the lines it applied and succeeds from eleven on. That is
 * why some inputs are padded with filler lines, while others expect false although their line took
 * effect. The encoding tests start the test program again as a child process.
 */
#include "foundation/localization.h"
#include "test_helpers.h"

#include "foundation/exceptions.h"
#include "foundation/localization_host.h"
#include "foundation/password_scrambling.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// One message from the loader, with the fields in the order of the hook's arguments so that
// recordReport can fill it by position.
struct Report {
    TLocalizationReport kind;
    QString caption;
    QString text;
};

// Global because recordReport is a free function with no fixture to write into. SetUp empties it,
// and the table tests clear it before each case so that index 0 is the first message of that case.
std::vector<Report> gReports;

void recordReport(TLocalizationReport kind, const QString& caption, const QString& text) {
    gReports.push_back({kind, caption, text});
}

// Windows made of plain objects: forms are the direct children of a root, every property the
// loader sets lands in a dynamic property of the same name, a menu item's sub-items are its
// children in order.
class FakeHost : public TLocalizationHost {
public:
    // A null parent puts the object directly under root, which is what makes it a form. The Qt
    // parent owns the new object, so the whole tree goes with root and nobody deletes these
    // pointers by hand.
    QObject* Add(QObject* parent, const QString& name, uint32_t traits) {
        auto* obj = new QObject(parent ? parent : &root);
        obj->setObjectName(name);
        traits_.insert(obj, traits);
        return obj;
    }
    // A menu does not hold its items itself: they hang below a separate root item, which has to be
    // registered here. MenuItemTree answers null for a menu without one.
    void SetItemTree(QObject* menu, QObject* tree) { trees_.insert(menu, tree); }

    QObject* FindApplicationComponent(const QString& name) override {
        // Limited to direct children, because a recursive search would also accept Label1 or
        // another nested control as a form.
        return root.findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
    }
    // An object that was not made through Add has no traits, so it supports nothing.
    uint32_t Traits(const QObject* obj) override { return traits_.value(obj, 0); }
    QObject* MenuItemTree(QObject* menu) override { return trees_.value(menu, nullptr); }
    // The index counts from 0. The exception text matters, as the test of lines that do not apply
    // expects to find it in the report for Items[7].
    QObject* MenuSubItem(QObject* item, int index) override {
        const QObjectList& items = item->children();
        if (index < 0 || index >= items.size())
            throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
        return items[index];
    }
    void SetProperty(QObject* obj, TLocalizedProperty property, const QVariant& value) override {
        // Indexed by the numeric value of the enumerator, so the names must stay in the order of
        // TLocalizedProperty, and a new enumerator needs a new name here.
        static const char* const names[] = {"Caption", "Visible", "Text", "Checked", "TabVisible", "Items",
                                            "AutoLabel"};
        obj->setProperty(names[int(property)], value);
    }
    // Refuses content that does not begin with "BM", so a picture that was not turned back into a
    // bitmap fails here. The file name is kept on success alone, and the file is closed on return,
    // before the loader removes it.
    bool LoadPicture(QObject* image, const QString& fileName) override {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QByteArray data = f.readAll();
        if (!data.startsWith("BM")) return false;
        image->setProperty("Picture", data);
        pictureTempName = fileName;
        return true;
    }

    QObject root;
    QString pictureTempName;

private:
    // Keyed by address. Entries are not removed one by one, since the objects live as long as the
    // host.
    QHash<const QObject*, uint32_t> traits_;
    QHash<const QObject*, QObject*> trees_;
};

// Builds one form holding a control for each way the loader treats properties, and points the
// loader's globals at it. The traits given here decide which lines apply: Label1 has a caption but
// no text, Edit1 the reverse.
class Localization : public ::testing::Test {
protected:
    void SetUp() override {
        // When this fails, the test body does not run, but TearDown still does.
        ASSERT_TRUE(dir_.isValid());
        // The picture is unpacked under a fixed name in the temporary folder: each test gets its own.
        tmp_ = std::make_unique<EnvVarScope>("TMPDIR", QFile::encodeName(dir_.path()));
        // A load makes the language file's folder current, so the old one is noted here for
        // TearDown.
        savedCwd_ = QDir::currentPath();
        // Drops the texts of earlier tests. The first definition of a key wins, so a leftover
        // txtOK would beat the one under test.
        FinalizeLocalization();
        InitializeLocalization();
        gReports.clear();
        SetLocalizationMessageHook(&recordReport);
        SetLocalizationHost(&host_);
        ShowLocalizationErrors = true;

        form_ = host_.Add(nullptr, QStringLiteral("FMain"), loctraits::Control | loctraits::Caption);
        label_ = host_.Add(form_, QStringLiteral("Label1"), loctraits::Control | loctraits::Caption);
        // Controls sit inside containers; the form still reaches them by name.
        QObject* panel = host_.Add(form_, QStringLiteral("Panel1"), loctraits::Control | loctraits::Caption);
        edit_ = host_.Add(panel, QStringLiteral("Edit1"), loctraits::Control | loctraits::Text);
        check_ = host_.Add(panel, QStringLiteral("CheckBox1"),
                           loctraits::Control | loctraits::Caption | loctraits::Checkable);
        combo_ = host_.Add(form_, QStringLiteral("Combo1"), loctraits::Control | loctraits::ItemList);
        labeled_ = host_.Add(form_, QStringLiteral("LEdit1"), loctraits::Control | loctraits::Text | loctraits::LabeledEdit);
        tab_ = host_.Add(form_, QStringLiteral("TabSheet1"), loctraits::Control | loctraits::Caption | loctraits::TabSheet);
        image_ = host_.Add(form_, QStringLiteral("Image1"), loctraits::Control | loctraits::Image);
        // Without the Control trait a Visible line for this object counts as applied but sets
        // nothing.
        timer_ = host_.Add(form_, QStringLiteral("Timer1"), 0);
        menu_ = host_.Add(form_, QStringLiteral("MainMenu1"), loctraits::Menu);
        // The nameless root item is where "Items" on the menu leads. Below it, Items[0] is
        // mnuFile, and Items[1] of that is mnuSave, so the order of the Add calls fixes the
        // indexes used in the tests.
        QObject* tree = host_.Add(menu_, QStringLiteral(""), loctraits::MenuItem);
        host_.SetItemTree(menu_, tree);
        fileMenu_ = host_.Add(tree, QStringLiteral("mnuFile"), loctraits::MenuItem | loctraits::Caption);
        host_.Add(fileMenu_, QStringLiteral("mnuOpen"), loctraits::MenuItem | loctraits::Caption);
        saveItem_ = host_.Add(fileMenu_, QStringLiteral("mnuSave"), loctraits::MenuItem | loctraits::Caption);
    }
    void TearDown() override {
        // The globals let go of the host and the hook before host_ is destroyed, so the loader
        // keeps no pointer to a dead object.
        SetLocalizationHost(nullptr);
        SetLocalizationMessageHook(nullptr);
        ShowLocalizationErrors = true;
        FinalizeLocalization();
        InitializeLocalization();
        // Leaves the temporary folder before dir_ deletes it.
        QDir::setCurrent(savedCwd_);
        tmp_.reset();
    }

    // The file is flushed and closed when f goes out of scope, so the loader sees the full
    // content. An existing file of that name is overwritten.
    QString writeFile(const QString& name, const QByteArray& content) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Extra lines so that the count of applied lines reaches 11 with the lines under test.
    static QByteArray filler(int count) {
        // The numbering starts at 0 on each call: filler(2) gives txtFiller0 and txtFiller1. Two
        // calls in one file would repeat keys, and repeated keys are not counted.
        QByteArray lines;
        for (int i = 0; i < count; ++i) lines += "txtFiller" + QByteArray::number(i) + "='x';\r\n";
        return lines;
    }
    // Returns the loader's verdict, which is false below eleven applied lines even when the lines
    // took effect.
    bool load(const QByteArray& content, bool allowPictures = false) {
        return LoadLocalizationFile(writeFile(QStringLiteral("lang.lng"), content), nullptr, allowPictures);
    }
    // Leaves out kind and caption so that a test can compare the complete sequence of messages in
    // one step.
    std::vector<QString> reportTexts() const {
        std::vector<QString> texts;
        for (const Report& r : gReports) texts.push_back(r.text);
        return texts;
    }

    // Created before SetUp redirects TMPDIR, so it lies in the usual temporary folder. Being
    // declared first, it is destroyed last, after the host and the variable scope.
    QTemporaryDir dir_{SystemTempFolder() + QStringLiteral("localization-XXXXXX")};
    std::unique_ptr<EnvVarScope> tmp_;
    QString savedCwd_;
    FakeHost host_;
    // Pointers into the tree owned by host_.root. They are set in SetUp and must not be deleted.
    QObject *form_, *label_, *edit_, *check_, *combo_, *labeled_, *tab_, *image_, *timer_, *menu_, *fileMenu_,
        *saveItem_;
};

}  // namespace

// The repeated key does not count, so txtOK and ten fillers make exactly the eleven lines a
// success needs.
TEST_F(Localization, TextLineReplacesTheTextAndTheFirstDefinitionWins) {
    EXPECT_TRUE(load("txtOK='Okay';\r\ntxtOK='Second';\r\n" + filler(10)));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtOK"), QStringLiteral("OK")), QStringLiteral("Okay"));
    EXPECT_TRUE(gReports.empty());
}

// The lower side of the limit: ten lines plus a duplicate still give GoodLines=10. A failed load
// is not rolled back, so the ten texts stay in use.
TEST_F(Localization, TenAppliedLinesTakeEffectButTheLoadFails) {
    QByteArray content;
    for (int i = 0; i < 10; ++i) content += "txtLine" + QByteArray::number(i) + "='Text " + QByteArray::number(i) + "';\r\n";
    content += "txtLine0='ignored duplicate';\r\n";
    EXPECT_FALSE(load(content));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(GetLocalizedText(QStringLiteral("txtLine%1").arg(i), QString()), QStringLiteral("Text %1").arg(i));
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].kind, TLocalizationReport::LoadFailed);
    EXPECT_EQ(gReports[0].text, QStringLiteral("Localization failed, GoodLines=10, BitmapError=0"));
}

// The upper side of the limit. Success sends no message at all.
TEST_F(Localization, ElevenAppliedLinesSucceedSilently) {
    EXPECT_TRUE(load(filler(11)));
    EXPECT_TRUE(gReports.empty());
}

// Two messages would be due, one for the unknown Label9 and one for a total of three lines. The
// switch holds back both and leaves the result false.
TEST_F(Localization, NothingIsReportedWhileErrorsAreHidden) {
    ShowLocalizationErrors = false;
    EXPECT_FALSE(load("FMain.Label9.Caption := 'x';\r\n" + filler(3)));
    EXPECT_TRUE(gReports.empty());
}

// With the hook removed, gReports stays empty whatever is reported. What counts is that a failing
// load copes with a null hook; the log itself is not looked at.
TEST_F(Localization, WithoutAHookReportsGoToTheCheckpointLog) {
    SetLocalizationMessageHook(nullptr);
    EXPECT_FALSE(load(filler(2)));
    EXPECT_TRUE(gReports.empty());
}

// Unlike a file with too few lines, a file that cannot be opened brings no message, yet its name
// is remembered.
TEST_F(Localization, FileThatCannotBeOpenedFailsWithoutMessage) {
    EXPECT_FALSE(LoadLocalizationFile(dir_.filePath(QStringLiteral("missing.lng")), nullptr, false));
    EXPECT_TRUE(gReports.empty());
    EXPECT_EQ(LocalizationFileName(), dir_.filePath(QStringLiteral("missing.lng")));
}

// A '+' at the end of a line joins the next line and drops that line's opening quote. So 'A'+ and
// 'B'; become 'A'B'; and, without the semicolon and the outer quotes, A'B. With 'A+ there is no
// inner closing quote to keep, which gives AB.
TEST_F(Localization, TextLineValues) {
    struct Case {
        const char* lines;
        const char* id;
        const char* expected;
    } const cases[] = {
        {"txtA='Line one^M^JLine two';", "txtA", "Line one\r\nLine two"},
        // The ';' goes, but the blank before it keeps the closing quote from being last.
        {"txtB = 'spaced' ;", "txtB", "'spaced' "},
        {"txtC='A'+\r\n'B';", "txtC", "A'B"},
        {"txtD='A+\r\n'B'", "txtD", "AB"},
        {"txtE=plain;", "txtE", "plain"},
        {"txtF='';", "txtF", ""},
        {"txtG='x^m^jy';", "txtG", "x\r\ny"},  // the marks match ignoring case
        // The marks are replaced before the quotes are looked at, so the opening quote stays.
        {"txtH='one'^M^J", "txtH", "'one\r\n"},
        {"  txtI  =  'blanks around'", "txtI", "blanks around"},
        {"txtJ='a=b';", "txtJ", "a=b"},
        {"txtK='three'+\r\n'-part'+\r\n'-text';", "txtK", "three'-part'-text"},
    };
    for (const auto& c : cases) {
        // An empty store for each case, so that no earlier text can answer for it.
        FinalizeLocalization();
        InitializeLocalization();
        // A single line stays below the limit, so neither the load's result nor its message is of
        // interest here.
        ShowLocalizationErrors = false;
        load(QByteArray(c.lines) + "\r\n");
        // The default differs from every expected value. A line that was not stored can therefore
        // not pass for txtF, whose stored text is empty.
        EXPECT_EQ(GetLocalizedText(QString::fromLatin1(c.id), QStringLiteral("<default>")).toStdString(),
                  std::string(c.expected))
            << c.lines;
    }
}

// Covers an empty name, a comment, a '-' or a blank inside a name, an empty line and a line
// without '='. Getting the default "d" back shows that nothing was stored, and the lookup with an
// empty key does so for "=value".
TEST_F(Localization, LinesThatAreNotTextOrComponentLinesAreIgnored) {
    ShowLocalizationErrors = false;
    load("=value\r\n; comment\r\ntxt-bad='x';\r\ntxt bad='y';\r\n\r\nno assignment\r\n");
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txt-bad"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txt bad"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(GetLocalizedText(QString(), QStringLiteral("d")), QStringLiteral("d"));
}

// The key is trimmed, but the default comes back as given, blanks included.
TEST_F(Localization, GetLocalizedTextTrimsTheKeyAndIgnoresCase) {
    load("txtOK='Okay';\r\n");
    EXPECT_EQ(GetLocalizedText(QStringLiteral("  txtOK \t"), QStringLiteral("OK")), QStringLiteral("Okay"));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("TXTOK"), QStringLiteral("OK")), QStringLiteral("Okay"));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtUnknownKey"), QStringLiteral(" default ")), QStringLiteral(" default "));
    // With the store gone, a lookup still works and answers with the default.
    FinalizeLocalization();
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtOK"), QStringLiteral("OK")), QStringLiteral("OK"));
}

// A path starts at a form and goes on by component name or by Items[n]. In
// MainMenu1.Items.Items[0].Items[1], the bare Items leads to the nameless root item, [0] to
// mnuFile and [1] to mnuSave. Joined lines differ from text lines here: 'A'+ and 'B' give AB,
// without the inner quote.
TEST_F(Localization, ComponentLinesSetProperties) {
    struct Case {
        const char* line;
        const char* target;
        const char* property;
        QVariant expected;
    } const cases[] = {
        {"FMain.Label1.Caption := 'Hello';", "Label1", "Caption", QStringLiteral("Hello")},
        {"FMain.Caption := 'Main window';", "FMain", "Caption", QStringLiteral("Main window")},
        {"FMain.Edit1.Text := 'typed';", "Edit1", "Text", QStringLiteral("typed")},
        {"FMain.CheckBox1.Checked := 'true';", "CheckBox1", "Checked", true},
        {"FMain.Label1.Visible := 'True';", "Label1", "Visible", true},
        {"FMain.Label1.Visible := 'no';", "Label1", "Visible", false},
        {"FMain.TabSheet1.TabVisible := 'FALSE';", "TabSheet1", "TabVisible", false},
        {"FMain.Label1.Caption := 'Two^M^Jlines';", "Label1", "Caption", QStringLiteral("Two\r\nlines")},
        {"FMain.Label1.Caption := 'A'+\r\n'B';", "Label1", "Caption", QStringLiteral("AB")},
        {"FMain.Combo1.Items.CommaText := 'one,\"two words\",three';", "Combo1", "Items",
         QStringList{QStringLiteral("one"), QStringLiteral("two words"), QStringLiteral("three")}},
        {"FMain.LEdit1.AutoLabel.Caption := 'Name:';", "LEdit1", "AutoLabel", QStringLiteral("Name:")},
        {"FMain.MainMenu1.Items.Items[0].Items[1].Caption := '&Save';", "mnuSave", "Caption",
         QStringLiteral("&Save")},
        {"FMain.mnuFile.Items[1].Caption := 'Save &as';", "mnuSave", "Caption", QStringLiteral("Save &as")},
    };
    for (const auto& c : cases) {
        gReports.clear();
        // Searches the tree at any depth, so target names must be unique in it.
        QObject* target = host_.root.findChild<QObject*>(QString::fromLatin1(c.target));
        ASSERT_NE(target, nullptr) << c.target;
        // An invalid QVariant removes a dynamic property, so a value left by an earlier case
        // cannot satisfy this one.
        target->setProperty(c.property, QVariant());
        // A continued line has to arrive as two list entries, just as a file would deliver it.
        QStringList lines{QString::fromLatin1(c.line).split(QStringLiteral("\r\n"))};
        // An empty file name means that the list is the sole source. False is due to the line
        // count; the GoodLines=1 checked below is what proves that the line was applied.
        EXPECT_FALSE(LoadLocalizationFile(QString(), &lines, false));
        EXPECT_EQ(target->property(c.property), c.expected) << c.line;
        ASSERT_EQ(gReports.size(), 1u) << c.line;
        EXPECT_EQ(gReports[0].text, QStringLiteral("Localization failed, GoodLines=1, BitmapError=0")) << c.line;
    }
}

// Visible accepts 'True' in the table above, but Checked does not. The property is still written,
// with false, rather than left alone.
TEST_F(Localization, CheckedNeedsExactlyLowerCaseTrue) {
    QStringList lines{QStringLiteral("FMain.CheckBox1.Checked := 'True';")};
    LoadLocalizationFile(QString(), &lines, false);
    EXPECT_EQ(check_->property("Checked"), QVariant(false));
}

// In these cases (A) marks a last name that the target does not support, (D) an unknown name on
// the way, (B) an index on the last name and (C) an index on something without items. A null
// report marks lines that are accepted quietly, such as TabVisible on a plain label.
TEST_F(Localization, LinesThatDoNotApplyAreReported) {
    struct Case {
        const char* line;
        const char* report;  // nullptr: counts as applied without a report
    } const cases[] = {
        {"FMain.Edit1.Caption := 'x';", "not found (A): Caption in Edit1"},
        {"FMain.Label1.Text := 'x';", "not found (A): Text in Label1"},
        {"FMain.Label1.Checked := 'true';", "not found (A): Checked in Label1"},
        {"FMain.Label1.Colour := 'red';", "not found (A): Colour in Label1"},
        {"FMain.Label1.Picture := 'x.bmp';", "not found (A): Picture in Label1"},
        {"FMain.Label9.Caption := 'x';", "not found (D): Label9 in FMain"},
        {"FMain.Label1.Font.Name := 'x';", "not found (D): Font in Label1"},
        {"FMain.mnuFile.Items[1] := 'x';", "not found (B): Items in mnuFile"},
        {"FMain.Label1.Lines[1].Text := 'x';", "not found (C): Lines in Label1"},
        {"FMain.mnuFile.Items[7].Caption := 'x';", "List index out of bounds (7)\r\nID:Items, idx=7, value=x"},
        {"FMain.Timer1.Visible := 'false';", nullptr},
        {"FMain.Label1.TabVisible := 'false';", nullptr},
        {"FMain.Label1.Build := '1234';", nullptr},
        {"FMain.Image1.Picture := 'logo.bmp';", nullptr},  // pictures not allowed
    };
    for (const auto& c : cases) {
        gReports.clear();
        QStringList lines{QString::fromLatin1(c.line)};
        EXPECT_FALSE(LoadLocalizationFile(QString(), &lines, false));
        std::vector<QString> expected;
        if (c.report) expected.push_back(QString::fromLatin1(c.report));
        // A reported line counts 0 and a quietly accepted one counts 1, so the total tells a
        // refusal from a line that was passed over.
        expected.push_back(QStringLiteral("Localization failed, GoodLines=%1, BitmapError=0").arg(c.report ? 0 : 1));
        // Comparing the entire list also shows that no further message was sent.
        EXPECT_EQ(reportTexts(), expected) << c.line;
        if (c.report) {
            EXPECT_EQ(gReports[0].kind, TLocalizationReport::LineError);
            EXPECT_EQ(gReports[0].caption, QStringLiteral("Localization Error"));
        }
    }
    // The Timer1 line counted as applied, but no property was set.
    EXPECT_FALSE(timer_->property("Visible").isValid());
}

// An unknown form is treated more quietly than an unknown control: there is no "not found"
// message, and the line does not count.
TEST_F(Localization, ComponentLineForAFormNotYetCreatedIsNotApplied) {
    QStringList lines{QStringLiteral("FOptions.Label1.Caption := 'x';")};
    EXPECT_FALSE(LoadLocalizationFile(QString(), &lines, false));
    EXPECT_EQ(reportTexts(), std::vector<QString>{QStringLiteral("Localization failed, GoodLines=0, BitmapError=0")});
}

// A '-' in a name, an empty path and a blank in the path. None of them gets a message of its own,
// and two of them name Label1, whose caption must stay unset.
TEST_F(Localization, ComponentPathThatFailsThePathTestIsIgnoredSilently) {
    QStringList lines{QStringLiteral("FMain.Label-1.Caption := 'x';"), QStringLiteral(":= 'x'"),
                      QStringLiteral("FMain.Label1 Caption := 'x';")};
    EXPECT_FALSE(LoadLocalizationFile(QString(), &lines, false));
    EXPECT_EQ(reportTexts(), std::vector<QString>{QStringLiteral("Localization failed, GoodLines=0, BitmapError=0")});
    EXPECT_FALSE(label_->property("Caption").isValid());
}

// An index out of range costs one line, but an index that is no number ends the load. The
// exception report takes the place of the GoodLines total, txtBefore keeps its effect and txtAfter
// is not reached.
TEST_F(Localization, IndexThatIsNoNumberEndsTheWholeLoad) {
    QStringList lines{QStringLiteral("txtBefore='b';"), QStringLiteral("FMain.mnuFile.Items[x].Caption := 'y';"),
                      QStringLiteral("txtAfter='a';")};
    EXPECT_FALSE(LoadLocalizationFile(QString(), &lines, false));
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].kind, TLocalizationReport::LoadException);
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtBefore"), QString()), QStringLiteral("b"));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtAfter"), QStringLiteral("d")), QStringLiteral("d"));
}

// The file is read first, so its txtA wins over the one in the list. The joined line counts once
// and the duplicate not at all, which makes GoodLines=2.
TEST_F(Localization, ExtraLinesFollowTheFileAndContinueAcrossListLines) {
    const QString file = writeFile(QStringLiteral("lang.lng"), "txtA='from file';\r\n");
    QStringList extra{QStringLiteral("txtA='from list';"), QStringLiteral("txtB='joined'+"), QStringLiteral("'text';")};
    LoadLocalizationFile(file, &extra, false);
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtA"), QString()), QStringLiteral("from file"));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtB"), QString()), QStringLiteral("joined'text"));
    EXPECT_EQ(reportTexts(), std::vector<QString>{QStringLiteral("Localization failed, GoodLines=2, BitmapError=0")});
}

TEST_F(Localization, LoadMakesTheFilesFolderCurrentAndRemembersTheName) {
    QDir(dir_.path()).mkdir(QStringLiteral("sub"));
    writeFile(QStringLiteral("sub/lang.lng"), filler(11));
    // A relative name with a folder still finds the file after the folder change.
    QDir::setCurrent(dir_.path());
    EXPECT_TRUE(LoadLocalizationFile(QStringLiteral("sub/lang.lng"), nullptr, false));
    // Both sides are made canonical, because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(dir_.filePath(QStringLiteral("sub"))).canonicalPath());
    // The name is kept as it was passed, not as an absolute path.
    EXPECT_EQ(LocalizationFileName(), QStringLiteral("sub/lang.lng"));
}

// Three texts and eight fillers make exactly eleven. A missed line end would merge two lines and
// leave ten, so the success alone shows that CR, LF and CR LF all separate lines.
TEST_F(Localization, LineEndsOfEveryKindSeparateLines) {
    EXPECT_TRUE(load("txtA='a';\rtxtB='b';\ntxtC='c';\r\n" + filler(8)));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtB"), QString()), QStringLiteral("b"));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtC"), QString()), QStringLiteral("c"));
}

// Each line is scrambled separately and the line ends stay plain, so the loader can split the file
// first. Both values of the second argument occur, and two lines plus nine reach the limit.
TEST_F(Localization, ScrambledFilesAreUnscrambledLineByLine) {
    QByteArray content;
    for (const QByteArray& line : {QByteArray("txtOK='Okay';"), QByteArray("FMain.Label1.Caption := 'Hi';")})
        content += ScrambleWithLength(line, true) + "\r\n";
    for (int i = 0; i < 9; ++i) content += ScrambleWithLength("txtN" + QByteArray::number(i) + "='n';", false) + "\r\n";
    EXPECT_TRUE(LoadLocalizationFile(writeFile(QStringLiteral("german.locr"), content), nullptr, false));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtOK"), QString()), QStringLiteral("Okay"));
    EXPECT_EQ(label_->property("Caption"), QVariant(QStringLiteral("Hi")));
    // The same lines in a file without ".locr" are not unscrambled.
    FinalizeLocalization();
    InitializeLocalization();
    ShowLocalizationErrors = false;
    EXPECT_FALSE(LoadLocalizationFile(writeFile(QStringLiteral("german.lng"), content), nullptr, false));
}

TEST_F(Localization, PictureIsLoadedFromItsInvertedFile) {
    QByteArray bitmap = "BM" + QByteArray(64, '\x11');
    QByteArray inverted = bitmap;
    // Complements every byte, so 'B' (0x42) becomes 0xBD. FakeHost refuses such content, hence the
    // picture can only arrive if the loader turned it back.
    for (char& c : inverted) c = char(~uint8_t(c));
    // The picture line names no folder, so the file has to lie beside lang.lng, whose folder the
    // load makes current.
    writeFile(QStringLiteral("logo.bin"), inverted);
    EXPECT_TRUE(load("FMain.Image1.Picture := 'logo.bin';\r\n" + filler(10), true));
    EXPECT_EQ(image_->property("Picture").toByteArray(), bitmap);
    EXPECT_TRUE(host_.pictureTempName.endsWith(QStringLiteral("/TempImageFile$$$.bmp")));
    // The unpacked copy exists for the LoadPicture call and must be gone afterwards.
    EXPECT_FALSE(QFile::exists(host_.pictureTempName));
}

// Eleven good lines would be enough, yet the picture error fails the load. One file is missing and
// the other is refused by FakeHost; BitmapError stays at 1 for both, so it is a flag and not a
// count.
TEST_F(Localization, PictureThatCannotBeLoadedFailsTheLoad) {
    writeFile(QStringLiteral("broken.bin"), "not a bitmap");
    EXPECT_FALSE(load("FMain.Image1.Picture := 'missing.bin';\r\nFMain.Image1.Picture := 'broken.bin';\r\n" + filler(11), true));
    EXPECT_EQ(reportTexts(), (std::vector<QString>{QStringLiteral("not found (A): Picture in Image1"),
                                                   QStringLiteral("not found (A): Picture in Image1"),
                                                   QStringLiteral("Localization failed, GoodLines=11, BitmapError=1")}));
    EXPECT_FALSE(image_->property("Picture").isValid());
}

// The picture line counts as applied and makes up the eleventh line, although its file does not
// exist.
TEST_F(Localization, PictureLineWhilePicturesAreNotAllowedChangesNothing) {
    EXPECT_TRUE(load("FMain.Image1.Picture := 'missing.bin';\r\n" + filler(10), false));
    EXPECT_FALSE(image_->property("Picture").isValid());
    EXPECT_TRUE(gReports.empty());
}

// Runs without the fixture and so without a host. Three lines could not succeed anyway; the point
// is that component lines, with or without a form name, are handled while there are no windows.
TEST(LocalizationWindowless, ComponentLinesTakeNoEffectWithoutWindows) {
    FinalizeLocalization();
    InitializeLocalization();
    ShowLocalizationErrors = false;
    QStringList lines{QStringLiteral("FMain.Label1.Caption := 'x';"), QStringLiteral("Caption := 'x';"),
                      QStringLiteral("Build := '1';")};
    EXPECT_FALSE(LoadLocalizationFile(QString(), &lines, false));
    // No fixture restores the switch here, and it would stay off for later tests.
    ShowLocalizationErrors = true;
}

// The UTF-8 switch lasts for the life of the process, so these run in a child of the test program
// each; the child tests skip themselves unless the parent started them.
namespace {

// The value of this environment variable names the one scenario the child is to run.
const char* const kLocalizationChildSwitch = "QUORVANTA_LOCALIZATION_CHILD";

bool inLocalizationChild(const char* scenario) { return qgetenv(kLocalizationChildSwitch) == scenario; }

// The scenario name serves twice, as the value of the variable and as the test name in the filter,
// so it must match a LocalizationChild test exactly.
void runLocalizationChild(const char* scenario) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QString::fromLatin1(kLocalizationChildSwitch), QString::fromLatin1(scenario));
    QProcess child;
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // On Linux this link leads to the running program, so the child is the same test binary
    // wherever it lies.
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=LocalizationChild.") + QString::fromLatin1(scenario)});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // Exit code 0 is not enough, because a test that skipped itself also ends with 0. This line
    // shows that one test really ran and passed.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
}

// Does the work of the fixture's writeFile for tests that have no fixture, and returns the full
// path.
QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return f.fileName();
}

}  // namespace

TEST(LocalizationEncoding, LinesAreAnsiUntilUtf8IsSwitchedOn) { runLocalizationChild("Ansi"); }
TEST(LocalizationEncoding, ByteOrderMarkSwitchesEveryLaterFileToUtf8) { runLocalizationChild("Bom"); }
TEST(LocalizationEncoding, Utf8YesLineSwitchesToUtf8) { runLocalizationChild("Utf8Line"); }

TEST(LocalizationChild, Ansi) {
    if (!inLocalizationChild("Ansi")) GTEST_SKIP() << "runs as a child of LocalizationEncoding tests";
    QTemporaryDir dir(SystemTempFolder() + QStringLiteral("localization-XXXXXX"));
    ShowLocalizationErrors = false;
    // In Windows-1252 the byte 0x80 is the euro sign, while in Latin-1 it is a control character,
    // so this byte tells the two apart.
    LoadLocalizationFile(writeTemp(dir, QStringLiteral("a.lng"), "txtA='Gr\xFC\xDF \x80';\r\n"), nullptr, false);
    EXPECT_FALSE(LocalizationUtf8Mode());
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtA"), QString()), QStringLiteral("Gr\u00FC\u00DF \u20AC"));
}

TEST(LocalizationChild, Bom) {
    if (!inLocalizationChild("Bom")) GTEST_SKIP() << "runs as a child of LocalizationEncoding tests";
    QTemporaryDir dir(SystemTempFolder() + QStringLiteral("localization-XXXXXX"));
    ShowLocalizationErrors = false;
    // Were the three mark bytes left in place, they would become part of the first key and the
    // lookup of txtA would fail.
    LoadLocalizationFile(writeTemp(dir, QStringLiteral("a.lng"), "\xEF\xBB\xBFtxtA='Gr\xC3\xBC\xC3\x9F';\r\n"), nullptr,
                         false);
    EXPECT_TRUE(LocalizationUtf8Mode());
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtA"), QString()), QStringLiteral("Gr\u00FC\u00DF"));
    // A later file without the mark is UTF-8 too; a later file with it keeps its first line.
    LoadLocalizationFile(writeTemp(dir, QStringLiteral("b.lng"), "txtB='\xE2\x82\xAC';\r\n"), nullptr, false);
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtB"), QString()), QStringLiteral("\u20AC"));
    LoadLocalizationFile(writeTemp(dir, QStringLiteral("c.lng"), "\xEF\xBB\xBFtxtC='c';\r\n"), nullptr, false);
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtC"), QString()), QStringLiteral("c"));
}

TEST(LocalizationChild, Utf8Line) {
    if (!inLocalizationChild("Utf8Line")) GTEST_SKIP() << "runs as a child of LocalizationEncoding tests";
    QTemporaryDir dir(SystemTempFolder() + QStringLiteral("localization-XXXXXX"));
    ShowLocalizationErrors = false;
    LoadLocalizationFile(writeTemp(dir, QStringLiteral("a.lng"), "txtA='\xC3\xBC';\r\nUTF8='YES';\r\ntxtB='\xC3\xBC';\r\n"),
                         nullptr, false);
    EXPECT_TRUE(LocalizationUtf8Mode());
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtA"), QString()), QStringLiteral("\u00C3\u00BC"));
    EXPECT_EQ(GetLocalizedText(QStringLiteral("txtB"), QString()), QStringLiteral("\u00FC"));
    // The switching line is a text line like any other.
    EXPECT_EQ(GetLocalizedText(QStringLiteral("UTF8"), QString()), QStringLiteral("YES"));
}
