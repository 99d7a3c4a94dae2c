#include "foundation/status_words.h"

#include <string>

TEST(StatusWords, TablesFollowTheirEnumerationsOrder) {
    struct Case {
        const QString* table;
        int size;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {CopierStateTexts, csChoice + 1,
         {"", "Ready", "Busy", "Done", "Problem", "Stopping", "Completed", "Warning", "Decision", "Choice"}},
        {CopyingActivityTexts, acVerifying + 1,
         {"None", "Copying", "Moving", "FindingResumePoint", "CopyingZIPFile", "Zipping", "Encrypting", "Checksumming",
          "Retrying", "CreatingTempFile", "WaitingForMD5", "Connecting", "Unzipping", "Verifying"}},
        {ProblemKindTexts, pkReadOnlyFolder + 1,
         {"read-only", "larger", "newer", "to be deleted", "a read-only folder to be deleted."}},
        {SwitchWords, 2, {"OFF", "ON"}},
        {SideLetters, 2, {"L", "R"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(size_t(c.size), c.texts.size());
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(c.table[i].toStdString(), c.texts[i]) << i;
    }
    EXPECT_EQ(CopierStateTexts[csDoStop].toStdString(), "Stopping");
    EXPECT_EQ(CopierStateTexts[csStopped].toStdString(), "Completed");
    EXPECT_EQ(SwitchWords[true].toStdString(), "ON");
    EXPECT_EQ(ProblemKindTexts[pkDeletion].toStdString(), "to be deleted");
}

TEST(StatusWords, ChoiceListsKeepTheirOrder) {
    struct Case {
        const QStringList* list;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {&RetryChoices,
         {"Try again on same destination volume", "Try again after I insert new disk", "Don't retry this file"}},
        {&FreeSpaceCheckChoices,
         {"Check again (same destination volume)", "Check again after I insert new disk", "Don't copy this file",
          "Try copying this file anyway", "Copy all files without checking free space"}},
        {&MoveConfirmationChoices,
         {"Do not run this profile", "Confirm MOVING files", "Confirm MOVING files and don't ask again"}},
        {&TaggingChoices, {"Do nothing", "Copy From Left To Right", "Copy From Right To Left", "Copy Larger Files"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(size_t(c.list->size()), c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(c.list->at(qsizetype(i)).toStdString(), c.texts[i]);
    }
}

TEST(StatusWords, CopyModeSymbolsStartAsSymbolFontBytesAndCanTurnPlain) {
    QByteArray* symbols[] = {&CopyModeSymbolLeftToRight,           &CopyModeSymbolRightToLeft,
                             &CopyModeSymbolLeftToRightAfterRename, &CopyModeSymbolRightToLeftAfterRename,
                             &CopyModeSymbolRenameLeftCopyBoth,     &CopyModeSymbolRenameRightCopyBoth};
    const QByteArray symbolBytes[] = {QByteArray("\xE8"), QByteArray("\xE7"), QByteArray("\xEC"),
                                      QByteArray("\xEB"), QByteArray("\xEC\xE7"), QByteArray("\xEB\xE8")};
    const QByteArray plain[] = {"---->", "<----", "====>", "<====", "/===>", "<===\\"};
    QByteArray saved[6];
    for (int i = 0; i < 6; ++i) {
        saved[i] = *symbols[i];
        EXPECT_EQ(*symbols[i], symbolBytes[i]) << i;
    }
    UsePlainCopyModeSymbols();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(*symbols[i], plain[i]) << i;
    for (int i = 0; i < 6; ++i) *symbols[i] = saved[i];

    EXPECT_EQ(CopyModeWordMove.toStdString(), "MOVE");
    EXPECT_EQ(CopyModeWordDelete.toStdString(), "DELETE");
    EXPECT_EQ(CopyModeWordCleanOV.toStdString(), "Clean OV");
}

TEST(StatusWords, IsTroubleTextFindsFailureWordsInAnyCase) {
    struct Case {
        const char16_t* text;
        bool trouble;
    };
    const Case cases[] = {
        {u"3 files copied, 1 failed", true},
        {u"Completed", false},
        {u"Access denied", true},
        {u"", false},
        {u"Incomplete run", true},
        {u"2 files missing", true},
        {u"Canceled by user", true},
        {u"aborted", true},
        {u"Error 5", true},
        {u"Could not connect", true},
        {u"Insufficient disk space", true},
        {u"a problem occurred", true},
        {u"Profile did not start", true},
        {u"could  not connect", false},  // two blanks: not the word pair
        {u"Notstarted", false},
        {u"Success: 12 files copied", false},
        {u"OK", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsTroubleText(QString::fromUtf16(c.text)), c.trouble) << QString::fromUtf16(c.text).toStdString();
}
