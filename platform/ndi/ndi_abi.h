#pragma once

// The C side of the NDI runtime as the program calls it: the two structures it hands over and
// the six functions it looks up, declared from what the runtime reads on 64-bit Linux. Nothing
// here comes from the runtime's own headers (they are not installed); the assertions below pin
// every size and offset, so a change of layout cannot slip through unnoticed.

#include <cstddef>
#include <cstdint>

extern "C" {

// What the runtime needs to register a source: its name, its groups (null: the runtime's
// default) and whether the runtime paces video and audio submission.
struct NdiSendCreateT {
    const char* sourceName;
    const char* groups;
    bool clockVideo;
    bool clockAudio;
    std::uint8_t padding[6];
};

// One video frame. The program zero-initialises it, so the two padding words travel as zeros.
struct NdiVideoFrameV2T {
    std::int32_t width;
    std::int32_t height;
    std::uint32_t fourCc;
    std::int32_t frameRateNumerator;
    std::int32_t frameRateDenominator;
    float pictureAspectRatio; // 0: the runtime takes width ÷ height
    std::int32_t frameFormat;
    std::int32_t padding1;
    std::int64_t timecode;
    std::uint8_t* data;
    std::int32_t lineStrideBytes;
    std::int32_t padding2;
    const char* metadata;
    std::int64_t timestamp;
};

} // extern "C"

static_assert(sizeof(bool) == 1 && sizeof(void*) == 8, "the runtime's layout is that of LP64");

static_assert(sizeof(NdiSendCreateT) == 24);
static_assert(offsetof(NdiSendCreateT, sourceName) == 0);
static_assert(offsetof(NdiSendCreateT, groups) == 8);
static_assert(offsetof(NdiSendCreateT, clockVideo) == 16);
static_assert(offsetof(NdiSendCreateT, clockAudio) == 17);
static_assert(offsetof(NdiSendCreateT, padding) == 18);

static_assert(sizeof(NdiVideoFrameV2T) == 72);
static_assert(offsetof(NdiVideoFrameV2T, width) == 0);
static_assert(offsetof(NdiVideoFrameV2T, height) == 4);
static_assert(offsetof(NdiVideoFrameV2T, fourCc) == 8);
static_assert(offsetof(NdiVideoFrameV2T, frameRateNumerator) == 12);
static_assert(offsetof(NdiVideoFrameV2T, frameRateDenominator) == 16);
static_assert(offsetof(NdiVideoFrameV2T, pictureAspectRatio) == 20);
static_assert(offsetof(NdiVideoFrameV2T, frameFormat) == 24);
static_assert(offsetof(NdiVideoFrameV2T, padding1) == 28);
static_assert(offsetof(NdiVideoFrameV2T, timecode) == 32);
static_assert(offsetof(NdiVideoFrameV2T, data) == 40);
static_assert(offsetof(NdiVideoFrameV2T, lineStrideBytes) == 48);
static_assert(offsetof(NdiVideoFrameV2T, padding2) == 52);
static_assert(offsetof(NdiVideoFrameV2T, metadata) == 56);
static_assert(offsetof(NdiVideoFrameV2T, timestamp) == 64);

namespace ndi_abi {

// Pixel formats as their four letters read in memory order ("R", "G", "B", "A").
inline constexpr std::uint32_t kFourCcRgba = 0x41424752u;
inline constexpr std::uint32_t kFourCcRgbx = 0x58424752u;
inline constexpr std::uint32_t kFourCcBgra = 0x41524742u;
inline constexpr std::int32_t kFrameFormatProgressive = 1;
// The timecode that asks the runtime to make one up.
inline constexpr std::int64_t kTimecodeSynthesize = INT64_MAX;

using InitializeFn = bool (*)();
using DestroyFn = void (*)();
using SendCreateFn = void* (*)(const NdiSendCreateT*);
using SendDestroyFn = void (*)(void*);
using SendVideoFn = void (*)(void*, const NdiVideoFrameV2T*);

} // namespace ndi_abi
