// What an SSH shell sends back and the names that go into its command lines: base64 text of a
// download, the scp file header, and shell escaping. Any bytes are read without harm; decoded
// base64 encodes back to the same text, a header size is never negative, and an escaped name
// reads back as the name once the shell removes its quotes.
#include "fuzz_support.h"

#include "backends/ssh/ssh_base.h"
#include "backends/ssh/ssh_shell_backend.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    if (const auto decoded = DecodeBase64Strictly(text)) {
        QByteArray plain = text;
        plain.replace("\r", "").replace("\n", "");
        FUZZ_CHECK(decoded->toBase64() == plain, text);
    }
    if (const auto announced = ParseScpFileHeader(text)) FUZZ_CHECK(*announced >= 0, text);
    for (const bool keepStar : {false, true}) {
        try {
            const QByteArray escaped = TdmSyncFTP_SSHBase::ShellEscape(text, keepStar);
            // The shell's own reading: single quotes keep everything up to the next quote,
            // outside them a backslash keeps the next character.
            QByteArray unescaped;
            bool quoted = false;
            for (qsizetype i = 0; i < escaped.size(); ++i) {
                const char c = escaped[i];
                if (quoted) {
                    if (c == '\'') quoted = false;
                    else unescaped += c;
                } else if (c == '\'') {
                    quoted = true;
                } else if (c == '\\' && i + 1 < escaped.size()) {
                    unescaped += escaped[++i];
                } else {
                    unescaped += c;
                }
            }
            FUZZ_CHECK(!quoted, text);
            FUZZ_CHECK(unescaped == text, text);
            for (const char c : text) FUZZ_CHECK(uint8_t(c) >= 0x20 && c != 0x7F, text);
        } catch (const EZQFTPError&) {
            bool control = false;
            for (const char c : text) control = control || uint8_t(c) < 0x20 || c == 0x7F;
            FUZZ_CHECK(control, text);
        }
    }
    return 0;
}
