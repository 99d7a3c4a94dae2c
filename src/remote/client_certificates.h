// The client certificate store: the process-wide list of certificates the user registered for
// authenticating this program to servers (FTPS, SSH, SFTP, rsync over SSH). Each entry has a short
// name, by which a profile's remote settings refer to it (CertificateName), and the paths of two
// files: the certificate or private key, and the public key. The paths are kept as entered; their
// users expand environment variables in them.
//
// Settings layout: section "Certificates", keys "name" + n, "cert" + n and "key" + n for entry n
// (1-based, decimal); the list ends at the first n without a name.
//
// The process's store (ClientCertificates) reads the settings on its first look-up when nothing
// was loaded into it or added to it before: a run started from the command line, the scheduler or
// the service finds the entries the settings window stored without a window having opened.
//
// Which of an entry's two files holds the private key is judged by their contents
// (ClientPrivateKeyFile): the settings window asks for the private key first, older entries and
// hand-written settings may have the two the other way round.
//
// Thread safety: the settings window changes the store on the GUI thread while connections in
// other threads look entries up, so every operation holds the store's lock, and readers get copies
// of an entry's texts, never references into the lists.
//
// Failure contract: reading and writing go through the settings store and its own error handling;
// the store itself reports nothing. A name that is not found gives index 0.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>

struct TCertificates {
    // Held by every operation below; the lists are parallel (entry i is element i - 1 of each).
    mutable std::mutex Lock;
    QStringList Names;      // at most 20 characters each as loaded
    QStringList CertFiles;  // the certificate or private key file
    QStringList KeyFiles;   // the public key file
    int32_t StoredCount = 0;  // entries in the settings after the last load or save
    int32_t Count = 0;
    // The settings have been read into the store, or the store has been saved to them.
    bool Loaded = false;
};

// The one store of the process.
extern TCertificates ClientCertificates;

// The longest name an entry keeps.
constexpr int kClientCertificateNameLength = 20;

// Reads the list from the settings.
void LoadClientCertificates(TCertificates& Store);
// Writes the list to the settings and deletes the keys of entries no longer there (at least those of
// the slot after the last entry).
void SaveClientCertificates(TCertificates& Store);
// Appends an entry and saves. Names are not checked for duplicates here.
void AddClientCertificate(TCertificates& Store, const QString& Name, const QString& CertFile, const QString& KeyFile);
// Removes entry Index (1-based) and saves; an index outside 1 to Count changes nothing.
void RemoveClientCertificate(TCertificates& Store, int32_t Index);
// Gives entry Index (1-based) new files and saves; an index outside 1 to Count changes nothing.
void UpdateClientCertificate(TCertificates& Store, int32_t Index, const QString& CertFile, const QString& KeyFile);
// The 1-based index of the first entry whose name equals Name once the letters a to z of both are
// capitals (other characters compare as they are); 0 when none. When found, CertFile and KeyFile
// (when given) receive copies of the entry's files.
int32_t FindClientCertificate(const TCertificates& Store, const QString& Name, QString* CertFile = nullptr,
                              QString* KeyFile = nullptr);
// Copies of the names, in order.
QStringList ClientCertificateNames(const TCertificates& Store);
// Reads the process's store from the settings unless it was loaded or saved before or holds
// entries already.
void EnsureClientCertificatesLoaded();

// Of an entry's certificate file and key file (environment variables expanded), the one that holds
// an SSH or PEM private key: CertFile when it does (the settings window's "Certificate/Private Key
// File:"), else KeyFile when that does; when neither does (a file that cannot be read holds no
// key), KeyFile if only CertFile is a public key (a ".pub" name or a public key's first line),
// else CertFile.
QString ClientPrivateKeyFile(const QString& CertFile, const QString& KeyFile);
