/*
 * Checks the program's texts through two tables: plain getters, whose English default a language
 * file may replace, and composed texts, which contain the product's display name and ignore a
 * language file. A row pairs a function pointer with the expected English, so the tests loop over
 * rows and a new text needs just a new row. The loaded texts and ProductDisplayName are global to
 * the process, so a test that changes them puts them back at the end.
 */
#include "foundation/program_texts.h"

#include "foundation/localization.h"

#include <QStringList>
#include <string>

namespace {

struct GetterCase {
    QString (*getter)();
    // Key of the text in a language file. The language file test builds its lines from it, so a
    // misspelt key leaves the getter on its English default and fails there.
    const char* id;
    const char* english;
};

const GetterCase kGetters[] = {
    {&txtWebSpaceIsFull, "txtWebSpaceIsFull", "Your WebDAV storage space is full."},
    {&txtFileNotAcceptedPossiblyTooBig, "txtFileNotAcceptedPossiblyTooBig", "File not accepted, possibly too big or disallowed name"},
    {&qUpdateNow, "qUpdateNow", "Would you like to download and install the update now?"},
    {&qMustUpdateNow, "qMustUpdateNow", "This update is required. Would you like to install it now?"},
    {&txtCheckingForUpdate, "txtCheckingForUpdate", "Checking for a software update..."},
    {&txtDownloadingUpdate, "txtDownloadingUpdate", "Downloading the software update - please wait"},
    {&txtUpdateFailed, "txtUpdateFailed", "The update failed."},
    {&txtRunningLatest, "txtRunningLatest", "No update is available."},
    {&errNoProtocols, "errNoProtocols", "No log files available. You can turn on logging via File->Program Settings."},
    {&txtNameOfFolderToCreateIn, "txtNameOfFolderToCreateIn", "Please enter the name of the folder to create in"},
    {&txtAfterNameOfFolder, "txtAfterNameOfFolder", ": "},
    {&txtTimerIsExecutingStuff, "txtTimerIsExecutingStuff", "The timer is currently running this profile."},
    {&txtCreatingFolder, "txtCreatingFolder", "Creating folder"},
};

struct ComposedCase {
    QString (*text)();
    // Labels a failure and also serves as the key of the language file lines that must have no
    // effect.
    const char* name;
    const char* withProduct;  // '#' stands for the product's display name
};

const ComposedCase kComposed[] = {
    {&txtNViewWarning, "txtNViewWarning",
     "The NVIDIA nView Desktop Manager seems to be active.\r\nnView can cause # to freeze.\r\n\r\n"
     "It is recommended that you disable the nView Desktop Manager, or at\r\nleast specify # as an excluded "
     "application.\r\n\r\nThis is just a warning. Would you like to see it again next time?"},
    {&txtEnterPasswordFor, "txtEnterPasswordFor", "Enter Password For #:"},
    {&qRunShutdownProfiles, "qRunShutdownProfiles",
     "# would like to run some profiles\r\nwhich are configured to run upon shutdown.\r\n\r\nStart these now?"},
    {&qRunLogOffProfiles, "qRunLogOffProfiles",
     "# would like to run some profiles\r\nwhich are configured to run upon log off.\r\n\r\nStart these now?"},
    {&txtShutdownProfilesNotRunOnQuit, "txtShutdownProfilesNotRunOnQuit",
     "These shutdown profiles will not be executed if you quit #."},
    {&txtUninstallingProduct, "txtUninstallingProduct", "Uninstalling #"},
};

// Builds the expected text by putting the product name in place of every '#': "Uninstalling #"
// with "Acme Mirror" gives "Uninstalling Acme Mirror". A pattern therefore cannot contain a '#'
// that is meant literally.
std::string WithProduct(const char* pattern, const QString& product) {
    return QString::fromLatin1(pattern).replace(QLatin1Char('#'), product).toStdString();
}

// Drops what an earlier test may have loaded, so that the getters are back at their English
// defaults.
void ResetLocalization() {
    FinalizeLocalization();
    InitializeLocalization();
}

}  // namespace

TEST(ProgramTexts, ProductNamesStartWithTheProductWord) {
    EXPECT_EQ(ProductDisplayName.toStdString(), "Quorvanta");
    EXPECT_EQ(ProductFolderName.toStdString(), "Quorvanta");
    EXPECT_EQ(PreviewWindowTitle.toStdString(), "Synchronization Preview");
    EXPECT_EQ(BackgroundSchedulerDisplayName.toStdString(), "Quorvanta Background Scheduler");
    EXPECT_TRUE(BrandingNote.isEmpty());
}

TEST(ProgramTexts, GettersReturnTheEnglishDefaultWithoutALanguageFile) {
    ResetLocalization();
    for (const auto& c : kGetters) EXPECT_EQ(c.getter().toStdString(), std::string(c.english)) << c.id;
}

TEST(ProgramTexts, LanguageFileReplacesGettersButNotComposedTexts) {
    ResetLocalization();
    QStringList lines;
    // For txtUpdateFailed this gives txtUpdateFailed='L:txtUpdateFailed'; so the new value differs
    // for each key and a getter wired to another's key is noticed.
    for (const auto& c : kGetters) lines << QString::fromLatin1(c.id) + u"='L:"_qs + QString::fromLatin1(c.id) + u"';"_qs;
    // A language file that also names the composed texts must leave them alone.
    for (const auto& c : kComposed) lines << QString::fromLatin1(c.name) + u"='L:"_qs + QString::fromLatin1(c.name) + u"';"_qs;
    // The flag is global and ends up true whatever it was before.
    ShowLocalizationErrors = false;
    LoadLocalizationFile(QString(), &lines, false);
    ShowLocalizationErrors = true;
    for (const auto& c : kGetters) EXPECT_EQ(c.getter().toStdString(), "L:" + std::string(c.id));
    for (const auto& c : kComposed) EXPECT_EQ(c.text().toStdString(), WithProduct(c.withProduct, ProductDisplayName)) << c.name;
    ResetLocalization();
}

TEST(ProgramTexts, ComposedTextsCarryTheCurrentProductName) {
    const QString saved = ProductDisplayName;
    for (const QString& product : {u"Quorvanta"_qs, u"Acme Mirror"_qs}) {
        // Changing the variable between calls proves that the texts are composed at each call and
        // not once at startup.
        ProductDisplayName = product;
        for (const auto& c : kComposed) EXPECT_EQ(c.text().toStdString(), WithProduct(c.withProduct, product)) << c.name;
    }
    // EXPECT_EQ does not leave the test, so the name is restored after a mismatch too.
    ProductDisplayName = saved;
}
