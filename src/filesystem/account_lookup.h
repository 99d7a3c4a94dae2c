// Account names and security identifiers on a computer, looked up in this computer's account
// database (platform/security_image.h gives the SID image of users and groups). Only this
// computer's accounts are known: a lookup on another computer finds nothing (1722), and of the
// domains only this computer's name (or none) and, for the Administrators group, "BUILTIN" are.
//
// Failure contract: nothing raises; a failed lookup answers false or an empty SID and leaves the
// Windows code in LastAccountLookupError.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The error of the thread's last failed lookup (0 after a successful one).
extern thread_local uint32_t LastAccountLookupError;

// The account a SID names on computer (empty = this computer): users and groups with their
// names and this computer as their domain; "Everyone", "CREATOR OWNER", "CREATOR GROUP" with an
// empty domain; "Administrators" in "BUILTIN". False (1332) for an id the database lacks.
bool LookupAccountSidOn(const QString& computer, const void* sid, QString& name, QString& domain);

// The SID of Domain + "\" + Name (Name alone for an empty Domain) on Computer (empty = this
// computer); empty when there is none. A name is looked for among the users first and then among
// the groups, or the other way round with preferGroup (a user and a group may share a name here).
// With detailed security logging and a run log: "Looking for " + the account + ", OK=" + TRUE or
// FALSE + " result code=" + the code.
QByteArray LookupAccountSidOnComputer(const QString& Domain, const QString& Name, const QString& Computer,
                                      bool preferGroup = false);
