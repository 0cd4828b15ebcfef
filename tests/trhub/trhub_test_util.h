// Helpers for the management-agent tests. The library is loaded by name, so a
// scenario that binds it runs in a child process of the test binary with the
// stand-in's folder on the loader path: the child is the same executable,
// started with TRZEP_TRHUB_SCENARIO naming the scenario, which it runs
// (before any test) and exits with the scenario's result.
#ifndef TRZEP_TESTS_TRHUB_TEST_UTIL_H
#define TRZEP_TESTS_TRHUB_TEST_UTIL_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "client/zep_log.h"
#include "test_util.h"

namespace trhub_test {

using scenario = std::function<int()>;

// Runs the scenario named in the environment, if any, and exits. Call from a
// namespace-scope initializer.
inline int run_scenario_if_asked(const std::map<std::string, scenario> &scenarios)
{
    const char *name = std::getenv("TRZEP_TRHUB_SCENARIO");
    if (name == nullptr)
        return 0;
    // The library log on standard error, from the level asked for (default 1).
    zep_log_open(nullptr, nullptr);
    const char *level = std::getenv("TRZEP_TRHUB_LOG_LEVEL");
    log_level = level != nullptr ? std::atoi(level) : 1;
    auto it = scenarios.find(name);
    int status = it == scenarios.end() ? 99 : it->second();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

inline std::string self_path()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

inline std::string standin_dir() { return TRZEP_STANDIN_DIR; }
inline std::string standin_missing_dir() { return std::string(TRZEP_STANDIN_DIR) + "-missing"; }

// Runs `name` in a child with `library_dir` alone on the loader path.
inline testutil::RunResult run_scenario(const std::string &name, const std::string &library_dir,
                                        std::vector<std::string> env = {})
{
    env.push_back("TRZEP_TRHUB_SCENARIO=" + name);
    env.push_back("LD_LIBRARY_PATH=" + library_dir);
    return testutil::run({self_path()}, env, std::chrono::seconds(30));
}

// The log text without the time stamps that open its lines (also where a
// line without a newline runs into the next).
inline std::string log_text(const std::string &err)
{
    static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: ");
    return std::regex_replace(err, stamp, "");
}

// The entry points after TRHUBGetApiVersion, in the order of their lookup.
inline const std::vector<std::string> &entry_names()
{
    static const std::vector<std::string> names = {
        "TRHUBInitialize", "TRHUBRegisterModule", "TRHUBInitMessagePump", "TRHUBGetMessageID",
        "TRHUBUnregisterModule", "TRHUBUninitialize", "TRHUBGetMessagePump",
        "TRHUBProcessMessagePump", "QrvInitialize", "QrvCreatePolicyOID", "QrvRegisterOID",
        "QrvGetFirstChange", "QrvGetNextChange", "QrvGetPolicy", "QrvGetOID", "QrvGetPolicyInt",
        "QrvGetStringUTF8", "QrvSetPolicyStringUTF8", "QrvGetInt", "QrvGetTableDimensions",
        "QrvGetCellInt", "QrvSetPolicyInt", "QrvGetCellStringUTF8", "QrvClose",
        "QrvCreatePolicyVar", "TRHUBGetSender", "TRHUBCreateMessage", "TRHUBSetMessageData",
        "TRHUBPostMessage", "TRHUBGetMessageDataSize", "TRHUBGetMessageDataBuffer",
        "TRHUBDeleteMessage", "TRHUBSetResponseData", "TRHUBGetResponseDataSize",
        "TRHUBGetResponseDataBuffer", "TRHUBSendMessage", "QrvInsertRow", "QrvSetCellStringUTF8",
        "QrvSetCellInt", "QrvSetPolicy", "QrvRemoveRow"};
    return names;
}

// The log of a binding that found the library of the right version and
// looked up every entry.
inline std::string lookup_log()
{
    std::string log = "MMM Looking for symbol TRHUBGetApiVersion\n";
    for (const std::string &name : entry_names())
        if (name != "TRHUBGetMessagePump" && name != "TRHUBProcessMessagePump")
            log += "MMM Looking for symbol " + name + "\n";
    return log;
}

}  // namespace trhub_test

#endif
