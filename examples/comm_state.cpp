// Reads the update agent's communication state.
//
//   example_comm_state_cxx [-s API_SOCKET]
//
// Prints "communication state: N" and exits 0, or exits 1 when the agent
// cannot be reached or the state cannot be read.
#include <cstdio>
#include <system_error>

#include <unistd.h>

#include <trzep/trzep.hpp>

int main(int argc, char **argv)
{
    trzep::Options options;  // empty texts: the agent's defaults
    int opt;
    while ((opt = getopt(argc, argv, "s:")) != -1) {
        if (opt != 's') {
            std::fprintf(stderr, "usage: %s [-s API_SOCKET]\n", argv[0]);
            return 1;
        }
        options.api_socket = optarg;
    }
    options.app_name = "example";
    options.app_version = "1.0";
    options.app_description = "trzep example";

    try {
        trzep::Client client = trzep::Client::connect(options);  // logs off when it goes
        std::printf("communication state: %d\n", client.statistics_int("zepcommstate"));
    } catch (const std::system_error &e) {
        if (e.code() == trzep::errc::not_available)
            std::fprintf(stderr, "the update agent cannot be reached\n");
        else
            std::fprintf(stderr, "the communication state cannot be read\n");
        return 1;
    }
    return 0;
}
