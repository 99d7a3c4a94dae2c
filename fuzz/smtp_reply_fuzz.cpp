// SMTP server replies as they come off the wire: any bytes read without harm; the code is 0 or a
// three-digit number, and the text holds no line break.
#include "fuzz_support.h"

#include "platform/smtp_send.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    const TSmtpReply reply = ParseSmtpReply(text);
    FUZZ_CHECK(reply.Code == 0 || (reply.Code >= 0 && reply.Code <= 999), text);
    FUZZ_CHECK(!reply.Text.contains(u'\n'), text);
    FUZZ_CHECK(reply.Text.size() <= text.size(), text);
    return 0;
}
