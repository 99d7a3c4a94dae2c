/*
 * Checks the translatable text getters against one shared table, first with their built-in English
 * and then with every text replaced. Both tests walk the same table, so a row added there is
 * covered twice. The localization state belongs to the whole process, so each test starts by
 * finalizing and initializing it. The test that loads replacements does so again at its end, which
 * leaves English for whatever runs next.
 */
#include "foundation/generic_texts.h"

#include "foundation/localization.h"


namespace {

// The id serves as the key of a replacement line and as the label of a failed check.
struct GetterCase {
    // A function pointer rather than a text, so that each call answers for the language state of
    // that moment.
    QString (*getter)();
    const char* id;
    const char* english;
};

// Texts are compared in full, so blanks at the ends, the "&" and the "\r\n" belong to the expected
// value.
const GetterCase kGetters[] = {
    {&txtOK, "txtOK", "OK"},
    {&txtClose, "txtClose", "Close"},
    {&txtCancel, "txtCancel", "Cancel"},
    {&txtSkip, "txtSkip", "Skip"},
    {&txtWeek, "txtWeek", "Week"},
    {&txtMonth, "txtMonth", "Month"},
    {&txtQuarter, "txtQuarter", "Quarter"},
    {&txtError, "txtError", "Error"},
    {&txtUnknown, "txtUnknown", "unknown"},
    {&txtWaitingForExternal, "txtWaitingForExternal", "Waiting for external command to complete"},
    {&txtCouldNotOpenINIFile, "txtCouldNotOpenINIFile", "Could not open INI file"},
    {&qRetry, "qRetry", "Retry"},
    {&txtOperationCanceled, "txtOperationCanceled", "Operation Canceled"},
    {&txtErrorExecuting, "txtErrorExecuting", "Error executing"},
    {&txtExecuted, "txtExecuted", "Executed"},
    {&txtStillRunning, "txtStillRunning", "The command is still running, but the waiting period is over so we continue"},
    {&txtExecutedSuccessfully, "txtExecutedSuccessfully", "Executed successfully"},
    {&txtBrowseForFolderNotAvailable, "txtBrowseForFolderNotAvailable", "Browsing for a folder is not available on this desktop.\r\nPlease type the complete path manually."},
    {&qFolderNotFoundCreate, "qFolderNotFoundCreate", "The folder does not exist. Would you like to create it?"},
    {&txtDecisionTitle, "txtDecisionTitle", "Question"},
    {&txtHINWEISin, "txtHINWEISin", "NOTE: in "},
    {&txtSekundenwird, "txtSekundenwird", " seconds, "},
    {&txtAlsAntwort, "txtAlsAntwort", " will be assumed."},
    {&sHinweis, "sHinweis", "NOTE"},
    {&userioDecisionTitle, "userioDecisionTitle", "Question"},
    {&DefaultInputCaption, "DefaultInputCaption", "Please specify:"},
    {&txtButtonNo, "txtButtonNo", "&No"},
    {&txtButtonYes, "txtButtonYes", "&Yes"},
    {&txtNo, "txtNo", "No"},
    {&txtYes, "txtYes", "Yes"},
    {&txtButtonCancel, "txtButtonCancel", "&Cancel"},
    {&txtSourceFile, "txtSourceFile", "Source File"},
    {&txtDestinationFile, "txtDestinationFile", "Destination File"},
    {&txtTargetFile, "txtTargetFile", "Target File"},
    {&txtTurnOffWarning, "txtTurnOffWarning", "Turn this warning off"},
    {&txtChoices, "txtChoices", " Choices "},
    {&txtChooseOnlineFolder, "txtChooseOnlineFolder", "Choose Online Folder"},
    {&txtChooseFolder, "txtChooseFolder", "Choose Folder"},
    {&txtCreateNewFolder, "txtCreateNewFolder", "&Create New Folder..."},
    {&txtProgress, "txtProgress", "Progress"},
    {&qAbort, "qAbort", "Do you wish to cancel the operation?"},
    {&txtPause, "txtPause", "Pause"},
    {&txtContinue, "txtContinue", "Continue"},
    {&txtEntriesMissing, "txtEntriesMissing", "Some of the selected folders could not be found (network offline?)"},
    {&txtFiles, "txtFiles", "Files"},
};

}  // namespace

TEST(GenericTexts, GettersReturnTheEnglishDefaultWithoutALanguageFile) {
    FinalizeLocalization();
    InitializeLocalization();
    for (const auto& c : kGetters) EXPECT_EQ(c.getter().toStdString(), std::string(c.english)) << c.id;
    EXPECT_EQ(YesNoText(true).toStdString(), "Yes");
    EXPECT_EQ(YesNoText(false).toStdString(), "No");
}

TEST(GenericTexts, EachGetterIsReplacedUnderItsOwnName) {
    FinalizeLocalization();
    InitializeLocalization();
    QStringList lines;
    // The replacement carries the getter's own name, as in txtOK='L:txtOK'; so a getter tied to
    // another key would return a text that does not match.
    for (const auto& c : kGetters) lines << QString::fromLatin1(c.id) + QStringLiteral("='L:") + QString::fromLatin1(c.id) + QStringLiteral("';");
    ShowLocalizationErrors = false;
    // The entries come from the list in memory, so no language file is needed on disk.
    EXPECT_TRUE(LoadLocalizationFile(QString(), &lines, false));
    ShowLocalizationErrors = true;
    for (const auto& c : kGetters) EXPECT_EQ(c.getter().toStdString(), "L:" + std::string(c.id));
    // The replaced txtYes shows up here as well, so YesNoText does not hold a fixed word of its
    // own.
    EXPECT_EQ(YesNoText(true).toStdString(), "L:txtYes");
    FinalizeLocalization();
    InitializeLocalization();
}
