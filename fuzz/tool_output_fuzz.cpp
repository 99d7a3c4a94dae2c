// The output of an external copying tool, in chunks as the pipe delivers them: whatever the tool
// writes, the answer is nothing or a prompt's reply ended by a line feed, a listing keeps only
// whole non-empty lines, and the reading never fails.
#include "fuzz_support.h"

#include "run/external_tool_manager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses a listing or a copy; the rest is the output, cut into chunks at zero
    // bytes, read as UTF-8.
    const QByteArray input = FuzzBytes(data, size);
    if (input.isEmpty()) return 0;
    const QByteArray shown = input.left(200);
    TExternalToolManager m;
    m.TheToolName = QStringLiteral("rsync_fuzz");
    m.Prompts = QStringList{QStringLiteral("Password:"), QStringLiteral("(yes/no)?"), QStringLiteral("Login:")};
    m.Replies = QStringList{QStringLiteral("pw"), QString(), QStringLiteral("user")};
    m.WaitForListing = (input[0] & 1) != 0;
    for (const QByteArray& chunk : input.mid(1).split('\0')) {
        const QString reply = m.StdOutCallback(QString::fromUtf8(chunk));
        FUZZ_CHECK(reply.isEmpty() || reply == QStringLiteral("pw\n") || reply == QStringLiteral("\n") ||
                       reply == QStringLiteral("user\n"),
                   shown);
        FUZZ_CHECK(!m.HalfLineBuf.contains(u'\n') && !m.HalfLineBuf.contains(u'\r'), shown);
    }
    for (const QString& line : m.theListing)
        FUZZ_CHECK(!line.isEmpty() && !line.contains(u'\n') && !line.contains(u'\r'), shown);
    if (m.FolderDoesNotExist) FUZZ_CHECK(!m.WaitForListing && !m.WithinListing, shown);
    if (!(input[0] & 1)) FUZZ_CHECK(m.theListing.isEmpty(), shown);
    return 0;
}
