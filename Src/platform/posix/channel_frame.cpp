// channel_frame.cpp: the frame codec: which messages may travel, and a reader that takes a frame
// in whatever pieces it arrives.
#include "platform/posix/channel_frame.h"

#include <algorithm>
#include <cstring>
#include <iterator>

bool FrameCarriesPointer(std::uint32_t message) {
    static const std::uint32_t kPointerMessages[] = {
        0x0001,  // WM_CREATE
        0x000C,  // WM_SETTEXT
        0x000D,  // WM_GETTEXT
        0x001A,  // WM_SETTINGCHANGE
        0x0024,  // WM_GETMINMAXINFO
        0x002B,  // WM_DRAWITEM
        0x002C,  // WM_MEASUREITEM
        0x002D,  // WM_DELETEITEM
        0x0039,  // WM_COMPAREITEM
        0x0046,  // WM_WINDOWPOSCHANGING
        0x0047,  // WM_WINDOWPOSCHANGED
        PLAT_WM_COPYDATA,
        0x004E,  // WM_NOTIFY
        0x0053,  // WM_HELP
        0x007C,  // WM_STYLECHANGING
        0x007D,  // WM_STYLECHANGED
        0x0081,  // WM_NCCREATE
        0x0083,  // WM_NCCALCSIZE
    };
    return std::find(std::begin(kPointerMessages), std::end(kPointerMessages), message) !=
           std::end(kPointerMessages);
}

bool FrameHeaderSound(const WireHeader& h) {
    if (h.magic != kWireMagic || h.payloadSize > kWireMaxPayload) return false;
    if (h.kind == WIRE_POST) return h.payloadSize == 0 && !FrameCarriesPointer(h.message);
    if (h.kind != WIRE_SEND) return false;
    if (h.message == PLAT_WM_COPYDATA) return true;
    return h.payloadSize == 0 && !FrameCarriesPointer(h.message);
}

namespace {

bool HeaderWhole(const FrameReader& r) { return r.headerGot == sizeof r.header; }

// The payload bytes committed so far: the vector also holds the space last offered.
std::size_t PayloadHave(const FrameReader& r) { return r.payload.size() - r.offered; }

}  // namespace

FrameProgress FrameState(const FrameReader& r) {
    if (!HeaderWhole(r)) return FrameProgress::More;
    if (!FrameHeaderSound(r.header)) return FrameProgress::Drop;
    return PayloadHave(r) == r.header.payloadSize ? FrameProgress::Whole : FrameProgress::More;
}

FrameSpace FrameNextSpace(FrameReader& r, std::size_t limit) {
    if (!HeaderWhole(r)) {
        r.offered = 0;
        const std::size_t want = std::min(sizeof r.header - r.headerGot, limit);
        return FrameSpace{reinterpret_cast<unsigned char*>(&r.header) + r.headerGot, want};
    }
    const std::size_t have = PayloadHave(r);
    r.payload.resize(have);
    r.offered = 0;
    if (FrameState(r) != FrameProgress::More) return FrameSpace{nullptr, 0};
    const std::size_t want = std::min<std::size_t>(r.header.payloadSize - have, limit);
    // Grown only by what arrives: a large declared size costs nothing until it is sent.
    r.payload.resize(have + want);
    r.offered = want;
    return FrameSpace{r.payload.data() + have, want};
}

FrameProgress FrameCommit(FrameReader& r, std::size_t got) {
    if (!HeaderWhole(r)) {
        r.headerGot += std::min(got, sizeof r.header - r.headerGot);
    } else {
        got = std::min(got, r.offered);
        r.payload.resize(PayloadHave(r) + got);
        r.offered = 0;
    }
    return FrameState(r);
}

FrameProgress FrameFeed(FrameReader& r, const unsigned char* data, std::size_t size,
                        std::size_t* used) {
    *used = 0;
    for (;;) {
        const FrameSpace space = FrameNextSpace(r, size - *used);
        if (space.size == 0) return FrameState(r);
        std::memcpy(space.data, data + *used, space.size);
        *used += space.size;
        if (FrameCommit(r, space.size) == FrameProgress::Drop) return FrameProgress::Drop;
    }
}

PlatCopyData FrameCopyData(FrameReader& r) {
    return PlatCopyData{static_cast<std::uintptr_t>(r.header.copyKind), r.header.payloadSize,
                        r.payload.empty() ? nullptr : r.payload.data()};
}
