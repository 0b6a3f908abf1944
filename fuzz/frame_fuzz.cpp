// frame_fuzz.cpp: drives the POSIX channel's frame reader directly. The first byte seeds the
// sizes of the pieces; the rest is a stream of frames, read one after another. Each frame is
// read twice, in pieces (short reads included) and all at once, and both must come to the same
// frame; a whole frame has a sound header and exactly its declared payload, the reader takes
// nothing past its end, and the copy-data record built from it reads in full.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/channel_frame.h"

namespace {

volatile std::uint32_t g_sink = 0;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Pieces {
    std::uint32_t state;
    std::size_t Next() {  // 0 to 64, so that empty reads come too
        state = state * 1103515245u + 12345u;
        return (state >> 16) % 65;
    }
};

// Feeds the frame as a socket would: into the space the reader offers, sometimes short of it.
FrameProgress ReadInPieces(FrameReader& r, const std::uint8_t* data, std::size_t size,
                           Pieces& pieces, std::size_t* used) {
    *used = 0;
    for (std::size_t empty = 0; empty < 256;) {
        const std::size_t limit = std::min(pieces.Next(), size - *used);
        const FrameSpace space = FrameNextSpace(r, limit);
        if (space.size == 0) {
            if (FrameState(r) != FrameProgress::More || *used == size) break;
            ++empty;  // a zero limit: try another size
            continue;
        }
        Check(space.data != nullptr && space.size <= limit);
        const std::size_t got = pieces.Next() % 4 == 0 ? space.size / 2 : space.size;
        std::memcpy(space.data, data + *used, got);
        *used += got;
        const FrameProgress p = FrameCommit(r, got);
        // Grown only by what has arrived.
        Check(r.headerGot + r.payload.size() == *used);
        if (p == FrameProgress::Drop) return p;
        empty = 0;
    }
    return FrameState(r);
}

void CheckWhole(FrameReader& r) {
    Check(FrameHeaderSound(r.header));
    Check(r.payload.size() == r.header.payloadSize);
    Check(r.header.payloadSize == 0 ||
          (r.header.kind == WIRE_SEND && r.header.message == PLAT_WM_COPYDATA));
    const PlatCopyData record = FrameCopyData(r);
    Check(record.cbData == r.header.payloadSize);
    Check((record.lpData != nullptr) == (record.cbData > 0));
    const unsigned char* bytes = static_cast<const unsigned char*>(record.lpData);
    for (std::uint32_t i = 0; i < record.cbData; ++i) g_sink += bytes[i];
    // Nothing past the end: a whole frame takes no more bytes.
    static const unsigned char kMore[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::size_t extra = 1;
    Check(FrameFeed(r, kMore, sizeof kMore, &extra) == FrameProgress::Whole && extra == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Pieces pieces{data[0]};
    ++data;
    --size;
    while (size > 0) {
        FrameReader piecewise;
        std::size_t usedPieces = 0;
        const FrameProgress p = ReadInPieces(piecewise, data, size, pieces, &usedPieces);
        FrameReader atOnce;
        std::size_t usedAtOnce = 0;
        const FrameProgress q = FrameFeed(atOnce, data, size, &usedAtOnce);
        Check(usedAtOnce <= size);
        if (p != FrameProgress::More || usedPieces == size) {
            // The piecewise read ran to its end: both readings agree to the byte.
            Check(p == q && usedPieces == usedAtOnce);
            Check(piecewise.headerGot == atOnce.headerGot);
            Check(std::memcmp(&piecewise.header, &atOnce.header, piecewise.headerGot) == 0);
            Check(piecewise.payload == atOnce.payload);
        }
        if (q == FrameProgress::Whole) {
            Check(usedAtOnce == sizeof atOnce.header + atOnce.header.payloadSize);
            CheckWhole(atOnce);
        }
        if (q == FrameProgress::Drop)  // at the header's end, for the header alone
            Check(usedAtOnce == sizeof atOnce.header && !FrameHeaderSound(atOnce.header));
        if (q == FrameProgress::More) {
            Check(usedAtOnce == size);  // the stream ended inside this frame
            break;
        }
        Check(usedAtOnce > 0);
        data += usedAtOnce;
        size -= usedAtOnce;
    }
    return 0;
}
