// Subscribes to update channels, asks the agent to check now and follows the
// progress notifications until the check ends.
//
//   example_follow_check_cxx [-s API_SOCKET] [-p PIPE_FOLDER] CHANNEL...
//
// Prints one line per progress notification ("progress 6 100 1", then its
// text when it has one) and at the end "check ended with state N". Exits 0
// when the check finished, 1 when it failed, when the agent cannot be
// reached, or when no end came within a minute.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include <trzep/trzep.hpp>

namespace {

// Communication states that end a check: checked without and with
// downloads, check failed.
constexpr int32_t kCheckedNoDownloads = 11, kCheckedDownloaded = 12, kCheckFailed = 13;

bool ends_check(int32_t state)
{
    return state == kCheckedNoDownloads || state == kCheckedDownloaded || state == kCheckFailed;
}

}  // namespace

int main(int argc, char **argv)
{
    trzep::Options options;
    options.app_name = "example";
    options.app_version = "1.0";
    options.app_description = "trzep example";
    int opt;
    while ((opt = getopt(argc, argv, "s:p:")) != -1) {
        if (opt == 's') {
            options.api_socket = optarg;
        } else if (opt == 'p') {
            options.notify_dir = optarg;
        } else {
            std::fprintf(stderr, "usage: %s [-s API_SOCKET] [-p PIPE_FOLDER] CHANNEL...\n", argv[0]);
            return 1;
        }
    }

    // Declared before the Client: the Client goes first, and with it the
    // notification thread that uses these.
    std::mutex lock;
    std::condition_variable ended;
    int32_t state = 0;  // the state that ended the check; 0 while it runs
    try {
        trzep::Client client = trzep::Client::connect(options);
        client.on_progress([&](const trzep::Progress &p) {  // on the notification thread
            if (p.text)
                std::printf("progress %d %d %d %s\n", p.first, p.second, p.third, p.text->c_str());
            else
                std::printf("progress %d %d %d\n", p.first, p.second, p.third);
            std::fflush(stdout);
            if (ends_check(p.first)) {
                std::lock_guard<std::mutex> guard(lock);
                state = p.first;
                ended.notify_one();
            }
        });
        for (int i = optind; i < argc; ++i)
            client.subscribe(argv[i]);
        client.check_now();
        std::unique_lock<std::mutex> guard(lock);
        ended.wait_for(guard, std::chrono::minutes(1), [&] { return state != 0; });
    } catch (const std::system_error &e) {
        if (e.code() == trzep::errc::not_available)
            std::fprintf(stderr, "the update agent cannot be reached\n");
        else
            std::fprintf(stderr, "the check cannot be started (%s)\n", e.what());
        return 1;
    }
    if (state == 0) {
        std::fprintf(stderr, "the check did not end within a minute\n");
        return 1;
    }
    std::printf("check ended with state %d\n", state);
    return state == kCheckFailed ? 1 : 0;
}
