// The WebDAV client's reading of server replies on any text: multistatus property replies, lock
// discovery, transfer summaries, lock replies and capability headers. Each either reads the text
// or raises its own error; the lists it fills stay consistent with what it reports.
#include "fuzz_support.h"

#include "remote/webdav_client.h"

#include <QStringList>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    TZQWebDav dav(3, nullptr);
    auto guarded = [](auto&& read) {
        try {
            read();
        } catch (const EZQWebDAVError& e) {
            FUZZ_CHECK(e.ErrorCode == -1 || e.ErrorCode == -200 || e.ErrorCode == -201 || e.ErrorCode >= 400,
                       QByteArray::number(qlonglong(e.ErrorCode)));
        }
    };

    dav.SetResponse(text);
    guarded([&] {
        const int count = dav.WalkProperties(dav.ResourcePropertiesList());
        FUZZ_CHECK(count == dav.ResourceProperties().Count(), text.left(200));
        for (int i = 0; i < count; ++i) {
            FUZZ_CHECK(dav.ResourceProperties().Items(i).StatusCode < 400, text.left(200));
            dav.ResourceProperties().FindItem(dav.ResourceProperties().Items(i).Uri, "getetag");
        }
    });
    dav.SetResponse(text);
    guarded([&] {
        const int count = dav.WalkLocks();
        FUZZ_CHECK(count == dav.ActiveLocks().Count(), text.left(200));
    });
    dav.SetResponse(text);
    guarded([&] { dav.MultistatusSummary(); });
    dav.SetResponse(text);
    guarded([&] { dav.LockTokenFromResponse(); });

    TZQWebDAVCapabilities caps;
    caps.ParseHeader(QString::fromLatin1(text).split(QStringLiteral("\r\n")));
    return 0;
}
