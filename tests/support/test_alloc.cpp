/*
 * Exercises the fatal-exit, allocation, search, trim and split helpers through their return values
 * and the memory they leave behind. The death test covers calls that end the process, and the
 * other tests mostly walk small inputs and edge cases in this process. Blocks that survive a test
 * are released with std::free, so the helpers have to return pointers that std::free accepts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trzep/trl_alloc.h"

namespace {

TEST(AllocDeathTest, FatalPathsPrintTheirTextAndExit255)
{
    // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test run.
    // The pattern is matched against the child's stderr, which is why the parentheses in the later
    // patterns are escaped.
    EXPECT_EXIT(trl_fatal("boom"), ::testing::ExitedWithCode(255), "^FATAL: boom\n$");
    EXPECT_EXIT(trl_malloc(0), ::testing::ExitedWithCode(255), "^FATAL: malloc\\(\\)\n$");
    EXPECT_EXIT(trl_calloc(0, 8), ::testing::ExitedWithCode(255), "^FATAL: calloc\\(\\)\n$");
    EXPECT_EXIT(trl_calloc(8, 0), ::testing::ExitedWithCode(255), "^FATAL: calloc\\(\\)\n$");
    EXPECT_EXIT(xstrdup(nullptr), ::testing::ExitedWithCode(255), "^FATAL: xstrdup\\(\\)\n$");
}

TEST(Alloc, ReallocSizeZeroReleasesAndNullBlockAllocates)
{
    EXPECT_EQ(trl_realloc(nullptr, 0), nullptr);
    void *block = trl_malloc(16);
    EXPECT_EQ(trl_realloc(block, 0), nullptr);  // released; ASan flags a leak otherwise
    auto *fresh = static_cast<char *>(trl_realloc(nullptr, 32));
    ASSERT_NE(fresh, nullptr);
    // Filling the whole first block makes byte 31, its last one, show that growing to 64 bytes
    // kept the old contents.
    std::memset(fresh, 'x', 32);
    fresh = static_cast<char *>(trl_realloc(fresh, 64));
    EXPECT_EQ(fresh[31], 'x');
    std::free(fresh);

    auto *zeros = static_cast<unsigned char *>(trl_calloc(4, 4));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zeros[i], 0);
    std::free(zeros);

    char *copy = xstrdup("abc");
    EXPECT_STREQ(copy, "abc");
    std::free(copy);
}

TEST(Alloc, MemchrAndMemmem)
{
    const char hay[] = "abcabd";
    EXPECT_EQ(trl_memchr(hay, 'c', 6), hay + 2);
    EXPECT_EQ(trl_memchr(hay, 'c' + 256, 6), hay + 2);  // only the low 8 bits count
    // The 'c' sits at index 2, while a length of 2 covers indexes 0 and 1.
    EXPECT_EQ(trl_memchr(hay, 'c', 2), nullptr);
    EXPECT_EQ(trl_memchr(hay, 'a', 0), nullptr);

    EXPECT_EQ(trl_memmem(hay, "abd", 6, 3), hay + 3);
    EXPECT_EQ(trl_memmem(hay, "ab", 6, 2), hay);  // leftmost wins
    EXPECT_EQ(trl_memmem(hay, hay, 6, 6), hay);
    EXPECT_EQ(trl_memmem(hay, "abcabdx", 6, 7), nullptr);
    EXPECT_EQ(trl_memmem(hay, "", 6, 0), nullptr);
    EXPECT_EQ(trl_memmem(hay, "abe", 6, 3), nullptr);
}

TEST(Alloc, TrimInPlace)
{
    struct Case {
        char *(*fn)(char *);
        const char *in;
        const char *out;
    } cases[] = {
        {trl_rtrim, "  a b \t\n", "  a b"},
        {trl_ltrim, "  a b \t\n", "a b \t\n"},
        {trl_trim, "  a b \t\n", "a b"},
        {trl_trim, "   ", ""},
        {trl_rtrim, "   ", ""},
        {trl_ltrim, "\v\f\r x", "x"},
        {trl_trim, "", ""},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        // The result must be the buffer's own start even when leading blanks go: the text moves
        // down instead of the pointer moving up, so a caller can still free what it gets back.
        EXPECT_EQ(c.fn(buf.data()), buf.data());
        EXPECT_STREQ(buf.c_str(), c.out) << "input '" << c.in << "'";
    }
    EXPECT_EQ(trl_trim(nullptr), nullptr);
    EXPECT_EQ(trl_rtrim(nullptr), nullptr);
    EXPECT_EQ(trl_ltrim(nullptr), nullptr);
}

TEST(Alloc, SplitIsOneBlock)
{
    struct Case {
        const char *text;
        int sep;
        // Each separator adds a piece, so three commas in "a,b,,c" give four pieces and empty text
        // gives one empty piece. A zero separator or null text gives none.
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,,c", ',', {"a", "b", "", "c"}},
        {"", ',', {""}},
        {"a,", ',', {"a", ""}},
        {"a;b", ';' + 256, {"a", "b"}},
        {"abc", 0, {}},
        {nullptr, ',', {}},
    };
    for (const auto &c : cases) {
        // No case expects 99, so a call that left the count unwritten would fail, including in the
        // cases with no pieces.
        uint64_t count = 99;
        char **parts = trl_split(c.text, c.sep, &count);
        ASSERT_EQ(count, c.pieces.size()) << (c.text ? c.text : "(null)");
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_STREQ(parts[i], c.pieces[i].c_str());
        // A null pointer closes the array even when there are no pieces, so the result can be
        // walked without the count.
        EXPECT_EQ(parts[c.pieces.size()], nullptr);
        std::free(parts);  // one free releases everything
    }
    char **parts = trl_split("x,y", ',', nullptr);
    EXPECT_STREQ(parts[1], "y");
    std::free(parts);
}

}  // namespace
