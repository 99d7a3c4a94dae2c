// FTP server text as it comes off the control connection: reply lines, the passive-mode replies
// and the size announced before a transfer. Any bytes are read without harm; a completed reply
// has a three-digit code, and what the small parsers return stays within its ranges.
#include "fuzz_support.h"

#include "backends/ftp/ftp_client.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    TFtpReplyParser parser;
    try {
        for (const QByteArray& line : text.split('\n')) {
            if (parser.AddLine(line)) {
                const TFtpReply& reply = parser.Reply();
                FUZZ_CHECK(reply.Code >= 0 && reply.Code <= 999, text);
                FUZZ_CHECK(!reply.Lines.isEmpty(), text);
                FUZZ_CHECK(reply.LastLineText().size() <= reply.Lines.last().size(), text);
            }
        }
    } catch (const EFtpClientError& e) {
        FUZZ_CHECK(e.Kind() == EFtpClientError::Protocol, text);
    }
    if (const auto address = ParsePasvReply(text)) {
        FUZZ_CHECK(address->Host.count('.') == 3, text);
        FUZZ_CHECK(address->Host.size() <= 15, text);
    }
    if (const auto port = ParseEpsvReply(text))
        FUZZ_CHECK(*port > 0, text);
    const int64_t announced = ParseAnnouncedSize(text);
    FUZZ_CHECK(announced >= -1, text);
    const QByteArray masked = MaskedCommand(text);
    if (text.left(5).toUpper() == "PASS ")
        FUZZ_CHECK(masked.size() == 8 && masked.endsWith("***"), text);
    return 0;
}
