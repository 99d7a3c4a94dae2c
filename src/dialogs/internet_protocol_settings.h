// "Internet Protocol Settings": the dialog that edits one remote side of a profile. The side is
// kept as one URL-style side path (scheme, optional user and password before the credentials
// marker "{.:CRED:.}", server, folder) plus the side's TFTPSettings record; Edit fills the dialog
// from both, runs it and gives both back. A credentials-only form of the same entry point asks a
// user name and password for a URL (the remote walker's password prompt).
//
// The dialog also hosts the program-wide remote settings (time-out and retries, the "Replace
// Characters" sub-dialog, the "Google Docs" page, the client-certificate store on the
// "Certificates" page) and the "SSH Settings" dialog, and reaches the server while the user edits:
// the remote folder chooser, the connection check, the FTP feature check and the online
// configuration download (remote_browsing.cpp).
//
// GUI thread only. Failure contract: nothing raises out of the dialog's entry points; malformed
// numbers take the defaults named at each field, refused input keeps the dialog open with a
// warning.
#pragma once

#include "profile/profile_types.h"
#include "ui/base_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTabWidget>
#include <functional>

class TFSyncMain;
class TFSyncSSHOptions;
class TFReplaceDisallowedChars;
class TGoogleDocsPage;
class TRemoteTimeoutFields;
class tProfile;
class TFJob;

// The protocol list: entry names, base method of each entry and the entry of each method 0-14.
constexpr int kProtocolCount = 8;
extern const char* const kProtocolNames[kProtocolCount];
extern const int kProtocolBaseMethod[kProtocolCount];
extern const int kMethodToProtocol[15];
// The library list's position of a method (0 for methods without a library choice).
int LibraryPositionOfMethod(int Method);

// The rsync hosting service the program knows by name; a fixed server on it (the service's host
// or one of its subdomains, optionally with a path) asks for relative folders.
extern const QString kRsyncHostingService;
bool IsRsyncHostingServer(const QString& Server);

// "FTP Listing Command:" position of a listing-command number and back.
int FTPCommandToListIndex(int Command);
int ListIndexToFTPCommand(int Index);

class TFSyncFTP : public tZQForm {
public:
    explicit TFSyncFTP(QWidget* Parent = nullptr);
    ~TFSyncFTP() override;

    // ---- Entry points
    // Edits one side: the new side path, or url exactly as passed when cancelled (then
    // FTPSettings, Mangling and AutoResume are unchanged). CanStore false: the credentials-only
    // form. ModalResult tells how it ended (1 confirmed).
    QString Edit(const QString& url, bool CanStore, TFTPSettings& FTPSettings, bool& Mangling, bool CanMangle,
                 bool& AutoResume, bool CanAutoResume, bool CanCert, bool isRight, TFSyncMain* _MainFormForSettings,
                 bool BrowseDirectly, bool ForceStoreCredentials, bool WithTimeout);
    // The credentials-only form: url with the entered user and password before the marker;
    // ModalResult 1 only when both were entered and confirmed, otherwise 2 and url comes back.
    QString EditCredentials(const QString& url, bool WithTimeout);
    // The log-on prompt naming server; SavePassword null hides the save box. True on OK; user trimmed.
    static bool EditCredentials(QString& user, QString& password, const QString& server, bool* SavePassword,
                                bool SaveOptional, bool WithTimeout);
    // The controls into the record, the two side flags and the side path.
    QString ReadOptionsFromFTPDialog(TFTPSettings& FTPSettings, bool& Mangling, bool& AutoResume,
                                     bool ForceStoreCredentials);
    // The Azure checks of the OK button (warning shown on refusal).
    bool CheckSettings();
    void ShowMostItems(bool enable, bool show);
    void UpdateProtocolControls();
    // Sets InFormShow and shows the dialog modally; the modal result.
    int ShowModal();

    // ---- Handlers
    void cbNewProtocolChange();
    void cbProxyTypeChange();
    void cbDetectTimezoneClick();
    void cbSaveUserClick();
    void cbReplaceCharsClick();
    void btSSHAdvancedClick();
    void btBrowseClick();
    void cbClientCertificateChange();
    void cbSSHKeyClick();
    // OK: true when the dialog may close.
    bool btOKClick();
    void FormShow();
    void InitCertificates();
    void lvCertificatesClick();
    void UpdateCertificateButtons();
    void btNewCertClick();
    void btAddCertClick();
    void btUpdateCertClick();
    void btRemoveCertClick();
    // "Select Key File" for one of the two file fields.
    void BrowseKeyFile(QLineEdit* Field);

    // ---- Remote work (remote_browsing.cpp)
    // CheckOnly: true when both traversers of the profile could be made. Otherwise runs the
    // folder chooser for the dialog's side and writes the folder into the folder field; true when
    // the chooser ran.
    bool BrowseForFolderOrCheckConnection(bool FromWithinFTPDialog, bool CheckOnly);
    // The online configuration for the user and password fields; true when it was read.
    bool GetConfigFromServer();
    // "Check if supported...": the FTP server's features as a message.
    void hllCheckServerClick();
    // The message hllCheckServerClick shows (built apart so that it can be checked).
    QString CheckServerFeatures();

    // ---- State
    // The protocol list as offered: the base method of each list position, and the list position
    // of each method 0-14 (0 for a method whose protocol is not offered). Without a branding these
    // are the standard tables; a branding offers only the protocols it allows.
    QList<int> ProtocolBaseMethod;
    int MethodToPosition[15] = {};
    // The list position of a method (0 out of range).
    int PositionOfMethod(int Method) const;
    // The standard protocol (index into kProtocolNames) of the selected list entry.
    int CurrentProtocol() const;
    int ModalResult = 0;
    bool isFTP = false, isSSH = false, isWebDAV = false, isAmazonS3 = false, isHTTP = false, isGoogle = false,
         isAzure = false, isRsync = false;
    bool FTPMethod1 = false, FTPMethod2 = false, FTPMethod3 = false, SFTP = false, SCP = false, PureSSH = false,
         WebDAVMethod1 = false, WebDAVMethod2 = false, WebDAVMethod3 = false;
    bool SilentChange = false;
    bool InFormShow = false;
    bool isRightSide = false;
    bool BrowsingDirectly = false;
    TFSyncMain* MainFormForSettings = nullptr;
    bool BrowsedNicely = false;
    bool ChosenFromCache = false;
    tProfile* ProfileForBrowsing = nullptr;  // not owned
    QString OnlineConfigServer;
    QString ConfigUser, ConfigPassword, ConfigBucket, ConfigFolderPrefix;
    int ConfigMethod = 0;
    bool GoogleSettingsShown = false;
    TFReplaceDisallowedChars* FReplaceDisallowedChars;
    TFSyncSSHOptions* FSyncSSHOptions;
    // The progress text of the remote work ("Reading folders", "Checking..."); tests read it.
    QStringList ProgressTexts;

    // ---- Controls
    QTabWidget* PageControl;
    QWidget* tsSettings;
    QWidget* tsHTML;
    QWidget* tsAdvanced;
    QWidget* tsProxy;
    QWidget* tsSecurity;
    QWidget* tsCertificates;
    TGoogleDocsPage* tsGoogleDocs;

    // Settings
    QLabel* lbProtocol;
    QComboBox* cbNewProtocol;
    QLabel* lbMethod;
    QComboBox* cbMethod;
    QLabel* lbURL;
    QLineEdit* edURL;
    QLabel* lbPort;
    QLineEdit* edFTPPort;
    QLabel* Label1;  // standard-port hint
    QLabel* lbFolder;
    QLineEdit* edFolder;
    QPushButton* btBrowse;
    QLabel* lbFolderHint;
    QLabel* lbUser;
    QLineEdit* edUser;
    QLabel* lbPassword;
    QLineEdit* edPassword;
    QCheckBox* cbSaveUser;
    QCheckBox* cbSavePassword;
    QCheckBox* cbPassive;
    QCheckBox* cbASCII;
    QCheckBox* cbMoveFolders;
    QCheckBox* cbRecursive;
    QCheckBox* cbReducedRedundancy;
    QLabel* lbAuthentication;
    QComboBox* cbAuthentication;
    QLabel* lbAzureExplainer;
    QLabel* lbCacheControl;
    QLineEdit* edCacheControl;
    QLabel* lbCacheControlSeconds;
    QCheckBox* cbAutoResume;
    QCheckBox* cbStoreTimeStampsInNameR;

    // HTML
    QCheckBox* cbHTMLParseAll;
    QCheckBox* cbHTMLDownloadIndexPages;
    QLabel* lbHTMLParseLimit;
    QLineEdit* edHTMLParseLimit;
    QCheckBox* cbHTMLHEAD;
    QCheckBox* cbHTMLPreciseData;
    QCheckBox* cbHTMLPreferLocalCopy;
    QCheckBox* cbHTMLAssumeLocalFilesExist;
    QCheckBox* cbHTMLAvoidDynamic;
    QLabel* lbHTMLAboveBaseFolder;
    QComboBox* cbHTMLAboveBaseFolder;
    QLabel* lbHTMLOtherDomains;
    QComboBox* cbHTMLOtherDomains;

    // Advanced
    QLabel* lbCharset;
    QComboBox* cbCharset;
    QLabel* lbFTPListCommand;
    QComboBox* cbFTPListCommand;
    QLabel* lbWebDAVCommand;
    QComboBox* cbWebDAVCommand;
    QCheckBox* cbAliasHandling;
    QLabel* lbSyncTimestamps;
    QComboBox* cbSyncTimestamps;
    QCheckBox* cbDetectTimezone;
    QCheckBox* cbUTC;
    QLabel* lbOffsets;
    QLineEdit* edListingTimezoneOffset;
    QLabel* lbUploadOffset;
    QLineEdit* edSettingTimezoneOffset;
    QLabel* lbMinutes;
    QCheckBox* cbVerifySize;
    QCheckBox* cbReplaceChars;
    QCheckBox* cbSendHost;
    QCheckBox* cbAllowIPv6;
    QCheckBox* cbExpect100;
    QCheckBox* cbCleanUpDuplicates;
    QPushButton* hllCheckServer;
    TRemoteTimeoutFields* TimeoutFields;

    // Proxy Settings
    QLabel* lbProxyType;
    QComboBox* cbProxyType;
    QLabel* lbProxyHost;
    QLineEdit* edProxyHost;
    QLabel* lbProxyPort;
    QLineEdit* edProxyPort;
    QLabel* lbProxyUser;
    QLineEdit* edProxyUser;
    QLabel* lbProxyPassword;
    QLineEdit* edProxyPassword;

    // Security
    QGroupBox* gbSecure;  // "Secure Transfer Settings:"
    QLabel* lbSecurityMode;
    QRadioButton* rbNone;
    QRadioButton* rbImplicit;
    QRadioButton* rbExplicit;
    QGroupBox* pnAuthCmd;
    QRadioButton* rbAuthAuto;
    QRadioButton* rbAuthTLS;
    QRadioButton* rbAuthSSL;
    QRadioButton* rbAuthTLSC;
    QRadioButton* rbAuthTLSP;
    QGroupBox* pnVersion;
    QRadioButton* rbSSLv2;
    QRadioButton* rbSSLv23;
    QRadioButton* rbSSLv3;
    QRadioButton* rbTLSv1;
    QLabel* lbHTTPRetries;
    QLineEdit* edHTTPRetries;
    QGroupBox* gbSSHAuth;  // "Authentication Methods for SSH"
    QCheckBox* cbUserPassword;
    QCheckBox* cbKeyboard;
    QPushButton* btSSHAdvanced;
    QLabel* lbClientCertificate;
    QComboBox* cbClientCertificate;
    QCheckBox* cbSSHKey;
    QLabel* lbCertificatePassword;
    QLineEdit* edCertificatePassword;
    QCheckBox* cbNoPasswordNeeded;
    QLabel* lbCertOnlyRight;
    QPushButton* btConfigureCertificates;

    // Certificates
    QLabel* lbCertExplain;
    QListWidget* lvCertificates;
    QLabel* lbCertName;
    QLineEdit* edCertName;
    QLabel* lbCertFile;
    QLineEdit* edCertFile;
    QPushButton* btBrowseCertFile;
    QLabel* lbKeyFile;
    QLineEdit* edKeyFile;
    QPushButton* btBrowseKeyFile;
    QPushButton* btNewCert;
    QPushButton* btAddCert;
    QPushButton* btUpdateCert;
    QPushButton* btRemoveCert;
    QLabel* lbKeyFilesExist;

    QPushButton* btOK;
    QPushButton* btCancel;

    // Tests replace the file dialog of BrowseKeyFile: start folder in, chosen file out (empty:
    // none chosen).
    std::function<QString(const QString& StartFolder)> ChooseKeyFile;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void buildSettingsPage();
    void buildHTMLPage();
    void buildAdvancedPage();
    void buildProxyPage();
    void buildSecurityPage();
    void buildCertificatesPage();
    void setPageVisible(QWidget* Page, bool Visible);
    void applyProtocolLabels();
    QString protocolDefaultScheme() const;
    void setLibraryEntries();
    bool hasBranding() const;
    void buildProtocolList();
    QString editCredentialsForm(const QString& url, bool WithTimeout);
    bool canMangle_ = true;
};

// The remote walker's password prompt with a display: the credentials-only form of the dialog.
// Installed by the program with windows; the host without windows installs none.
void InstallRemoteSettingsPrompt();
void UninstallRemoteSettingsPrompt();

// The profile settings dialog's remote side buttons open the dialog for its left or right side
// (with BrowseDirectly: the folder chooser at once); the side path goes into the path field and
// the record into the main window's storage (the dialog's own main window, else Main).
void InstallRemoteSideEditing(TFJob& Job, TFSyncMain* Main);
