// The records and enumerations that a profile's settings are made of.
//
// Enumerations are stored by ordinal in the options string, so every value carries its ordinal
// explicitly: reordering or inserting a value would change what stored profiles mean. A stored
// ordinal outside the range is the reader's problem; nothing here checks it.
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

// ---- Enumerations (stored by ordinal)

// Binary comparison of existing files.
enum tBinaryCompModes : uint8_t { bcmNone = 0, bcmStandard = 1 };

// Sizes differ but the time stamps are equal.
enum TSizeConflictAction : uint8_t {
    scaAsk = 0,
    scaCopyLeftToRight = 1,
    scaCopyRightToLeft = 2,
    scaCopyLargerFile = 3,
};

// A file changed on both sides.
enum TDCActions : uint8_t {
    dcaNothing = 0,
    dcaCopySource2Dest = 1,
    dcaCopyDest2Source = 2,
    dcaRenameOneSource = 3,
    dcaUnused = 4,
    dcaTakeNewest = 5,
    dcaPrompt = 6,
};

// A file deleted on one side; scaOldDelete is read back as scaDelete.
enum TSCActions : uint8_t {
    scaNothing = 0,
    scaDelete = 1,
    scaOldDelete = 2,
    scaCopyAsUsual = 3,
    scaDeletePermanently = 4,
};

// Moved files.
enum TMVActions : uint8_t {
    mvaAdjustOnRight = 0,
    mvaAdjustOnLeft = 1,
    mvaSmartAdjust = 2,
    mvaSyncInPlacesUnused = 3,
    mvaNot = 4,
};

// Volume shadow copies: none, for locked files, for all files, created early.
enum tVolumeShadowModes : uint8_t { vsNone = 0, vsLocked = 1, vsAll = 2, vsEarly = 3 };

// Moving files to the destination; mmCopy does not move.
enum tMoveModes : uint8_t {
    mmCopy = 0,
    mmMoveNormal = 1,
    mmOverwriteDest = 2,
    mmRenameSource = 3,
    mmDeleteIdenticalSource = 4,
};

// Checkpoints of partial updating and what they are relative to.
enum tCPStrategies : uint8_t {
    cpNone = 0,
    cpRelativeToInitial = 1,
    cpRelativeToPrevHigherOneMaxQuarter = 2,
    cpRelativeToPrevHigherOneMaxMonth = 3,
    cpRelativeToPrevHigherOneMaxWeek = 4,
    cpRelativeToPreceding = 5,
};

// Interval for new checkpoints.
enum tDWMQY : uint8_t { cNone = 0, cDay = 1, cWeek = 2, cMonth = 3, cQuarter = 4, cYear = 5, cAllTime = 6 };

// Keep all checkpoints, remove them dynamically, remove unneeded ones.
enum tRemoveCheckpoints : uint8_t { rcNone = 0, rcDWMQ = 1, rcAllUnneeded = 2 };

// How source folders map to destination folders.
enum TFolderMappingModes : uint8_t { sfmSYNC = 0, sfmLastName = 1, sfmWholePath = 2, sfmDirect = 3 };

// Web-site source: what to do with a link.
enum TLinkAction : uint8_t { laIgnore = 0, laDownload = 1, laAnalyze = 2 };

// A three-state check box; grayed means "as the program setting says".
enum TCheckBoxState : uint8_t { cbUnchecked = 0, cbChecked = 1, cbGrayed = 2 };

// ---- Records

// Connection options of one remote side. The server, account and folder are not here: they are
// part of the side's base path (a URL).
struct TFTPSettings {
    bool PassiveMode = false;
    bool ASCIIMode = false;
    bool FTPCanRenameFolders = false;
    bool AbsolutePath = false;           // the URL's folder is absolute on the server
    int32_t FTPSetTimestamp = 0;         // 0 detect, 1 always send (0-9 storable)
    int32_t FTPMethod = 0;               // back-end number 0-14
    int32_t FTPCommandNumber = 0;        // listing command (FTP) or property request (WebDAV), 0-15
    int32_t SSHAuth = 0;                 // SSH: bit set (4 password, 16 keyboard); HTTP: method 0-3
    int32_t FTPFlags = 0;
    int32_t FTPPort = 0;
    int32_t ProxyType = 0;               // 0 none, 1 USER user@host, 2 SITE, 3 OPEN, 4 USER+PASS, 5 transparent
    int32_t ProxyPort = 0;
    int32_t ServerRotateNumber = 0;      // run time, not stored
    int32_t UsingReplacementServer = 0;  // run time, not stored
    QByteArray ProxyHost;
    QByteArray ProxyUser;
    QByteArray ProxyPassword;
    int32_t SecurityMode = 0;            // 0 none, 1 implicit TLS, 2 explicit TLS
    int32_t SSLVersion = 0;              // 0 SSL v2, 1 SSL v2/3, 2 SSL v3, 3 TLS v1
    int32_t SSLAuthCmd = 0;              // 0 automatic, 1 TLS, 2 SSL, 3 TLSC, 4 TLSP
    int32_t CacheControlSeconds = 0;     // stored for the right side only
    int32_t ListingTimezoneOffsetMinutes = 0;
    int32_t SettingTimezoneOffsetMinutes = 0;
    TDateTime LastTimezoneDetectedAt = 0;
    QByteArray CertificateName;          // stored for the right side only
    QByteArray CertificatePassword;      // stored for the right side only
    bool ReducedRedundancy = false;

    bool operator==(const TFTPSettings&) const = default;
};

// SSH and SFTP options; all 0 until DefaultSSHOptions or a load sets them.
struct TSSHOptions {
    uint8_t CompressionLevel = 0;  // 0-9
    bool AutoAdjustCiphers = false;
    bool AutoAdjustTransferBlock = false;
    int32_t EncryptionAlgorithms = 0;  // bit sets of allowed methods
    uint8_t KeyExchangeAlgorithms = 0;
    uint8_t PublicKeyAlgorithms = 0;
    int32_t MACAlgorithms = 0;
    int32_t DownloadBlockSize = 0;  // bytes per request
    int32_t UploadBlockSize = 0;
    int32_t SFTPBufferSize = 0;
    int32_t PipelineLength = 0;     // requests kept in flight

    bool operator==(const TSSHOptions&) const = default;
};

// A network connection made for one side before the run. The user name and password share their
// options-string slots with the proxy of the same side.
struct TNetworkConnection {
    bool MakeConnection = false;
    QString NetworkPath;
    QString Username;
    QString Password;
    bool Reconnect = false;
    bool Disconnect = false;       // disconnect after the run
    QString DisconnectName;        // run time, not stored
    int64_t IdentifyByVolumeSize = 0;
    QString IdentifyByFilename;

    bool operator==(const TNetworkConnection&) const = default;
};

// The hours in which a profile may run. Days: bit 0 Monday to bit 6 Sunday. A window whose start
// is not before its end spans midnight.
struct TTimeWindow {
    uint8_t Days = 0;
    bool Enabled = false;
    bool InterruptRunning = false;
    bool InterruptMiddleOfFile = false;
    bool IgnoreOnWeekends = false;
    TDateTime MinTime = 0;  // time of day
    TDateTime MaxTime = 0;

    bool operator==(const TTimeWindow&) const = default;
};

// An array indexed from 1 to N, as the stored layouts and the schedule count its elements.
template <typename T, int N>
struct TOneBasedArray {
    std::array<T, N> Items{};

    T& operator[](int k) { return Items.at(size_t(k - 1)); }
    const T& operator[](int k) const { return Items.at(size_t(k - 1)); }
    static constexpr int Low() { return 1; }
    static constexpr int High() { return N; }
    bool operator==(const TOneBasedArray&) const = default;
};

// ---- The run's selection

// The folder and file selection of a run (sync_selection.h); declared here so that the profile's
// types need not pull in the selection's lists and masks.
class tSyncSelection;
struct tSyncSelectionDeleter {
    void operator()(tSyncSelection* selection) const;
};
using TSyncSelectionPtr = std::unique_ptr<tSyncSelection, tSyncSelectionDeleter>;

// ---- Value names

// The name of an enumeration value as the settings texts and field tables show it ("vsLocked");
// empty for an ordinal outside the type.
QString EnumValueName(tBinaryCompModes v);
QString EnumValueName(TSizeConflictAction v);
QString EnumValueName(TDCActions v);
QString EnumValueName(TSCActions v);
QString EnumValueName(TMVActions v);
QString EnumValueName(tVolumeShadowModes v);
QString EnumValueName(tMoveModes v);
QString EnumValueName(tCPStrategies v);
QString EnumValueName(tDWMQY v);
QString EnumValueName(tRemoveCheckpoints v);
QString EnumValueName(TFolderMappingModes v);
QString EnumValueName(TLinkAction v);
QString EnumValueName(TCheckBoxState v);
