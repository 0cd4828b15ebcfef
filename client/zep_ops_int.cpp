// Operations answered by an integer: the three getters by name, and the
// agent's debug level.
#include "client/zep_call.h"
#include "client/zep_log.h"

namespace {

// What tells the integer getters apart.
struct zep_int_query {
    const char *operation;  // names the invalid-parameter line
    const char *progress;   // app name, name
    const char *success;    // app name, name, value
};

// The formats in these tables are passed to zep_log by get_int and must match its arguments in
// number and order: two strings for `progress`, two strings and an int for `success`.
constexpr zep_int_query ZEP_LATEST_VERSION_QUERY = {
    "TRZEP_GetLatestUpdateVersion",
    "%s: requesting latest version of %s...\n", "%s gets latest version number of %s: %d\n"};
constexpr zep_int_query ZEP_STATISTICS_QUERY = {
    "TRZEP_GetStatisticsInt",
    "%s: requesting statistics variable %s...\n", "%s statistics int of %s: %d\n"};
constexpr zep_int_query ZEP_CONFIGURATION_QUERY = {
    "TRZEP_GetConfigurationInt",
    "%s: requesting configuration variable %s...\n", "%s configuration int of %s: %d\n"};

// The one course of the three getters: `Layout` selects the request that is sent, `query` only the
// texts that are logged.
template <class Layout>
int get_int(TRZEP_HANDLE handle, const zep_int_query &query, const char *name)
{
    // The result carries both value and failure: -1 is returned for a missing handle and for an
    // unhandled exchange, and an answer of -1 looks the same.
    if (handle == nullptr)
        return -1;
    if (name == nullptr)
        return zep_invalid_parameter(query.operation);
    zep_call call(handle);
    zep_log(1, query.progress, handle->app_name, name);
    if (call.exchange<Layout>(zep_text(name)) != zep_outcome::handled)
        return -1;
    // result_int is read only after a handled outcome, because the field belongs to the handle and
    // not to this one request.
    zep_log(2, query.success, handle->app_name, name, handle->result_int);
    return handle->result_int;
}

}  // namespace

extern "C" {

int TRZEP_GetLatestUpdateVersion(TRZEP_HANDLE handle, const char *name)
{
    return get_int<zep_request_get_latest_update_version>(handle, ZEP_LATEST_VERSION_QUERY, name);
}

int TRZEP_GetStatisticsInt(TRZEP_HANDLE handle, const char *name)
{
    return get_int<zep_request_get_statistics_int>(handle, ZEP_STATISTICS_QUERY, name);
}

int TRZEP_GetConfigurationInt(TRZEP_HANDLE handle, const char *name)
{
    return get_int<zep_request_get_configuration_int>(handle, ZEP_CONFIGURATION_QUERY, name);
}

int TRZEP_SetDebugLevel(TRZEP_HANDLE handle, uint32_t level)
{
    if (handle == nullptr)
        return -1;
    zep_call call(handle);
    // The cast is for the %d of the trace only: 4294967295 is shown as -1, while the request below
    // carries the unsigned level.
    zep_log(3, "%s: setting debug level to %d...\n", handle->app_name, static_cast<int>(level));
    return call.int_request<zep_request_set_debug_level>(level);
}

}  // extern "C"
