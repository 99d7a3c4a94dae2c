// The lists of server identities the user accepted: "KnownSSLServers" (TLS certificates) and
// "KnownSSHHosts" (SSH host keys), both in section "Main". Every element, "," before it, names the
// server it was accepted for:
//
//     ssl:files.example.com:990=0f:1e:...:67        ssh:[::1]:2222=aa:bb:...:01
//
// the kind ("ssl" or "ssh"), the host as the profile names it, lower-cased and percent-encoded
// beyond letters, digits, ".", "-", "_" and "~" (an IPv6 address in brackets), the port, and the
// SHA-1 fingerprint. A host name therefore can neither end an element nor make one that reads as
// a bare fingerprint. An element that is only a fingerprint was accepted before elements named
// their server: it is bound to the first server it is used for and from then on trusted there
// only. A fingerprint already bound to some server no longer counts as bare anywhere in the list
// (an installer's list of bare fingerprints is merged in again at every start).
//
// Failure contract: nothing here raises; an element of no known form trusts nothing.
#pragma once

#include <QString>

enum class TKnownServerKind { Certificate, HostKey };

// The server part of an element, "ssl:host:port" or "ssh:host:port".
QString KnownServerKey(TKnownServerKind Kind, const QString& Host, int Port);
// The server as a log line names it: the key without its kind ("files.example.com:990"), so a
// host name cannot break the line either.
QString KnownServerDisplay(const QString& Host, int Port);
// The log line for a bare element just bound to the server: "Accepted SSL certificate <fp> named
// no server; it is bound to <host:port> and accepted only there from now on." ("SSH host key").
QString KnownServerBoundLine(TKnownServerKind Kind, const QString& Fingerprint, const QString& Host, int Port);

struct TKnownServerLookup {
    bool Accepted = false;
    // A bare element of the fingerprint was bound to the server just now: List has changed.
    bool BoundNow = false;
};

// Whether List trusts Fingerprint (compared ignoring case) for the server of Key. A bare element
// of a fingerprint that is bound nowhere in List is rewritten in place as bound to Key (other bare
// elements of it are dropped) and trusts it this time.
TKnownServerLookup LookUpKnownServer(QString& List, const QString& Key, const QString& Fingerprint);

// Appends "," + Key + "=" + Fingerprint unless List already trusts Fingerprint for Key.
void AddKnownServer(QString& List, const QString& Key, const QString& Fingerprint);

// How a person accepts the identity without being asked (for a run that nobody can answer): the
// element to add to the setting, its section and the settings file, as one line:
// 'To accept it, add ",ssl:host:990=0f:...:67" to KnownSSLServers in section [Main] of <file>.'
// Also names Shown (another form of the fingerprint a person can compare) when it is not empty.
QString KnownServerAcceptHint(TKnownServerKind Kind, const QString& Host, int Port, const QString& Fingerprint,
                              const QString& Shown = QString());
