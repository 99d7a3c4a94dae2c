// Listing files from the remote listing service: whatever the bytes, reading them folder by folder
// in any order never fails other than by the walker's own exceptions, every delivered item has a
// record and a name that can be an item of its folder, and no listing reaches outside its base.
#include "fuzz_support.h"

#include "foundation/prep_exception.h"
#include "prep/remote_listing_traverse.h"
#include "traversal/listing_parsers.h"

#include <QFile>
#include <QStringList>

namespace {

constexpr int kMaxFolders = 64;
constexpr int kMaxItems = 20000;

void MakeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) FuzzFailure("cannot write the scratch file");
    file.write(content);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const QString listing = FuzzScratchFolder() + QStringLiteral("listing.txt");
    MakeFile(listing, bytes);
    std::unique_ptr<tZQFolderTraverse> orig;
    std::unique_ptr<tZQRemoteListingTraverse> walker;
    try {
        walker = std::make_unique<tZQRemoteListingTraverse>(listing, orig, QStringLiteral("/b"), nullptr, false,
                                                            size % 2 == 1);
    } catch (const EPrepException&) {
        QFile::remove(listing);
        return 0;
    }
    // The folders found, asked for in reverse order so that blocks are passed over and replayed,
    // and a few the listing may or may not hold.
    QStringList queue = {QStringLiteral("/b/*")};
    int asked = 0, items = 0;
    try {
        while (!queue.isEmpty() && asked < kMaxFolders) {
            const QString path = queue.takeLast();
            ++asked;
            PDirType F = nullptr;
            int32_t code = walker->FindFirst(path, 0xFFFFFFF7, F, false, false, false, 1, 1);
            while (code == 0 && items < kMaxItems) {
                FUZZ_CHECK(F != nullptr, bytes);
                FUZZ_CHECK(ListedNameAcceptable(F->Name, false), bytes);
                FUZZ_CHECK(F->Size >= -1, bytes);
                FUZZ_CHECK(F->Time >= 0, bytes);
                ++items;
                if (F->Attr & 0x10) queue << path.chopped(1) + F->Name + QStringLiteral("/*");
                code = walker->FindNext(F);
            }
            // Without a wrapped walker a folder the listing cannot answer is missing.
            FUZZ_CHECK(code != 0 || items >= kMaxItems, bytes);
            walker->FindClose(F);
            FUZZ_CHECK(F == nullptr, bytes);
            if (asked == 1) queue << QStringLiteral("/b/a/*") << QStringLiteral("/x/*") << QStringLiteral("/b/*");
        }
    } catch (const EPrepException&) {
        // A part end that no preparation switches past.
        FUZZ_CHECK(walker->SplitJobNow, bytes);
    }
    walker.reset();
    QFile::remove(listing);
    return 0;
}
