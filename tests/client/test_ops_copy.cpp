// Registrations for notifications, the data answers with their three copy
// rules (zero-filled, terminated, message) and the message queue. Each row:
// the call, the request bytes the agent must see, the agent's answer, the
// result, the outputs and the log lines with their levels.
#include <cstdlib>
#include <cstring>

#include "ops_table.h"

using namespace opstest;
using testutil::frame;

namespace {

// The two level-1 lines of a failed exchange: kSent when the agent hangs up instead of answering,
// kHandling when it answers with a refusing status. The message queue logs the same failures in
// its own way and its rows spell those lines out.
const std::string kSent = "opsapp: error sending data to ZEP";
const std::string kHandling = "opsapp: error handling ZEP reply";

// The agent's plain answer: 0 accepts a request, and the rows use 5 and 31 as refusals.
std::string status(uint32_t value) { return frame(1000, U(value)); }

// These callbacks do nothing, because the rows only compare the stored addresses. In the same way
// token serves for its address alone and its value is never read.
void on_update(const char *, int32_t, void *) {}
void on_variable(int32_t, void *) {}
void on_progress(int32_t, int32_t, int32_t, const char *, void *) {}
int token;

// The data slot after the call.
void slot_is(TRZEP_HANDLE h, const char *data, uint64_t length)
{
    // A null data argument means that the slot must be empty, as after an answer that was handed
    // over. The length is checked in both cases, so a slot cleared only by half is noticed.
    if (data == nullptr) {
        EXPECT_EQ(h->result_data, nullptr);
    } else {
        EXPECT_STREQ(h->result_data, data);
    }
    EXPECT_EQ(h->result_len, length);
}

const TRZEP_UPDATE_ID kUpdate = {"upd", 4};
// Both requests carry the same name and number and differ in type alone: 55 asks for the path in
// bytes, 53 for the wide one.
const std::string kLocationRequest55 = frame(55, B("upd") + U(4));
const std::string kLocationRequest53 = frame(53, B("upd") + U(4));
// Two characters of 4 bytes each, so 8 bytes on the wire. The wide rows below count on this
// length.
const std::string kWidePath = wide_bytes(U"/p");
// Exactly 25 bytes, to be set against buffers of 10 and of 25.
const std::string k25 = "abcdefghijklmnopqrstuvwxy";

// The size is both input and output: the room in the buffer before the call, the answer's length
// after it. Rows that fail before an answer comes expect it unchanged.
int config_string(TRZEP_HANDLE h, Outputs &o, uint64_t size)
{
    o.size = size;
    return TRZEP_GetConfigurationString(h, "cfg", o.text(), &o.size);
}

// Channel and name are fixed and only the room varies, so the rows below differ just in how the
// five bytes of hello fit. The variable's number comes back in o.a.
int channel_variable(TRZEP_HANDLE h, Outputs &o, uint64_t size)
{
    o.size = size;
    return TRZEP_GetChannelVariable(h, 3, "var", &o.a, o.text(), &o.size);
}

// The first line is logged before the request and the second only on success, which is why the
// failing rows take element 0 alone.
const std::vector<Line> kChannelVariableLines = {{1, "opsapp: TRZEP_GetChannelVariable var ..."},
                                                 {2, "opsapp TRZEP_GetChannelVariable ok"}};

// After the expected log lines a row may give the buffer's image, the size, the two numbers, a
// step before the call and a check after it. What a row leaves out at the end takes its default.
// The second argument of image is a count of zero bytes behind the text.
const std::vector<OpCase> kCases = {
    // Registrations store the callback and start the notification thread.
    {"register_update", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_RegisterForUpdateNotification(h, "upd", on_update, &token);
     }, {frame(40, B("upd"))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: registering update notification upd..."},
      {2, "opsapp registers update notification for upd"}}, {}, {}, {}, {}, {},
     [](TRZEP_HANDLE h, Outputs &) {
         // Callback, user data and thread are all in place when the call returns, so a
         // notification can be delivered from then on.
         EXPECT_EQ(h->update_callback, on_update);
         EXPECT_EQ(h->update_user_data, &token);
         EXPECT_NE(h->notify_thread, nullptr);
     }},
    {"register_update_refused", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_RegisterForUpdateNotification(h, "upd", on_update, &token);
     }, {frame(40, B("upd"))}, {answer(status(31))}, TRZEP_INVALID_PARAMETER,
     {{1, "opsapp: registering update notification upd..."}, {1, kHandling}}, {}, {}, {}, {},
     {}, [](TRZEP_HANDLE h, Outputs &) {
         // After a refusal neither the callback nor the thread may exist, so the handle must not
         // be changed before the agent has answered. Status 31 becomes an invalid parameter here.
         EXPECT_EQ(h->update_callback, nullptr);
         EXPECT_EQ(h->notify_thread, nullptr);
     }},
    {"register_update_no_callback", [](TRZEP_HANDLE h, Outputs &) {
         // A missing callback is found before anything is sent, so the list of requests is empty.
         return TRZEP_RegisterForUpdateNotification(h, "upd", nullptr, &token);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_RegisterForUpdateNotification: TRZEP_INVALID_PARAMETER"}}},
    {"unregister_update", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_UnRegisterUpdateNotification(h, "upd");
     }, {frame(41, B("upd"))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: unregistering update notification upd..."},
      {2, "opsapp unregisters update notification for upd"}}},
    {"unregister_update_no_name", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_UnRegisterUpdateNotification(h, nullptr);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_UnRegisterUpdateNotification: TRZEP_INVALID_PARAMETER"}}},
    // The callback is the fourth argument; the user data may be null.
    {"register_variable", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_RegisterForChannelVariableChange(h, 3, nullptr, on_variable);
     }, {frame(62, U(3))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: TRZEP_RegisterForChannelVariableChange 3..."},
      {2, "opsapp TRZEP_RegisterForChannelVariableChange ok for 3"}}, {}, {}, {}, {}, {},
     [](TRZEP_HANDLE h, Outputs &) {
         // The null user data is stored as given and does not keep the thread from starting.
         EXPECT_EQ(h->variable_callback, on_variable);
         EXPECT_EQ(h->variable_user_data, nullptr);
         EXPECT_NE(h->notify_thread, nullptr);
     }},
    {"register_variable_no_callback", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_RegisterForChannelVariableChange(h, 3, &token, nullptr);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_RegisterForChannelVariableChange: TRZEP_INVALID_PARAMETER"}}},
    {"unregister_variable", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_UnRegisterForChannelVariableChange(h, 3);
     }, {frame(63, U(3))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: TRZEP_UnRegisterForChannelVariableChange 3..."},
      {2, "opsapp TRZEP_UnRegisterForChannelVariableChange for 3"}}},
    {"register_progress", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_RegisterForProgressNotification(h, on_progress, &token);
     }, {frame(80, U(0))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: TRZEP_RegisterForProgressNotification..."},
      {2, "opsapp TRZEP_RegisterForProgressNotification ok"}}, {}, {}, {}, {}, {},
     [](TRZEP_HANDLE h, Outputs &) {
         EXPECT_EQ(h->progress_callback, on_progress);
         EXPECT_EQ(h->progress_user_data, &token);
         EXPECT_NE(h->notify_thread, nullptr);
     }},
    {"register_progress_no_handle", [](TRZEP_HANDLE, Outputs &) {
         // A missing handle gives its own result and no log line, unlike a missing argument, which
         // is logged.
         return TRZEP_RegisterForProgressNotification(nullptr, on_progress, &token);
     }, {}, {}, TRZEP_NOT_INITIALIZED, {}},
    // Unregistering keeps the callback.
    {"unregister_progress", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_UnRegisterProgressNotification(h);
     }, {frame(81, U(0))}, {answer(status(0))}, TRZEP_OK,
     {{1, "opsapp: TRZEP_UnRegisterProgressNotification..."},
      {2, "opsapp TRZEP_UnRegisterProgressNotification"}}, {}, {}, {}, {},
     [](TRZEP_HANDLE h, Outputs &) { h->progress_callback = on_progress; },
     [](TRZEP_HANDLE h, Outputs &) { EXPECT_EQ(h->progress_callback, on_progress); }},

    // Terminated copy: the NUL needs a byte of its own.
    {"channel_variable", [](TRZEP_HANDLE h, Outputs &o) { return channel_variable(h, o, 6); },
     {frame(60, U(3) + B("var"))}, {answer(frame(1060, U(9) + B("hello")))}, TRZEP_OK,
     kChannelVariableLines, image(std::string("hello\0", 6)), 5, 9, {}, {},
     [](TRZEP_HANDLE h, Outputs &) { slot_is(h, nullptr, 0); }},
    {"channel_variable_too_small", [](TRZEP_HANDLE h, Outputs &o) {
         // With room for 4 bytes the text itself does not fit, and the size comes back as 5, the
         // length without the NUL. The number 9 is delivered all the same, the text buffer is left
         // alone and the answer is dropped from the slot.
         return channel_variable(h, o, 4);
     }, {frame(60, U(3) + B("var"))}, {answer(frame(1060, U(9) + B("hello")))},
     TRZEP_BUFFER_TOO_SMALL, {kChannelVariableLines[0]}, image(""), 5, 9, {}, {},
     [](TRZEP_HANDLE h, Outputs &) { slot_is(h, nullptr, 0); }},
    {"channel_variable_no_room_for_nul", [](TRZEP_HANDLE h, Outputs &o) {
         // Here the five bytes would fit but the NUL would not, and the size comes back as 6, the
         // room needed with the NUL. A caller can thus get 5 or 6 for the same text, depending on
         // the room it offered.
         return channel_variable(h, o, 5);
     }, {frame(60, U(3) + B("var"))}, {answer(frame(1060, U(9) + B("hello")))},
     TRZEP_BUFFER_TOO_SMALL, {kChannelVariableLines[0]}, image(""), 6, 9},
    {"channel_variable_empty", [](TRZEP_HANDLE h, Outputs &o) { return channel_variable(h, o, 1); },
     {frame(60, U(3) + B("var"))}, {answer(frame(1060, U(9) + B("")))}, TRZEP_OK,
     kChannelVariableLines, image(std::string(1, '\0')), 0, 9},
    {"channel_variable_refused", [](TRZEP_HANDLE h, Outputs &o) {
         // A refusal leaves the size and the number as they were; kUnset shows that o.a was not
         // written.
         return channel_variable(h, o, 6);
     }, {frame(60, U(3) + B("var"))}, {answer(status(5))}, TRZEP_ERROR,
     {kChannelVariableLines[0], {1, kHandling}}, image(""), 6, kUnset},
    {"channel_variable_no_name", [](TRZEP_HANDLE h, Outputs &o) {
         o.size = 6;
         return TRZEP_GetChannelVariable(h, 3, nullptr, &o.a, o.text(), &o.size);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_GetChannelVariable: TRZEP_INVALID_PARAMETER"}}},
    {"installation_status", [](TRZEP_HANDLE h, Outputs &o) {
         // The text needs 3 bytes with its NUL, but the size comes back as 2, the length without
         // it.
         o.size = 16;
         return TRZEP_GetInstallationStatus(h, "upd", 4, &o.a, &o.b, o.text(), &o.size);
     }, {frame(91, B("upd") + U(4))}, {answer(frame(1091, U(1) + U(2) + B("ok")))}, TRZEP_OK,
     {{1, "opsapp: getting status of upd..."},
      {2, "opsapp gets installation status: {upd, 4, 1, 2}"}},
     image(std::string("ok\0", 3)), 2, 1, 2},
    {"installation_status_without_text", [](TRZEP_HANDLE h, Outputs &o) {
         // The text may be left out: both numbers are still delivered, the size stays at 99 and
         // the text is dropped from the slot.
         o.size = 99;
         return TRZEP_GetInstallationStatus(h, "upd", 4, &o.a, &o.b, nullptr, &o.size);
     }, {frame(91, B("upd") + U(4))}, {answer(frame(1091, U(1) + U(2) + B("ok")))}, TRZEP_OK,
     {{1, "opsapp: getting status of upd..."},
      {2, "opsapp gets installation status: {upd, 4, 1, 2}"}},
     image(""), 99, 1, 2, {}, [](TRZEP_HANDLE h, Outputs &) { slot_is(h, nullptr, 0); }},
    {"installation_status_no_name", [](TRZEP_HANDLE h, Outputs &o) {
         return TRZEP_GetInstallationStatus(h, nullptr, 4, &o.a, &o.b, nullptr, nullptr);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{1, "TRZEP_GetInstallationStatus: TRZEP_INVALID_PARAMETER"}}},

    // Zero-filled copy: zeroed first, no NUL of its own, refusals not mapped.
    {"configuration_string_too_small", [](TRZEP_HANDLE h, Outputs &o) {
         // The 10 bytes are zeroed and nothing is copied, while the size gives the 25 that are
         // needed. The success line is logged nevertheless, and the slot is emptied, so a caller
         // with a larger buffer has to ask the agent again.
         return config_string(h, o, 10);
     }, {frame(94, B("cfg"))}, {answer(frame(1102, B(k25)))}, TRZEP_BUFFER_TOO_SMALL,
     {{1, "opsapp: requesting configuration for cfg..."}, {2, "opsapp gets config string to cfg"}},
     image("", 10), 25, {}, {}, {}, [](TRZEP_HANDLE h, Outputs &) { slot_is(h, nullptr, 0); }},
    {"configuration_string_exact", [](TRZEP_HANDLE h, Outputs &o) {
         // A size equal to the length is enough, as no NUL is added. A caller who wants a
         // terminated string must therefore offer at least one byte more.
         return config_string(h, o, 25);
     }, {frame(94, B("cfg"))}, {answer(frame(1102, B(k25)))}, TRZEP_OK,
     {{1, "opsapp: requesting configuration for cfg..."}, {2, "opsapp gets config string to cfg"}},
     image(k25), 25, {}, {}, {}, [](TRZEP_HANDLE h, Outputs &) { slot_is(h, nullptr, 0); }},
    {"configuration_string_refused", [](TRZEP_HANDLE h, Outputs &o) {
         // Status 31 gives an internal error here, whereas a registration turns it into an invalid
         // parameter. The buffer is already zeroed, and the size stays at 8.
         return config_string(h, o, 8);
     }, {frame(94, B("cfg"))}, {answer(status(31))}, TRZEP_INTERNAL_ERROR,
     {{1, "opsapp: requesting configuration for cfg..."}, {1, kHandling}}, image("", 8), 8},
    {"configuration_string_no_handle", [](TRZEP_HANDLE, Outputs &o) {
         // The handle is checked before the buffer is zeroed, so the buffer stays as it was. The
         // result also differs from the one a registration gives without a handle.
         return config_string(nullptr, o, 8);
     }, {}, {}, TRZEP_INVALID_PARAMETER, {}, image(""), 8},
    {"configuration_string2", [](TRZEP_HANDLE h, Outputs &o) {
         // Request 96 and answer 1105 instead of 94 and 1102, with the same copy rule and log
         // lines: two bytes of text and six zeros fill the 8 bytes.
         o.size = 8;
         return TRZEP_GetConfigurationString2(h, "cfg", o.text(), &o.size);
     }, {frame(96, B("cfg"))}, {answer(frame(1105, B("v2")))}, TRZEP_OK,
     {{1, "opsapp: requesting configuration for cfg..."}, {2, "opsapp gets config string to cfg"}},
     image("v2", 6), 2},
    {"available_updates", [](TRZEP_HANDLE h, Outputs &o) {
         o.size = 8;
         return TRZEP_GetAvailableUpdates(h, o.text(), &o.size);
     }, {frame(95, "")}, {answer(frame(1104, B("u1;u2")))}, TRZEP_OK,
     {{1, "opsapp: TRZEP_GetAvailableUpdates()..."}, {2, "opsapp gets available updates"}},
     image("u1;u2", 3), 5},
    {"available_updates_agent_hangs_up", [](TRZEP_HANDLE h, Outputs &o) {
         // The buffer is zeroed before the exchange, so it holds 8 zeros although no answer came.
         o.size = 8;
         return TRZEP_GetAvailableUpdates(h, o.text(), &o.size);
     }, {frame(95, "")}, {hang_up()}, TRZEP_INTERNAL_ERROR,
     {{1, "opsapp: TRZEP_GetAvailableUpdates()..."}, {1, kSent}}, image("", 8), 8},
    {"update_location", [](TRZEP_HANDLE h, Outputs &o) {
         // Two bytes of path and eight zeros. The expected log line has <path> where the agent
         // sent /p.
         o.size = 10;
         return TRZEP_GetUpdateLocation(h, &kUpdate, o.text(), &o.size);
     }, {kLocationRequest55}, {answer(frame(1055, B("/p")))}, TRZEP_OK,
     {{1, "opsapp: requesting update location for upd..."},
      {2, "opsapp gets path to upd(4): <path>"}}, image("/p", 8), 2},
    {"update_location_no_update", [](TRZEP_HANDLE h, Outputs &o) {
         // A missing update is refused without a log line, and before the buffer is zeroed.
         o.size = 10;
         return TRZEP_GetUpdateLocation(h, nullptr, o.text(), &o.size);
     }, {}, {}, TRZEP_INVALID_PARAMETER, {}, image(""), 10},
    // Wide location: the size counts 4-byte characters, in and out.
    {"update_location_wide", [](TRZEP_HANDLE h, Outputs &o) {
         // Room for 8 characters is 32 bytes: the path fills 8 of them and zeros the other 24. The
         // size comes back as 2 characters, not as 8 bytes.
         o.size = 8;
         return TRZEP_GetUpdateLocationWchar(h, &kUpdate, o.wide(), &o.size);
     }, {kLocationRequest53}, {answer(frame(1053, B(kWidePath)))}, TRZEP_OK,
     {{1, "opsapp: requesting update location for upd..."},
      {2, "opsapp gets path to upd(4): <path>"}}, image(kWidePath, 24), 2},
    {"update_location_wide_exact", [](TRZEP_HANDLE h, Outputs &o) {
         o.size = 2;
         return TRZEP_GetUpdateLocationWchar(h, &kUpdate, o.wide(), &o.size);
     }, {kLocationRequest53}, {answer(frame(1053, B(kWidePath)))}, TRZEP_OK,
     {{1, "opsapp: requesting update location for upd..."},
      {2, "opsapp gets path to upd(4): <path>"}}, image(kWidePath), 2},
    {"update_location_wide_too_small", [](TRZEP_HANDLE h, Outputs &o) {
         // Only the one character offered, 4 bytes, may be zeroed; zeroing the needed length would
         // write past the caller's buffer.
         o.size = 1;
         return TRZEP_GetUpdateLocationWchar(h, &kUpdate, o.wide(), &o.size);
     }, {kLocationRequest53}, {answer(frame(1053, B(kWidePath)))}, TRZEP_BUFFER_TOO_SMALL,
     {{1, "opsapp: requesting update location for upd..."},
      {2, "opsapp gets path to upd(4): <path>"}}, image("", 4), 2},
    // A stray partial character still takes a whole one.
    {"update_location_wide_partial_character", [](TRZEP_HANDLE h, Outputs &o) {
         // Five bytes are one character and a quarter, rounded up to 2. Both fit, so the five
         // bytes are copied and three zeros complete the second character.
         o.size = 2;
         return TRZEP_GetUpdateLocationWchar(h, &kUpdate, o.wide(), &o.size);
     }, {kLocationRequest53}, {answer(frame(1053, B(kWidePath.substr(0, 5))))}, TRZEP_OK,
     {{1, "opsapp: requesting update location for upd..."},
      {2, "opsapp gets path to upd(4): <path>"}}, image(kWidePath.substr(0, 5), 3), 2},

    // Message queue: no status cleared, level-6 traces, the agent's status
    // never mapped.
    {"register_for_messages", [](TRZEP_HANDLE h, Outputs &) {
         // The second pointer is one past token, which may be formed but not read. It differs from
         // the first, so a mix-up of the two stored values would be noticed. Neither is sent to
         // the agent: the request carries the name alone.
         return TRZEP_RegisterForMessages(h, "app", &token, &token + 1);
     }, {frame(110, B("app"))}, {answer(status(0))}, TRZEP_OK, {}, {}, {}, {}, {}, {},
     [](TRZEP_HANDLE h, Outputs &) {
         EXPECT_EQ(h->hook, &token);
         EXPECT_EQ(h->hook_data, &token + 1);
     }},
    {"register_for_messages_refused", [](TRZEP_HANDLE h, Outputs &) {
         // As with the other registrations, a refusal stores nothing, but here status 31 becomes
         // an internal error.
         return TRZEP_RegisterForMessages(h, "app", &token, nullptr);
     }, {frame(110, B("app"))}, {answer(status(31))}, TRZEP_INTERNAL_ERROR, {{1, kHandling}},
     {}, {}, {}, {}, {}, [](TRZEP_HANDLE h, Outputs &) { EXPECT_EQ(h->hook, nullptr); }},
    {"pending_messages", [](TRZEP_HANDLE h, Outputs &o) {
         // The 3 bytes of the message are followed by 13 zeros, so the whole buffer of 16 is
         // written.
         o.size = 16;
         return TRZEP_GetPendingMessages(h, o.text(), &o.size);
     }, {frame(111, "")}, {answer(frame(1111, B("msg")))}, TRZEP_OK,
     {{6, "ZEPAPI: zep_msg_send"}, {6, "ZEPAPI: handle_reply"}}, image("msg", 13), 3, {}, {},
     [](TRZEP_HANDLE h, Outputs &) { h->status = 7; },
     [](TRZEP_HANDLE h, Outputs &) {
         // The status was set to 7 before the call and must still be 7, which shows that this
         // operation does not clear it as others do.
         EXPECT_EQ(h->status, 7);
         slot_is(h, nullptr, 0);
     }},
    {"pending_messages_too_small", [](TRZEP_HANDLE h, Outputs &o) {
         // The buffer stays untouched and the size gives the 3 bytes needed. Unlike after a
         // configuration string that does not fit, the message stays in the slot.
         o.size = 2;
         return TRZEP_GetPendingMessages(h, o.text(), &o.size);
     }, {frame(111, "")}, {answer(frame(1111, B("msg")))}, TRZEP_BUFFER_TOO_SMALL,
     {{6, "ZEPAPI: zep_msg_send"}, {6, "ZEPAPI: handle_reply"}}, image(""), 3, {}, {}, {},
     [](TRZEP_HANDLE h, Outputs &) { slot_is(h, "msg", 3); }},
    {"pending_messages_not_handled", [](TRZEP_HANDLE h, Outputs &o) {
         // Frame type 1200 has no handler, so the exchange succeeds but its answer cannot be used.
         // The size stays at 8.
         o.size = 8;
         return TRZEP_GetPendingMessages(h, o.text(), &o.size);
     }, {frame(111, "")}, {answer(frame(1200, ""))}, TRZEP_INTERNAL_ERROR,
     {{6, "ZEPAPI: zep_msg_send"}, {6, "ZEPAPI: handle_reply"},
      {6, "opsapp: error handling reply"}}, image(""), 8},
    {"pending_messages_agent_hangs_up", [](TRZEP_HANDLE h, Outputs &o) {
         // Without an answer there is nothing to handle, so the handle_reply trace is absent and
         // only the failed send is logged.
         o.size = 8;
         return TRZEP_GetPendingMessages(h, o.text(), &o.size);
     }, {frame(111, "")}, {hang_up()}, TRZEP_INTERNAL_ERROR,
     {{6, "ZEPAPI: zep_msg_send"}, {6, "opsapp: error sending data to ZEP"}}, image(""), 8},
    {"pending_messages_no_buffer", [](TRZEP_HANDLE h, Outputs &o) {
         o.size = 8;
         return TRZEP_GetPendingMessages(h, nullptr, &o.size);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{6, "TRZEP_GetPendingMessages: TRZEP_INVALID_PARAMETER"}}},
    {"pending_messages_size_0", [](TRZEP_HANDLE h, Outputs &o) {
         // The size is not set here and is expected to stay 0. This operation calls that an
         // invalid parameter, while TRZEP_GetMessageById calls it a buffer that is too small.
         return TRZEP_GetPendingMessages(h, o.text(), &o.size);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{6, "TRZEP_GetPendingMessages: TRZEP_INVALID_PARAMETER"}}, image(""), 0},
    {"message_by_id", [](TRZEP_HANDLE h, Outputs &o) {
         o.size = 8;
         return TRZEP_GetMessageById(h, "m1", o.text(), &o.size);
     }, {frame(112, B("m1"))}, {answer(frame(1112, B("body")))}, TRZEP_OK, {}, image("body", 4),
     4, {}, {}, {}, [](TRZEP_HANDLE h, Outputs &) { slot_is(h, nullptr, 0); }},
    {"message_by_id_size_0", [](TRZEP_HANDLE h, Outputs &o) {
         // No request is sent for a size of 0, so the size stays 0 and the caller does not learn
         // how much room the message needs.
         return TRZEP_GetMessageById(h, "m1", o.text(), &o.size);
     }, {}, {}, TRZEP_BUFFER_TOO_SMALL, {{1, "TRZEP_GetMessageById: unknown error code"}},
     image(""), 0},
    {"message_by_id_too_small", [](TRZEP_HANDLE h, Outputs &o) {
         // With some room, though too little, the agent is asked and the size comes back as the 4
         // bytes needed. The buffer is left alone and the message stays in the slot.
         o.size = 3;
         return TRZEP_GetMessageById(h, "m1", o.text(), &o.size);
     }, {frame(112, B("m1"))}, {answer(frame(1112, B("body")))}, TRZEP_BUFFER_TOO_SMALL,
     {{1, "TRZEP_GetMessageById: unknown error code"}}, image(""), 4, {}, {}, {},
     [](TRZEP_HANDLE h, Outputs &) { slot_is(h, "body", 4); }},
    {"message_by_id_empty", [](TRZEP_HANDLE h, Outputs &o) {
         // An empty message is a success: all 8 bytes become zero and the size becomes 0.
         o.size = 8;
         return TRZEP_GetMessageById(h, "m1", o.text(), &o.size);
     }, {frame(112, B("m1"))}, {answer(frame(1112, B("")))}, TRZEP_OK, {}, image("", 8), 0},
    // An unreadable answer is no message, not what an earlier request left.
    {"message_by_id_not_handled", [](TRZEP_HANDLE h, Outputs &o) {
         o.size = 8;
         return TRZEP_GetMessageById(h, "m1", o.text(), &o.size);
     }, {frame(112, B("m1"))}, {answer(frame(1200, ""))}, TRZEP_OK, {}, image("", 8), 0,
     {}, {}, [](TRZEP_HANDLE h, Outputs &) {
         // The slot's data must be heap memory, which strdup provides, since a literal could not
         // be freed. If the call did not clear the slot first, this text would come out as the
         // message.
         h->result_data = strdup("stale");
         h->result_len = 5;
     }},
    {"message_by_id_agent_hangs_up", [](TRZEP_HANDLE h, Outputs &o) {
         // A lost connection is an error, in contrast to the unreadable answer above, which counts
         // as an empty message. The buffer is not touched.
         o.size = 8;
         return TRZEP_GetMessageById(h, "m1", o.text(), &o.size);
     }, {frame(112, B("m1"))}, {hang_up()}, TRZEP_INTERNAL_ERROR,
     {{1, "TRZEP_GetMessageById: TRZEP_INTERNAL_ERROR"}}, image(""), 8},
    {"message_by_id_no_id", [](TRZEP_HANDLE h, Outputs &o) {
         o.size = 8;
         return TRZEP_GetMessageById(h, nullptr, o.text(), &o.size);
     }, {}, {}, TRZEP_INVALID_PARAMETER, {{1, "TRZEP_GetMessageById: TRZEP_INVALID_PARAMETER"}}},
    {"ack_message", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_AckMessageById(h, "m1"); },
     {frame(113, B("m1"))}, {answer(frame(1113, U(5)))}, TRZEP_OK, {}},
    {"ack_message_refused", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_AckMessageById(h, "m1"); },
     {frame(113, B("m1"))}, {answer(frame(1113, U(0)))}, TRZEP_ERROR, {}},
    {"ack_message_not_handled", [](TRZEP_HANDLE h, Outputs &) {
         // An unreadable answer is an error here, although the same answer to TRZEP_GetMessageById
         // gives success. The two rows above show the readable ones: 5 acknowledges and 0 is
         // refused.
         return TRZEP_AckMessageById(h, "m1");
     }, {frame(113, B("m1"))}, {answer(frame(1200, ""))}, TRZEP_INTERNAL_ERROR,
     {{1, "TRZEP_AckMessageById: TRZEP_INTERNAL_ERROR"}}},
    {"ack_message_no_id", [](TRZEP_HANDLE h, Outputs &) { return TRZEP_AckMessageById(h, nullptr); },
     {}, {}, TRZEP_INVALID_PARAMETER, {{1, "TRZEP_AckMessageById: TRZEP_INVALID_PARAMETER"}}},
    // Without a handle every message-queue operation is refused, silently
    // and without a request; arguments are judged first, as with a handle.
    {"register_for_messages_no_handle", [](TRZEP_HANDLE, Outputs &) {
         return TRZEP_RegisterForMessages(nullptr, "q", &token, &token);
     }, {}, {}, TRZEP_NOT_INITIALIZED, {}},
    {"pending_messages_no_handle", [](TRZEP_HANDLE, Outputs &o) {
         o.size = 8;
         return TRZEP_GetPendingMessages(nullptr, o.text(), &o.size);
     }, {}, {}, TRZEP_NOT_INITIALIZED, {}, image(""), 8},
    {"pending_messages_no_handle_no_buffer", [](TRZEP_HANDLE, Outputs &o) {
         // Handle and buffer are both missing, and the result is the one for the buffer, with its
         // log line.
         o.size = 8;
         return TRZEP_GetPendingMessages(nullptr, nullptr, &o.size);
     }, {}, {}, TRZEP_INVALID_PARAMETER,
     {{6, "TRZEP_GetPendingMessages: TRZEP_INVALID_PARAMETER"}}},
    {"message_by_id_no_handle", [](TRZEP_HANDLE, Outputs &o) {
         o.size = 8;
         return TRZEP_GetMessageById(nullptr, "m1", o.text(), &o.size);
     }, {}, {}, TRZEP_NOT_INITIALIZED, {}, image(""), 8},
    {"message_by_id_no_handle_no_id", [](TRZEP_HANDLE, Outputs &o) {
         // The missing id decides the result here, not the missing handle, and it is logged at
         // level 1.
         o.size = 8;
         return TRZEP_GetMessageById(nullptr, nullptr, o.text(), &o.size);
     }, {}, {}, TRZEP_INVALID_PARAMETER, {{1, "TRZEP_GetMessageById: TRZEP_INVALID_PARAMETER"}}},
    {"ack_message_no_handle", [](TRZEP_HANDLE, Outputs &) {
         return TRZEP_AckMessageById(nullptr, "m1");
     }, {}, {}, TRZEP_NOT_INITIALIZED, {}},
    {"unregister_for_messages_no_handle", [](TRZEP_HANDLE, Outputs &) {
         return TRZEP_UnRegisterForMessages(nullptr);
     }, {}, {}, TRZEP_NOT_INITIALIZED, {}},
    {"unregister_for_messages", [](TRZEP_HANDLE h, Outputs &) {
         return TRZEP_UnRegisterForMessages(h);
     }, {frame(114, "")}, {answer(status(0))}, TRZEP_OK, {}},
    {"unregister_for_messages_agent_hangs_up", [](TRZEP_HANDLE h, Outputs &) {
         // The call succeeds even when the agent hangs up, so its result says nothing about
         // whether the agent carried out the request.
         return TRZEP_UnRegisterForMessages(h);
     }, {frame(114, "")}, {hang_up()}, TRZEP_OK, {}},
};

TEST_P(OpsTable, NotificationDataAndMessageOperations) { run_case(GetParam()); }

// The label becomes part of the test's name, so each label must be unique and consist of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Ops, OpsTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.label; });

}  // namespace
