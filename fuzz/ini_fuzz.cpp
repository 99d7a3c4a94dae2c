// INI text into the memory INI file, as the settings file is read: every section and key can be
// read, a written value reads back, and the text the file would write reads back to the same file.
#include "fuzz_support.h"

#include "foundation/ansi_string_list.h"
#include "foundation/ini_file.h"

#include <QFile>

namespace {

QByteArray Lines(TZQMemIniFile& ini) {
    TAnsiStringList list;
    ini.GetStrings(list);
    return list.Text();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = FuzzScratchFolder() + QStringLiteral("settings.ini");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) FuzzFailure("cannot write the scratch file");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TZQMemIniFile ini(path);
    const QByteArray text = Lines(ini);

    TAnsiStringList sections;
    ini.ReadSections(sections);
    for (int s = 0; s < sections.Count(); ++s) {
        const QByteArray section = sections.Strings(s);
        TAnsiStringList names, values;
        ini.ReadSection(section, names);
        ini.ReadSectionValues(section, values);
        FUZZ_CHECK(names.Count() == values.Count(), section);
        for (int i = 0; i < names.Count(); ++i) ini.ReadString(section, names.Strings(i), "default");
    }

    // The file's own text, read again, gives the same file.
    TAnsiStringList list;
    list.SetText(text);
    TZQMemIniFile again(FuzzScratchFolder() + QStringLiteral("missing.ini"));
    again.SetStrings(list);
    FUZZ_CHECK(Lines(again) == text, text + "\n----\n" + Lines(again));

    // A value written under a plain key reads back exactly.
    if (sections.Count() > 0) {
        const QByteArray section = sections.Strings(0);
        const QByteArray value = text.left(40).replace('\r', ' ').replace('\n', ' ').replace('\0', ' ');
        ini.WriteString(section, "FuzzKey", value);
        FUZZ_CHECK(ini.ReadString(section, "FuzzKey", "missing") == value, section + " = " + value);
    }
    return 0;
}
