// Follows an update's channel, locks the update's latest version, prints
// where it is stored and unlocks it.
//
//   example_lock_update_cxx [-s API_SOCKET] UPDATE
//
// Prints "locked UPDATE version V", "location PATH" and "unlocked"; exits 0,
// or 1 when the agent cannot be reached or refuses a step.
#include <cstdio>
#include <string>
#include <system_error>

#include <unistd.h>

#include <trzep/trzep.hpp>

int main(int argc, char **argv)
{
    trzep::Options options;
    options.app_name = "example";
    options.app_version = "1.0";
    options.app_description = "trzep example";
    int opt;
    while ((opt = getopt(argc, argv, "s:")) != -1) {
        if (opt != 's')
            break;
        options.api_socket = optarg;
    }
    if (opt != -1 || optind + 1 != argc) {
        std::fprintf(stderr, "usage: %s [-s API_SOCKET] UPDATE\n", argv[0]);
        return 1;
    }

    try {
        trzep::Client client = trzep::Client::connect(options);
        client.subscribe(argv[optind]);  // the agent knows the versions of the channels it follows
        const trzep::UpdateId update{argv[optind], client.latest_update_version(argv[optind])};
        // Unlocked when it goes out of scope, also when an exception leaves it.
        trzep::UpdateLock lock = client.lock(update);
        std::printf("locked %s version %d\n", std::string(lock.name()).c_str(), lock.version());
        std::printf("location %s\n", client.update_location(update).c_str());  // any length
        lock.release();  // early, to hear of a failure
        std::printf("unlocked\n");
    } catch (const std::system_error &e) {
        if (e.code() == trzep::errc::not_available)
            std::fprintf(stderr, "the update agent cannot be reached\n");
        else
            std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
