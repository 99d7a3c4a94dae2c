// The profile import on any file: the first byte picks the format (CSV, XML or INI), the rest is
// the file. Preparing lists names, importing stores the readable ones into a scratch
// configuration; neither may crash, and every name listed must come with its check mark.
#include "fuzz_support.h"

#include "app/app_profile.h"
#include "app/profile_import_export.h"
#include "app/sync_main.h"

#include "foundation/ini_file.h"
#include "foundation/settings_store.h"

#include <QFile>

namespace {

class TFuzzProfile : public tProfile {
public:
    using tProfile::tProfile;
    bool Run(bool, bool, bool, bool, int) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kinds[] = {".csv", ".xml", ".ini"};
    const QString folder = FuzzScratchFolder();
    const QString file = folder + QStringLiteral("/import") + QString::fromLatin1(kinds[data[0] % 3]);
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(FuzzBytes(data + 1, size - 1));
    }
    const QString settings = folder + QStringLiteral("/settings.ini");
    QFile::remove(settings);
    auto ini = std::make_shared<TZQMemIniFile>(settings);
    ZQUseIniWrite.store(ini);
    ZQUseIniRead = ini;
    SetSettingsIniPath(settings);
    {
        TFSyncMain main({}, [](const QString& Name) { return std::make_unique<TFuzzProfile>(nullptr, Name); }, nullptr);
        TProfileImport import(main);
        const bool found = import.PrepareImport(file);
        FUZZ_CHECK(found == !import.Names.isEmpty(), QByteArray());
        FUZZ_CHECK(import.Names.size() == import.Checked.size(), QByteArray());
        import.CheckAll(true);
        import.btOKClick(false);
        FUZZ_CHECK(import.allcounter >= 0 && import.allcounter <= import.Names.size(), QByteArray());
    }
    ZQUseIniWrite.store(nullptr);
    ZQUseIniRead.reset();
    SetSettingsIniPath(SettingsRegistryMark);
    return 0;
}
