// The account text of the online configuration: any input is read without failing, every line
// counts at most once, and the values written back as lines read back the same.
#include "fuzz_support.h"

#include "remote/online_configuration.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    TOnlineConfiguration config;
    if (!ParseOnlineConfiguration(text, config)) return 0;
    FUZZ_CHECK(config.Recognised <= text.count('\n') + 1, text);
    // Values without line breaks survive being written out and read again.
    auto clean = [](const QString& S) { return QString(S).remove(u'\n').remove(u'\r'); };
    TOnlineConfiguration tidy;
    tidy.User = clean(config.User);
    tidy.Password = clean(config.Password);
    tidy.Bucket = clean(config.Bucket);
    tidy.FolderPrefix = clean(config.FolderPrefix);
    tidy.Method = config.Method;
    const QByteArray again = (QStringLiteral("USERNAME=") + tidy.User + QStringLiteral("\r\nPASSWORD=") + tidy.Password +
                              QStringLiteral("\r\nBUCKETNAME=") + tidy.Bucket + QStringLiteral("\r\nFOLDERPREFIX=") +
                              tidy.FolderPrefix + QStringLiteral("\r\nMETHOD=") + QString::number(tidy.Method) +
                              QStringLiteral("\r\n"))
                                 .toUtf8();
    TOnlineConfiguration back;
    FUZZ_CHECK(ParseOnlineConfiguration(again, back), again);
    FUZZ_CHECK(back.User == tidy.User && back.Password == tidy.Password && back.Bucket == tidy.Bucket &&
                   back.FolderPrefix == tidy.FolderPrefix && back.Method == tidy.Method && back.Recognised == 5,
               again);
    return 0;
}
