// The stand-in management-agent library on its own: messages carried to a
// scripted agent, pushed frames and control messages through the pump.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_util.h"
#include "trhub/zep_trhub_api.h"

namespace {

using testutil::frame;
using testutil::put_u32;

// The stand-in loaded by path with the given settings; unloaded at the end.
class Standin {
public:
    // The settings go into the environment before the library is loaded, so they are there from
    // its first code on. They belong to the whole process, so two of these objects alive at once
    // would share them.
    explicit Standin(std::vector<std::pair<std::string, std::string>> env) : env_(std::move(env))
    {
        for (auto &[name, value] : env_)
            setenv(name.c_str(), value.c_str(), 1);
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so each function is
        // fetched by name below. RTLD_NOW makes an unresolved symbol fail here and not at some
        // later call.
        library_ = dlopen(TRZEP_STANDIN_DIR "/libtrhubapi.so", RTLD_NOW | RTLD_LOCAL);
        // After a failed load the function pointers stay null, which is why the tests check
        // loaded() before calling anything.
        if (library_ == nullptr)
            return;
        api.library = library_;
        api.TRHUBGetApiVersion = reinterpret_cast<int64_t (*)(void)>(dlsym(library_, "TRHUBGetApiVersion"));
        // The table pairs each remaining function name with the member it belongs to, and store
        // puts the looked-up address there.
        for (const zep_trhub_entry &entry : zep_trhub_entries)
            entry.store(api, dlsym(library_, entry.name));
    }
    ~Standin()
    {
        // The OIDs are closed while the library is still loaded, since QrvClose is code inside it.
        // Modules are not unregistered here; the tests do that themselves beforehand.
        for (qrv_object *oid : oids_)
            api.QrvClose(oid);
        if (library_ != nullptr)
            dlclose(library_);
        // Removes the variables so that they do not reach the next test. A value that existed
        // earlier is not put back.
        for (auto &[name, value] : env_)
            unsetenv(name.c_str());
    }
    bool loaded() const { return library_ != nullptr; }

    // Registers a module under `name`, with its pump.
    trhub_module *register_module(const std::string &name)
    {
        qrv_object *oid = nullptr;
        if (api.QrvCreatePolicyOID(name.c_str(), &oid) != 0)
            return nullptr;
        // The OID is recorded before the registration is tried, so it gets closed at the end even
        // if registering fails.
        oids_.push_back(oid);
        trhub_module *module = nullptr;
        if (api.TRHUBRegisterModule(&module, oid) != TRHUBS_OK)
            return nullptr;
        return module;
    }

    // Sends one message with `data` to `to`; the status and the response.
    std::pair<int64_t, std::string> send(trhub_module *module, uint32_t id, const std::string &data,
                                         const char *to = "1.3.6.1.4.1.32473.42.20",
                                         uint32_t timeout_ms = 8000)
    {
        // The message and the recipient live for this one call. The time-out is handed to the
        // library, and the response is read from the same message that carried the request.
        trhub_message *message = api.TRHUBCreateMessage(id);
        api.TRHUBSetMessageData(message, data.data(), data.size());
        qrv_object *recipient = nullptr;
        api.QrvCreatePolicyOID(to, &recipient);
        const int64_t status = api.TRHUBSendMessage(module, recipient, message, timeout_ms);
        std::string response;
        // A null buffer means no response and leaves the string empty. The bytes are copied out
        // here because the message that holds them is deleted below.
        if (const void *bytes = api.TRHUBGetResponseDataBuffer(message))
            response.assign(static_cast<const char *>(bytes), api.TRHUBGetResponseDataSize(message));
        api.QrvClose(recipient);
        api.TRHUBDeleteMessage(message);
        return {status, response};
    }

    // The braces set every function pointer to null until the constructor fills them in.
    zep_trhub_api api{};

    // A copy would close the same OIDs and the same library a second time.
    Standin(const Standin &) = delete;
    Standin &operator=(const Standin &) = delete;

private:
    std::vector<std::pair<std::string, std::string>> env_;
    void *library_ = nullptr;
    std::vector<qrv_object *> oids_;
};

// What the pump's handler saw: (id, data) per message.
struct Seen {
    // The handler needs the function table to read a message, and as a plain function it can reach
    // it just through its user data, so the table travels with the results.
    zep_trhub_api *api;
    std::vector<std::pair<int64_t, std::string>> messages;
};

// Called by the pump for each message. The id and data are copied into the list, so nothing refers
// to the message after the handler returns; a null buffer is recorded as empty data.
int64_t record(void *, trhub_message *message, void *user_data)
{
    auto *seen = static_cast<Seen *>(user_data);
    std::string data;
    if (const void *bytes = seen->api->TRHUBGetMessageDataBuffer(message))
        data.assign(static_cast<const char *>(bytes), seen->api->TRHUBGetMessageDataSize(message));
    seen->messages.emplace_back(seen->api->TRHUBGetMessageID(message), data);
    return TRHUBS_OK;
}

// A time of 0 asks about the present moment without waiting. An error from poll counts as not
// readable.
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The same 12-byte status frame the agent sends: type 1000 and one 32-bit value.
std::string status_frame(uint32_t status)
{
    std::string fields;
    put_u32(fields, status);
    return frame(1000, fields);
}

TEST(TrhubStandin, CarriesARequestAndGathersEveryReplyFrame)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    int listener = testutil::unix_listen(agent_path);
    ASSERT_GE(listener, 0);
    Standin standin({{"TRHUB_STANDIN_AGENT_SOCKET", agent_path}});
    ASSERT_TRUE(standin.loaded());
    trhub_module *module = standin.register_module("1.2.3.4");
    ASSERT_NE(module, nullptr);

    std::string blob;
    testutil::put_blob(blob, "ab");
    const std::string request = frame(92, blob);
    const std::string reply = status_frame(0) + frame(1103, std::string("\x00\x00\x00\x07", 4));
    std::string received;
    // The agent side needs its own thread because sending blocks until the reply has come.
    std::thread agent([&] {
        int fd = accept(listener, nullptr, nullptr);
        received.resize(request.size());
        testutil::read_exact(fd, received.data(), received.size());
        // Split before the fourth byte, then the rest with the second frame.
        testutil::write_all(fd, reply.data(), 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        testutil::write_all(fd, reply.data() + 3, reply.size() - 3);
        std::string more(1, '\0');
        testutil::read_exact(fd, more.data(), 1);  // until the stand-in lets go
        close(fd);
    });
    auto [status, response] = standin.send(module, TRZEPM_EXTAPI3_REQUEST, request);
    EXPECT_EQ(status, TRHUBS_OK);
    EXPECT_EQ(testutil::hex(response), testutil::hex(reply));
    // Unregistering comes before the join: the agent thread is still reading from the connection,
    // and joining first would wait for a thread that is itself waiting for this side.
    EXPECT_EQ(standin.api.TRHUBUnregisterModule(module), TRHUBS_OK);
    agent.join();
    // The received bytes are looked at after the join, when the agent thread can no longer be
    // writing them.
    EXPECT_EQ(testutil::hex(received), testutil::hex(request));
    close(listener);
}

TEST(TrhubStandin, SendFailuresGiveTheirStatus)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    // The socket path is set, but nothing has been created there yet, which the first two sends
    // rely on.
    Standin standin({{"TRHUB_STANDIN_AGENT_SOCKET", agent_path}});
    ASSERT_TRUE(standin.loaded());
    trhub_module *module = standin.register_module("1.2.3.5");
    ASSERT_NE(module, nullptr);
    const std::string request = frame(92, "");

    // Nobody listens: the update agent is not there.
    EXPECT_EQ(standin.send(module, TRHUBM_PING, "").first, TRHUBS_RECIPIENT_NOT_REGISTERED);
    EXPECT_EQ(standin.send(module, TRZEPM_EXTAPI3_REQUEST, request).first, TRHUBS_RECIPIENT_NOT_REGISTERED);

    int listener = testutil::unix_listen(agent_path);
    ASSERT_GE(listener, 0);
    // The same ping succeeds as soon as something listens, without loading the library again.
    // Nobody has accepted yet; the connection waits in the listener's queue.
    EXPECT_EQ(standin.send(module, TRHUBM_PING, "").first, TRHUBS_OK);
    // A well-formed OID that belongs to no recipient gives the same status as an absent agent.
    EXPECT_EQ(standin.send(module, TRHUBM_PING, "", "1.9.9").first, TRHUBS_RECIPIENT_NOT_REGISTERED);
    EXPECT_EQ(standin.send(module, 0x1234, "x").first, TRHUBS_UNHANDLED_MESSAGE);
    // A null module stands for a sender that was not registered.
    EXPECT_EQ(standin.send(nullptr, TRHUBM_PING, "").first, TRHUBS_SENDER_NOT_REGISTERED);

    // Takes the connection the ping left waiting. It is held open without an answer, so the next
    // request runs into its 100 ms time-out and not into a closed connection.
    int agent = accept(listener, nullptr, nullptr);
    ASSERT_GE(agent, 0);
    // No answer within the time-out.
    EXPECT_EQ(standin.send(module, TRZEPM_EXTAPI3_REQUEST, request, "1.3.6.1.4.1.32473.42.20", 100).first,
              TRHUBS_TIMEOUT);
    close(agent);
    // The agent closes in the middle of its reply.
    std::thread closer([&] {
        int fd = accept(listener, nullptr, nullptr);
        std::string in(request.size(), '\0');
        testutil::read_exact(fd, in.data(), in.size());
        // The length word promises eight bytes and one follows, so the close falls inside the
        // frame. The send must report a transport error and not a time-out.
        testutil::write_all(fd, "\x00\x00\x00\x08\x00", 5);
        close(fd);
    });
    EXPECT_EQ(standin.send(module, TRZEPM_EXTAPI3_REQUEST, request).first, TRHUBS_TRANSPORT_ERROR);
    closer.join();
    close(listener);
}

TEST(TrhubStandin, ThePumpDeliversPushedFramesAndControlMessages)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    const std::string control_path = dir.file("control");
    int listener = testutil::unix_listen(agent_path);
    ASSERT_GE(listener, 0);
    Standin standin({{"TRHUB_STANDIN_AGENT_SOCKET", agent_path},
                     {"TRHUB_STANDIN_CONTROL_SOCKET", control_path}});
    ASSERT_TRUE(standin.loaded());
    trhub_module *module = standin.register_module("1.2.3.6");
    ASSERT_NE(module, nullptr);
    trhub_pump *pump = nullptr;
    ASSERT_EQ(standin.api.TRHUBInitMessagePump(module, &pump), TRHUBS_OK);
    Seen seen{&standin.api, {}};
    // The handler and its data are set before any message can arrive, and the record they fill has
    // to outlive the pump's use of it.
    pump->handler = record;
    pump->user_data = &seen;
    // Starting from -1 makes a call that sets no descriptor fail the check below.
    int32_t fd = -1;
    standin.api.TRHUBGetMessagePump(pump, &fd);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 0));

    // Two frames pushed by the agent outside an exchange, the second in pieces.
    ASSERT_EQ(standin.send(module, TRHUBM_PING, "").first, TRHUBS_OK);
    int agent = accept(listener, nullptr, nullptr);
    const std::string first = frame(2060, std::string("\x00\x00\x00\x05", 4));
    const std::string second = frame(2020, std::string("\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03", 12));
    // All 12 bytes of the first frame go out with 6 of the 20 bytes of the second, so the pieces
    // break in the middle of the second frame's type word.
    const std::string pushed = first + second.substr(0, 6);
    testutil::write_all(agent, pushed.data(), pushed.size());
    ASSERT_TRUE(readable(fd, 5000));
    // Delivers the complete first frame; the six bytes after it must be kept until the other
    // fourteen arrive.
    EXPECT_EQ(standin.api.TRHUBProcessMessagePump(0, pump), TRHUBS_OK);
    testutil::write_all(agent, second.data() + 6, second.size() - 6);
    ASSERT_TRUE(readable(fd, 5000));
    EXPECT_EQ(standin.api.TRHUBProcessMessagePump(0, pump), TRHUBS_OK);

    // A control message: the management agent ends the session.
    ASSERT_TRUE(testutil::wait_for_path(control_path));
    int control = testutil::unix_connect(control_path);
    ASSERT_GE(control, 0);
    // On the control socket the frame's type becomes the message id and its payload the data, so
    // the second frame arrives as TRHUBM_GET_VERSION with "v". Both are written at once and must
    // still come out as two messages.
    const std::string end = frame(TRHUBM_END_SESSION, "") + frame(TRHUBM_GET_VERSION, "v");
    testutil::write_all(control, end.data(), end.size());
    // Whether one call delivers both messages is left open, so the loop pumps until four have been
    // seen. With 100 rounds of 50 ms it gives up after about five seconds.
    for (int i = 0; i < 100 && seen.messages.size() < 4; ++i) {
        if (readable(fd, 50))
            standin.api.TRHUBProcessMessagePump(0, pump);
    }
    // With everything delivered the descriptor must be quiet again; otherwise a caller that polls
    // it would wake up for nothing.
    EXPECT_FALSE(readable(fd, 0));

    // Pushed agent frames arrive whole, length and type included, under the notification id, while
    // control messages arrive as bare data. The order is the order of sending.
    const std::vector<std::pair<int64_t, std::string>> expected = {
        {TRZEPM_EXTAPI3_NOTIFICATION, first},
        {TRZEPM_EXTAPI3_NOTIFICATION, second},
        {TRHUBM_END_SESSION, ""},
        {TRHUBM_GET_VERSION, "v"},
    };
    EXPECT_EQ(seen.messages, expected);

    close(control);
    close(agent);
    close(fd);
    EXPECT_EQ(standin.api.TRHUBUnregisterModule(module), TRHUBS_OK);
    // Unregistering the module must have removed the control socket; the wait of 0 ms looks once.
    EXPECT_FALSE(testutil::wait_for_path(control_path, std::chrono::milliseconds(0)));
    close(listener);
}

TEST(TrhubStandin, TheProbeFindsNothingAndKnobsOverrideSteps)
{
    {
        Standin standin({});
        ASSERT_TRUE(standin.loaded());
        EXPECT_EQ(standin.api.TRHUBGetApiVersion(), 256);
        EXPECT_EQ(standin.api.TRHUBInitialize(256, 0), TRHUBS_OK);
        EXPECT_EQ(standin.api.QrvInitialize(0), 0);
        trhub_module *module = standin.register_module("1.2.3.7");
        ASSERT_NE(module, nullptr);
        // Starts from a non-null value so that the check for null proves the failed lookup wrote
        // to it.
        qrv_object *found = reinterpret_cast<qrv_object *>(1);
        EXPECT_EQ(standin.api.QrvGetPolicy(module, "1.2.3.4.5.6.7.8.9.10", &found), -508);
        EXPECT_EQ(found, nullptr);
        // A stored policy is found.
        EXPECT_EQ(standin.api.QrvSetPolicyInt(module, "1.5.5", 42), 0);
        // Starts at 0 so that the 42 read back can come from nowhere but the stored policy.
        int64_t number = 0;
        EXPECT_EQ(standin.api.QrvGetPolicyInt(module, "1.5.5", &number), 0);
        EXPECT_EQ(number, 42);
        qrv_object *bad = nullptr;
        // The empty part between the two dots makes the OID malformed.
        EXPECT_NE(standin.api.QrvCreatePolicyOID("1..2", &bad), 0);
        EXPECT_EQ(standin.api.TRHUBUnregisterModule(module), TRHUBS_OK);
    }
    {
        // The three settings change the result of the policy lookup, the reported version and the
        // status of initialisation, each of which the first block checked without them.
        Standin standin({{"TRHUB_STANDIN_PROBE_RESULT", "0"},
                         {"TRHUB_STANDIN_API_VERSION", "257"},
                         {"TRHUB_STANDIN_INIT_STATUS", "0x84000001"}});
        ASSERT_TRUE(standin.loaded());
        EXPECT_EQ(standin.api.TRHUBGetApiVersion(), 257);
        // The status must come back as the positive number 2214592513. Read as a signed 32-bit
        // value and then widened, it would turn negative and not match.
        EXPECT_EQ(standin.api.TRHUBInitialize(256, 0), int64_t(0x84000001));
        trhub_module *module = standin.register_module("1.2.3.8");
        ASSERT_NE(module, nullptr);
        qrv_object *found = nullptr;
        EXPECT_EQ(standin.api.QrvGetPolicy(module, "1.2.3.4.5.6.7.8.9.10", &found), 0);
        ASSERT_NE(found, nullptr);
        // The object found belongs to the caller, and it is closed while the library is still
        // loaded.
        standin.api.QrvClose(found);
        standin.api.TRHUBUnregisterModule(module);
    }
}

}  // namespace
