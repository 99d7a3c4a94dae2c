// "SSH Settings": the SSH options of a remote side (compression, the algorithm sets offered to the
// server, the SFTP block sizes and pipeline). The protocol settings dialog keeps one instance and
// points TheSSHOpt at the record it edits before showing it modally; the dialog reads the record
// when shown and writes it back when hidden, whichever way it was closed.
//
// GUI thread only. Failure contract: nothing raises; empty or malformed fields write the defaults.
#pragma once

#include "profile/profile_types.h"
#include "ui/base_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

class TFSyncSSHOptions : public tZQForm {
public:
    explicit TFSyncSSHOptions(QWidget* Parent = nullptr);

    // The record being edited between the caller's show and the following hide; none otherwise.
    TSSHOptions* TheSSHOpt = nullptr;

    QCheckBox* cbZLibCompression;
    QLineEdit* edZLibLevel;
    QLabel* lbZLibLevel;  // "(1-9)"
    QCheckBox* cbAutoAdjustCiphers;
    QCheckBox* cbAutoAdjustTransferBlock;
    QListWidget* clbEncryption;
    QListWidget* clbKeyExchange;
    QListWidget* clbPublicKey;
    QListWidget* clbMAC;
    QLineEdit* edDownloadBlockSize;
    QLineEdit* edUploadBlockSize;
    QLineEdit* edPipelineLength;
    QLineEdit* edSFTPBufferSize;
    QPushButton* btStandard;
    QPushButton* btFast;
    QPushButton* btOld;
    QPushButton* btSafe;
    QPushButton* btClose;

    void ReadSettings(const TSSHOptions& SSHOpt);
    void WriteSettings(TSSHOptions& SSHOpt);

    void btStandardClick();
    void btFastClick();
    void btOldClick();
    void btSafeClick();
    void cbZLibCompressionClick();

    // The "Standard" selection of the four lists: what the SSH library offers by default (AES in
    // counter mode; group 14 and SHA-256 group exchange; RSA keys; HMAC-SHA1 and HMAC-SHA256).
    static constexpr uint32_t kStandardEncryption = (1u << 16) | (1u << 17) | (1u << 18);
    static constexpr uint32_t kStandardKeyExchange = (1u << 2) | (1u << 3);
    static constexpr uint32_t kStandardPublicKey = 1u << 1;
    static constexpr uint32_t kStandardMAC = (1u << 0) | (1u << 8);
    // The two IDEA entries of the encryption list, never offered.
    static constexpr int kIdeaEntries[2] = {12, 27};

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    static void checkBits(QListWidget* List, uint32_t Bits);
    static uint32_t bitsOf(const QListWidget* List);
};
