// "SSH Settings": reading a record into the controls when shown, writing it back when hidden, the
// field defaults and limits, and the four default buttons.
#include "dialogs/ssh_options_dialog.h"
#include "subdialog_test_support.h"


namespace {

// Each test gets its own dialog and drives it through Edit: a record goes in, a callback works the
// controls, and the record as written on closing comes back for comparison.
class SSHOptionsDialog : public SubDialogTest {
protected:
    // Shows the dialog on Record, lets Change alter the controls, and closes it with "Close".
    TSSHOptions Edit(TSSHOptions Record, const std::function<void(TFSyncSSHOptions&)>& Change) {
        // The dialog is pointed at the by-value parameter, so the caller's record stays as it was
        // and the returned copy carries what the dialog wrote.
        dialog.TheSSHOpt = &Record;
        // This has to be queued before ShowModal, which does not return until the dialog closes.
        // The timer fires inside its event loop, and the click on btClose is what ends that loop.
        WhenModal([this, Change](QWidget* modal) {
            EXPECT_EQ(modal, &dialog);
            Change(dialog);
            dialog.btClose->click();
        });
        EXPECT_EQ(dialog.ShowModal(), 1);
        EXPECT_EQ(dialog.TheSSHOpt, nullptr);
        return Record;
    }
    // Packs the check marks into a mask in which row i is bit i: rows 0 and 2 checked give 5. The
    // longest list here has 31 rows, so the shift stays within 32 bits.
    static uint32_t checked(const QListWidget* List) {
        uint32_t bits = 0;
        for (int i = 0; i < List->count(); ++i)
            if (List->item(i)->checkState() == Qt::Checked) bits |= 1u << i;
        return bits;
    }

    TFSyncSSHOptions dialog;
};

// Serves as the filled-in starting record of several tests and as the record expected when the
// dialog falls back to its standard values.
TSSHOptions standard() {
    TSSHOptions s;
    s.CompressionLevel = 9;
    s.AutoAdjustCiphers = s.AutoAdjustTransferBlock = true;
    s.EncryptionAlgorithms = TFSyncSSHOptions::kStandardEncryption;
    s.KeyExchangeAlgorithms = TFSyncSSHOptions::kStandardKeyExchange;
    s.PublicKeyAlgorithms = TFSyncSSHOptions::kStandardPublicKey;
    s.MACAlgorithms = TFSyncSSHOptions::kStandardMAC;
    s.DownloadBlockSize = 8192;
    s.UploadBlockSize = 32768;
    s.SFTPBufferSize = 131072;
    s.PipelineLength = 32;
    return s;
}

TEST_F(SSHOptionsDialog, ListsHoldTheirEntriesInBitOrderAndTheIdeaEntriesAreNeverOffered) {
    EXPECT_EQ(dialog.clbEncryption->count(), 31);
    EXPECT_EQ(dialog.clbKeyExchange->count(), 6);
    EXPECT_EQ(dialog.clbPublicKey->count(), 8);
    EXPECT_EQ(dialog.clbMAC->count(), 14);
    // A row number is also the bit number in the stored set, so inserting an entry in the middle
    // would change the meaning of saved records. These checks pin three positions.
    EXPECT_EQ(dialog.clbEncryption->item(18)->text(), QStringLiteral("AES256_CTR"));
    EXPECT_EQ(dialog.clbKeyExchange->item(3)->text(), QStringLiteral("DH_GROUP_EXCHANGE256"));
    EXPECT_EQ(dialog.clbMAC->item(13)->text(), QStringLiteral("UMAC128"));
    TSSHOptions record = standard();
    record.EncryptionAlgorithms = -1;  // every bit, the IDEA ones too
    const TSSHOptions written = Edit(record, [](TFSyncSSHOptions& d) {
        // Rows 12 and 27 are disabled but still carry their check marks, which is why their bits
        // survive the write below. Row 11, next to one of them, shows that a neighbour stays
        // enabled.
        for (int i : {12, 27}) EXPECT_FALSE(d.clbEncryption->item(i)->flags() & Qt::ItemIsEnabled) << i;
        EXPECT_TRUE(d.clbEncryption->item(11)->flags() & Qt::ItemIsEnabled);
    });
    // What was stored is kept as it was (bits 0 to 30 are entries; bit 31 has none).
    EXPECT_EQ(static_cast<uint32_t>(written.EncryptionAlgorithms), 0x7FFFFFFFu);
}

TEST_F(SSHOptionsDialog, ARecordWithAnEmptySetShowsStandardAndClosingWritesIt) {
    const uint32_t noIdea = ~((1u << 12) | (1u << 27));
    // Passes 0 to 3 empty one set each in an otherwise filled record, and pass 4 uses a
    // default-constructed one. One empty set is enough to replace the whole record, so pipeline 5
    // shows as 32 and level 3 as 9.
    for (int empty = 0; empty < 5; ++empty) {
        SCOPED_TRACE(empty);
        TSSHOptions record;
        if (empty < 4) {
            record = standard();
            record.EncryptionAlgorithms = 0x7;
            record.PipelineLength = 5;
            record.CompressionLevel = 3;
            if (empty == 0) record.EncryptionAlgorithms = 0;
            if (empty == 1) record.KeyExchangeAlgorithms = 0;
            if (empty == 2) record.PublicKeyAlgorithms = 0;
            if (empty == 3) record.MACAlgorithms = 0;
        }
        const TSSHOptions written = Edit(record, [&](TFSyncSSHOptions& d) {
            EXPECT_TRUE(d.cbZLibCompression->isChecked());
            EXPECT_EQ(d.edZLibLevel->text(), QStringLiteral("9"));
            EXPECT_EQ(d.edPipelineLength->text(), QStringLiteral("32"));
        });
        TSSHOptions expect = standard();
        expect.EncryptionAlgorithms &= noIdea;
        EXPECT_TRUE(written == expect);
    }
}

TEST_F(SSHOptionsDialog, ARecordIsShownAndWrittenBackUnchanged) {
    TSSHOptions record;
    record.CompressionLevel = 4;
    record.AutoAdjustCiphers = true;
    record.AutoAdjustTransferBlock = false;
    // No set in this record is empty, as that would bring in the standard values. Bit 30 is the
    // last encryption row.
    record.EncryptionAlgorithms = (1 << 0) | (1 << 30);
    record.KeyExchangeAlgorithms = 1 << 5;
    record.PublicKeyAlgorithms = 1 << 7;
    record.MACAlgorithms = (1 << 4) | (1 << 13);
    record.DownloadBlockSize = 1000;
    record.UploadBlockSize = 2000;
    record.SFTPBufferSize = 3000;
    record.PipelineLength = 7;
    const TSSHOptions written = Edit(record, [](TFSyncSSHOptions& d) {
        EXPECT_EQ(d.edZLibLevel->text(), QStringLiteral("4"));
        EXPECT_TRUE(d.edZLibLevel->isEnabled());
        EXPECT_EQ(d.clbEncryption->item(30)->checkState(), Qt::Checked);
        EXPECT_EQ(d.clbEncryption->item(1)->checkState(), Qt::Unchecked);
        EXPECT_EQ(d.edUploadBlockSize->text(), QStringLiteral("2000"));
    });
    EXPECT_TRUE(written == record);
}

TEST_F(SSHOptionsDialog, FieldsWriteTheirLimitsAndDefaults) {
    struct Case {
        bool compression;
        const char *level, *pipeline, *download, *upload, *buffer;
        int expectLevel, expectPipeline, expectDownload, expectUpload, expectBuffer;
    };
    // The level is held to 1 to 9: 0 and -7 give 1, 12 and 300 give 9, empty text gives 9, and the
    // blanks around 5 are ignored. With compression off the level written is 0 although the field
    // says 5. In the other fields 1 is still accepted, while empty text and the x, abc, -5 and 0
    // of the second row give the defaults 32, 8192, 32768 and 131072.
    const Case cases[] = {
        {true, "0", "", "", "", "", 1, 32, 8192, 32768, 131072},
        {true, "12", "x", "abc", "-5", "0", 9, 32, 8192, 32768, 131072},
        {true, "", "4", "100", "200", "300", 9, 4, 100, 200, 300},
        {true, "-7", "1", "1", "1", "1", 1, 1, 1, 1, 1},
        {true, "300", "2", "2", "2", "2", 9, 2, 2, 2, 2},
        {false, "5", "3", "3", "3", "3", 0, 3, 3, 3, 3},
        {true, " 5 ", "3", "3", "3", "3", 5, 3, 3, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const TSSHOptions written = Edit(standard(), [&](TFSyncSSHOptions& d) {
            d.cbZLibCompression->setChecked(c.compression);
            d.edZLibLevel->setText(QString::fromLatin1(c.level));
            d.edPipelineLength->setText(QString::fromLatin1(c.pipeline));
            d.edDownloadBlockSize->setText(QString::fromLatin1(c.download));
            d.edUploadBlockSize->setText(QString::fromLatin1(c.upload));
            d.edSFTPBufferSize->setText(QString::fromLatin1(c.buffer));
        });
        EXPECT_EQ(written.CompressionLevel, c.expectLevel);
        EXPECT_EQ(written.PipelineLength, c.expectPipeline);
        EXPECT_EQ(written.DownloadBlockSize, c.expectDownload);
        EXPECT_EQ(written.UploadBlockSize, c.expectUpload);
        EXPECT_EQ(written.SFTPBufferSize, c.expectBuffer);
    }
}

TEST_F(SSHOptionsDialog, DefaultButtonsSetTheirSelections) {
    // Rows 0 to 30 less 12 and 27, which is 0x77FFEFFF.
    const uint32_t allButIdea = 0x7FFFFFFFu & ~((1u << 12) | (1u << 27));
    struct Case {
        const char* button;
        bool compression;
        const char *level, *pipeline, *download, *upload, *buffer;
        bool autoBlock;
        uint32_t encryption, keyExchange, publicKey, mac;
    };
    // btFast drops encryption rows 0 and 15 and turns the automatic block size off. btSafe leaves
    // rows 0 and 1 (3) in key exchange and public key, and rows 0 and 2 (5) in MAC; its level
    // field still reads 6 while disabled, but 0 is written.
    const Case cases[] = {
        {"btStandard", true, "9", "32", "8192", "32768", "131072", true, TFSyncSSHOptions::kStandardEncryption,
         TFSyncSSHOptions::kStandardKeyExchange, TFSyncSSHOptions::kStandardPublicKey, TFSyncSSHOptions::kStandardMAC},
        {"btFast", true, "9", "32", "1024000", "1024000", "2048000", false,
         TFSyncSSHOptions::kStandardEncryption & ~((1u << 0) | (1u << 15)), TFSyncSSHOptions::kStandardKeyExchange,
         TFSyncSSHOptions::kStandardPublicKey, TFSyncSSHOptions::kStandardMAC},
        {"btOld", true, "6", "1", "8192", "32768", "131072", true, allButIdea, TFSyncSSHOptions::kStandardKeyExchange,
         TFSyncSSHOptions::kStandardPublicKey, TFSyncSSHOptions::kStandardMAC},
        {"btSafe", false, "6", "1", "8192", "32768", "131072", true, allButIdea, 3, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        TSSHOptions record = standard();
        // Encryption row 1 alone and a pipeline of 9 match none of the expected results, so a
        // button that did nothing would fail its case.
        record.EncryptionAlgorithms = 1 << 1;
        record.PipelineLength = 9;
        const TSSHOptions written = Edit(record, [&](TFSyncSSHOptions& d) {
            (d.findChild<QPushButton*>(QString::fromLatin1(c.button)))->click();
            EXPECT_EQ(d.cbZLibCompression->isChecked(), c.compression);
            EXPECT_EQ(d.edZLibLevel->isEnabled(), c.compression);
            EXPECT_EQ(d.edZLibLevel->text(), QString::fromLatin1(c.level));
            EXPECT_EQ(d.edPipelineLength->text(), QString::fromLatin1(c.pipeline));
            EXPECT_EQ(d.edDownloadBlockSize->text(), QString::fromLatin1(c.download));
            EXPECT_EQ(d.edUploadBlockSize->text(), QString::fromLatin1(c.upload));
            EXPECT_EQ(d.edSFTPBufferSize->text(), QString::fromLatin1(c.buffer));
            EXPECT_EQ(d.cbAutoAdjustTransferBlock->isChecked(), c.autoBlock);
            EXPECT_TRUE(d.cbAutoAdjustCiphers->isChecked());
            EXPECT_EQ(checked(d.clbEncryption), c.encryption);
        });
        EXPECT_EQ(static_cast<uint32_t>(written.EncryptionAlgorithms), c.encryption);
        EXPECT_EQ(written.KeyExchangeAlgorithms, c.keyExchange);
        EXPECT_EQ(written.PublicKeyAlgorithms, c.publicKey);
        EXPECT_EQ(static_cast<uint32_t>(written.MACAlgorithms), c.mac);
        EXPECT_EQ(written.CompressionLevel, c.compression ? QString::fromLatin1(c.level).toInt() : 0);
    }
}

TEST_F(SSHOptionsDialog, HidingWithoutARecordWritesNothingAndTheRecordIsLetGoAfterOneHide) {
    TSSHOptions record = standard();
    record.PipelineLength = 11;
    // Plain show and hide are used here in place of ShowModal, so reading and writing must hang on
    // the dialog being shown and hidden, not on btClose.
    dialog.TheSSHOpt = &record;
    dialog.show();
    dialog.edPipelineLength->setText(QStringLiteral("12"));
    dialog.hide();
    EXPECT_EQ(record.PipelineLength, 12);
    EXPECT_EQ(dialog.TheSSHOpt, nullptr);
    // TheSSHOpt is null from here on, so the 13 has nowhere to go and the record keeps the 12 from
    // the first hide.
    dialog.show();
    dialog.edPipelineLength->setText(QStringLiteral("13"));
    dialog.hide();
    EXPECT_EQ(record.PipelineLength, 12);
}

}  // namespace
