#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/zep_log.h"
#include "log_test_util.h"
#include "test_util.h"

namespace {

constexpr int kLinesPerWriter = 1500;

// Writer `id` logs lines "<id> <n> <filler>", n counting up; its filler is
// long for odd writers, so some lines are far beyond a stdio buffer.
std::string filler(int id)
{
    return std::string(id % 2 == 1 ? 5000 : 40, static_cast<char>('a' + id));
}

void write_lines(int id)
{
    const std::string fill = filler(id);
    for (int n = 0; n < kLinesPerWriter; ++n)
        zep_log(3, "%d %d %s\n", id, n, fill.c_str());
}

// Every line whole, each writer's lines in their order within a file, and
// every line of every writer there exactly once.
void expect_whole_lines(const std::vector<std::string> &files, int writers)
{
    // The stamp by regular expression, the rest (up to 5000 letters) by hand.
    const std::regex stamp_form(logtest::kStamp);
    const std::regex head_form("([0-9]+) ([0-9]+) ");
    std::vector<std::vector<bool>> seen(writers, std::vector<bool>(kLinesPerWriter, false));
    int total = 0;
    for (const std::string &file : files) {
        std::vector<int> last(writers, -1);
        for (const std::string &line : logtest::lines_of(logtest::slurp(file))) {
            ASSERT_GT(line.size(), 26u);
            ASSERT_TRUE(std::regex_match(line.substr(0, 26), stamp_form)) << line.substr(0, 120);
            const std::string rest = line.substr(26);
            const auto fill_at = rest.find(' ', rest.find(' ') + 1) + 1;
            std::smatch parts;
            const std::string head = rest.substr(0, fill_at);
            ASSERT_TRUE(std::regex_match(head, parts, head_form)) << line.substr(0, 120);
            const int id = std::stoi(parts[1]);
            const int n = std::stoi(parts[2]);
            ASSERT_TRUE(id < writers && n < kLinesPerWriter) << line.substr(0, 120);
            ASSERT_EQ(rest.substr(fill_at), filler(id)) << line.substr(0, 120);
            ASSERT_GT(n, last[id]);
            last[id] = n;
            EXPECT_FALSE(seen[id][n]);
            seen[id][n] = true;
            ++total;
        }
    }
    EXPECT_EQ(total, writers * kLinesPerWriter);
}

class LogThreads : public ::testing::Test {
protected:
    void TearDown() override
    {
        zep_log_close();
        log_level = 3;
    }
    testutil::TempDir dir_;
};

TEST_F(LogThreads, LinesFromConcurrentWritersComeOutWhole)
{
    const std::string path = dir_.file("trzep.log");
    zep_log_open(path.c_str(), "a+t");
    std::atomic<bool> done{false};
    // The level changes underneath the writers; level-3 lines pass either way.
    std::thread tuner([&] {
        for (int i = 0; !done; ++i)
            log_level = i % 2 == 0 ? 0 : 3;
    });
    std::vector<std::thread> writers;
    for (int id = 0; id < 4; ++id)
        writers.emplace_back(write_lines, id);
    for (auto &writer : writers)
        writer.join();
    done = true;
    tuner.join();
    expect_whole_lines({path}, 4);
}

TEST_F(LogThreads, DestinationChangesWhileThreadsWrite)
{
    const std::vector<std::string> files = {dir_.file("a.log"), dir_.file("b.log")};
    zep_log_open(files[0].c_str(), "a+t");
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 1; !done; ++i)
            zep_log_open(files[i % 2].c_str(), "a+t");
    });
    std::vector<std::thread> writers;
    for (int id = 0; id < 2; ++id)
        writers.emplace_back(write_lines, id);
    for (auto &writer : writers)
        writer.join();
    done = true;
    switcher.join();
    zep_log_close();
    expect_whole_lines(files, 2);
}

}  // namespace
