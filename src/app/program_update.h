// The software update: the update information file read from the program's update address, the
// questions to the user, the download of the installer and its start.
//
// The update information file is a text of lines: 1 the newest build number, 2 the builds that must
// update (each number between commas), 3 the installer's address, 4 the name of the downloaded
// file, 5 the new version's name, 6 a description, 7 (optional) the address of an information
// page, and 8 the installer's SHA-256 in hexadecimal, read when line 7 is empty.
//
// What keeps an update from becoming a way into the machine:
// - the information file and the installer are fetched over https only, and the server's
//   certificate must be trusted (the "cacert.pem" beside the program, else the system's CAs);
// - the installer starts only when its SHA-256 equals line 8, and only after the user said Yes,
//   also for the "/UPDATE" switch (nobody to ask means no installation);
// - line 4 names only the file: its last name part is used, inside a new private folder made for
//   the download (mode 0700), and the file is created there new (mode 0700, never through a link).
//
// GUI thread. Failure contract: nothing raises; failures end in the messages "Could not contact the
// server" and "The update failed." (unless silent), and nothing is started.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class TSoftwareUpdate {
public:
    TSoftwareUpdate();

    // The address of the update information file (the program's branded one unless replaced).
    QString InfoURL;
    // The folder in which the private download folder is made (the temporary folder unless set).
    QString DownloadParent;
    // Keeps the window alive between the attempts and while a download runs.
    std::function<void()> PumpMessages;
    std::function<void(int Milliseconds)> Sleep;
    // Tells the background scheduler or the service to end before its program is replaced.
    std::function<void()> StopSchedulers;
    // Starts the installer with its parameters; false when it could not be started (the system's
    // error text in Error).
    std::function<bool(const QString& File, const QStringList& Args, QString& Error)> StartInstaller;

    // Checks for an update and, when the user agrees, installs it. SilentAutoInstall leaves out the
    // messages that only inform (the questions are asked all the same). True when the installer was
    // started, so that the program closes.
    bool DoCheckForUpdate(bool SilentAutoInstall);
    // True (after pausing) for the connection errors that are worth another attempt.
    bool HandleSocketError(int Code);
    // Downloads URL as FileName's last name part into a new private folder, checks its digest
    // against Sha256Hex and starts it with "/SILENT". True when it was started.
    bool UpdateSoftware(const QString& URL, const QString& FileName, const QByteArray& Sha256Hex, bool Silent);

    // The certificate bundle the servers are checked against: "cacert.pem" in the program's folder
    // when it is there; empty (the system's CAs) otherwise.
    static QString CABundle();

    // How many requests the last information fetch made, and the file the last download wrote.
    int Attempts = 0;
    QString DownloadedFile;
    int64_t mBytesRead = 0;

    // The name the downloaded file gets from line 4: its last name part ("/" and "\" both end a
    // part); "update" when nothing usable is left.
    static QString SafeDownloadName(const QString& Line4);
    // The lines of the information text, without their line ends.
    static QStringList InfoLines(const QByteArray& Text);
    // True when Line2 names Build between commas.
    static bool BuildMustUpdate(const QString& Line2, int Build);

private:
    bool fetchInfo(QByteArray& Body, bool Silent);
};
