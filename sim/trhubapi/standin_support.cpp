// Stand-in management agent: settings, trace, the registry of live modules
// and pumps, and frame arithmetic.
#include "standin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <type_traits>

// Each export has exactly the shape under which the client binds it.
#define STANDIN_SAME_SHAPE(name) \
    static_assert(std::is_same_v<decltype(&::name), decltype(zep_trhub_api::name)>, #name)
// Each line compares the type of a pointer to the export with the member of the same name in
// zep_trhub_api. A mismatch stops the build with that name as the message; an export without a
// line here is not compared.
STANDIN_SAME_SHAPE(TRHUBGetApiVersion);
STANDIN_SAME_SHAPE(TRHUBInitialize);
STANDIN_SAME_SHAPE(TRHUBRegisterModule);
STANDIN_SAME_SHAPE(TRHUBInitMessagePump);
STANDIN_SAME_SHAPE(TRHUBGetMessageID);
STANDIN_SAME_SHAPE(TRHUBUnregisterModule);
STANDIN_SAME_SHAPE(TRHUBUninitialize);
STANDIN_SAME_SHAPE(TRHUBGetMessagePump);
STANDIN_SAME_SHAPE(TRHUBProcessMessagePump);
STANDIN_SAME_SHAPE(QrvInitialize);
STANDIN_SAME_SHAPE(QrvCreatePolicyOID);
STANDIN_SAME_SHAPE(QrvRegisterOID);
STANDIN_SAME_SHAPE(QrvGetFirstChange);
STANDIN_SAME_SHAPE(QrvGetNextChange);
STANDIN_SAME_SHAPE(QrvGetPolicy);
STANDIN_SAME_SHAPE(QrvGetOID);
STANDIN_SAME_SHAPE(QrvGetPolicyInt);
STANDIN_SAME_SHAPE(QrvGetStringUTF8);
STANDIN_SAME_SHAPE(QrvSetPolicyStringUTF8);
STANDIN_SAME_SHAPE(QrvGetInt);
STANDIN_SAME_SHAPE(QrvGetTableDimensions);
STANDIN_SAME_SHAPE(QrvGetCellInt);
STANDIN_SAME_SHAPE(QrvSetPolicyInt);
STANDIN_SAME_SHAPE(QrvGetCellStringUTF8);
STANDIN_SAME_SHAPE(QrvClose);
STANDIN_SAME_SHAPE(QrvCreatePolicyVar);
STANDIN_SAME_SHAPE(TRHUBGetSender);
STANDIN_SAME_SHAPE(TRHUBCreateMessage);
STANDIN_SAME_SHAPE(TRHUBSetMessageData);
STANDIN_SAME_SHAPE(TRHUBPostMessage);
STANDIN_SAME_SHAPE(TRHUBGetMessageDataSize);
STANDIN_SAME_SHAPE(TRHUBGetMessageDataBuffer);
STANDIN_SAME_SHAPE(TRHUBDeleteMessage);
STANDIN_SAME_SHAPE(TRHUBSetResponseData);
STANDIN_SAME_SHAPE(TRHUBGetResponseDataSize);
STANDIN_SAME_SHAPE(TRHUBGetResponseDataBuffer);
STANDIN_SAME_SHAPE(TRHUBSendMessage);
STANDIN_SAME_SHAPE(QrvInsertRow);
STANDIN_SAME_SHAPE(QrvSetCellStringUTF8);
STANDIN_SAME_SHAPE(QrvSetCellInt);
STANDIN_SAME_SHAPE(QrvSetPolicy);
STANDIN_SAME_SHAPE(QrvRemoveRow);

namespace standin {

namespace {

// A variable that is set but empty yields the empty text, not the fallback. number_setting
// differs: it treats empty as unset.
std::string text_setting(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

std::optional<int64_t> number_setting(const char *name)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    // Base 0 lets the prefix choose the notation: "16", "0x10" and "020" all give 16. Text that
    // does not start with a number gives 0, which counts as a set value.
    return std::strtoll(value, nullptr, 0);
}

settings read_settings()
{
    settings s;
    s.agent_socket = text_setting("TRHUB_STANDIN_AGENT_SOCKET",
                                  "/var/opt/trevanic/trzep//run/api_socket_simplified");
    s.agent_oid = text_setting("TRHUB_STANDIN_AGENT_OID", "1.3.6.1.4.1.32473.42.20");
    s.control_socket = text_setting("TRHUB_STANDIN_CONTROL_SOCKET", "");
    s.trace = text_setting("TRHUB_STANDIN_TRACE", "");
    s.api_version = number_setting("TRHUB_STANDIN_API_VERSION").value_or(0x0100);
    s.init_status = number_setting("TRHUB_STANDIN_INIT_STATUS");
    s.qrv_status = number_setting("TRHUB_STANDIN_QRV_STATUS");
    s.register_status = number_setting("TRHUB_STANDIN_REGISTER_STATUS");
    s.probe_result = number_setting("TRHUB_STANDIN_PROBE_RESULT");
    s.pump_status = number_setting("TRHUB_STANDIN_PUMP_STATUS");
    s.ping_status = number_setting("TRHUB_STANDIN_PING_STATUS");
    s.request_status = number_setting("TRHUB_STANDIN_REQUEST_STATUS");
    if (const char *oid = std::getenv("TRHUB_STANDIN_FAIL_OID"))
        s.fail_oid = oid;
    return s;
}

// Live objects. On unloading, whatever is still open is closed.
struct registry {
    // Guards the four containers below, not the state inside a module or pump, which has locks of
    // its own.
    std::mutex lock;
    std::map<trhub_module *, std::shared_ptr<trhub_module>> modules;
    std::map<trhub_pump *, std::shared_ptr<pump_state>> pumps;
    std::set<qrv_object *> objects;
    std::set<trhub_message *> messages;

    // Objects and messages are raw pointers owned by these sets, so they need an explicit delete.
    // Modules and pumps are shared: their links and pumps are closed here, and the maps then drop
    // their references.
    ~registry()
    {
        for (qrv_object *object : objects)
            delete object;
        for (trhub_message *message : messages)
            delete message;
        for (auto &[key, module] : modules) {
            std::lock_guard link(module->link_lock);
            link_close(*module);
        }
        for (auto &[key, pump] : pumps)
            close_pump(*pump);
    }
};

registry live;

}  // namespace

const settings &config()
{
    // Read once, on the first call, and the initialisation of a local static is thread-safe.
    // Changes to the environment after that have no effect.
    static const settings s = read_settings();
    return s;
}

void trace(const char *name, const std::string &detail)
{
    const std::string &path = config().trace;
    if (path.empty())
        return;
    // The line is built in full first so that it goes out in a single write. With O_APPEND, each
    // write lands at the current end of the file, even when several processes trace to it.
    std::string line = name;
    if (!detail.empty())
        line += " " + detail;
    line += "\n";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Tracing is best effort: a file that cannot be opened loses the line but does not change the
    // result of the traced call.
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

qrv_object *hand_out(qrv_object object)
{
    auto *made = new qrv_object(std::move(object));
    std::lock_guard lock(live.lock);
    // From here on the registry can free the object at unloading, unless take_back removes it
    // first.
    live.objects.insert(made);
    return made;
}

void take_back(qrv_object *object)
{
    {
        std::lock_guard lock(live.lock);
        // Must come before the delete, or the registry's destructor would free the object a second
        // time. Null is not in the set and deleting it does nothing.
        live.objects.erase(object);
    }
    delete object;
}

trhub_message *hand_out(uint32_t id)
{
    auto *made = new trhub_message;
    made->id = id;
    std::lock_guard lock(live.lock);
    live.messages.insert(made);
    return made;
}

void take_back(trhub_message *message)
{
    {
        std::lock_guard lock(live.lock);
        live.messages.erase(message);
    }
    delete message;
}

// The handle is only compared as a key, so an unknown or already removed one gives null without
// being followed. The shared pointer keeps the module alive after the lock is released.
std::shared_ptr<trhub_module> find_module(trhub_module *module)
{
    std::lock_guard lock(live.lock);
    auto it = live.modules.find(module);
    return it != live.modules.end() ? it->second : nullptr;
}

std::shared_ptr<trhub_module> find_module_named(const std::string &name)
{
    std::lock_guard lock(live.lock);
    // The map is ordered by address, so if two modules share a name, the one at the lower address
    // is returned.
    for (auto &[key, module] : live.modules)
        if (module->name == name)
            return module;
    return nullptr;
}

std::shared_ptr<pump_state> find_pump(trhub_pump *pump)
{
    std::lock_guard lock(live.lock);
    auto it = live.pumps.find(pump);
    return it != live.pumps.end() ? it->second : nullptr;
}

void add_module(const std::shared_ptr<trhub_module> &module)
{
    std::lock_guard lock(live.lock);
    live.modules[module.get()] = module;
}

void add_pump(const std::shared_ptr<pump_state> &pump)
{
    std::lock_guard lock(live.lock);
    // The key is the address of the `head` member, which is the handle type that find_pump looks
    // up. remove_module has to erase by the same address.
    live.pumps[&pump->head] = pump;
}

// Forgets the module and its pump; their resources close with the last user.
void remove_module(trhub_module *module)
{
    // Both locals outlive the locked block, so a module or pump whose last reference is dropped
    // here is destroyed after the registry's lock is released.
    std::shared_ptr<trhub_module> gone;
    std::shared_ptr<pump_state> pump;
    {
        std::lock_guard lock(live.lock);
        auto it = live.modules.find(module);
        // A second removal of the same module ends here, so its link and pump are not closed
        // twice.
        if (it == live.modules.end())
            return;
        gone = it->second;
        live.modules.erase(it);
        if (gone->pump) {
            live.pumps.erase(&gone->pump->head);
            pump = gone->pump;
        }
    }
    {
        // Taken only after the registry's lock is released, so the two do not nest. The pump
        // reference is dropped under it too, while the local copy keeps the pump alive for
        // close_pump.
        std::lock_guard link(gone->link_lock);
        link_close(*gone);
        gone->pump.reset();
    }
    if (pump)
        close_pump(*pump);
}

void publish_change(const qrv_object &change)
{
    // The modules are copied out so that no changes_lock is taken under the registry's lock.
    // take_change locks in the opposite order, and nesting them here could deadlock.
    std::vector<std::shared_ptr<trhub_module>> modules;
    {
        std::lock_guard lock(live.lock);
        for (auto &[key, module] : live.modules)
            modules.push_back(module);
    }
    for (auto &module : modules) {
        std::lock_guard lock(module->changes_lock);
        for (const std::string &oid : module->watched)
            if (oid == change.oid) {
                module->changes.push_back(change);
                // One change per module is enough, even if it registered the same OID twice.
                break;
            }
    }
}

// Returns how many leading bytes form complete frames, each a 4-byte big-endian length followed by
// that many bytes. For 12 bytes starting 00 00 00 05, the first frame takes 4 + 5 = 9; the 3 left
// cannot hold a length, so the result is 9.
size_t whole_frames(const std::string &bytes, bool &broken)
{
    size_t at = 0;
    broken = false;
    while (bytes.size() - at >= 4) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                                uint32_t(p[2]) << 8 | uint32_t(p[3]);
        // Checked before completeness, so a bad length is reported at once instead of being waited
        // for. The returned offset is where the bad frame starts, and the frames before it remain
        // usable.
        if (length < 4 || length > MAX_FRAME) {
            broken = true;
            return at;
        }
        // An incomplete frame is not broken: the caller can add more bytes and ask again. The loop
        // condition guarantees 4 bytes here, so the subtraction cannot wrap.
        if (bytes.size() - at - 4 < length)
            break;
        at += 4 + size_t(length);
    }
    return at;
}

}  // namespace standin
