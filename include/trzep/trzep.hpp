/*
 * trzep.hpp - C++ interface over the client library of trzep.h, header-only:
 * libtrzep.so stays a C library, and this wrapper is compiled with the
 * caller's own standard library (C++17 or later).
 *
 * Errors: every call that can fail comes twice. The first form throws
 * std::system_error whose code has trzep::category() and the value of the C
 * result code (trzep::errc); the second takes a std::error_code & and never
 * throws (it is noexcept: running out of memory ends the process, as it does
 * in the C library). After a failure the outputs are empty.
 *
 * Texts: names and texts are taken as std::string_view and sent without
 * their end; one holding a NUL byte cannot be sent as a C text and is refused
 * with errc::invalid_parameter before anything is sent. Answers come back as
 * std::string (std::wstring for the wide location) sized to the whole
 * answer, whatever its length: the wrapper asks again with the size the
 * library reports.
 *
 * Ownership: a Client owns its handle (the destructor logs off), the
 * callables given to it, and the record of what was registered and
 * subscribed through it (which reconnect() makes again). An UpdateLock owns
 * the agent's lock and unlocks it in its destructor.
 *
 * Threads:
 * - A Client and its UpdateLocks are used by one thread at a time (as a
 *   TRZEP_HANDLE is).
 * - Client::connect and the log-off of a Client (its destructor, a move onto
 *   it, reconnect()) set or reset process-wide settings of the C library, and
 *   do so under one process-wide lock: two threads may connect and log off
 *   Clients at the same time. Process-wide C settings made directly with
 *   TRZEP_SetConfigOption are not under that lock.
 * - Callables run on the handle's notification thread (or, in the external
 *   mode, on the thread that calls process_notifications()) while that thread
 *   holds the handle's lock. A callable may call operations on its own
 *   Client, but must not destroy, move or reconnect it, must not connect or
 *   log off any Client, and must not wait for another thread that does.
 * - Callables are never called after their Client was destroyed, moved from
 *   (the callables then belong to the Client it was moved into) or
 *   reconnected away from the handle that called them. An exception that a
 *   callable throws is caught and reported (Options::on_callback_error, or a
 *   line on standard error); it never reaches the C library.
 */
#ifndef TRZEP_TRZEP_HPP
#define TRZEP_TRZEP_HPP

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "trzep.h"

namespace trzep {

/* ---- Errors ---------------------------------------------------------------- */

/* The result codes of trzep.h, with their values. */
enum class errc : int {
    error = TRZEP_ERROR,
    not_initialized = TRZEP_NOT_INITIALIZED,
    internal_error = TRZEP_INTERNAL_ERROR,
    not_available = TRZEP_NOT_AVAILABLE,
    lock_error = TRZEP_LOCK_ERROR,
    invalid_parameter = TRZEP_INVALID_PARAMETER,
    buffer_too_small = TRZEP_BUFFER_TOO_SMALL,
};

namespace detail {

/* The result codes' names, indexed by their values. */
constexpr const char *result_names[] = {
    "TRZEP_OK",          "TRZEP_ERROR",          "TRZEP_NOT_INITIALIZED",   "TRZEP_INTERNAL_ERROR",
    "TRZEP_NOT_AVAILABLE", "TRZEP_LOCK_ERROR", "TRZEP_INVALID_PARAMETER", "TRZEP_BUFFER_TOO_SMALL",
};
static_assert(sizeof result_names / sizeof result_names[0] == TRZEP_BUFFER_TOO_SMALL + 1,
              "one name per result code");

class category_impl final : public std::error_category {
public:
    const char *name() const noexcept override { return "trzep"; }
    std::string message(int value) const override
    {
        if (value < 0 || value > TRZEP_BUFFER_TOO_SMALL)
            return "unknown error code";
        return result_names[value];
    }
};

}  // namespace detail

/* The category of trzep::errc: its name is "trzep", its messages are the
 * result codes' names ("TRZEP_LOCK_ERROR"). */
inline const std::error_category &category() noexcept
{
    static const detail::category_impl instance;
    return instance;
}

/* Found by argument-dependent lookup: std::error_code ec = trzep::errc::lock_error;
 * or make_error_code(e). */
inline std::error_code make_error_code(errc e) noexcept
{
    return std::error_code(static_cast<int>(e), category());
}

}  // namespace trzep

namespace std {
template <>
struct is_error_code_enum<trzep::errc> : true_type {};
}  // namespace std

namespace trzep {

/* ---- Records ----------------------------------------------------------------- */

/* How the handle reaches the agent ("use_transport_trhub"). */
enum class Transport : int32_t {
    automatic = -1,        /* the management agent when its library is there, else the socket */
    socket = 0,            /* the agent's Unix socket */
    management_agent = 1,  /* the management agent only */
};

/* Where notifications are read. */
enum class NotificationMode : int {
    thread = 0,    /* on the library's own notification thread */
    external = 1,  /* the caller watches notification_fd() and calls process_notifications() */
};

/* The agent's API socket when Options::api_socket is empty. */
inline constexpr const char default_api_socket[] =
    "/var/opt/trevanic/trzep//run/api_socket_simplified";

/* What Client::connect needs. The four texts are the hello's; an application
 * name of 256 bytes or more is refused (errc::invalid_parameter). Every
 * connect sets "api_socket", "use_transport_trhub" and "request_timeout_ms"
 * for its own handle (default_api_socket for an empty api_socket), so no
 * Client inherits another's; "notify_dir" only when notify_dir is given. */
struct Options {
    std::string api_socket;  /* empty: default_api_socket */
    /* Folder of the notification pipes; empty: the process-wide "notify_dir"
     * as it stands (the agent's folder unless it was set, and forgotten by
     * every log-off). */
    std::string notify_dir;
    std::string app_name;
    std::string app_version;
    std::string app_description;
    std::string api_version = "1.01";
    Transport transport = Transport::automatic;
    std::chrono::milliseconds request_timeout{0};  /* limit of each exchange; 0 = none */
    NotificationMode notification_mode = NotificationMode::thread;
    /* Told of each exception that a callable throws (its what()); empty:
     * one line on standard error. Must not throw itself. */
    std::function<void(std::string_view message)> on_callback_error;
};

/* An update, by name and version. */
struct UpdateId {
    std::string name;
    int32_t version = 0;
};

/* A progress notification: the three numbers and the text, when it has one. */
struct Progress {
    int32_t first = 0, second = 0, third = 0;
    std::optional<std::string> text;
};

/* A channel variable's attribute and value (any bytes). */
struct ChannelVariable {
    int32_t attribute = 0;
    std::string value;
};

/* An update's installation state: the two status values and the text. */
struct InstallationStatus {
    int32_t status = 0;
    int32_t status2 = 0;
    std::string text;
};

namespace detail {

using UpdateFn = std::function<void(std::string_view name, int32_t value)>;
using VariableFn = std::function<void(int32_t value)>;
using ProgressFn = std::function<void(const Progress &)>;
using ClosedFn = std::function<void()>;

inline void set(std::error_code &ec, int result) noexcept
{
    if (result == TRZEP_OK)
        ec.clear();
    else
        ec = std::error_code(result, category());
}

inline void throw_if(const std::error_code &ec, const char *what)
{
    if (ec)
        throw std::system_error(ec, what);
}

/* `text` as a C text in `out`; false (and errc::invalid_parameter in `ec`)
 * when it holds a NUL byte. */
template <class Char>
bool c_text(std::basic_string_view<Char> text, std::basic_string<Char> &out,
            std::error_code &ec) noexcept
{
    if (text.find(Char()) != std::basic_string_view<Char>::npos) {
        ec = errc::invalid_parameter;
        return false;
    }
    out.assign(text.data(), text.size());
    return true;
}

/* Serialises the process-wide settings of the C library: options, handle
 * opening and log-off. One per process where the wrapper's inline
 * functions are merged (the usual case with default visibility). */
inline std::mutex &process_mutex() noexcept
{
    static std::mutex mutex;
    return mutex;
}

/* The copy rules of the data answers in trzep.h. */
enum class Answer {
    zero_filled,  /* needs the size reported */
    terminated,   /* needs one more than the size reported (room for the NUL) */
};

inline constexpr size_t first_capacity = 256;
inline constexpr int answer_attempts = 8;  /* an answer that keeps growing is given up */

/* Runs `call(buffer, &size)` with ever larger buffers until the answer fits;
 * the buffer holds `size` characters on success. */
template <class Char, class Call>
std::basic_string<Char> read_answer(Answer kind, std::error_code &ec, Call &&call) noexcept
{
    std::basic_string<Char> out(first_capacity, Char());
    for (int attempt = 0; attempt < answer_attempts; ++attempt) {
        uint64_t size = out.size();
        const int result = call(&out[0], &size);
        if (result == TRZEP_OK && size <= out.size()) {
            out.resize(static_cast<size_t>(size));
            ec.clear();
            return out;
        }
        if (result != TRZEP_BUFFER_TOO_SMALL) {
            set(ec, result == TRZEP_OK ? TRZEP_INTERNAL_ERROR : result);
            return {};
        }
        const uint64_t needed = kind == Answer::terminated ? size + 1 : size;
        if (needed <= out.size()) {  // asked for no more room: asking again would not help
            ec = errc::internal_error;
            return {};
        }
        out.assign(static_cast<size_t>(needed), Char());
    }
    ec = errc::buffer_too_small;
    return {};
}

struct Subscription {
    std::string channel;
    std::optional<uint32_t> flags;
};

/* What a Client owns, at an address that stays put: the C callbacks get it
 * as their user data. Callables are kept behind shared_ptr so that the
 * notification thread can run one without holding `mutex` while the owner
 * replaces it. */
struct ClientState {
    Options options;
    TRZEP_HANDLE handle = nullptr;
    std::shared_ptr<const int> connection;  // lives as long as `handle`; locks watch it

    std::mutex mutex;  // guards the callables below
    std::map<std::string, std::shared_ptr<UpdateFn>, std::less<>> updates;
    std::map<uint32_t, std::shared_ptr<VariableFn>> variables;
    std::shared_ptr<ProgressFn> progress;
    std::shared_ptr<ClosedFn> closed;
    std::atomic<bool> closed_signalled{false};

    // Used by the owner's thread only.
    std::vector<Subscription> subscriptions;
    std::optional<std::string> messages;

    template <class Fn>
    std::shared_ptr<Fn> get(const std::shared_ptr<Fn> &slot)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return slot;
    }

    void report(const char *message) noexcept
    {
        try {
            if (options.on_callback_error) {
                options.on_callback_error(message);
                return;
            }
        } catch (...) {
        }
        std::fprintf(stderr, "trzep: a notification callable threw: %s\n", message);
    }

    template <class Body>
    void guarded(Body &&body) noexcept
    {
        try {
            body();
        } catch (const std::exception &e) {
            report(e.what());
        } catch (...) {
            report("an exception of unknown type");
        }
    }

    void signal_closed() noexcept
    {
        if (closed_signalled.exchange(true))
            return;
        guarded([this] {
            if (auto fn = get(closed))
                (*fn)();
        });
    }
};

inline void update_trampoline(const char *name, int32_t value, void *user_data)
{
    auto *state = static_cast<ClientState *>(user_data);
    if (name == nullptr) {  // the agent closed the notification channel
        state->signal_closed();
        return;
    }
    state->guarded([&] {
        std::shared_ptr<UpdateFn> fn;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            const auto it = state->updates.find(std::string_view(name));
            if (it != state->updates.end())
                fn = it->second;
        }
        if (fn)
            (*fn)(name, value);
    });
}

/* The notification does not name its channel: the number it carries picks
 * the callable of that channel when one is registered (the agent sends the
 * changed channel's number), otherwise every registered one is called. */
inline void variable_trampoline(int32_t value, void *user_data)
{
    auto *state = static_cast<ClientState *>(user_data);
    state->guarded([&] {
        std::vector<std::shared_ptr<VariableFn>> fns;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            const auto it = state->variables.find(static_cast<uint32_t>(value));
            if (it != state->variables.end()) {
                fns.push_back(it->second);
            } else {
                for (const auto &entry : state->variables)
                    fns.push_back(entry.second);
            }
        }
        for (const auto &fn : fns)
            state->guarded([&] { (*fn)(value); });
    });
}

inline void progress_trampoline(int32_t first, int32_t second, int32_t third, const char *text,
                                void *user_data)
{
    auto *state = static_cast<ClientState *>(user_data);
    state->guarded([&] {
        if (auto fn = state->get(state->progress)) {
            Progress progress{first, second, third, std::nullopt};
            if (text != nullptr)
                progress.text = std::string(text);
            (*fn)(progress);
        }
    });
}

/* A new handle on the agent for `o`, or null with the reason in `ec`. */
inline TRZEP_HANDLE open(const Options &o, std::error_code &ec) noexcept
{
    std::string texts[6];
    const std::string *given[6] = {&o.api_socket,      &o.app_name,    &o.app_version,
                                   &o.app_description, &o.api_version, &o.notify_dir};
    for (int i = 0; i < 6; ++i)
        if (!c_text(std::string_view(*given[i]), texts[i], ec))
            return nullptr;
    if (o.app_name.size() >= 256 || o.request_timeout.count() < 0 ||
        static_cast<uint64_t>(o.request_timeout.count()) > UINT32_MAX) {
        ec = errc::invalid_parameter;
        return nullptr;
    }
    const std::string api = texts[0].empty() ? std::string(default_api_socket) : texts[0];
    const int32_t transport = static_cast<int32_t>(o.transport);

    std::lock_guard<std::mutex> guard(process_mutex());
    TRZEP_SetConfigOption("api_socket", api.c_str(), api.size());
    if (!texts[5].empty())
        TRZEP_SetConfigOption("notify_dir", texts[5].c_str(), texts[5].size());
    TRZEP_SetConfigOption("use_transport_trhub", &transport, sizeof transport);
    const std::string ms = std::to_string(o.request_timeout.count());
    TRZEP_SetConfigOption("request_timeout_ms", ms.c_str(), ms.size());  // the hello's too
    TRZEP_HANDLE handle = nullptr;
    const int result = TRZEP_Initialize(texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                                        texts[4].c_str(), &handle);
    if (result != TRZEP_OK || handle == nullptr) {
        set(ec, result == TRZEP_OK ? TRZEP_NOT_AVAILABLE : result);
        return nullptr;
    }
    if (o.notification_mode == NotificationMode::external) {
        const int mode = TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL);
        if (mode != TRZEP_OK) {
            TRZEP_Logoff(handle);
            set(ec, mode);
            return nullptr;
        }
    }
    ec.clear();
    return handle;
}

/* Ends the state's handle, if any: its notification thread is stopped (no
 * callable runs afterwards) and the locks made on it are orphaned. */
inline void logoff(ClientState &state) noexcept
{
    state.connection.reset();
    if (state.handle == nullptr)
        return;
    std::lock_guard<std::mutex> guard(process_mutex());
    TRZEP_Logoff(state.handle);
    state.handle = nullptr;
}

}  // namespace detail

/* ---- Locks ------------------------------------------------------------------- */

/* The agent's lock on an update (move-only). The destructor unlocks it,
 * ignoring failures; release() unlocks it early and reports them. A lock
 * whose Client has since logged off or reconnected was dropped by the agent
 * with that connection: releasing it only frees the record and reports
 * errc::not_available. */
class UpdateLock {
public:
    UpdateLock() noexcept = default;
    UpdateLock(UpdateLock &&other) noexcept
        : handle_(other.handle_), lock_(std::exchange(other.lock_, nullptr)),
          connection_(std::move(other.connection_))
    {
    }
    UpdateLock &operator=(UpdateLock &&other) noexcept
    {
        if (this != &other) {
            std::error_code ignored;
            release(ignored);
            handle_ = other.handle_;
            lock_ = std::exchange(other.lock_, nullptr);
            connection_ = std::move(other.connection_);
        }
        return *this;
    }
    UpdateLock(const UpdateLock &) = delete;
    UpdateLock &operator=(const UpdateLock &) = delete;
    ~UpdateLock()
    {
        std::error_code ignored;
        release(ignored);
    }

    /* Whether a lock is held (false once released or moved from). */
    bool owns_lock() const noexcept { return lock_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }
    /* The locked update and the agent's lock identifier; empty and 0 without a lock. */
    std::string_view name() const noexcept { return lock_ ? lock_->name : std::string_view(); }
    int32_t version() const noexcept { return lock_ ? lock_->version : 0; }
    int32_t id() const noexcept { return lock_ ? lock_->lock_id : 0; }

    /* Unlocks; afterwards no lock is held, whatever the result. Without a
     * lock it does nothing. */
    void release()
    {
        std::error_code ec;
        release(ec);
        detail::throw_if(ec, "trzep::UpdateLock::release");
    }
    void release(std::error_code &ec) noexcept
    {
        TRZEP_LOCK *lock = std::exchange(lock_, nullptr);
        const auto connection = connection_.lock();
        connection_.reset();
        if (lock == nullptr) {
            ec.clear();
        } else if (connection) {
            detail::set(ec, TRZEP_UnLockUpdate(handle_, lock));  // consumes the record
        } else {
            std::free(lock->name);
            std::free(lock);
            ec = errc::not_available;
        }
    }

private:
    friend class Client;
    UpdateLock(TRZEP_HANDLE handle, TRZEP_LOCK *lock, std::weak_ptr<const int> connection) noexcept
        : handle_(handle), lock_(lock), connection_(std::move(connection))
    {
    }

    TRZEP_HANDLE handle_ = nullptr;
    TRZEP_LOCK *lock_ = nullptr;
    std::weak_ptr<const int> connection_;
};

/* ---- Client ------------------------------------------------------------------ */

/* A handle on the update agent (move-only). A Client made by the default
 * constructor, or moved from, has none: its calls fail with
 * errc::not_initialized. After a failed reconnect() it has none either: its
 * calls fail with errc::not_available until a reconnect() succeeds. */
class Client {
public:
    Client() noexcept = default;
    Client(Client &&other) noexcept = default;
    Client &operator=(Client &&other) noexcept
    {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    /* Logs off: stops the notification thread, then frees the callables. */
    ~Client() { close(); }

    /* Sets the process-wide options for `options` and opens a handle
     * (TRZEP_Initialize: up to three attempts one second apart). An agent
     * that cannot be reached or refuses gives errc::not_available. */
    static Client connect(const Options &options)
    {
        std::error_code ec;
        Client client = connect(options, ec);
        detail::throw_if(ec, "trzep::Client::connect");
        return client;
    }
    static Client connect(const Options &options, std::error_code &ec) noexcept
    {
        auto state = std::make_unique<detail::ClientState>();
        state->options = options;
        state->handle = detail::open(state->options, ec);
        if (state->handle == nullptr)
            return Client();
        state->connection = std::make_shared<const int>(0);
        Client client;
        client.state_ = std::move(state);
        return client;
    }

    /* Whether the Client has a handle. */
    bool connected() const noexcept { return state_ && state_->handle != nullptr; }
    /* The C handle, for what the wrapper lacks (null without one). It stays
     * owned by the Client; do not log it off. */
    TRZEP_HANDLE native_handle() const noexcept { return state_ ? state_->handle : nullptr; }

    /* Logs the handle off and opens a new one with the same options, then
     * makes again, in this order, the progress, update and variable-change
     * registrations, the subscriptions and the message registration made
     * through this Client. Use it after the connection was lost (the agent
     * restarted, a request timed out, the channel closed); not from a
     * callable. When the new handle cannot be opened the Client is left
     * without one; when a registration fails the others are still made and
     * the first failure is reported. */
    void reconnect()
    {
        std::error_code ec;
        reconnect(ec);
        detail::throw_if(ec, "trzep::Client::reconnect");
    }
    void reconnect(std::error_code &ec) noexcept
    {
        if (!state_) {
            ec = errc::not_initialized;
            return;
        }
        detail::ClientState &s = *state_;
        detail::logoff(s);
        s.closed_signalled = false;
        s.handle = detail::open(s.options, ec);
        if (s.handle == nullptr)
            return;
        s.connection = std::make_shared<const int>(0);
        redo_registrations(ec);
    }

    /* ---- Status operations: nothing to return but success. ---- */

    void check_now()
    {
        std::error_code ec;
        check_now(ec);
        detail::throw_if(ec, "trzep::Client::check_now");
    }
    void check_now(std::error_code &ec) noexcept
    {
        if (TRZEP_HANDLE h = handle(ec))
            detail::set(ec, TRZEP_CheckNow(h));
    }

    /* Subscribes to the update channel (with value 0; with `flags`, through
     * the flagged request). */
    void subscribe(std::string_view channel)
    {
        std::error_code ec;
        subscribe(channel, ec);
        detail::throw_if(ec, "trzep::Client::subscribe");
    }
    void subscribe(std::string_view channel, std::error_code &ec) noexcept
    {
        subscribe_as(channel, std::nullopt, ec);
    }
    void subscribe(std::string_view channel, uint32_t flags)
    {
        std::error_code ec;
        subscribe(channel, flags, ec);
        detail::throw_if(ec, "trzep::Client::subscribe");
    }
    void subscribe(std::string_view channel, uint32_t flags, std::error_code &ec) noexcept
    {
        subscribe_as(channel, flags, ec);
    }

    void unsubscribe(std::string_view channel)
    {
        std::error_code ec;
        unsubscribe(channel, ec);
        detail::throw_if(ec, "trzep::Client::unsubscribe");
    }
    void unsubscribe(std::string_view channel, std::error_code &ec) noexcept
    {
        std::string name;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(channel, name, ec))
            return;
        detail::set(ec, TRZEP_UnSubscribeUpdate(h, name.c_str()));
        if (!ec)
            forget_subscription(name);
    }

    /* Sets the variable `name` of `channel` to `value` (any bytes). */
    void set_channel_variable(uint32_t channel, std::string_view name, int32_t attribute,
                              std::string_view value)
    {
        std::error_code ec;
        set_channel_variable(channel, name, attribute, value, ec);
        detail::throw_if(ec, "trzep::Client::set_channel_variable");
    }
    void set_channel_variable(uint32_t channel, std::string_view name, int32_t attribute,
                              std::string_view value, std::error_code &ec) noexcept
    {
        std::string text;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, text, ec))
            return;
        if (value.size() > UINT32_MAX) {
            ec = errc::invalid_parameter;
            return;
        }
        detail::set(ec, TRZEP_SetChannelVariable(h, channel, attribute, text.c_str(), value.data(),
                                                 static_cast<uint32_t>(value.size())));
    }

    /* Reports the installation state of `update`. */
    void set_installation_status(const UpdateId &update, int32_t status, int32_t status2,
                                 std::string_view text = {})
    {
        std::error_code ec;
        set_installation_status(update, status, status2, text, ec);
        detail::throw_if(ec, "trzep::Client::set_installation_status");
    }
    void set_installation_status(const UpdateId &update, int32_t status, int32_t status2,
                                 std::string_view text, std::error_code &ec) noexcept
    {
        std::string name, copy;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(std::string_view(update.name), name, ec) ||
            !detail::c_text(text, copy, ec))
            return;
        const TRZEP_UPDATE_ID id = {name.c_str(), update.version};
        detail::set(ec, TRZEP_SetInstallationStatus(h, &id, status, status2, copy.c_str()));
    }

    /* Locks the update (`option` is passed to the agent). */
    UpdateLock lock(const UpdateId &update, int32_t option = 0)
    {
        std::error_code ec;
        UpdateLock held = lock(update, option, ec);
        detail::throw_if(ec, "trzep::Client::lock");
        return held;
    }
    UpdateLock lock(const UpdateId &update, std::error_code &ec) noexcept
    {
        return lock(update, 0, ec);
    }
    UpdateLock lock(const UpdateId &update, int32_t option, std::error_code &ec) noexcept
    {
        std::string name;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(std::string_view(update.name), name, ec))
            return UpdateLock();
        TRZEP_LOCK *lock = nullptr;
        detail::set(ec, TRZEP_LockUpdate(h, name.c_str(), update.version, option, &lock));
        if (ec || lock == nullptr)
            return UpdateLock();
        return UpdateLock(h, lock, state_->connection);
    }

    /* ---- Upstream queue ---- */

    /* Queues `data` as the item `name`; returns the agent's identifier of it. */
    int32_t queue_upstream(std::string_view name, int32_t value1, int32_t value2,
                           std::string_view data)
    {
        std::error_code ec;
        const int32_t id = queue_upstream(name, value1, value2, data, ec);
        detail::throw_if(ec, "trzep::Client::queue_upstream");
        return id;
    }
    int32_t queue_upstream(std::string_view name, int32_t value1, int32_t value2,
                           std::string_view data, std::error_code &ec) noexcept
    {
        std::string text, payload;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, text, ec) || !detail::c_text(data, payload, ec))
            return 0;
        int32_t id = 0;
        detail::set(ec, TRZEP_QueueUpstream(h, text.c_str(), value1, value2, payload.c_str(), &id));
        return ec ? 0 : id;
    }
    /* As queue_upstream, with a wide-character name. */
    int32_t queue_upstream_wide(std::wstring_view name, int32_t value1, int32_t value2,
                                std::string_view data)
    {
        std::error_code ec;
        const int32_t id = queue_upstream_wide(name, value1, value2, data, ec);
        detail::throw_if(ec, "trzep::Client::queue_upstream_wide");
        return id;
    }
    int32_t queue_upstream_wide(std::wstring_view name, int32_t value1, int32_t value2,
                                std::string_view data, std::error_code &ec) noexcept
    {
        std::wstring text;
        std::string payload;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, text, ec) || !detail::c_text(data, payload, ec))
            return 0;
        int32_t id = 0;
        detail::set(ec, TRZEP_QueueUpstreamWchar(h, text.c_str(), value1, value2, payload.c_str(),
                                                 &id));
        return ec ? 0 : id;
    }
    void cancel_upstream(uint32_t id)
    {
        std::error_code ec;
        cancel_upstream(id, ec);
        detail::throw_if(ec, "trzep::Client::cancel_upstream");
    }
    void cancel_upstream(uint32_t id, std::error_code &ec) noexcept
    {
        if (TRZEP_HANDLE h = handle(ec))
            detail::set(ec, TRZEP_CancelUpstream(h, id));
    }

    /* ---- Integers. The C getters answer -1 for a failure, so a value of
     * -1 is reported as that failure (errc::internal_error). ---- */

    int32_t statistics_int(std::string_view name)
    {
        std::error_code ec;
        const int32_t value = statistics_int(name, ec);
        detail::throw_if(ec, "trzep::Client::statistics_int");
        return value;
    }
    int32_t statistics_int(std::string_view name, std::error_code &ec) noexcept
    {
        return integer(name, ec, TRZEP_GetStatisticsInt);
    }
    int32_t configuration_int(std::string_view name)
    {
        std::error_code ec;
        const int32_t value = configuration_int(name, ec);
        detail::throw_if(ec, "trzep::Client::configuration_int");
        return value;
    }
    int32_t configuration_int(std::string_view name, std::error_code &ec) noexcept
    {
        return integer(name, ec, TRZEP_GetConfigurationInt);
    }
    int32_t latest_update_version(std::string_view name)
    {
        std::error_code ec;
        const int32_t value = latest_update_version(name, ec);
        detail::throw_if(ec, "trzep::Client::latest_update_version");
        return value;
    }
    int32_t latest_update_version(std::string_view name, std::error_code &ec) noexcept
    {
        return integer(name, ec, TRZEP_GetLatestUpdateVersion);
    }
    /* Sets the agent's debug level; returns the level it reports. */
    int32_t set_debug_level(uint32_t level)
    {
        std::error_code ec;
        const int32_t value = set_debug_level(level, ec);
        detail::throw_if(ec, "trzep::Client::set_debug_level");
        return value;
    }
    int32_t set_debug_level(uint32_t level, std::error_code &ec) noexcept
    {
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr)
            return -1;
        const int32_t value = TRZEP_SetDebugLevel(h, level);
        if (value == -1)
            ec = errc::internal_error;
        return value;
    }

    /* ---- Texts, sized to the answer ---- */

    std::string configuration_string(std::string_view name)
    {
        std::error_code ec;
        std::string text = configuration_string(name, ec);
        detail::throw_if(ec, "trzep::Client::configuration_string");
        return text;
    }
    std::string configuration_string(std::string_view name, std::error_code &ec) noexcept
    {
        return named_text(name, ec, TRZEP_GetConfigurationString);
    }
    /* The agent's second table of configuration texts. */
    std::string configuration_string2(std::string_view name)
    {
        std::error_code ec;
        std::string text = configuration_string2(name, ec);
        detail::throw_if(ec, "trzep::Client::configuration_string2");
        return text;
    }
    std::string configuration_string2(std::string_view name, std::error_code &ec) noexcept
    {
        return named_text(name, ec, TRZEP_GetConfigurationString2);
    }
    std::string available_updates()
    {
        std::error_code ec;
        std::string text = available_updates(ec);
        detail::throw_if(ec, "trzep::Client::available_updates");
        return text;
    }
    std::string available_updates(std::error_code &ec) noexcept
    {
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr)
            return {};
        return detail::read_answer<char>(detail::Answer::zero_filled, ec,
                                         [h](char *buffer, uint64_t *size) {
                                             return TRZEP_GetAvailableUpdates(h, buffer, size);
                                         });
    }
    /* Where the update is stored. */
    std::string update_location(const UpdateId &update)
    {
        std::error_code ec;
        std::string text = update_location(update, ec);
        detail::throw_if(ec, "trzep::Client::update_location");
        return text;
    }
    std::string update_location(const UpdateId &update, std::error_code &ec) noexcept
    {
        return location<char>(update, ec, TRZEP_GetUpdateLocation);
    }
    std::wstring update_location_wide(const UpdateId &update)
    {
        std::error_code ec;
        std::wstring text = update_location_wide(update, ec);
        detail::throw_if(ec, "trzep::Client::update_location_wide");
        return text;
    }
    std::wstring update_location_wide(const UpdateId &update, std::error_code &ec) noexcept
    {
        return location<wchar_t>(update, ec, TRZEP_GetUpdateLocationWchar);
    }

    ChannelVariable channel_variable(uint32_t channel, std::string_view name)
    {
        std::error_code ec;
        ChannelVariable variable = channel_variable(channel, name, ec);
        detail::throw_if(ec, "trzep::Client::channel_variable");
        return variable;
    }
    ChannelVariable channel_variable(uint32_t channel, std::string_view name,
                                     std::error_code &ec) noexcept
    {
        std::string text;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, text, ec))
            return {};
        ChannelVariable out;
        out.value = detail::read_answer<char>(
            detail::Answer::terminated, ec, [&](char *buffer, uint64_t *size) {
                return TRZEP_GetChannelVariable(h, channel, text.c_str(), &out.attribute, buffer,
                                                size);
            });
        return ec ? ChannelVariable() : out;
    }

    InstallationStatus installation_status(std::string_view name, int32_t version)
    {
        std::error_code ec;
        InstallationStatus status = installation_status(name, version, ec);
        detail::throw_if(ec, "trzep::Client::installation_status");
        return status;
    }
    InstallationStatus installation_status(std::string_view name, int32_t version,
                                           std::error_code &ec) noexcept
    {
        std::string text;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, text, ec))
            return {};
        InstallationStatus out;
        out.text = detail::read_answer<char>(
            detail::Answer::terminated, ec, [&](char *buffer, uint64_t *size) {
                return TRZEP_GetInstallationStatus(h, text.c_str(), version, &out.status,
                                                   &out.status2, buffer, size);
            });
        return ec ? InstallationStatus() : out;
    }

    /* ---- Message queue ---- */

    /* Registers the application `name` for messages. */
    void register_for_messages(std::string_view name)
    {
        std::error_code ec;
        register_for_messages(name, ec);
        detail::throw_if(ec, "trzep::Client::register_for_messages");
    }
    void register_for_messages(std::string_view name, std::error_code &ec) noexcept
    {
        std::string text;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, text, ec))
            return;
        detail::set(ec, TRZEP_RegisterForMessages(h, text.c_str(), nullptr, nullptr));
        if (!ec)
            state_->messages = std::move(text);
    }
    /* Ends the registration for messages (the agent's answer is not looked at). */
    void unregister_for_messages()
    {
        std::error_code ec;
        unregister_for_messages(ec);
        detail::throw_if(ec, "trzep::Client::unregister_for_messages");
    }
    void unregister_for_messages(std::error_code &ec) noexcept
    {
        if (TRZEP_HANDLE h = handle(ec)) {
            detail::set(ec, TRZEP_UnRegisterForMessages(h));
            state_->messages.reset();
        }
    }
    /* The list of pending messages, as the agent words it. */
    std::string pending_messages()
    {
        std::error_code ec;
        std::string text = pending_messages(ec);
        detail::throw_if(ec, "trzep::Client::pending_messages");
        return text;
    }
    std::string pending_messages(std::error_code &ec) noexcept
    {
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr)
            return {};
        return detail::read_answer<char>(detail::Answer::zero_filled, ec,
                                         [h](char *buffer, uint64_t *size) {
                                             return TRZEP_GetPendingMessages(h, buffer, size);
                                         });
    }
    /* The message `id`. */
    std::string message(std::string_view id)
    {
        std::error_code ec;
        std::string text = message(id, ec);
        detail::throw_if(ec, "trzep::Client::message");
        return text;
    }
    std::string message(std::string_view id, std::error_code &ec) noexcept
    {
        std::string text;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(id, text, ec))
            return {};
        return detail::read_answer<char>(detail::Answer::zero_filled, ec,
                                         [&](char *buffer, uint64_t *size) {
                                             return TRZEP_GetMessageById(h, text.c_str(), buffer,
                                                                         size);
                                         });
    }
    /* Acknowledges the message `id`; errc::error when the agent does not take it. */
    void ack(std::string_view id)
    {
        std::error_code ec;
        ack(id, ec);
        detail::throw_if(ec, "trzep::Client::ack");
    }
    void ack(std::string_view id, std::error_code &ec) noexcept
    {
        std::string text;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(id, text, ec))
            return;
        detail::set(ec, TRZEP_AckMessageById(h, text.c_str()));
    }

    /* ---- Notifications. Each registration tells the agent and, on success,
     * keeps the callable (replacing the one given before for the same name
     * or channel); a failed one keeps what was there. ---- */

    /* Update notifications of `name`: (name, value). */
    void on_update(std::string_view name, detail::UpdateFn fn)
    {
        std::error_code ec;
        on_update(name, std::move(fn), ec);
        detail::throw_if(ec, "trzep::Client::on_update");
    }
    void on_update(std::string_view name, detail::UpdateFn fn, std::error_code &ec) noexcept
    {
        std::string key;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, key, ec) || !callable(fn, ec))
            return;
        detail::ClientState &s = *state_;
        std::shared_ptr<detail::UpdateFn> previous;
        {
            // In place before the agent is asked: a notification may follow the answer at once.
            std::lock_guard<std::mutex> guard(s.mutex);
            std::shared_ptr<detail::UpdateFn> &slot = s.updates[key];
            previous = std::exchange(slot, std::make_shared<detail::UpdateFn>(std::move(fn)));
        }
        detail::set(ec, TRZEP_RegisterForUpdateNotification(h, key.c_str(),
                                                            &detail::update_trampoline, &s));
        if (ec) {
            std::lock_guard<std::mutex> guard(s.mutex);
            if (previous)
                s.updates[key] = std::move(previous);
            else
                s.updates.erase(key);
        }
    }

    /* Changes of the variables of `channel`: (the notification's number). The
     * agent's notification names no channel; its number (the agent sends the
     * changed channel's) picks that channel's callable, and a number that
     * names no registered channel goes to every one. */
    void on_variable_change(uint32_t channel, detail::VariableFn fn)
    {
        std::error_code ec;
        on_variable_change(channel, std::move(fn), ec);
        detail::throw_if(ec, "trzep::Client::on_variable_change");
    }
    void on_variable_change(uint32_t channel, detail::VariableFn fn, std::error_code &ec) noexcept
    {
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !callable(fn, ec))
            return;
        detail::ClientState &s = *state_;
        std::shared_ptr<detail::VariableFn> previous;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            std::shared_ptr<detail::VariableFn> &slot = s.variables[channel];
            previous = std::exchange(slot, std::make_shared<detail::VariableFn>(std::move(fn)));
        }
        detail::set(ec, TRZEP_RegisterForChannelVariableChange(h, channel, &s,
                                                              &detail::variable_trampoline));
        if (ec) {
            std::lock_guard<std::mutex> guard(s.mutex);
            if (previous)
                s.variables[channel] = std::move(previous);
            else
                s.variables.erase(channel);
        }
    }

    /* Progress notifications. */
    void on_progress(detail::ProgressFn fn)
    {
        std::error_code ec;
        on_progress(std::move(fn), ec);
        detail::throw_if(ec, "trzep::Client::on_progress");
    }
    void on_progress(detail::ProgressFn fn, std::error_code &ec) noexcept
    {
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !callable(fn, ec))
            return;
        detail::ClientState &s = *state_;
        std::shared_ptr<detail::ProgressFn> previous;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            previous = std::exchange(s.progress, std::make_shared<detail::ProgressFn>(std::move(fn)));
        }
        detail::set(ec, TRZEP_RegisterForProgressNotification(h, &detail::progress_trampoline, &s));
        if (ec) {
            std::lock_guard<std::mutex> guard(s.mutex);
            s.progress = std::move(previous);
        }
    }

    /* The agent closed the notification channel: called once per handle.
     * Nothing is sent to the agent. The library signals the end through its
     * update callback, so on the notification thread it is only seen once an
     * on_update registration was made. */
    void on_channel_closed(detail::ClosedFn fn)
    {
        std::error_code ec;
        on_channel_closed(std::move(fn), ec);
        detail::throw_if(ec, "trzep::Client::on_channel_closed");
    }
    void on_channel_closed(detail::ClosedFn fn, std::error_code &ec) noexcept
    {
        if (!state_) {
            ec = errc::not_initialized;
            return;
        }
        if (!callable(fn, ec))
            return;
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->closed = std::make_shared<detail::ClosedFn>(std::move(fn));
    }

    /* ---- Request time limit ---- */

    /* Whether the handle's connection was closed because a request ran out
     * of its time limit; every later request then fails at once, until
     * reconnect(). False without a handle. */
    bool timed_out() const noexcept
    {
        return state_ && state_->handle != nullptr && TRZEP_HasTimedOut(state_->handle) == 1;
    }
    /* Changes the time limit of each exchange (0 = none), for this handle and
     * the ones reconnect() opens. */
    void set_request_timeout(std::chrono::milliseconds limit)
    {
        std::error_code ec;
        set_request_timeout(limit, ec);
        detail::throw_if(ec, "trzep::Client::set_request_timeout");
    }
    void set_request_timeout(std::chrono::milliseconds limit, std::error_code &ec) noexcept
    {
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr)
            return;
        if (limit.count() < 0 || static_cast<uint64_t>(limit.count()) > UINT32_MAX) {
            ec = errc::invalid_parameter;
            return;
        }
        detail::set(ec, TRZEP_SetRequestTimeout(h, static_cast<uint32_t>(limit.count())));
        if (!ec)
            state_->options.request_timeout = limit;
    }

    /* ---- External notification mode (Options::notification_mode) ---- */

    /* The descriptor to watch for reading; owned by the library (do not
     * close or read it), the same one until the Client logs off or
     * reconnects. errc::invalid_parameter when not in the external mode. */
    int notification_fd() const
    {
        std::error_code ec;
        const int fd = notification_fd(ec);
        detail::throw_if(ec, "trzep::Client::notification_fd");
        return fd;
    }
    int notification_fd(std::error_code &ec) const noexcept
    {
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr)
            return -1;
        const int fd = TRZEP_GetNotificationFd(h);
        if (fd < 0) {
            detail::set(ec, -fd);
            return -1;
        }
        return fd;
    }
    /* Runs the callables of the notifications that are there, on this
     * thread, without blocking; returns how many were handled. Once the
     * channel has ended: errc::not_available (the agent closed it) or
     * errc::internal_error (it could not be read), and on_channel_closed's
     * callable has been called once; stop watching the descriptor then (it
     * stays readable) until reconnect(). */
    int process_notifications()
    {
        std::error_code ec;
        const int count = process_notifications(ec);
        detail::throw_if(ec, "trzep::Client::process_notifications");
        return count;
    }
    int process_notifications(std::error_code &ec) noexcept
    {
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr)
            return 0;
        const int count = TRZEP_ProcessNotifications(h);
        if (count >= 0)
            return count;
        if (count == -TRZEP_NOT_AVAILABLE || count == -TRZEP_INTERNAL_ERROR)
            state_->signal_closed();  // once, also without an update registration
        detail::set(ec, -count);
        return 0;
    }

private:
    TRZEP_HANDLE handle(std::error_code &ec) const noexcept
    {
        if (!state_) {
            ec = errc::not_initialized;
            return nullptr;
        }
        if (state_->handle == nullptr) {
            ec = errc::not_available;
            return nullptr;
        }
        ec.clear();
        return state_->handle;
    }

    template <class Fn>
    static bool callable(const Fn &fn, std::error_code &ec) noexcept
    {
        if (fn)
            return true;
        ec = errc::invalid_parameter;
        return false;
    }

    void close() noexcept
    {
        if (!state_)
            return;
        detail::logoff(*state_);  // no callable runs once this returns
        state_.reset();
    }

    void subscribe_as(std::string_view channel, std::optional<uint32_t> flags,
                      std::error_code &ec) noexcept
    {
        std::string name;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(channel, name, ec))
            return;
        detail::set(ec, flags ? TRZEP_SubscribeForUpdateWithFlags(h, name.c_str(), 0, *flags)
                              : TRZEP_SubscribeForUpdate(h, name.c_str(), 0));
        if (ec)
            return;
        forget_subscription(name);
        state_->subscriptions.push_back({std::move(name), flags});
    }

    void forget_subscription(const std::string &name) noexcept
    {
        auto &subs = state_->subscriptions;
        for (auto it = subs.begin(); it != subs.end(); ++it)
            if (it->channel == name) {
                subs.erase(it);
                return;
            }
    }

    void redo_registrations(std::error_code &ec) noexcept
    {
        detail::ClientState &s = *state_;
        const TRZEP_HANDLE h = s.handle;
        bool progress = false;
        std::vector<std::string> names;
        std::vector<uint32_t> channels;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            progress = s.progress != nullptr;
            for (const auto &entry : s.updates)
                names.push_back(entry.first);
            for (const auto &entry : s.variables)
                channels.push_back(entry.first);
        }
        int first = TRZEP_OK;
        const auto note = [&first](int result) {
            if (first == TRZEP_OK)
                first = result;
        };
        if (progress)
            note(TRZEP_RegisterForProgressNotification(h, &detail::progress_trampoline, &s));
        for (const auto &name : names)
            note(TRZEP_RegisterForUpdateNotification(h, name.c_str(), &detail::update_trampoline,
                                                     &s));
        for (uint32_t channel : channels)
            note(TRZEP_RegisterForChannelVariableChange(h, channel, &s,
                                                        &detail::variable_trampoline));
        for (const auto &sub : s.subscriptions)
            note(sub.flags ? TRZEP_SubscribeForUpdateWithFlags(h, sub.channel.c_str(), 0, *sub.flags)
                           : TRZEP_SubscribeForUpdate(h, sub.channel.c_str(), 0));
        if (s.messages)
            note(TRZEP_RegisterForMessages(h, s.messages->c_str(), nullptr, nullptr));
        detail::set(ec, first);
    }

    int32_t integer(std::string_view name, std::error_code &ec,
                    int (*get)(TRZEP_HANDLE, const char *)) noexcept
    {
        std::string text;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, text, ec))
            return -1;
        const int value = get(h, text.c_str());
        if (value == -1)
            ec = errc::internal_error;
        return value;
    }

    std::string named_text(std::string_view name, std::error_code &ec,
                           int (*get)(TRZEP_HANDLE, const char *, char *, uint64_t *)) noexcept
    {
        std::string text;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(name, text, ec))
            return {};
        return detail::read_answer<char>(detail::Answer::zero_filled, ec,
                                         [&](char *buffer, uint64_t *size) {
                                             return get(h, text.c_str(), buffer, size);
                                         });
    }

    template <class Char>
    std::basic_string<Char> location(const UpdateId &update, std::error_code &ec,
                                     int (*get)(TRZEP_HANDLE, const TRZEP_UPDATE_ID *, Char *,
                                                uint64_t *)) noexcept
    {
        std::string name;
        TRZEP_HANDLE h = handle(ec);
        if (h == nullptr || !detail::c_text(std::string_view(update.name), name, ec))
            return {};
        const TRZEP_UPDATE_ID id = {name.c_str(), update.version};
        return detail::read_answer<Char>(detail::Answer::zero_filled, ec,
                                         [&](Char *buffer, uint64_t *size) {
                                             return get(h, &id, buffer, size);
                                         });
    }

    std::unique_ptr<detail::ClientState> state_;
};

/* Client::connect as a free function. */
inline Client connect(const Options &options) { return Client::connect(options); }
inline Client connect(const Options &options, std::error_code &ec) noexcept
{
    return Client::connect(options, ec);
}

}  // namespace trzep

#endif
