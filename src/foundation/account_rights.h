// Granting and revoking account rights (such as the right to log on as a service) in a computer's
// security policy.
//
// Linux keeps no policy of account rights: which account may run a service is decided by the
// unit file and by the capabilities a process holds, not by a right stored for the account. The
// accounts themselves are real (looked up in the password database of the local computer, where
// user U is known by the identifier "S-1-22-1-U"); every operation that would read or change the
// policy reports ERROR_NOT_SUPPORTED (50) through the same path a refused change takes, so a
// caller never mistakes a right that was not granted for one that was.
//
// Failure contract: GrantPrivilege does nothing when the account cannot be found, and raises
// EOSError with code 50 (also left as the thread's last OS error) when it can; the rights readers
// raise EOSError 50; GetObjectAccessRights leaves the list untouched for an unknown account.
#pragma once

#include "foundation/long_path.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// A counted wide string in the layout the policy calls take: byte counts, not character counts.
class TLsaUnicodeStr {
public:
    struct TLsaUnicodeString {
        uint16_t Length = 0;         // bytes in use, without the terminator
        uint16_t MaximumLength = 0;  // bytes allocated
        char16_t* Buffer = nullptr;  // owned, NUL-terminated
    };

    // The text converted from the system code page. A text too long for the 16-bit byte counts
    // is cut to the longest that fits, rather than letting the counts wrap.
    static TLsaUnicodeStr CreateFromStr(const QByteArray& st);
    // An empty string with room for size + 1 characters; MaximumLength is size.
    explicit TLsaUnicodeStr(int size);
    TLsaUnicodeStr(TLsaUnicodeStr&& other) noexcept;
    TLsaUnicodeStr& operator=(TLsaUnicodeStr&& other) noexcept;
    TLsaUnicodeStr(const TLsaUnicodeStr&) = delete;
    TLsaUnicodeStr& operator=(const TLsaUnicodeStr&) = delete;
    ~TLsaUnicodeStr();

    QString Text() const;

    TLsaUnicodeString Value;

private:
    TLsaUnicodeStr() = default;
};

class TComputerAccessRights {
public:
    // The computer whose policy is read or changed; empty means the local computer.
    QByteArray Computer() const { return fComputer; }
    void SetComputer(const QByteArray& value);

    // Grants privilege to user as known on accountServer (removes it with bRemove).
    void GrantPrivilege(const QByteArray& accountServer, const QByteArray& user, const QByteArray& privilege,
                        bool bRemove);
    // Empties list, then fills it with the rights of the account sid.
    void GetSIDAccessRights(const QByteArray& sid, QStringList& list);
    void GetObjectAccessRights(const QByteArray& objectName, QStringList& list);
    // No right has a display name here: the privilege's own name.
    QString GetPrivilegeDisplayName(const QByteArray& privilege);

private:
    QByteArray fComputer;
};

// The identifier of an account of the local computer ("S-1-22-1-<uid>"); empty when the computer is
// another one or the account does not exist. A name may carry the computer in front ("host\name",
// ".\name").
QByteArray LookupLocalAccountSid(const QByteArray& computer, const QByteArray& account);
