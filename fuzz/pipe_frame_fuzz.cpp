// Bytes as a peer writes them onto a pipe's socket, cut into messages in pieces of every size the
// input's first byte chooses; the pieces must give the same messages as the whole.
#include "platform/pipe_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) return 0;
    const size_t step = size_t(Data[0]) + 1;
    const char* bytes = reinterpret_cast<const char*>(Data + 1);
    const size_t length = Size - 1;

    TPipeFrameReader whole;
    std::vector<QByteArray> all;
    const bool wholeOk = whole.Feed(bytes, length, all);

    TPipeFrameReader pieces;
    std::vector<QByteArray> cut;
    bool piecesOk = true;
    for (size_t pos = 0; pos < length && piecesOk; pos += step)
        piecesOk = pieces.Feed(bytes + pos, std::min(step, length - pos), cut);
    if (wholeOk != piecesOk || all != cut) std::abort();
    for (const QByteArray& message : all) {
        const QByteArray frame = FramePipeMessage(message.constData(), message.size());
        TPipeFrameReader again;
        std::vector<QByteArray> back;
        if (!again.Feed(frame.constData(), size_t(frame.size()), back) || back.size() != 1 || back[0] != message)
            std::abort();
    }
    return 0;
}
