// A tiny program that uses the installed C++ interface: without an agent to
// reach, connecting fails with the category's error (checked before any
// attempt, so it runs at once).
#include <cstdio>
#include <string>

#include <trzep/trzep.hpp>

int main()
{
    trzep::Options options;
    options.app_name = std::string(256, 'x');  // refused before any attempt
    std::error_code ec;
    const trzep::Client client = trzep::connect(options, ec);
    const bool ok = !client.connected() && ec == trzep::errc::invalid_parameter &&
                    ec.message() == "TRZEP_INVALID_PARAMETER";
    std::printf("consumer (C++): %s\n", ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
