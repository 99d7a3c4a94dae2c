/*
 * Turns local account names into identifiers built from their user ids, and answers policy
 * requests by raising an error. LookupLocalAccountSid gates GrantPrivilege and
 * GetObjectAccessRights: an empty result ends the call quietly, a found account leads to
 * raisePolicyNotSupported. GetSIDAccessRights goes straight to the error without a lookup.
 * TLsaUnicodeStr stands apart from that path and owns a heap buffer.
 */
#include "foundation/account_rights.h"

#include "platform/code_pages.h"
#include "platform/os_error.h"

#include <QSysInfo>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// The longest text whose byte count, with the terminator added, still fits 16 bits.
constexpr int kMaxLsaChars = 32766;

bool isLocalComputer(const QString& computer) {
    return computer.isEmpty() || computer == u"." || computer.compare(u"localhost", Qt::CaseInsensitive) == 0 ||
           computer.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

[[noreturn]] void raisePolicyNotSupported() {
    SetLastOSError(oserr::NotSupported);
    throw EOSError(oserr::NotSupported, WindowsErrorText(oserr::NotSupported));
}

}  // namespace

TLsaUnicodeStr TLsaUnicodeStr::CreateFromStr(const QByteArray& st) {
    // At 32766 characters MaximumLength comes to 65534; one more would need 65536, which wraps to
    // 0 in 16 bits.
    const QString wide = FromAnsi(st).left(kMaxLsaChars);
    TLsaUnicodeStr s;
    s.Value.Buffer = new char16_t[size_t(wide.size()) + 1];
    std::copy(wide.utf16(), wide.utf16() + wide.size(), s.Value.Buffer);
    s.Value.Buffer[wide.size()] = 0;
    s.Value.Length = uint16_t(2 * wide.size());
    s.Value.MaximumLength = uint16_t(s.Value.Length + 2);
    return s;
}

TLsaUnicodeStr::TLsaUnicodeStr(int size) {
    const int room = size < 0 ? 0 : size;
    // The trailing parentheses zero the buffer. Length stays 0, so Text() is empty until a caller
    // sets it.
    Value.Buffer = new char16_t[size_t(room) + 1]();
    Value.MaximumLength = uint16_t(room);
}

// The source is left with a null buffer, so its destructor frees nothing and the buffer keeps one
// owner.
TLsaUnicodeStr::TLsaUnicodeStr(TLsaUnicodeStr&& other) noexcept : Value(other.Value) { other.Value = {}; }

TLsaUnicodeStr& TLsaUnicodeStr::operator=(TLsaUnicodeStr&& other) noexcept {
    if (this != &other) {
        delete[] Value.Buffer;
        Value = other.Value;
        other.Value = {};
    }
    return *this;
}

TLsaUnicodeStr::~TLsaUnicodeStr() { delete[] Value.Buffer; }

QString TLsaUnicodeStr::Text() const {
    return Value.Buffer ? QString::fromUtf16(Value.Buffer, Value.Length / 2) : QString();
}

QByteArray LookupLocalAccountSid(const QByteArray& computer, const QByteArray& account) {
    if (!isLocalComputer(FromAnsi(computer))) return {};
    QString name = FromAnsi(account);
    const qsizetype slash = name.indexOf(u'\\');
    if (slash >= 0) {
        // A computer named in front of the account must be local too, even when the computer
        // argument already is. For ".\bob" the slash is at 1 and the name becomes "bob".
        if (!isLocalComputer(name.left(slash))) return {};
        name = name.mid(slash + 1);
    }
    if (name.isEmpty()) return {};

    long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fallback; the size is only a
    // start, doubled while the entry does not fit.
    std::vector<char> buf(size_t(bufSize > 0 ? bufSize : 16384));
    passwd pwd{};
    passwd* found = nullptr;
    const QByteArray encoded = name.toUtf8();
    while (getpwnam_r(encoded.constData(), &pwd, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    // A failed lookup also leaves found null, so it looks the same as an unknown account.
    if (!found) return {};
    return QByteArrayLiteral("S-1-22-1-") + QByteArray::number(qulonglong(found->pw_uid));
}

void TComputerAccessRights::SetComputer(const QByteArray& value) {
    if (value != fComputer) fComputer = value;
}

void TComputerAccessRights::GrantPrivilege(const QByteArray& accountServer, const QByteArray& user,
                                           const QByteArray& privilege, bool bRemove) {
    if (LookupLocalAccountSid(accountServer, user).isEmpty()) return;
    raisePolicyNotSupported();
}

void TComputerAccessRights::GetSIDAccessRights(const QByteArray& sid, QStringList& list) {
    // Emptied before the raise, so a caller that catches the error holds no stale rights.
    list.clear();
    raisePolicyNotSupported();
}

void TComputerAccessRights::GetObjectAccessRights(const QByteArray& objectName, QStringList& list) {
    const QByteArray sid = LookupLocalAccountSid(fComputer, objectName);
    if (sid.isEmpty()) return;
    GetSIDAccessRights(sid, list);
}

QString TComputerAccessRights::GetPrivilegeDisplayName(const QByteArray& privilege) {
    return FromAnsi(privilege);
}
