// Item comments of archives from outside, read as slice information: any bytes must parse without
// crashing, and what a comment we write says must read back the same.
#include "fuzz_support.h"

#include "copy/zip_packages.h"
#include "foundation/exceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray comment(reinterpret_cast<const char*>(Data), qsizetype(Size));
    int64_t slice = 0;
    int32_t seqNum = 0, depSeqNum = 0, seqId = 0;
    QString dependsOn;
    for (const bool skip : {false, true}) {
        try {
            ParseSliceInfoComment(comment, slice, seqNum, depSeqNum, seqId, dependsOn, skip);
        } catch (const ERangeError&) {
            continue;  // a negative sequence identifier is refused by design
        }
        if (comment.startsWith("SliceSize: ") && slice < 512) FuzzFailure("slice size below 512");
        if (skip && (depSeqNum != -1 || !dependsOn.isEmpty())) FuzzFailure("dependency read although skipped");
    }
    if (Size >= 8) {
        uint32_t id = 0, num = 0;
        memcpy(&id, Data, 4);
        memcpy(&num, Data + 4, 4);
        id &= 0x7FFFFFFF;
        num &= 0x7FFFFFFF;
        const QString name = QString::fromUtf8(comment.mid(8)).remove(u'\\').remove(u',');
        const QByteArray written = BuildSliceInfoComment(4096, id, num, 2, name);
        ParseSliceInfoComment(written, slice, seqNum, depSeqNum, seqId, dependsOn, false);
        if (slice != 4096 || uint32_t(seqId) != id || uint32_t(seqNum) != num || depSeqNum != 2)
            FuzzFailure("written comment does not read back");
        if (dependsOn != QString::fromUtf8(name.toUtf8())) FuzzFailure("depends-on name does not read back");
    }
    return 0;
}
