// Frames of a fixed layout, written in one walk, are byte for byte the frames
// the codec packs from the same fields (placeholder length word patched).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "builders_test_util.h"
#include "protocol/zep_frame.h"
#include "protocol/zep_request_layouts.h"
#include "trzep/trl_pack.h"

namespace {

// The codec's frame of the same request, as the builders made it before.
template <typename Layout, typename... Values>
std::string codec_frame(Values... values)
{
    uint8_t *packed = nullptr;
    uint64_t length = 0;
    // The layout turns the plain values into the codec's argument list, and the lambda puts the
    // two header words in front and the end mark behind.
    Layout::with_fields(
        [&](auto... fields) {
            // The zero holds the place of the length, which is not known until everything is
            // packed.
            return trl_pack_alloc(&packed, &length, PACK_U32, 0u, PACK_U32, Layout::type, fields...,
                                  PACK_END);
        },
        values...);
    // The codec's return code is dropped; a pointer that is still null marks the failure. The text
    // differs from the one in one_walk_frame, so two failures cannot pass as equal frames.
    if (packed == nullptr)
        return "codec failed";
    // The length word leaves out its own four bytes.
    trl_store_be32(packed, static_cast<uint32_t>(length - 4));
    std::string bytes(reinterpret_cast<char *>(packed), length);
    std::free(packed);
    return bytes;
}

template <typename Layout, typename... Values>
std::string one_walk_frame(Values... values)
{
    uint8_t *block = nullptr;
    uint64_t size = 0;
    if (!zep_pack_frame<Layout>(&block, &size, values...))
        return "pack failed";
    // The size worked out from the values alone must agree with what was written.
    EXPECT_EQ(size, zep_frame_size<Layout>(values...));
    std::string bytes(reinterpret_cast<char *>(block), size);
    std::free(block);
    return bytes;
}

// Packs the same values on both paths and then reads the length word back, which has to give the
// frame's size less 4.
template <typename Layout, typename... Values>
void expect_same(const char *what, Values... values)
{
    const std::string ours = one_walk_frame<Layout>(values...);
    EXPECT_EQ(ours, codec_frame<Layout>(values...)) << what;
    EXPECT_EQ(zep_frame_length(buildtest::data_of(ours)) + 4, ours.size()) << what;
}

TEST(FixedLayoutFrame, TheStatisticsRequestIsItsTwentyFourBytes)
{
    // 0x14 is 20: the type, the text's length word and 12 characters.
    EXPECT_EQ(one_walk_frame<zep_request_get_statistics_int>(zep_text("zepcommstate")),
              buildtest::unhex("00000014 0000005C 0000000C") + "zepcommstate");
}

TEST(FixedLayoutFrame, EveryKindOfFieldMatchesTheCodec)
{
    // Longer than 65535, so its length word, 00 01 11 70, needs more than two bytes.
    const std::string long_text(70000, 'q');
    const wchar_t wide[] = L"wide";
    expect_same<zep_request_check_now>("no field");
    expect_same<zep_request_get_statistics_int>("one text", zep_text("zepcommstate"));
    expect_same<zep_request_get_statistics_int>("empty text", zep_text(""));
    // A null pointer with a count of 0 must pack like the codec's version and not be read.
    expect_same<zep_request_get_statistics_int>("absent text", zep_blob{nullptr, 0});
    expect_same<zep_request_get_statistics_int>("long text", zep_text(long_text.c_str()));
    expect_same<zep_request_set_debug_level>("one integer", 0x01020304u);
    expect_same<zep_request_set_debug_level>("negative integer", -2);
    expect_same<zep_request_get_channel_variable>("integer then text", 7, zep_text("var"));
    expect_same<zep_request_set_channel_variable>("four fields", 1, 0xffffffffu, zep_text("k"),
                                                  zep_text("value"));
    // The blob's count is explicit because its bytes start with a zero.
    expect_same<zep_request_queue_upstream_wchar>("wide text", zep_wide_text(wide), 3, 4,
                                                  zep_blob{"\0\1\2", 3});
    expect_same<zep_request_hello>("the hello", zep_protocol_id(), 2, zep_text("app"),
                                   zep_text("1.0"), zep_text(""), zep_text("api"));
}

}  // namespace
