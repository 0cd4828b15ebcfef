// Operations answered by a status or an integer: subscriptions, check now,
// channel variables, locks, installation status, the upstream queue, the
// integer getters and the debug level. Each row: the call, the request bytes
// the agent must see, the agent's answer, the result, the outputs and the
// log lines with their levels.
#include <cstdlib>
#include <cstring>

#include "ops_table.h"

using namespace opstest;
using testutil::frame;

namespace {

// Expected when the agent closes the connection instead of answering, as in the hang_up() rows.
const std::string kSent = "opsapp: error sending data to ZEP";
// Expected when a reply did arrive but was not accepted: a status other than 0, a reply type the
// call does not know, or a value out of its range. The result code alone does not separate this
// from a lost connection, since both can give TRZEP_INTERNAL_ERROR; the log line does.
const std::string kHandling = "opsapp: error handling ZEP reply";

// The plain answer of the status operations is a frame of type 1000 with one word, where 0 means
// success. Operations with a reply type of their own get this frame too when the agent refuses
// them.
std::string status(uint32_t value) { return frame(1000, U(value)); }

// Builds a lock for the unlock rows to give away. Both the struct and its name are separate heap
// blocks from the malloc family, the same kind that the lock_update row releases with std::free,
// so the operation under test can release them the same way. A string literal as the name would
// not do.
TRZEP_LOCK *make_lock(const char *name, int32_t version, int32_t id)
{
    auto *lock = static_cast<TRZEP_LOCK *>(std::malloc(sizeof(TRZEP_LOCK)));
    *lock = {strdup(name), version, id};
    return lock;
}

TRZEP_LOCK untouched_lock;  // stands in an out place that must not be written

// Shared by the rows that differ only in the agent's answer. The last argument, 0, is the word
// that ends the request.
int subscribe(TRZEP_HANDLE h, Outputs &) { return TRZEP_SubscribeForUpdate(h, "abc", 0); }

// The frame is spelled out so that the byte order is checked without the help of frame(). The
// length word counts what follows it: 4 for the type, 4 for the string length, 3 for "abc" and 4
// for the last word make 15 (0x0F). The type is 30 (0x1E). The size 19 must be given, because a
// string made from the bare literal would end at its first zero byte and be empty.
const std::string kSubscribeAbc =
    std::string("\x00\x00\x00\x0F\x00\x00\x00\x1E\x00\x00\x00\x03"
                "abc\x00\x00\x00\x00",
                19);

// A subscription whose status reply carries `value`, giving `result`.
OpCase subscribe_refused(uint32_t value, int result)
{
    // The value goes into the label to keep the test names distinct, so 0xFFFFFFFF becomes
    // subscribe_status_4294967295. Using the same value twice would give two tests one name, which
    // GoogleTest does not accept.
    return {"subscribe_status_" + std::to_string(value), subscribe, {kSubscribeAbc},
            {answer(status(value))}, result,
            {{1, "opsapp: subsrcibing for abc..."}, {1, kHandling}}};
}

// Rows are filled by position. After the log lines come optional places: the third is the value
// expected in o.a, the fifth a step that prepares the handle and the sixth a check of the outputs.
// A row that needs a later place must fill the earlier ones with {}. Empty request and answer
// lists mean that the call must fail before anything is sent.
const std::vector<OpCase> kCases = {
    // The pattern, and how its failures are told apart.
    {"subscribe", subscribe, {kSubscribeAbc}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: subsrcibing for abc..."}, {2, "opsapp subscribes for abc"}}},
    {"subscribe_no_handle", [](TRZEP_HANDLE, Outputs &) {
         // The row ignores the handle it is given and passes null. No log line is expected, unlike
         // for a missing name.
         return TRZEP_SubscribeForUpdate(nullptr, "abc", 0);
     }, {}, {}, TRZEP_NOT_INITIALIZED, {}},
    {"subscribe_no_name", [](TRZEP_HANDLE h, Outputs &) {
         // The name is checked before the "subsrcibing" line is logged and before anything is
         // sent, so the only line is the one that names the function.
         return TRZEP_SubscribeForUpdate(h, nullptr, 0);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_SubscribeForUpdate: TRZEP_INVALID_PARAMETER"}}},
    subscribe_refused(31, TRZEP_INVALID_PARAMETER),
    subscribe_refused(5, TRZEP_ERROR),
    subscribe_refused(2, TRZEP_INTERNAL_ERROR),
    subscribe_refused(11, TRZEP_INTERNAL_ERROR),
    subscribe_refused(250, TRZEP_INTERNAL_ERROR),
    subscribe_refused(101, TRZEP_ERROR),
    // 0xFFFFFFFF is no status at all: the reply is not handled, status stays 0.
    subscribe_refused(0xFFFFFFFF, TRZEP_INTERNAL_ERROR),
    {"subscribe_unknown_reply_type", subscribe, {kSubscribeAbc}, {answer(frame(1200, U(0)))},
     TRZEP_INTERNAL_ERROR, {{1, "opsapp: subsrcibing for abc..."}, {1, kHandling}}},
    {"subscribe_agent_hangs_up", subscribe, {kSubscribeAbc}, {hang_up()}, TRZEP_INTERNAL_ERROR,
     {{1, "opsapp: subsrcibing for abc..."}, {1, kSent}}},
    {"subscribe_with_flags", [](TRZEP_HANDLE h, Outputs &) {
         // The two numbers travel in argument order, 7 and then the flags. The flags are given in
         // hexadecimal here but logged in decimal, so 0x10 shows as 16.
         return TRZEP_SubscribeForUpdateWithFlags(h, "chan", 7, 0x10);
     }, {frame(32, B("chan") + U(7) + U(0x10))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: subsrcibing for chan with flags 16..."},
      {2, "opsapp subscribes for chan with flags 16"}}},
    {"subscribe_with_flags_no_name", [](TRZEP_HANDLE h, Outputs &) {
         // The line logged carries the name of the call without flags, so a search of the log has
         // to use that name for both.
         return TRZEP_SubscribeForUpdateWithFlags(h, nullptr, 7, 1);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_SubscribeForUpdate: TRZEP_INVALID_PARAMETER"}}},
    {"unsubscribe", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_UnSubscribeUpdate(h, "chan"); },
     {frame(31, B("chan"))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: unsubsrcibing from chan..."}, {2, "opsapp unsubsribes update chan"}}},
    {"unsubscribe_no_name", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_UnSubscribeUpdate(h, nullptr);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_UnSubscribeUpdate: TRZEP_INVALID_PARAMETER"}}},
    {"check_now", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_CheckNow(h); },
     {std::string("\x00\x00\x00\x04\x00\x00\x00\x15", 8)}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: envoking CheckNow..."}, {2, "opsapp envokes CheckNow"}}},
    {"check_now_no_handle", [](TRZEP_HANDLE, Outputs &) { return TRZEP_CheckNow(nullptr); }, {},
     {}, TRZEP_NOT_INITIALIZED, {}},
    {"check_now_refused", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_CheckNow(h); },
     {frame(21, "")}, {answer(status(4))}, TRZEP_INTERNAL_ERROR,
     {{1, "opsapp: envoking CheckNow..."}, {1, kHandling}}},

    // Channel variables: any bytes, the attribute unchanged.
    {"set_channel_variable", [](TRZEP_HANDLE h, Outputs &) {
         // The value's length comes from the last argument and not from a terminator: the zero
         // byte inside "v\0x" must reach the agent, and so must the x behind it. The attribute -2
         // is sent as its two's complement, 0xFFFFFFFE.
         return TRZEP_SetChannelVariable(h, 5, -2, "var", "v\0x", 3);
     }, {frame(61, U(5) + U(0xFFFFFFFE) + B("var") + B(std::string("v\0x", 3)))},
     {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: TRZEP_SetChannelVariable var .."}, {2, "opsapp TRZEP_SetChannelVariable ok"}}},
    {"set_channel_variable_empty_value", [](TRZEP_HANDLE h, Outputs &) {
         // An empty value is a valid one and is sent as an empty string; only the missing name in
         // the next row is refused.
         return TRZEP_SetChannelVariable(h, 1, 0, "var", "", 0);
     }, {frame(61, U(1) + U(0) + B("var") + B(""))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: TRZEP_SetChannelVariable var .."}, {2, "opsapp TRZEP_SetChannelVariable ok"}}},
    {"set_channel_variable_no_name", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_SetChannelVariable(h, 1, 0, nullptr, "x", 1);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_SetChannelVariable: TRZEP_INVALID_PARAMETER"}}},

    // Locks: made on success only, consumed by every unlock past its checks.
    {"lock_update", [](TRZEP_HANDLE h, Outputs &o) {
         // The reply of type 1072 holds nothing but the identifier, 17. The name and version found
         // in the lock must therefore come from the call's own arguments.
         return TRZEP_LockUpdate(h, "upd", 4, 9, &o.lock);
     }, {frame(72, B("upd") + U(4) + U(9))}, {answer(frame(1072, U(17)))}, TRZEP_OK,
     {{1, "opsapp: locking upd..."}, {2, "opsapp locks update upd (4)"}}, {}, {}, {}, {}, {},
     [](TRZEP_HANDLE, Outputs &o) {
         // A failed ASSERT leaves this lambda at once, so the lines below do not read through a
         // null pointer. It can be used here because the lambda returns void.
         ASSERT_NE(o.lock, nullptr);
         EXPECT_STREQ(o.lock->name, "upd");
         EXPECT_EQ(o.lock->version, 4);
         EXPECT_EQ(o.lock->lock_id, 17);
         // On success the caller owns the lock as two blocks. The name goes first, since it can
         // only be reached through the struct.
         std::free(o.lock->name);
         std::free(o.lock);
     }},
    {"lock_update_refused", [](TRZEP_HANDLE h, Outputs &o) {
         // With a known address in the out place, the check afterwards notices a write of null as
         // well as a write of a new lock.
         o.lock = &untouched_lock;
         return TRZEP_LockUpdate(h, "upd", 4, 9, &o.lock);
     }, {frame(72, B("upd") + U(4) + U(9))}, {answer(status(5))}, TRZEP_ERROR,
     {{1, "opsapp: locking upd..."}, {1, kHandling}}, {}, {}, {}, {}, {},
     [](TRZEP_HANDLE, Outputs &o) { EXPECT_EQ(o.lock, &untouched_lock); }},
    // 0xFFFFFFFF is no identifier: no lock.
    {"lock_update_without_id", [](TRZEP_HANDLE h, Outputs &o) {
         // Here the reply has the right type and only its value is unusable, so there is no status
         // to translate and the result is TRZEP_INTERNAL_ERROR, where the refusal with status 5
         // above gives TRZEP_ERROR.
         o.lock = &untouched_lock;
         return TRZEP_LockUpdate(h, "upd", 4, 9, &o.lock);
     }, {frame(72, B("upd") + U(4) + U(9))}, {answer(frame(1072, U(0xFFFFFFFF)))},
     TRZEP_INTERNAL_ERROR, {{1, "opsapp: locking upd..."}, {1, kHandling}}, {}, {}, {}, {}, {},
     [](TRZEP_HANDLE, Outputs &o) { EXPECT_EQ(o.lock, &untouched_lock); }},
    {"lock_update_no_name", [](TRZEP_HANDLE h, Outputs &o) {
         return TRZEP_LockUpdate(h, nullptr, 4, 9, &o.lock);
     }, {}, {}, TRZEP_INVALID_PARAMETER, {{1, "TRZEP_LockUpdate: TRZEP_INVALID_PARAMETER"}}},
    // The unlock rows leave the lock to the operation: a leak or a double
    // release shows under the address sanitizer.
    {"unlock_update", [](TRZEP_HANDLE h, Outputs &) {
         // Only the identifier is sent. The name and version serve the log lines, and the second
         // of these is written after the agent has agreed, so the lock's contents are needed until
         // then and its release has to come last.
         return TRZEP_UnLockUpdate(h, make_lock("upd", 4, 17));
     }, {frame(73, U(17))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: unlocking upd..."}, {2, "opsapp unlocks update upd (4)"}}},
    {"unlock_update_agent_hangs_up", [](TRZEP_HANDLE h, Outputs &) {
         // The lock is used up even though the agent never answered, so a caller cannot try again
         // with the same pointer.
         return TRZEP_UnLockUpdate(h, make_lock("upd", 4, 17));
     }, {frame(73, U(17))}, {hang_up()}, TRZEP_INTERNAL_ERROR,
     {{1, "opsapp: unlocking upd..."}, {1, kSent}}},
    {"unlock_update_refused", [](TRZEP_HANDLE h, Outputs &) {
         // Status 31 gives the same result as the null lock in the next row, but here the request
         // was sent and the lock is gone. The log lines tell the two apart.
         return TRZEP_UnLockUpdate(h, make_lock("upd", 4, 17));
     }, {frame(73, U(17))}, {answer(status(31))}, TRZEP_INVALID_PARAMETER,
     {{1, "opsapp: unlocking upd..."}, {1, kHandling}}},
    {"unlock_update_no_lock", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_UnLockUpdate(h, nullptr); },
     {}, {}, TRZEP_INVALID_PARAMETER, {{1, "TRZEP_UnLockUpdate: TRZEP_INVALID_PARAMETER"}}},

    // Installation status.
    {"set_installation_status", [](TRZEP_HANDLE h, Outputs &) {
         // The identifier is flattened into the frame as name and version, followed by the two
         // numbers and the text. The -3 is sent as 0xFFFFFFFD and still logged as -3.
         const TRZEP_UPDATE_ID update = {"upd", 4};
         return TRZEP_SetInstallationStatus(h, &update, 2, -3, "done");
     }, {frame(90, B("upd") + U(4) + U(2) + U(0xFFFFFFFD) + B("done"))}, {answer(status(0))},
     TRZEP_OK,
     {{1, "opsapp: setting status of upd..."},
      {2, "opsapp sets installation status: {upd, 4, 2, -3}"}}},
    {"set_installation_status_no_text", [](TRZEP_HANDLE h, Outputs &) {
         const TRZEP_UPDATE_ID update = {"upd", 4};
         // A missing text is allowed and sent as an empty string, while a missing update is
         // refused.
         return TRZEP_SetInstallationStatus(h, &update, 1, 0, nullptr);
     }, {frame(90, B("upd") + U(4) + U(1) + U(0) + B(""))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: setting status of upd..."},
      {2, "opsapp sets installation status: {upd, 4, 1, 0}"}}},
    {"set_installation_status_no_update", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_SetInstallationStatus(h, nullptr, 1, 0, "x");
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_SetInstallationStatus: TRZEP_INVALID_PARAMETER"}}},

    // The upstream queue.
    {"queue_upstream", [](TRZEP_HANDLE h, Outputs &o) {
         // The number the agent assigns, 42, comes back through the out parameter; the return
         // value stays a status.
         return TRZEP_QueueUpstream(h, "item", 1, -2, "data", &o.a);
     }, {frame(100, B("item") + U(1) + U(0xFFFFFFFE) + B("data"))},
     {answer(frame(1100, U(42)))}, TRZEP_OK, {{1, "opsapp: queuing for upstream item..."}}, {},
     {}, 42},
    {"queue_upstream_refused", [](TRZEP_HANDLE h, Outputs &o) {
         // The place that held 42 in the row above now holds kUnset: a refused call must leave the
         // caller's variable alone.
         return TRZEP_QueueUpstream(h, "item", 1, 2, "data", &o.a);
     }, {frame(100, B("item") + U(1) + U(2) + B("data"))}, {answer(status(5))}, TRZEP_ERROR,
     {{1, "opsapp: queuing for upstream item..."}, {1, kHandling}}, {}, {}, kUnset},
    {"queue_upstream_no_data", [](TRZEP_HANDLE h, Outputs &o) {
         // Unlike the text of an installation status, missing data is not turned into an empty
         // string but refused.
         return TRZEP_QueueUpstream(h, "item", 1, 2, nullptr, &o.a);
     }, {}, {}, TRZEP_INVALID_PARAMETER, {{1, "TRZEP_QueueUpstream: TRZEP_INVALID_PARAMETER"}}},
    {"queue_upstream_wide", [](TRZEP_HANDLE h, Outputs &o) {
         // The wide call has its own request type, 102 instead of 100, but shares the reply type
         // 1100. Only the name is wide; the data stays a byte string. The log line leaves the name
         // out.
         return TRZEP_QueueUpstreamWchar(h, L"ab", 1, 2, "data", &o.a);
     }, {frame(102, B(wide_bytes(U"ab")) + U(1) + U(2) + B("data"))},
     {answer(frame(1100, U(43)))}, TRZEP_OK, {{1, "opsapp: queuing for upstream (WCHAR)..."}},
     {}, {}, 43},
    {"queue_upstream_wide_no_name", [](TRZEP_HANDLE h, Outputs &o) {
         return TRZEP_QueueUpstreamWchar(h, nullptr, 1, 2, "data", &o.a);
     }, {}, {}, TRZEP_INVALID_PARAMETER, {{1, "TRZEP_QueueUpstream: TRZEP_INVALID_PARAMETER"}}},
    {"cancel_upstream", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_CancelUpstream(h, 42); },
     {frame(101, U(42))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: cancelling upstream 42..."}}},
    {"cancel_upstream_no_handle", [](TRZEP_HANDLE, Outputs &) {
         return TRZEP_CancelUpstream(nullptr, 42);
     }, {}, {}, TRZEP_NOT_INITIALIZED, {}},

    // Integer getters: the value, -1 for every failure, 6 for no name.
    {"latest_update_version", [](TRZEP_HANDLE h, Outputs &) {
         // The value in the reply, 12, is the result itself, so success is not TRZEP_OK here.
         return TRZEP_GetLatestUpdateVersion(h, "upd");
     }, {frame(52, B("upd"))}, {answer(frame(1052, U(12)))}, 12,
     {{1, "opsapp: requesting latest version of upd..."},
      {2, "opsapp gets latest version number of upd: 12"}}},
    // A status left by an earlier refusal is cleared before the request.
    {"latest_update_version_clears_status", [](TRZEP_HANDLE h, Outputs &) {
         // The handle starts with status 7. Were it still set when the reply is judged, a good
         // answer could pass for a refusal and give -1 instead of 12.
         return TRZEP_GetLatestUpdateVersion(h, "upd");
     }, {frame(52, B("upd"))}, {answer(frame(1052, U(12)))}, 12,
     {{1, "opsapp: requesting latest version of upd..."},
      {2, "opsapp gets latest version number of upd: 12"}}, {}, {}, {}, {},
     [](TRZEP_HANDLE h, Outputs &) { h->status = 7; }},
    {"latest_update_version_refused", [](TRZEP_HANDLE h, Outputs &) {
         // A status operation would turn 31 into TRZEP_INVALID_PARAMETER. A getter folds it into
         // -1, so that code is left to the check of the name made before sending.
         return TRZEP_GetLatestUpdateVersion(h, "upd");
     }, {frame(52, B("upd"))}, {answer(status(31))}, -1,
     {{1, "opsapp: requesting latest version of upd..."}, {1, kHandling}}},
    {"latest_update_version_no_handle", [](TRZEP_HANDLE, Outputs &) {
         // The status operations return TRZEP_NOT_INITIALIZED for a null handle; the getters have
         // only -1 for it.
         return TRZEP_GetLatestUpdateVersion(nullptr, "upd");
     }, {}, {}, -1, {}},
    {"latest_update_version_no_name", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_GetLatestUpdateVersion(h, nullptr);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_GetLatestUpdateVersion: TRZEP_INVALID_PARAMETER"}}},
    {"statistics_int", [](TRZEP_HANDLE h, Outputs &) {
         // The header is written out as bytes: the length is 4 + 4 + 12 = 20 (0x14), the type 92
         // (0x5C) and the string length 12 (0x0C). The reply type is 1103, so it cannot be worked
         // out by adding 1000 to the request type.
         return TRZEP_GetStatisticsInt(h, "zepcommstate");
     }, {std::string("\x00\x00\x00\x14\x00\x00\x00\x5C\x00\x00\x00\x0C", 12) + "zepcommstate"},
     {answer(frame(1103, U(12)))}, 12,
     {{1, "opsapp: requesting statistics variable zepcommstate..."},
      {2, "opsapp statistics int of zepcommstate: 12"}}},
    {"statistics_int_no_handle", [](TRZEP_HANDLE, Outputs &) {
         return TRZEP_GetStatisticsInt(nullptr, "zepcommstate");
     }, {}, {}, -1, {}},
    {"statistics_int_no_name", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_GetStatisticsInt(h, nullptr);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_GetStatisticsInt: TRZEP_INVALID_PARAMETER"}}},
    {"statistics_int_agent_hangs_up", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_GetStatisticsInt(h, "s");
     }, {frame(92, B("s"))}, {hang_up()}, -1,
     {{1, "opsapp: requesting statistics variable s..."}, {1, kSent}}},
    {"configuration_int", [](TRZEP_HANDLE h, Outputs &) {
         // Request 93 is answered by type 1101, again a pair that follows no fixed offset.
         return TRZEP_GetConfigurationInt(h, "cfg");
     }, {frame(93, B("cfg"))}, {answer(frame(1101, U(7)))}, 7,
     {{1, "opsapp: requesting configuration variable cfg..."},
      {2, "opsapp configuration int of cfg: 7"}}},
    {"configuration_int_no_name", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_GetConfigurationInt(h, nullptr);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_GetConfigurationInt: TRZEP_INVALID_PARAMETER"}}},

    // The debug level: the agent's level, which must be at most 99.
    {"set_debug_level", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_SetDebugLevel(h, 5); },
     {frame(2070, U(5))}, {answer(frame(2070, U(5)))}, 5,
     {{3, "opsapp: setting debug level to 5..."}}},
    {"set_debug_level_out_of_range", [](TRZEP_HANDLE h, Outputs &) {
         // 100 is the first level past the limit. It is still sent, because the check is made on
         // the level the agent reports back and not on the argument.
         return TRZEP_SetDebugLevel(h, 100);
     }, {frame(2070, U(100))}, {answer(frame(2070, U(100)))}, -1,
     {{3, "opsapp: setting debug level to 100..."}, {1, kHandling}}},
    {"set_debug_level_agent_hangs_up", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_SetDebugLevel(h, 5);
     }, {frame(2070, U(5))}, {hang_up()}, -1,
     {{3, "opsapp: setting debug level to 5..."}, {1, kSent}}},
    {"set_debug_level_no_handle", [](TRZEP_HANDLE, Outputs &) {
         return TRZEP_SetDebugLevel(nullptr, 5);
     }, {}, {}, -1, {}},
};

// One body serves the whole table; each row becomes a test of its own.
TEST_P(OpsTable, StatusAndIntegerOperations) { run_case(GetParam()); }

// The label ends the test's name, as in Ops/OpsTable.StatusAndIntegerOperations/check_now, so it
// may hold only letters, digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Ops, OpsTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.label; });

}  // namespace
