// The web-site source's page scanner on any text: token search, size columns, dot segments, links
// read into names and names made into URLs, and the whole link scan of a page (with property
// checks switched off, so nothing is asked of a server). Each call ends, the items it adds have
// names, and a name without a query comes back from its own URL unchanged.
#include "fuzz_support.h"

#include "backends/website/page_scanner.h"
#include "backends/website/site_names.h"
#include "backends/website/website_backend.h"
#include "foundation/question_host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);

    int start = -1;
    for (int p = 0, n = 0; p >= 0 && n < 10000; ++n) {
        const int after = FindLinkToken(text, p, {" HREF=", " SRC=", " BACKGROUND="}, &start);
        FUZZ_CHECK(after < 0 || (start >= p && after > start && after <= text.size()), text.left(200));
        p = after;
    }
    bool approx = false;
    const int64_t sizeValue = ParseListingSize(text.left(64), approx);
    FUZZ_CHECK(sizeValue >= -1 && (sizeValue >= 0 || !approx), text.left(64));
    const QByteArray dots = NormalizeUrlDots(text.left(256));
    FUZZ_CHECK(!dots.contains("/./"), dots);

    TLatin1Names latin1;
    const QString name = SiteNameOfLink(text.left(512), &latin1);
    if (!name.contains(u"://")) {
        const QByteArray url = SiteUrlOfName(name, latin1);
        bool plain = true;
        for (const char c : url) plain = plain && uchar(c) > 32 && uchar(c) < 127 && c != '#';
        FUZZ_CHECK(plain, url);
        if (!name.contains(QChar(0x00BF))) FUZZ_CHECK(SiteNameOfLink(url, &latin1) == name, url);
    }

    TFListProgress progress;
    progress.SetSkipping(true);
    SetCurrentProgress(&progress);
    {
        TdmCIShttp site;
        TFTPSettings settings;
        settings.FTPPort = 9;
        bool utc = false;
        site.FTPSetParameters("http://", "127.0.0.1", "", "", "", 200, settings, false, utc);
        site.FTPConnect(200, true, true);
        site.FTPCurrentDir = "/";
        site.DirectoryListing.emplace();
        site.AdditionalItems.emplace();
        const bool index = FindLinkToken(text, 0, {"<TITLE>INDEX OF /"}) >= 0;
        site.ScanLinks(text, "http://127.0.0.1:9/", index);
        for (const TFTPListItem& item : site.DirectoryListing->Items) FUZZ_CHECK(!item.FileName.isEmpty(), text.left(200));
    }
    SetCurrentProgress(nullptr);
    return 0;
}
