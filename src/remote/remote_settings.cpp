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
bool customReplacementsLoaded = false;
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

void RaiseFTPRetriesTo(int32_t Minimum) {
    int32_t current = FTPRetries.load();
    while (current < Minimum && !FTPRetries.compare_exchange_weak(current, Minimum)) {
    }
}

void LoadCustomReplacements() {
    {
        std::lock_guard lock(valuesLock());
        if (customReplacementsLoaded) return;
    }
    // Stored as "X" + escaped text + "X", so that leading and trailing blanks survive.
    const QString pairs = withoutTabs(
        IniValueToWide(UnwrapX(ReadSettingA(QStringLiteral("CustomReplacements"), QStringLiteral("Main")))));
    std::lock_guard lock(valuesLock());
    if (customReplacementsLoaded) return;
    customReplacements = pairs;
    customReplacementsLoaded = true;
}

QString CustomReplacements() {
    std::lock_guard lock(valuesLock());
    return customReplacements;
}

void SetCustomReplacements(const QString& Pairs) {
    std::lock_guard lock(valuesLock());
    customReplacements = withoutTabs(Pairs);
    customReplacementsLoaded = true;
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
