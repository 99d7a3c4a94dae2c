// Replies of S3 and Azure blob stores: a key-listing page, a blob listing and the times in them.
// Any bytes are read without harm; items have names, sizes and kinds within their ranges. Any
// name goes into an S3 request as plain URL characters and comes back whole.
#include "fuzz_support.h"

#include "backends/azure/azure_blob_client.h"
#include "backends/s3/s3_listing.h"
#include "backends/s3/s3_storage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    const int cut = size > 0 ? data[0] % 8 : 0;
    for (const bool subfolders : {false, true}) {
        const TS3ListingPage page = ParseS3ListingPage(text, cut, subfolders);
        for (const TFTPListItem& item : page.Items) {
            FUZZ_CHECK(!item.FileName.isEmpty(), text);
            FUZZ_CHECK(item.Size >= 0 || item.ItemType == ditFile, text);
            FUZZ_CHECK(item.MD5.isEmpty() || item.MD5.size() == 16, text);
            FUZZ_CHECK(subfolders || item.ItemType == ditFile, text);
        }
        FUZZ_CHECK(page.KeyCount >= 0, text);
    }
    const TAzureListing listing = ParseAzureListing(text);
    for (const TAzureBlobEntry& entry : listing.Entries) {
        FUZZ_CHECK(entry.Size >= -1, text);
        FUZZ_CHECK(!entry.Name.endsWith('/') || entry.Name.endsWith("//"), text);
    }
    const QString name = QString::fromUtf8(text);
    const QString key = TS3Storage::EncodeKeyPath(name);
    for (const QChar c : key)
        FUZZ_CHECK(c.unicode() < 128 && (c.isLetterOrNumber() || QStringView(u"-_.~/%").contains(c)), text);
    FUZZ_CHECK(TS3Storage::DecodeString(key) == name, text);
    const TDateTime t = CloudTimeToUTC(text);
    FUZZ_CHECK(t == t, text);
    return 0;
}
