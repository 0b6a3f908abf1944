// channel_frame.h: the channel's frame on a connection, and the incremental reader that takes
// one in from whatever bytes have arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

// The channel's frame, as it travels on a connection: the header, then payloadSize bytes (only a
// sent WM_COPYDATA has any). The receiver answers a sent or posted frame with an int64: the
// procedure's result, or for a post 1 (queued) or 0 (refused).
constexpr std::uint32_t kWireMagic = 0x564C5137;  // "VLQ7"
constexpr std::uint32_t kWireMaxPayload = 64u << 20;
enum WireKind : std::uint32_t { WIRE_POST = 1, WIRE_SEND = 2 };
struct WireHeader {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t message;
    std::uint32_t payloadSize;
    std::uint64_t wParam;
    std::int64_t lParam;
    std::uint64_t copyKind;
};

/// Whether a message's lParam (or wParam) is a pointer on Windows. Such a message cannot be
/// posted; WM_COPYDATA alone can be sent, its record carried as the frame's payload.
bool FrameCarriesPointer(std::uint32_t message);

/// Whether a header may be acted on: the magic, a payload within bounds and only on a sent
/// WM_COPYDATA, and no pointer message except that one.
bool FrameHeaderSound(const WireHeader& header);

enum class FrameProgress { More, Whole, Drop };

/// One frame as it arrives. A reader starts empty (value-initialised) and takes bytes until it
/// is Whole or says Drop; it never takes a byte beyond its frame.
struct FrameReader {
    std::size_t headerGot = 0;
    WireHeader header{};
    std::vector<unsigned char> payload;  // what has arrived of it
    std::size_t offered = 0;             // the size of the last space handed out
};

struct FrameSpace {
    unsigned char* data;
    std::size_t size;  // 0: the frame is whole, or the limit allows nothing
};

/// Where the next bytes of the frame go, at most limit of them, so that a socket can be read
/// into it without a copy; valid until the next call on the reader.
FrameSpace FrameNextSpace(FrameReader& reader, std::size_t limit);

/// Takes the first got bytes written into the last space; got 0 gives the unused space back.
FrameProgress FrameCommit(FrameReader& reader, std::size_t got);

/// Where the reader stands: Whole once the header is sound and its payload complete.
FrameProgress FrameState(const FrameReader& reader);

/// Feeds bytes that are already in memory; *used tells how many the frame took.
FrameProgress FrameFeed(FrameReader& reader, const unsigned char* data, std::size_t size,
                        std::size_t* used);

/// The copy-data record a procedure sees for a whole sent WM_COPYDATA frame: its data is the
/// reader's own payload, never a value from the peer.
PlatCopyData FrameCopyData(FrameReader& reader);
