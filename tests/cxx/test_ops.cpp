// The C++ interface against a scripted agent: every method through one table
// (request bytes the agent must see, its answers, the error code, the
// result), each row run through both forms of the call, the throwing one and
// the one taking a std::error_code; the automatic sizing of every answer
// that comes back as text; and UpdateLock unlocking when its scope ends.
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "cxx_fixture.h"
#include "tests/client/ops_peer.h"

using namespace opstest;
using testutil::frame;

namespace {

// Compares the exact frames the library sends and the results it hands back, with a scripted peer
// in the agent's place. A row of kCases holds one generic call, which row() turns into two
// functions; CxxOps tries both on a connected Client and on one without a handle. The sizing,
// lock, reconnect and time-limit fixtures share Peered with it: connect() loads the answers, the
// client makes its calls, and requests() returns the frames of the latest connection as hex. The
// last test uses a ScriptedPeer instead, since there the hello itself goes unanswered.
const trzep::UpdateId kUpdate{"upd", 4};

// The plain answer of the table. With 0 a call succeeds; where the status is passed on, the rows
// expect 5 and 7 to become errc::error and 31 to become errc::invalid_parameter. Calls such as
// statistics_int and configuration_int give errc::internal_error for a refusal whichever of these
// it is.
std::string status(uint32_t value) { return frame(1000, U(value)); }

// Wide characters as 4 bytes each in host byte order.
std::string wide_bytes(const std::wstring &text)
{
    // Stops the build where wchar_t has 2 bytes, since the multiplication by 4 below would then
    // read past the end of the text. L"ab" gives 8 bytes.
    static_assert(sizeof(wchar_t) == 4, "the agent's wide characters are 4 bytes");
    return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 4);
}

// Results as text, to compare one column of the table.
std::string show(int32_t value) { return std::to_string(value); }
std::string show(const std::string &text) { return text; }
std::string show(const std::wstring &text) { return "wide:" + wide_bytes(text); }
// An attribute of 0 with an empty value shows as "0 ", the space included, which is what the
// refused row expects.
std::string show(const trzep::ChannelVariable &v) { return std::to_string(v.attribute) + " " + v.value; }
std::string show(const trzep::InstallationStatus &s)
{
    return std::to_string(s.status) + " " + std::to_string(s.status2) + " " + s.text;
}
std::string show(const trzep::UpdateLock &lock)
{
    // A lock that is not held has a text of its own, so a row can tell a failed or released lock
    // from one with an id.
    if (!lock)
        return "no lock";
    return std::to_string(lock.id()) + " " + std::string(lock.name()) + " " +
           std::to_string(lock.version());
}

// The pack Code is empty or a single std::error_code and is passed on as it came, so overload
// resolution picks the throwing form or the other one from the same call.
template <class Call, class... Code>
std::string run_call(const Call &call, trzep::Client &client, Code &...ec)
{
    // decltype asks for the result type without making the call. A void method yields "", so its
    // row can be compared by output like the rest.
    if constexpr (std::is_void_v<decltype(call(client, ec...))>) {
        call(client, ec...);
        return "";
    } else {
        // The temporary result lives to the end of the full expression, so show() reads id, name
        // and version while the lock is still held.
        return show(call(client, ec...));  // an UpdateLock unlocks right after
    }
}

// One row of the table. requests lists whole frames in the order sent, without the hello. It is
// empty, as steps is, for a call that must be turned down before anything is sent.
struct Case {
    std::string label;
    std::function<std::string(trzep::Client &, std::error_code &)> with_code;
    std::function<std::string(trzep::Client &)> throwing;
    std::vector<std::string> requests;
    std::vector<Step> steps;
    std::error_code expected;
    std::string output;  // of both forms on success, of the std::error_code form on failure
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.label; }

// One row from one generic call `call(client, ec...)`, which makes both forms.
template <class Call>
Case row(std::string label, Call call, std::vector<std::string> requests, std::vector<Step> steps,
         std::error_code expected, std::string output)
{
    Case c;
    c.label = std::move(label);
    // The closure holds its own copy of call, so a Case stays usable after row() has returned and
    // can be copied into the test parameters.
    c.with_code = [call](trzep::Client &client, std::error_code &ec) {
        return run_call(call, client, ec);
    };
    c.throwing = [call](trzep::Client &client) { return run_call(call, client); };
    c.requests = std::move(requests);
    c.steps = std::move(steps);
    c.expected = expected;
    c.output = std::move(output);
    return c;
}

// Value 0 in the system category. Equality of std::error_code covers the category too, so a
// successful call has to clear the caller's code and not store a 0 of the trzep category.
const std::error_code kOk;

// The hello of cxxtest::options_for.
std::string clienttest_hello()
{
    // Must follow the name, version and description set in options_for. ScriptedPeer reads exactly
    // as many bytes as this frame has: a longer description there would leave bytes unread, and a
    // shorter one would keep the peer waiting for the rest.
    return frame(10, B("TRZEP-EXTAPI-3") + U(3) + B("cxxapp") + B("1.0") +
                         B("C++ interface test") + B("1.01"));
}
using E = trzep::errc;

// The three functions do nothing, because the table checks the registration request and its
// answer, not a notification. They also pass plain functions through calls that elsewhere get
// lambdas.
void ignore_update(std::string_view, int32_t) {}
void ignore_variable(int32_t) {}
void ignore_progress(const trzep::Progress &) {}

// Each lambda takes the client and a pack that is empty or one std::error_code, so one row covers
// two overloads. Where requests and steps are both {}, the argument has to be refused locally:
// subscribe with the name "a\0b" must not put a frame on the connection. The table uses kUpdate
// and kOk, which have to stand above it because objects of one file are initialised in the order
// of their definitions.
const std::vector<Case> kCases = {
    // Status operations.
    row("check_now", [](auto &c, auto &...ec) { return c.check_now(ec...); },
        {frame(21, "")}, {answer(status(0))}, kOk, ""),
    row("check_now_refused", [](auto &c, auto &...ec) { return c.check_now(ec...); },
        {frame(21, "")}, {answer(status(5))}, E::error, ""),
    row("check_now_hung_up", [](auto &c, auto &...ec) { return c.check_now(ec...); },
        {frame(21, "")}, {hang_up()}, E::internal_error, ""),
    row("subscribe", [](auto &c, auto &...ec) { return c.subscribe("abc", ec...); },
        {frame(30, B("abc") + U(0))}, {answer(status(0))}, kOk, ""),
    row("subscribe_refused", [](auto &c, auto &...ec) { return c.subscribe("abc", ec...); },
        {frame(30, B("abc") + U(0))}, {answer(status(31))}, E::invalid_parameter, ""),
    row("subscribe_nul_in_name",
        [](auto &c, auto &...ec) { return c.subscribe(std::string("a\0b", 3), ec...); }, {}, {},
        E::invalid_parameter, ""),
    row("subscribe_flags", [](auto &c, auto &...ec) { return c.subscribe("abc", 2u, ec...); },
        {frame(32, B("abc") + U(0) + U(2))}, {answer(status(0))}, kOk, ""),
    row("unsubscribe", [](auto &c, auto &...ec) { return c.unsubscribe("abc", ec...); },
        {frame(31, B("abc"))}, {answer(status(0))}, kOk, ""),
    row("unsubscribe_refused", [](auto &c, auto &...ec) { return c.unsubscribe("abc", ec...); },
        {frame(31, B("abc"))}, {answer(status(7))}, E::error, ""),
    row("set_channel_variable",
        [](auto &c, auto &...ec) {
            // The value may hold a NUL and is sent with its full length of 3 bytes; the next row
            // shows that the name may not.
            return c.set_channel_variable(3, "var", 9, std::string("v\0b", 3), ec...);
        },
        {frame(61, U(3) + U(9) + B("var") + B(std::string("v\0b", 3)))}, {answer(status(0))},
        kOk, ""),
    row("set_channel_variable_nul_in_name",
        [](auto &c, auto &...ec) {
            return c.set_channel_variable(3, std::string("v\0r", 3), 9, "x", ec...);
        },
        {}, {}, E::invalid_parameter, ""),
    row("set_installation_status",
        [](auto &c, auto &...ec) { return c.set_installation_status(kUpdate, 1, 2, "done", ec...); },
        {frame(90, B("upd") + U(4) + U(1) + U(2) + B("done"))}, {answer(status(0))}, kOk, ""),
    row("set_installation_status_refused",
        [](auto &c, auto &...ec) { return c.set_installation_status(kUpdate, 1, 2, "", ec...); },
        {frame(90, B("upd") + U(4) + U(1) + U(2) + B(""))}, {answer(status(31))},
        E::invalid_parameter, ""),
    row("lock_then_unlock_on_scope_exit",
        [](auto &c, auto &...ec) { return c.lock(kUpdate, 9, ec...); },
        {frame(72, B("upd") + U(4) + U(9)), frame(73, U(17))},
        {answer(frame(1072, U(17))), answer(status(0))}, kOk, "17 upd 4"),
    row("lock_default_option", [](auto &c, auto &...ec) { return c.lock(kUpdate, ec...); },
        {frame(72, B("upd") + U(4) + U(0)), frame(73, U(18))},
        {answer(frame(1072, U(18))), answer(status(0))}, kOk, "18 upd 4"),
    row("lock_refused", [](auto &c, auto &...ec) { return c.lock(kUpdate, 9, ec...); },
        {frame(72, B("upd") + U(4) + U(9))}, {answer(status(5))}, E::error, "no lock"),
    row("lock_released_early",
        [](auto &c, auto &...ec) {
            trzep::UpdateLock lock = c.lock(kUpdate, 9, ec...);
            // Guards ec as well as the lock. When lock() has failed, ec holds the reason, and
            // releasing an empty lock reports success, which would overwrite it.
            if (lock)
                lock.release(ec...);
            // Released already, so nothing more may be sent when this object goes: the row lists a
            // single unlock frame.
            return lock;
        },
        {frame(72, B("upd") + U(4) + U(9)), frame(73, U(17))},
        {answer(frame(1072, U(17))), answer(status(0))}, kOk, "no lock"),
    row("unlock_refused",
        [](auto &c, auto &...ec) {
            trzep::UpdateLock lock = c.lock(kUpdate, 9, ec...);
            // The agent refuses this unlock, yet the lock counts as given up: the row expects "no
            // lock" and no second unlock frame. In the throwing form release() throws here, and
            // the destructor that runs during unwinding must not repeat the request.
            if (lock)
                lock.release(ec...);
            return lock;
        },
        {frame(72, B("upd") + U(4) + U(9)), frame(73, U(17))},
        {answer(frame(1072, U(17))), answer(status(31))}, E::invalid_parameter, "no lock"),

    // The upstream queue.
    row("queue_upstream",
        [](auto &c, auto &...ec) { return c.queue_upstream("item", 1, 2, "data", ec...); },
        {frame(100, B("item") + U(1) + U(2) + B("data"))}, {answer(frame(1100, U(42)))}, kOk,
        "42"),
    row("queue_upstream_refused",
        [](auto &c, auto &...ec) { return c.queue_upstream("item", 1, 2, "data", ec...); },
        {frame(100, B("item") + U(1) + U(2) + B("data"))}, {answer(status(5))}, E::error, "0"),
    row("queue_upstream_nul_in_data",
        [](auto &c, auto &...ec) {
            // Unlike the value of a channel variable, this text cannot carry a NUL, so the call is
            // refused before anything is sent.
            return c.queue_upstream("item", 1, 2, std::string("d\0a", 3), ec...);
        },
        {}, {}, E::invalid_parameter, "0"),
    row("queue_upstream_wide",
        [](auto &c, auto &...ec) { return c.queue_upstream_wide(L"ab", 1, 2, "data", ec...); },
        {frame(102, B(wide_bytes(L"ab")) + U(1) + U(2) + B("data"))},
        {answer(frame(1100, U(43)))}, kOk, "43"),
    row("cancel_upstream", [](auto &c, auto &...ec) { return c.cancel_upstream(7, ec...); },
        {frame(101, U(7))}, {answer(status(0))}, kOk, ""),
    row("cancel_upstream_refused", [](auto &c, auto &...ec) { return c.cancel_upstream(7, ec...); },
        {frame(101, U(7))}, {answer(status(31))}, E::invalid_parameter, ""),

    // Integers; -1 is the C getters' failure.
    row("statistics_int",
        [](auto &c, auto &...ec) { return c.statistics_int("zepcommstate", ec...); },
        {frame(92, B("zepcommstate"))}, {answer(frame(1103, U(12)))}, kOk, "12"),
    row("statistics_int_refused",
        [](auto &c, auto &...ec) { return c.statistics_int("zepcommstate", ec...); },
        {frame(92, B("zepcommstate"))}, {answer(status(5))}, E::internal_error, "-1"),
    row("statistics_int_hung_up",
        [](auto &c, auto &...ec) { return c.statistics_int("zepcommstate", ec...); },
        {frame(92, B("zepcommstate"))}, {hang_up()}, E::internal_error, "-1"),
    row("statistics_int_six_is_a_value",
        [](auto &c, auto &...ec) { return c.statistics_int("zepcommstate", ec...); },
        {frame(92, B("zepcommstate"))}, {answer(frame(1103, U(6)))}, kOk, "6"),
    row("configuration_int",
        [](auto &c, auto &...ec) { return c.configuration_int("retries", ec...); },
        {frame(93, B("retries"))}, {answer(frame(1101, U(5)))}, kOk, "5"),
    row("configuration_int_refused",
        [](auto &c, auto &...ec) { return c.configuration_int("retries", ec...); },
        {frame(93, B("retries"))}, {answer(status(31))}, E::internal_error, "-1"),
    row("latest_update_version",
        [](auto &c, auto &...ec) { return c.latest_update_version("upd", ec...); },
        {frame(52, B("upd"))}, {answer(frame(1052, U(12)))}, kOk, "12"),
    row("latest_update_version_nul",
        [](auto &c, auto &...ec) { return c.latest_update_version(std::string(1, '\0'), ec...); },
        {}, {}, E::invalid_parameter, "-1"),
    row("set_debug_level", [](auto &c, auto &...ec) { return c.set_debug_level(5, ec...); },
        {frame(2070, U(5))}, {answer(frame(2070, U(5)))}, kOk, "5"),
    row("set_debug_level_out_of_range",
        [](auto &c, auto &...ec) { return c.set_debug_level(5, ec...); }, {frame(2070, U(5))},
        {answer(frame(2070, U(100)))}, E::internal_error, "-1"),

    // Texts.
    row("configuration_string",
        [](auto &c, auto &...ec) { return c.configuration_string("cfg", ec...); },
        {frame(94, B("cfg"))}, {answer(frame(1102, B("value")))}, kOk, "value"),
    row("configuration_string_refused",
        [](auto &c, auto &...ec) { return c.configuration_string("cfg", ec...); },
        {frame(94, B("cfg"))}, {answer(status(31))}, E::internal_error, ""),
    row("configuration_string2",
        [](auto &c, auto &...ec) { return c.configuration_string2("cfg", ec...); },
        {frame(96, B("cfg"))}, {answer(frame(1105, B("v2")))}, kOk, "v2"),
    row("available_updates", [](auto &c, auto &...ec) { return c.available_updates(ec...); },
        {frame(95, "")}, {answer(frame(1104, B("u1;u2")))}, kOk, "u1;u2"),
    row("available_updates_hung_up",
        [](auto &c, auto &...ec) { return c.available_updates(ec...); }, {frame(95, "")},
        {hang_up()}, E::internal_error, ""),
    row("update_location", [](auto &c, auto &...ec) { return c.update_location(kUpdate, ec...); },
        {frame(55, B("upd") + U(4))}, {answer(frame(1055, B("/p")))}, kOk, "/p"),
    row("update_location_refused",
        [](auto &c, auto &...ec) { return c.update_location(kUpdate, ec...); },
        {frame(55, B("upd") + U(4))}, {answer(status(5))}, E::internal_error, ""),
    row("update_location_wide",
        [](auto &c, auto &...ec) { return c.update_location_wide(kUpdate, ec...); },
        {frame(53, B("upd") + U(4))}, {answer(frame(1053, B(wide_bytes(L"/p"))))}, kOk,
        "wide:" + wide_bytes(L"/p")),
    row("channel_variable", [](auto &c, auto &...ec) { return c.channel_variable(3, "var", ec...); },
        {frame(60, U(3) + B("var"))}, {answer(frame(1060, U(9) + B("hello")))}, kOk, "9 hello"),
    row("channel_variable_refused",
        [](auto &c, auto &...ec) { return c.channel_variable(3, "var", ec...); },
        {frame(60, U(3) + B("var"))}, {answer(status(31))}, E::invalid_parameter, "0 "),
    row("installation_status",
        [](auto &c, auto &...ec) { return c.installation_status("upd", 4, ec...); },
        {frame(91, B("upd") + U(4))}, {answer(frame(1091, U(1) + U(2) + B("ok")))}, kOk,
        "1 2 ok"),
    row("installation_status_refused",
        [](auto &c, auto &...ec) { return c.installation_status("upd", 4, ec...); },
        {frame(91, B("upd") + U(4))}, {answer(status(5))}, E::error, "0 0 "),

    // The message queue.
    row("register_for_messages",
        [](auto &c, auto &...ec) { return c.register_for_messages("app", ec...); },
        {frame(110, B("app"))}, {answer(status(0))}, kOk, ""),
    row("register_for_messages_refused",
        [](auto &c, auto &...ec) { return c.register_for_messages("app", ec...); },
        {frame(110, B("app"))}, {answer(status(31))}, E::internal_error, ""),
    row("pending_messages", [](auto &c, auto &...ec) { return c.pending_messages(ec...); },
        {frame(111, "")}, {answer(frame(1111, B("m1 first\n")))}, kOk, "m1 first\n"),
    row("pending_messages_hung_up", [](auto &c, auto &...ec) { return c.pending_messages(ec...); },
        {frame(111, "")}, {hang_up()}, E::internal_error, ""),
    row("message", [](auto &c, auto &...ec) { return c.message("m1", ec...); },
        {frame(112, B("m1"))}, {answer(frame(1112, B("body")))}, kOk, "body"),
    row("message_hung_up", [](auto &c, auto &...ec) { return c.message("m1", ec...); },
        {frame(112, B("m1"))}, {hang_up()}, E::internal_error, ""),
    row("ack", [](auto &c, auto &...ec) { return c.ack("m1", ec...); }, {frame(113, B("m1"))},
        {answer(frame(1113, U(5)))}, kOk, ""),
    row("ack_not_taken", [](auto &c, auto &...ec) { return c.ack("m1", ec...); },
        {frame(113, B("m1"))}, {answer(frame(1113, U(0)))}, E::error, ""),
    row("unregister_for_messages",
        [](auto &c, auto &...ec) { return c.unregister_for_messages(ec...); }, {frame(114, "")},
        {answer(status(5))}, kOk, ""),

    // Registrations.
    row("on_update", [](auto &c, auto &...ec) { return c.on_update("upd", ignore_update, ec...); },
        {frame(40, B("upd"))}, {answer(status(0))}, kOk, ""),
    row("on_update_refused",
        [](auto &c, auto &...ec) { return c.on_update("upd", ignore_update, ec...); },
        {frame(40, B("upd"))}, {answer(status(31))}, E::invalid_parameter, ""),
    row("on_update_without_callable",
        [](auto &c, auto &...ec) { return c.on_update("upd", nullptr, ec...); }, {}, {},
        E::invalid_parameter, ""),
    row("on_variable_change",
        [](auto &c, auto &...ec) { return c.on_variable_change(3, ignore_variable, ec...); },
        {frame(62, U(3))}, {answer(status(0))}, kOk, ""),
    row("on_variable_change_refused",
        [](auto &c, auto &...ec) { return c.on_variable_change(3, ignore_variable, ec...); },
        {frame(62, U(3))}, {answer(status(5))}, E::error, ""),
    row("on_progress", [](auto &c, auto &...ec) { return c.on_progress(ignore_progress, ec...); },
        {frame(80, U(0))}, {answer(status(0))}, kOk, ""),
    row("on_progress_hung_up",
        [](auto &c, auto &...ec) { return c.on_progress(ignore_progress, ec...); },
        {frame(80, U(0))}, {hang_up()}, E::internal_error, ""),
};

// Each test's client talks to the scripted agent; every client is a new
// connection of its own.
class Peered : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a peer that could not listen
    // is reported as such and not as a failed connect.
    void SetUp() override { ASSERT_TRUE(peer.listening()); }

    trzep::Client connect(const std::vector<Step> &steps)
    {
        // The script has to be in place before the client can send its first request.
        peer.script(steps);
        // Counts the connections made to peer, the number requests() waits for. A test that
        // connects without this method, or reconnects, has to add to it by hand.
        ++runs;
        return trzep::Client::connect(cxxtest::options_for(socket, dir.path()));
    }

    // The request frames of the run that just ended.
    std::vector<std::string> requests()
    {
        // To be called when the connection has ended; with the client still at work, later frames
        // would be missing from the list.
        EXPECT_TRUE(peer.wait_connections(runs));
        std::vector<std::string> out;
        for (const auto &r : peer.requests())
            out.push_back(testutil::hex(r));
        return out;
    }

    // Brings expected frames into the same form as requests(), so that a mismatch prints readable
    // bytes and not raw binary.
    static std::vector<std::string> hex_all(const std::vector<std::string> &frames)
    {
        std::vector<std::string> out;
        for (const auto &f : frames)
            out.push_back(testutil::hex(f));
        return out;
    }

    cxxtest::QuietLog quiet;
    // The order of these members matters: socket is built from dir, and peer from socket.
    // Destruction runs backwards, so the peer is gone before its folder is removed, and quiet
    // silences the log last.
    testutil::TempDir dir;
    std::string socket = dir.file("api.sock");
    OpsPeer peer{socket};
    int runs = 0;
};

class CxxOps : public Peered, public ::testing::WithParamInterface<Case> {};

TEST_P(CxxOps, WithErrorCode)
{
    const Case &c = GetParam();
    std::string output;
    std::error_code ec = std::make_error_code(std::errc::io_error);  // must be overwritten
    {
        // The inner scope destroys the client before the checks, so the request list is complete
        // when it is compared.
        trzep::Client client = connect(c.steps);
        output = c.with_code(client, ec);
    }
    EXPECT_EQ(ec, c.expected) << ec.message();
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(requests(), hex_all(c.requests));
}

TEST_P(CxxOps, Throwing)
{
    const Case &c = GetParam();
    {
        trzep::Client client = connect(c.steps);
        try {
            const std::string output = c.throwing(client);
            // Reached when nothing was thrown, so a row that expects an error fails here. In such
            // a row the output belongs to the other form, which is why the handler below does not
            // look at it.
            EXPECT_FALSE(c.expected) << "no exception";
            EXPECT_EQ(output, c.output);
        } catch (const std::system_error &e) {
            EXPECT_EQ(e.code(), c.expected) << e.what();
            EXPECT_EQ(&e.code().category(), &trzep::category());
        }
    }
    EXPECT_EQ(requests(), hex_all(c.requests));
}

// A Client without a handle (made by its default constructor, or moved
// from) sends nothing: each form reports errc::not_initialized.
TEST_P(CxxOps, WithoutAHandle)
{
    const Case &c = GetParam();
    trzep::Client connected = connect({});
    // Takes the handle away from connected, which becomes one of the two Clients tried below.
    // taker keeps the connection open meanwhile, so a frame sent by mistake would have somewhere
    // to go.
    trzep::Client taker = std::move(connected);
    for (trzep::Client *client : {static_cast<trzep::Client *>(&connected), new trzep::Client()}) {
        // Owns the Client made with new and nothing else. connected is a local variable, and
        // deleting it through this pointer would be undefined behaviour, hence the null in its
        // case.
        std::unique_ptr<trzep::Client> owned(client == &connected ? nullptr : client);
        std::error_code ec;
        EXPECT_NO_THROW(c.with_code(*client, ec));
        // Holds for rows such as subscribe_nul_in_name too, whose own code is
        // errc::invalid_parameter: a missing handle is reported ahead of a bad argument.
        EXPECT_EQ(ec, trzep::errc::not_initialized);
        try {
            c.throwing(*client);
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error &e) {
            EXPECT_EQ(e.code(), trzep::errc::not_initialized);
        }
        EXPECT_EQ(client->native_handle(), nullptr);
    }
    EXPECT_NE(taker.native_handle(), nullptr);
    // Assigning an empty Client ends the connection. The empty request list then shows that
    // neither of the two Clients without a handle sent anything over it.
    taker = trzep::Client();
    EXPECT_EQ(requests(), std::vector<std::string>{});
}

// The labels become part of the test names, so GoogleTest needs them to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Each, CxxOps, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.label; });

// ---- Automatic sizing ----------------------------------------------------

// One text-returning method, the agent's request and answer frame for an
// answer of given bytes, and how much room the library needs for it.
struct Sized {
    std::string label;
    // Uses the throwing form, so an unexpected error fails the test as an exception and cannot
    // pass for an empty text.
    std::function<std::string(trzep::Client &)> call;
    std::string request;
    // A function and not a fixed frame, because the same method is tried with answers of several
    // lengths.
    std::function<std::string(const std::string &)> reply;
    bool terminated;  // the library needs one byte more than the answer
    bool wide;        // the answer counts 4-byte characters
};

const std::vector<Sized> kSized = {
    {"configuration_string", [](trzep::Client &c) { return c.configuration_string("cfg"); },
     frame(94, B("cfg")), [](const std::string &a) { return frame(1102, B(a)); }, false, false},
    {"configuration_string2", [](trzep::Client &c) { return c.configuration_string2("cfg"); },
     frame(96, B("cfg")), [](const std::string &a) { return frame(1105, B(a)); }, false, false},
    {"available_updates", [](trzep::Client &c) { return c.available_updates(); },
     frame(95, ""), [](const std::string &a) { return frame(1104, B(a)); }, false, false},
    {"update_location", [](trzep::Client &c) { return c.update_location(kUpdate); },
     frame(55, B("upd") + U(4)), [](const std::string &a) { return frame(1055, B(a)); }, false,
     false},
    {"update_location_wide", [](trzep::Client &c) { return wide_bytes(c.update_location_wide(kUpdate)); },
     frame(53, B("upd") + U(4)), [](const std::string &a) { return frame(1053, B(a)); }, false,
     true},
    {"channel_variable", [](trzep::Client &c) { return c.channel_variable(3, "var").value; },
     frame(60, U(3) + B("var")), [](const std::string &a) { return frame(1060, U(9) + B(a)); },
     true, false},
    {"installation_status", [](trzep::Client &c) { return c.installation_status("upd", 4).text; },
     frame(91, B("upd") + U(4)),
     [](const std::string &a) { return frame(1091, U(1) + U(2) + B(a)); }, true, false},
    {"pending_messages", [](trzep::Client &c) { return c.pending_messages(); }, frame(111, ""),
     [](const std::string &a) { return frame(1111, B(a)); }, false, false},
    {"message", [](trzep::Client &c) { return c.message("m1"); }, frame(112, B("m1")),
     [](const std::string &a) { return frame(1112, B(a)); }, false, false},
};

// An answer of `n` bytes that shows where each byte came from.
std::string answer_of(size_t n)
{
    std::string a;
    // Gives letters from 'a' to 'y': byte 0 is 'a', byte 23 is 'b', byte 46 is 'c', and the
    // pattern starts over after 69 bytes. As 256 is no multiple of 69, a block of that size
    // dropped or doubled in a long answer changes the text.
    for (size_t i = 0; i < n; ++i)
        a += char('a' + i % 23 + (i / 23) % 3);
    return a;
}

class CxxSizing : public Peered {};

TEST_F(CxxSizing, EveryTextIsWholeWhateverItsLength)
{
    // 255 and 256 lie on either side of the first buffer's limit for a terminated text. 65536
    // needs a second request from every method, even the wide one, for which it means 16384
    // characters.
    const size_t lengths[] = {0, 1, 255, 256, 65536};
    for (const Sized &s : kSized) {
        for (size_t n : lengths) {
            SCOPED_TRACE(s.label + " with " + std::to_string(n) + " bytes");
            const std::string text = answer_of(n);
            // The first buffer holds 256 characters: a longer answer (with
            // its NUL, for a terminated one) needs a second request.
            const size_t room = s.wide ? (n + 3) / 4 : n + (s.terminated ? 1 : 0);
            // For 256 bytes this gives 1 for configuration_string (room 256), 2 for
            // channel_variable (room 257) and 1 for update_location_wide (room 64).
            const size_t asked = room > 256 ? 2 : 1;
            // The same answer is given to both asks: the first does not fit the buffer, and the
            // second must deliver it whole.
            std::vector<Step> steps(asked, answer(s.reply(text)));
            std::string got;
            {
                trzep::Client client = connect(steps);
                got = s.call(client);
            }
            std::string expected = text;
            // An answer of 1 byte becomes 4 bytes, and one of 255 becomes 256; 0 stays 0.
            if (s.wide)  // whole characters, the last one filled with zeros
                expected.resize((n + 3) / 4 * 4, '\0');
            EXPECT_EQ(got.size(), expected.size());
            // A plain comparison, because EXPECT_EQ would print both texts on a mismatch, up to
            // 65536 bytes each.
            EXPECT_TRUE(got == expected);
            EXPECT_EQ(requests(), hex_all(std::vector<std::string>(asked, s.request)));
        }
    }
}

TEST_F(CxxSizing, AnAnswerThatKeepsGrowingIsGivenUp)
{
    std::vector<Step> steps;
    // Answers of 300, 600, 1200 and so on up to 38400 bytes: a buffer sized from one answer is too
    // small for the next, so asking again does not help.
    for (size_t n = 300; steps.size() < 8; n *= 2)
        steps.push_back(answer(frame(1102, B(answer_of(n)))));
    std::error_code ec;
    // A text the call must replace, which shows that a failure returns an empty string and not a
    // cut-off answer.
    std::string got = "untouched";
    {
        trzep::Client client = connect(steps);
        got = client.configuration_string("cfg", ec);
    }
    EXPECT_EQ(ec, trzep::errc::buffer_too_small);
    EXPECT_EQ(got, "");
    // The eighth ask is the last one, which ties this test to the library's limit on attempts.
    EXPECT_EQ(requests().size(), 8u);
}

TEST_F(CxxSizing, AnAnswerThatShrinksBetweenTwoAsksIsTakenAsItIsThen)
{
    std::error_code ec;
    std::string got;
    {
        // 1000 bytes do not fit the first buffer and lead to a second ask. The result must have
        // the 5 bytes of that second answer and not be padded to the length first announced.
        trzep::Client client = connect({answer(frame(1102, B(answer_of(1000)))),
                                        answer(frame(1102, B("short")))});
        got = client.configuration_string("cfg", ec);
    }
    EXPECT_FALSE(ec);
    EXPECT_EQ(got, "short");
    EXPECT_EQ(requests().size(), 2u);
}

// ---- UpdateLock ----------------------------------------------------------

class CxxLock : public Peered {};

TEST_F(CxxLock, ALockIsUnlockedWhenAnExceptionUnwindsThroughIt)
{
    {
        // Answers for the lock, the unlock and check_now, in that order. If the unlock came late,
        // the last two request frames would change places in the list compared below.
        trzep::Client client =
            connect({answer(frame(1072, U(21))), answer(status(0)), answer(status(0))});
        try {
            trzep::UpdateLock lock = client.lock(kUpdate);
            EXPECT_EQ(lock.id(), 21);
            throw std::runtime_error("installation failed");
        } catch (const std::runtime_error &) {
        }
        client.check_now();  // the unlock came before this
    }
    EXPECT_EQ(requests(), hex_all({frame(72, B("upd") + U(4) + U(0)), frame(73, U(21)),
                                   frame(21, "")}));
}

TEST_F(CxxLock, AMovedLockIsUnlockedOnceByItsLastOwner)
{
    {
        // Answers for two locks and then two unlocks. The client is declared before the locks and
        // so destroyed after them, which leaves the connection open when c goes at the end of the
        // scope and sends the unlock for 6.
        trzep::Client client = connect({answer(frame(1072, U(5))), answer(frame(1072, U(6))),
                                        answer(status(0)), answer(status(0))});
        trzep::UpdateLock a = client.lock(kUpdate);
        trzep::UpdateLock b = client.lock(kUpdate);
        trzep::UpdateLock c = std::move(a);
        EXPECT_FALSE(a.owns_lock());
        EXPECT_EQ(c.id(), 5);
        c = std::move(b);  // unlocks 5, takes 6
        EXPECT_EQ(c.id(), 6);
        // Starts as an error, so the check below proves that release() clears the code even when
        // it has nothing to do.
        std::error_code ec = trzep::errc::error;
        a.release(ec);  // nothing held: nothing sent
        EXPECT_FALSE(ec);
    }
    EXPECT_EQ(requests(), hex_all({frame(72, B("upd") + U(4) + U(0)), frame(72, B("upd") + U(4) + U(0)),
                                   frame(73, U(5)), frame(73, U(6))}));
}

TEST_F(CxxLock, ALockOutlivingItsClientOnlyFreesItsRecord)
{
    // Declared before the inner scope, so it is still alive when the client and its connection are
    // gone.
    trzep::UpdateLock lock;
    {
        trzep::Client client = connect({answer(frame(1072, U(8)))});
        lock = client.lock(kUpdate);
    }
    // Losing the client does not empty the lock. It stays held until release(), which reports that
    // there is no connection to unlock through and still lets go of it; no unlock frame is sent.
    EXPECT_TRUE(lock.owns_lock());
    std::error_code ec;
    lock.release(ec);
    EXPECT_EQ(ec, trzep::errc::not_available);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_EQ(requests(), hex_all({frame(72, B("upd") + U(4) + U(0))}));
}

// ---- reconnect ---------------------------------------------------------

class CxxReconnectPeer : public Peered {};

TEST_F(CxxReconnectPeer, EverythingMadeIsMadeAgainInOrderAndTheFirstRefusalIsReported)
{
    // Eight answers for the eight calls below, each of which sends one request.
    trzep::Client client = connect(std::vector<Step>(8, answer(status(0))));
    client.on_update("upd", ignore_update);
    client.on_progress(ignore_progress);
    client.on_variable_change(3, ignore_variable);
    client.subscribe("a");
    client.subscribe("b", 2u);
    client.subscribe("c");
    // Undoes the subscription just made, so "c" must be missing from the requests of the
    // reconnect.
    client.unsubscribe("c");
    client.register_for_messages("app");

    // Answers for the six requests of the reconnect: progress, update "upd" (31), variable 3 (5),
    // the subscriptions "a" and "b", and messages. They go by kind and not by the order of the
    // calls above, where on_update came before on_progress.
    peer.script({answer(status(0)), answer(status(31)), answer(status(5)), answer(status(0)),
                 answer(status(0)), answer(status(0))});
    ++runs;
    std::error_code ec;
    client.reconnect(ec);
    // Had the later refusal won, the 5 would have given errc::error. A refusal does not stop the
    // rest: four more requests follow the first one in the list below.
    EXPECT_EQ(ec, trzep::errc::invalid_parameter);  // the first refusal of two
    EXPECT_TRUE(client.connected());
    client = trzep::Client();
    EXPECT_EQ(requests(), hex_all({frame(80, U(0)), frame(40, B("upd")), frame(62, U(3)),
                                   frame(30, B("a") + U(0)), frame(32, B("b") + U(0) + U(2)),
                                   frame(110, B("app"))}));
}

TEST_F(CxxReconnectPeer, AFailedRegistrationIsNotMadeAgain)
{
    trzep::Client client = connect({answer(status(31)), answer(status(0))});
    std::error_code ec;
    // Refused by the agent, so the registration is not kept. The second connection therefore needs
    // a single answer, the one for the subscription.
    client.on_update("refused", ignore_update, ec);
    EXPECT_EQ(ec, trzep::errc::invalid_parameter);
    client.subscribe("a");
    peer.script({answer(status(0))});
    ++runs;
    client.reconnect();
    client = trzep::Client();
    EXPECT_EQ(requests(), hex_all({frame(30, B("a") + U(0))}));
}

// ---- Request time limit --------------------------------------------------

class CxxTimeout : public Peered {};

const Step kSilent = answer("");  // the agent reads the request and says nothing

TEST_F(CxxTimeout, ARequestOutOfTimeClosesTheConnectionUntilReconnect)
{
    // Made here and not through the fixture's connect(), because the limit has to be in the
    // options before the handle exists.
    trzep::Options options = cxxtest::options_for(socket, dir.path());
    options.request_timeout = std::chrono::milliseconds(100);
    peer.script({kSilent});
    ++runs;
    trzep::Client client = trzep::Client::connect(options);
    EXPECT_FALSE(client.timed_out());
    std::error_code ec;
    // Waits about 100 ms for the silent peer and then returns the getter's -1. A hang-up gives the
    // same error code, so timed_out() is what tells the two apart.
    EXPECT_EQ(client.statistics_int("zepcommstate", ec), -1);
    EXPECT_EQ(ec, trzep::errc::internal_error);
    EXPECT_TRUE(client.timed_out());
    client.check_now(ec);  // fails at once, nothing sent
    EXPECT_EQ(ec, trzep::errc::internal_error);
    EXPECT_EQ(requests(), hex_all({frame(92, B("zepcommstate"))}));

    // One answer and then silence: the first shows that the new connection works, the second that
    // the limit came along with it.
    peer.script({answer(frame(1103, U(14))), kSilent});
    ++runs;
    client.reconnect();
    EXPECT_FALSE(client.timed_out());
    EXPECT_EQ(client.statistics_int("zepcommstate"), 14);
    client.check_now(ec);  // the new handle has the same limit
    EXPECT_EQ(ec, trzep::errc::internal_error);
    EXPECT_TRUE(client.timed_out());
    client = trzep::Client();
    EXPECT_EQ(requests(), hex_all({frame(92, B("zepcommstate")), frame(21, "")}));
}

TEST_F(CxxTimeout, ALimitSetLaterHoldsForThisHandleAndTheNextOne)
{
    trzep::Client client = connect({answer(status(0)), kSilent});
    client.check_now();  // no limit yet
    client.set_request_timeout(std::chrono::milliseconds(50));
    std::error_code ec;
    client.check_now(ec);
    EXPECT_EQ(ec, trzep::errc::internal_error);
    EXPECT_TRUE(client.timed_out());
    peer.script({kSilent});
    ++runs;
    // The Client has to hand the limit to the handle made here, since the options it was connected
    // with had none.
    client.reconnect();
    client.check_now(ec);
    EXPECT_TRUE(client.timed_out());
    EXPECT_THROW(client.set_request_timeout(std::chrono::milliseconds(-1)), std::system_error);
    // A Client without a handle answers false here, where the calls of the table report
    // errc::not_initialized.
    EXPECT_FALSE(trzep::Client().timed_out());
}

TEST(CxxTimeoutHello, TheLimitBoundsTheHelloToo)
{
    testutil::TempDir dir;
    cxxtest::QuietLog quiet;
    const std::string socket = dir.file("mute.sock");
    // Three connections whose hello is read and never answered.
    const testutil::PeerStep mute{clienttest_hello(), {}, false};
    // One script for each attempt. A script that does not close waits for the client to hang up
    // before the next connection is accepted, so the limit has to end one hello before the next
    // attempt can be served.
    testutil::ScriptedPeer peer(socket, {{mute}, {mute}, {mute}});
    ASSERT_TRUE(peer.listening());
    trzep::Options options = cxxtest::options_for(socket, dir.path());
    options.request_timeout = std::chrono::milliseconds(100);
    std::error_code ec;
    trzep::Client client = trzep::Client::connect(options, ec);
    EXPECT_EQ(ec, trzep::errc::not_available);
    // connect() gives up after the third unanswered hello. If its number of attempts changes, this
    // count and the number of scripts above have to follow.
    EXPECT_EQ(peer.connections(), 3);
}

}  // namespace
