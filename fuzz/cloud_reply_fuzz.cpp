// Replies of S3 and Azure blob stores: a key-listing page, a blob listing and the times in them;
// the names of WebDAV listings (hrefs) and of blobs and keys going into URLs. Any bytes are read
// without harm; items have names, sizes and kinds within their ranges; a name sent encoded comes
// back as itself.
#include "fuzz_support.h"

#include "backends/azure/azure_blob_client.h"
#include "backends/s3/s3_listing.h"
#include "backends/webdav/webdav_backend.h"
#include "backends/s3/s3_storage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    const int cut = size > 0 ? data[0] % 8 : 0;
    // The requested prefix: none, or the first bytes of the input (which the keys may well hold).
    const QByteArray prefix = size > 1 ? text.mid(1, data[1] % 8) : QByteArray();
    for (const bool subfolders : {false, true}) {
        const TS3ListingPage page = ParseS3ListingPage(text, prefix, cut, subfolders);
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
    // Names in URLs: only unreserved bytes, "%" escapes and "/" go out, and one decoding of an
    // href gives the name back, whatever an href holds around it.
    const QByteArray name = '/' + text;
    for (const QByteArray& encoded : {TdmCISWebDAV::EncodePath(name), TAzureBlobClient::EncodeBlobName(name)}) {
        for (const char c : encoded)
            FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '%' || c == '/',
                       text);
        FUZZ_CHECK(TdmCISWebDAV::DecodedHrefPath("http://h:1" + encoded) == name, text);
    }
    TdmCISWebDAV::RemoveURL(text, "http://h/d/");
    TdmCISWebDAV::RemoveURL("http://h/d/x", text);
    {
        const QString keyName = QString::fromUtf8(text);
        const QString key = TS3Storage::EncodeKeyPath(keyName);
        for (const QChar c : key)
            FUZZ_CHECK(c.unicode() < 128 && (c.isLetterOrNumber() || QStringView(u"-_.~/%").contains(c)), text);
        FUZZ_CHECK(TS3Storage::DecodeString(key) == keyName, text);
    }
    const TDateTime t = CloudTimeToUTC(text);
    FUZZ_CHECK(t == t, text);
    return 0;
}
