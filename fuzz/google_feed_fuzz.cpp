// The Google Docs readers on any text: a document-list feed page, an entry reply, a login reply
// and an error reply. None raises; every listed entry has a name that ends in its kind's export
// extension when it has one, and a size of -1 or more.
#include "fuzz_support.h"

#include "backends/google/google_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    const TGoogleFeedPage page = ParseGoogleFeed(text, TGoogleDocsFormats());
    for (const TGoogleFeedEntry& e : page.Entries) {
        FUZZ_CHECK(e.Size >= -1, text.left(200));
        if (!e.KindExtension.isEmpty())
            FUZZ_CHECK(e.Name.toUpper().endsWith(e.KindExtension.toUpper()), e.Name.toUtf8());
    }
    const TGoogleEntryReply entry = ParseGoogleEntry(text);
    FUZZ_CHECK(!entry.Complete() || !entry.ResourceId.isEmpty(), text.left(200));
    const TGoogleLoginReply login = ParseGoogleLoginReply(text);
    FUZZ_CHECK(!login.Auth.contains('\n'), login.Auth);
    const QByteArray error = GoogleErrorFromXML(text);
    FUZZ_CHECK(error.size() <= text.size() + 100, error.left(200));
    return 0;
}
