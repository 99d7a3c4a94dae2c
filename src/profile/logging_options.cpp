/*
 * Parses a decimal bit set into one atomic word, which run threads test together with their own
 * run log before writing extra lines.
 */
#include "profile/logging_options.h"

#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"

std::atomic<uint32_t> LoggingOptions{0};

void ReadLoggingOptions() {
    bool ok = false;
    const uint32_t value = ReadSetting(QStringLiteral("Logging"), QStringLiteral("Main")).trimmed().toUInt(&ok);
    // Text that is not plain decimal, such as "0x20", stores 0.
    LoggingOptions.store(ok ? value : 0);
}

bool RunLogDetail(uint32_t Option) {
    return (LoggingOptions.load() & Option) != 0 && ThreadRunLogFile != nullptr && ThreadRunLogFile->IsOpen();
}
