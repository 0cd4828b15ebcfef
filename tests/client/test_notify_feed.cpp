// What the notification channel makes of the bytes it reads, one read at a
// time: frames cut at every point between two reads, one byte per read, a
// frame at the length bound and one beyond it, and a frame without a handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/zep_notify_feed.h"
#include "client_fixture.h"

using clienttest::blob;
using clienttest::Notification;
using clienttest::Recorder;
using clienttest::u32;
using testutil::frame;

namespace {

constexpr size_t kLimit = 64 * 1024;

Notification text(int32_t first, const std::string &t) { return {"progress", first, 4, 0, t}; }

// A frame of type 2021 of exactly `size` bytes.
std::string text_frame(int32_t first, size_t size, char fill = 't')
{
    return frame(2021, u32(static_cast<uint32_t>(first)) + blob(std::string(size - 16, fill)));
}

class Feed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = zep_context_new();
        std::snprintf(ctx->app_name, sizeof ctx->app_name, "feed");
        ctx->progress_callback = Recorder::on_progress;
        ctx->progress_user_data = &recorder;
        ctx->variable_callback = Recorder::on_variable;
        ctx->variable_user_data = &recorder;
    }
    void TearDown() override
    {
        zep_notify_feed_reset(ctx);
        zep_context_free(ctx);
    }
    int feed(const std::string &bytes) { return zep_notify_feed(ctx, bytes.data(), bytes.size()); }

    zep_context *ctx = nullptr;
    Recorder recorder;
};

TEST_F(Feed, FramesCutAtEveryPointBetweenTwoReads)
{
    const std::string a = frame(2060, u32(1));
    const std::string b = text_frame(2, 1100);  // longer than one read
    const std::string c = frame(2020, u32(7) + u32(8) + u32(9));
    const std::string stream = a + b + c;
    const std::vector<Notification> all{{"variable", 1, 0, 0, "<null>"},
                                        text(2, std::string(1084, 't')),
                                        {"progress", 8, 7, 9, "<null>"}};
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Recorder seen;
        ctx->progress_user_data = &seen;
        ctx->variable_user_data = &seen;
        const int handled = feed(stream.substr(0, cut)) + feed(stream.substr(cut));
        EXPECT_EQ(handled, 3);
        ASSERT_EQ(seen.seen(), all);
    }
}

TEST_F(Feed, OneByteAtATime)
{
    std::string stream;
    for (int32_t i = 0; i < 50; ++i)
        stream += text_frame(i, 16 + static_cast<size_t>(i));
    int handled = 0;
    for (char byte : stream)
        handled += feed(std::string(1, byte));
    EXPECT_EQ(handled, 50);
    ASSERT_EQ(recorder.seen().size(), 50u);
    for (int32_t i = 0; i < 50; ++i)
        EXPECT_EQ(recorder.seen()[static_cast<size_t>(i)], text(i, std::string(static_cast<size_t>(i), 't')));
}

// A frame of the bound's size is taken; one byte more and what was read is
// dropped, with a line; the next read starts afresh.
TEST_F(Feed, FrameLengthBound)
{
    clienttest::LogCapture log;
    const std::string largest = text_frame(1, kLimit);
    for (size_t at = 0; at < largest.size(); at += 1024)
        feed(largest.substr(at, 1024));
    ASSERT_EQ(recorder.seen().size(), 1u);
    EXPECT_EQ(recorder.seen()[0], text(1, std::string(kLimit - 16, 't')));

    const std::string over = text_frame(2, kLimit + 1);
    EXPECT_EQ(feed(frame(2060, u32(5)) + over.substr(0, 1000)), 1);
    EXPECT_NE(log.text().find("feed notification pipe: frame of 65537 bytes is over 65536, dropped\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(feed(frame(2060, u32(6))), 1);
    EXPECT_EQ(recorder.seen(), (std::vector<Notification>{text(1, std::string(kLimit - 16, 't')),
                                                          {"variable", 5, 0, 0, "<null>"},
                                                          {"variable", 6, 0, 0, "<null>"}}));
}

// A whole frame without a handler ends the dispatch of what was read, and
// the rest of it is dropped, also a frame begun behind it; the next read
// starts afresh.
TEST_F(Feed, AFrameWithoutHandlerDropsTheRestOfTheRead)
{
    const std::string next = frame(2060, u32(3));
    EXPECT_EQ(feed(frame(2060, u32(1)) + frame(1200, "") + frame(2060, u32(2)) + next.substr(0, 5)),
              1);
    EXPECT_EQ(feed(frame(2060, u32(4))), 1);
    EXPECT_EQ(recorder.seen(), (std::vector<Notification>{{"variable", 1, 0, 0, "<null>"},
                                                          {"variable", 4, 0, 0, "<null>"}}));
}

}  // namespace
