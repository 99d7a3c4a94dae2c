#include "remote/remote_settings.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/settings_store.h"

#include <algorithm>
#include <mutex>

std::atomic<int32_t> FTPTimeout{60};
std::atomic<int32_t> FTPRetries{2};
std::atomic<bool> RotateInParallel{false};
std::atomic<bool> SharedCredentials{false};

namespace {

std::mutex& valuesLock() {
    static std::mutex m;
    return m;
}
QString customReplacements;
// Set once the pairs in memory hold a value (read from the store or given by the dialog), so that
// a late first read of the store never overwrites what the dialog put there.
bool customReplacementsSet = false;
std::once_flag customReplacementsOnce;
QString globalUser, globalPassword;

int32_t readNumber(const QString& Name, int32_t Default) {
    bool ok = false;
    const int32_t n = ReadSetting(Name, QStringLiteral("Main")).trimmed().toInt(&ok);
    return ok ? n : Default;
}

QString withoutTabs(QString s) {
    s.remove(u'\t');
    return s;
}

}  // namespace

void LoadFTPTimeoutSettings() {
    FTPTimeout = std::clamp(readNumber(QStringLiteral("FTPTimeout"), 60), 5, 6000);
    FTPRetries = std::max(readNumber(QStringLiteral("FTPRetries"), 2), 2);
    RotateInParallel =
        ReadSetting(QStringLiteral("RotateInParallel"), QStringLiteral("ExtraServers")) == QLatin1String("1");
}

void SaveFTPTimeoutSettings() {
    const int32_t timeout = std::clamp(FTPTimeout.load(), 5, 6000);
    const int32_t retries = std::max(FTPRetries.load(), 2);
    FTPTimeout = timeout;
    FTPRetries = retries;
    WriteSetting(QStringLiteral("FTPTimeout"), QString::number(timeout), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("FTPRetries"), QString::number(retries), QStringLiteral("Main"));
}

void RaiseFTPRetriesTo(int32_t Minimum) {
    int32_t current = FTPRetries.load();
    while (current < Minimum && !FTPRetries.compare_exchange_weak(current, Minimum)) {
    }
}

void LoadCustomReplacements() {
    std::call_once(customReplacementsOnce, [] {
        // Stored as "X" + escaped text + "X", so that leading and trailing blanks survive.
        const QString pairs = withoutTabs(
            IniValueToWide(UnwrapX(ReadSettingA(QStringLiteral("CustomReplacements"), QStringLiteral("Main")))));
        std::lock_guard lock(valuesLock());
        if (customReplacementsSet) return;
        customReplacements = pairs;
        customReplacementsSet = true;
    });
}

QString CustomReplacements() {
    std::lock_guard lock(valuesLock());
    return customReplacements;
}

void SetCustomReplacements(const QString& Pairs) {
    std::lock_guard lock(valuesLock());
    customReplacements = withoutTabs(Pairs);
    customReplacementsSet = true;
}

void SaveCustomReplacements(const QString& Pairs) {
    const QString pairs = withoutTabs(Pairs);
    SetCustomReplacements(pairs);
    QByteArray stored;
    WideToIniValue(pairs, 0, stored);
    // An empty list wrapped would be "XX", too short to unwrap: it would read back as a pair text
    // of its own. An empty list is stored as an empty value.
    WriteSettingA("CustomReplacements", stored.isEmpty() ? QByteArray() : WrapInX(stored), QStringLiteral("Main"));
}

void SetGlobalCredentials(const QString& User, const QString& Password) {
    std::lock_guard lock(valuesLock());
    globalUser = User;
    globalPassword = Password;
}

void GetGlobalCredentials(QString& User, QString& Password) {
    std::lock_guard lock(valuesLock());
    User = globalUser;
    Password = globalPassword;
}
