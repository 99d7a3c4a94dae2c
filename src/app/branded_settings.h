// The program-wide values a branding sets, the parts of applying a branding that need no window,
// and the branded destinations: completing a right-hand path with the destination's hidden URL or
// the fixed server, presetting the connection options that fit, the encryption a branding
// demands, and the shared credentials and encryption phrase.
//
// Without a branding every routine here leaves things as they are.
//
// Thread safety: the values are set on the GUI thread (applying the branding, the dialogs that ask
// for credentials) before worker threads read them.
//
// Failure contract: ApplyBrandingValues and ApplyBrandingValuesPartTwo report any failure as the
// warning "Branding Error" and skip the rest of their work; the other routines do not raise.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class TBrandingForm;
class TdmScheduler;
class tProfile;
struct TFTPSettings;

// The name of the program's data folders and of its settings key ("Software\" + name) is
// ProductFolderName (foundation/program_texts.h); on disk the folders use its lower-case form.
// The program's web-site address.
extern QString ProgramWebSite;
// The version text shown to the user ("6 Beta 72" unless a branding replaces it).
extern QString DisplayVersionText;
// The branding's web site names the partner page: the older settings keys, the exclusions button
// and the partner e-mail rules apply.
extern std::atomic<bool> StandardSettingsKeys;
// Folders are never stored as absolute paths.
extern std::atomic<bool> DisallowAbsoluteRemotePaths;
// The fixed server of the branding (scheme-less host and base path); empty without one.
extern QString BrandedFixedServer;
// Set with a fixed server: the preview is a backup preview, and the wizard always has a direction.
extern std::atomic<bool> BrandedBackupMode;
// The destination types of the right side and their hidden URLs, one element each.
extern QStringList BrandedDestinationNames;
extern QStringList BrandedDestinationURLs;
// The branding offers no protocol, or exactly one.
extern std::atomic<bool> BrandedNoProtocol;
extern std::atomic<bool> BrandedSingleProtocol;
// The welcome screen is shown (not "straight to Advanced Mode").
extern std::atomic<bool> ShowWelcomeScreen;
// All profiles use one encryption phrase; the phrase (loaded on first need).
extern std::atomic<bool> SameEncryptionPhraseForAll;
extern QString GlobalEncryptionPhrase;
// The subdomain of the fixed server the user was given; empty when none is known.
QString GlobalSubdomain();
void SetGlobalSubdomain(const QString& Subdomain);
// Resets every value above to its default without a branding (for tests).
void ResetBrandingValues();

// The data folder name for a name: lower case, as the folders are named on disk.
QString DataFolderNameFor(const QString& Name);

// What the branding's first step sets program-wide (steps 1, 2, 4, 5, 9, 10, 11 and 16 of
// applying a branding; the window steps are the main window's). CommonDataFolder is the common
// application data folder in which the data folder of the data name is looked for (the parent of
// the all-users data folder unless given); an all-users data folder named after the old data name
// is renamed with it. Scheduler, when given, gets the XML job download settings.
void ApplyBrandingValues(const TBrandingForm& F, const QString& CommonDataFolder = QString(),
                         TdmScheduler* Scheduler = nullptr);

// The scheduler's job download from XML files on a web server, when the file stores its box:
// the box, the address, the interval ("edDownloadXMLMinutes", 15 when not a number) and whether
// jobs missing from the XML are deleted.
void ApplyBrandingToScheduler(const TBrandingForm& F, TdmScheduler& Scheduler);

// The second step's program-wide part: the shared credentials, the subdomain (AskSubdomain asks
// the user when none is known; empty means none was given), the fixed server with the subdomain,
// the destination lists, the shared encryption phrase.
void ApplyBrandingValuesPartTwo(const TBrandingForm& F, const std::function<QString()>& AskSubdomain);

// The destination combo box of a window, as the routines need it.
struct TDestinationChoice {
    bool Exists = false;
    bool Visible = false;
    int Index = -1;
    QString Text;
};

// The URL of the chosen destination type; empty unless the combo exists, is visible and its
// selection is within BrandedDestinationURLs.
QString GetBrandedDestinationURL(const TDestinationChoice& Combo);
// The default subfolder of the chosen destination type (a line of memDefaultFolders).
QString GetBrandedDefaultFolder(const TDestinationChoice& Combo);
// Completes the right side: RightPath is the right path edit's text (changed when the fixed
// server is put in front of it), HiddenPrefix the destination URL in front of it. Always true.
bool CompleteBrandedDestinationPath(const TDestinationChoice& Combo, QString& RightPath, TFTPSettings& Settings,
                                    QString& HiddenPrefix);
// Presets method, port and authentication for a branded server or a URL. Always true.
bool ApplyBrandedProtocolSettings(TFTPSettings& Settings, bool Force, const QString& URL);
// Makes method and port fit the URL's scheme. Always true.
bool AdjustSettingsToURLScheme(TFTPSettings& Settings, const QString& URL);
// True when the profile may be saved as it is; otherwise EditEncryption asks for compression and
// encryption (Required: the branding demands it) and its answer decides when the branding
// demands encryption.
bool CheckBrandedEncryption(tProfile& Profile,
                            const std::function<bool(tProfile& Profile, bool Required)>& EditEncryption);
// Writes the shared credentials ("GlobalFTPUser", "GlobalFTPPassword", "GlobalSubdomain") and the
// shared phrase ("GlobalEncryptionPhrase") of "Main", scrambled.
void StoreGlobalFTPCredentials();
void StoreGlobalEncryptionPhrase();
