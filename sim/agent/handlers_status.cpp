// Requests answered by a status reply or a single number.
#include "handlers_internal.h"
#include "log.h"

namespace sim {
namespace {

// For operations whose only failure is that nothing matched the given key; bad fields must be
// answered before this is called.
std::string done_or_not_found(bool done)
{
    return status_frame(done ? status_ok : status_not_found);
}

// The protocol id is a parameter because a refusal can send the same reply with a different id.
// Version and server text are equal in both, so the id is all a client can tell them apart by.
std::string hello_frame(std::string_view protocol)
{
    FieldWriter f;
    f.blob(protocol).u32(kProtocolVersion).blob(kServerText);
    return make_frame(uint32_t(Reply::hello), f.bytes());
}

// Marks the session for closing before the form is chosen, so each kind of refusal ends the
// connection.
std::string refuse(HelloRefusal how, SessionInfo &s)
{
    s.close_after = true;
    switch (how) {
    case HelloRefusal::status: return status_frame(status_hello_refused);
    case HelloRefusal::protocol: return hello_frame(kOtherProtocolId);
    case HelloRefusal::close:
    case HelloRefusal::none: break;
    }
    // An empty reply sends no bytes: with HelloRefusal::close the client sees just the end of the
    // connection.
    return {};
}

// Records the registration first, so it stands and is answered with status_ok even when the
// session gets no pipe.
std::string register_for(Agent &a, SessionInfo &s, Notify kind, const std::string &name, uint32_t channel)
{
    a.state.add_registration(s.id, kind, name, channel);
    // The pipe goes by the application name from the hello, so a session without one is only
    // warned about. Once pipe_app is set, later registrations skip acquire; if acquire returns
    // false, pipe_app stays empty and the next registration tries again.
    if (!s.greeted)
        warn("client %llu registers without a hello: it has no notification pipe",
             static_cast<unsigned long long>(s.id));
    else if (s.pipe_app.empty() && a.notifier.acquire(s.app))
        s.pipe_app = s.app;
    return status_frame(status_ok);
}

// Removes just the registration. The session keeps its pipe_app even when this was its last one.
std::string unregister(Agent &a, SessionInfo &s, Notify kind, const std::string &name, uint32_t channel)
{
    return done_or_not_found(a.state.remove_registration(s.id, kind, name, channel));
}

std::string queue_upstream(Agent &a, FieldReader &f, bool wide)
{
    std::string name, data;
    uint32_t first = 0, second = 0;
    // The two numbers must be present because the data lies behind them, though they are not
    // passed to the store. A wide name is made of 4-byte characters: 12 bytes pass, 10 are
    // refused.
    if (!f.blob(name) || !f.u32(first) || !f.u32(second) || !f.blob(data) || (wide && name.size() % 4 != 0))
        return status_frame(status_invalid);
    return u32_frame(Reply::queue_upstream, a.store.queue_upstream(name, data));
}

}  // namespace

std::string on_hello(Agent &a, SessionInfo &s, FieldReader &f)
{
    // Asked before any field is read, so a refusal set up in the options applies whatever the
    // hello contains.
    if (a.take_refusal()) {
        trace("client %llu: hello refused as told", static_cast<unsigned long long>(s.id));
        return refuse(a.options.refusal, s);
    }
    std::string id, app, app_version, description, api_version;
    uint32_t version = 0;
    // All six fields must be there, even those that are not kept, since each read starts where the
    // one before it stopped. A short hello ends the session.
    if (!f.blob(id) || !f.u32(version) || !f.blob(app) || !f.blob(app_version) || !f.blob(description) ||
        !f.blob(api_version)) {
        s.close_after = true;
        return status_frame(status_invalid);
    }
    // The id alone decides; the client's version number is read but not compared.
    if (id != kProtocolId) {
        s.close_after = true;
        return status_frame(status_hello_refused);
    }
    // The session changes only after every check has passed, so a rejected hello leaves the
    // earlier name in place. A second accepted hello replaces app, but a pipe already held keeps
    // its old name in pipe_app.
    s.greeted = true;
    s.app = app;
    a.state.set_app(s.id, app);
    trace("client %llu: hello from '%s' %s (API %s)", static_cast<unsigned long long>(s.id), app.c_str(),
          app_version.c_str(), api_version.c_str());
    // An accepted hello can be answered in two forms, and the options choose which: a bare status,
    // or a hello frame with the matching protocol id.
    if (a.options.accept == HelloAccept::status)
        return status_frame(status_hello_accepted);
    return hello_frame(kProtocolId);
}

std::string on_check_now(Agent &a, SessionInfo &, FieldReader &)
{
    // A check already running is left alone and the client still gets status_ok; only the trace
    // shows the difference.
    if (!a.checks.start())
        trace("check-now while a check runs: nothing new started");
    return status_frame(status_ok);
}

std::string on_subscribe(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string name;
    uint32_t value = 0;
    if (!f.blob(name) || !f.u32(value))
        return status_frame(status_invalid);
    a.state.subscribe(name, value, 0);
    return status_frame(status_ok);
}

std::string on_subscribe_with_flags(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string name;
    uint32_t value = 0, flags = 0;
    if (!f.blob(name) || !f.u32(value) || !f.u32(flags))
        return status_frame(status_invalid);
    a.state.subscribe(name, value, flags);
    return status_frame(status_ok);
}

std::string on_unsubscribe(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string name;
    if (!f.blob(name))
        return status_frame(status_invalid);
    return done_or_not_found(a.state.unsubscribe(name));
}

std::string on_lock(Agent &a, SessionInfo &s, FieldReader &f)
{
    std::string name;
    uint32_t version = 0, option = 0;
    if (!f.blob(name) || !f.u32(version) || !f.u32(option))
        return status_frame(status_invalid);
    // The lock is taken in the name of this session, and its number is the client's only handle
    // for releasing it. The name and version are passed on without a check here.
    const uint32_t id = a.state.lock(name, version, s.id);
    trace("lock %u taken on %s version %u", id, name.c_str(), version);
    return u32_frame(Reply::lock_update, id);
}

std::string on_unlock(Agent &a, SessionInfo &, FieldReader &f)
{
    uint32_t id = 0;
    if (!f.u32(id))
        return status_frame(status_invalid);
    // Only the lock's number is passed on, not the session. The result is kept because both the
    // trace and the reply need it.
    const bool held = a.state.unlock(id);
    trace("lock %u %s", id, held ? "released" : "not held");
    return done_or_not_found(held);
}

std::string on_set_install(Agent &a, SessionInfo &, FieldReader &f)
{
    std::string name;
    uint32_t version = 0;
    InstallStatus st;
    // Fields go straight into st, so a short body can leave it half filled; it is local and
    // dropped, and the store sees only complete records.
    if (!f.blob(name) || !f.u32(version) || !f.u32(st.status) || !f.u32(st.status2) || !f.blob(st.text))
        return status_frame(status_invalid);
    a.store.set_install(name, version, st);
    return status_frame(status_ok);
}

std::string on_set_variable(Agent &a, SessionInfo &, FieldReader &f)
{
    uint32_t channel = 0;
    std::string name;
    Variable v;
    // The attribute comes before the name on the wire, while on_get_variable sends it right before
    // the value.
    if (!f.u32(channel) || !f.u32(v.attribute) || !f.blob(name) || !f.blob(v.value))
        return status_frame(status_invalid);
    // Registered clients are told only when the store returns true, while the sender gets
    // status_ok either way. The notification holds just the channel number, so a client has to ask
    // for the value itself.
    if (a.store.set_variable(channel, name, v))
        a.notify(Notify::variable, {}, channel,
                 u32_frame(Reply::channel_variable_change_notification, channel));
    return status_frame(status_ok);
}

std::string on_queue_upstream(Agent &a, SessionInfo &, FieldReader &f)
{
    return queue_upstream(a, f, false);
}

std::string on_queue_upstream_wchar(Agent &a, SessionInfo &, FieldReader &f)
{
    return queue_upstream(a, f, true);
}

std::string on_cancel_upstream(Agent &a, SessionInfo &, FieldReader &f)
{
    uint32_t id = 0;
    if (!f.u32(id))
        return status_frame(status_invalid);
    return done_or_not_found(a.store.cancel_upstream(id));
}

std::string on_set_debug_level(Agent &a, SessionInfo &, FieldReader &f)
{
    uint32_t level = 0;
    // 99 is the highest level taken; 100 is answered with status_invalid and the store keeps its
    // level.
    if (!f.u32(level) || level > 99)
        return status_frame(status_invalid);
    a.store.set_debug_level(level);
    return u32_frame(Reply::debug_level, level);
}

std::string on_register_update(Agent &a, SessionInfo &s, FieldReader &f)
{
    std::string name;
    if (!f.blob(name))
        return status_frame(status_invalid);
    // Update registrations are told apart by name, with the channel fixed at 0.
    // on_unregister_update must pass the same pair to find them again.
    return register_for(a, s, Notify::update, name, 0);
}

std::string on_unregister_update(Agent &a, SessionInfo &s, FieldReader &f)
{
    std::string name;
    if (!f.blob(name))
        return status_frame(status_invalid);
    return unregister(a, s, Notify::update, name, 0);
}

std::string on_register_variable(Agent &a, SessionInfo &s, FieldReader &f)
{
    uint32_t channel = 0;
    if (!f.u32(channel))
        return status_frame(status_invalid);
    // Here the channel is the key and the name stays empty, the reverse of update registrations.
    return register_for(a, s, Notify::variable, {}, channel);
}

std::string on_unregister_variable(Agent &a, SessionInfo &s, FieldReader &f)
{
    uint32_t channel = 0;
    if (!f.u32(channel))
        return status_frame(status_invalid);
    return unregister(a, s, Notify::variable, {}, channel);
}

// Progress registrations carry a 0 field from the library's operations and
// none from its standalone builders; both are served.
std::string on_register_progress(Agent &a, SessionInfo &s, FieldReader &)
{
    // Empty name and channel 0 make the key the same for every progress registration of a session.
    return register_for(a, s, Notify::progress, {}, 0);
}

std::string on_unregister_progress(Agent &a, SessionInfo &s, FieldReader &)
{
    return unregister(a, s, Notify::progress, {}, 0);
}

std::string on_register_messages(Agent &, SessionInfo &, FieldReader &f)
{
    std::string name;
    return status_frame(f.blob(name) ? status_ok : status_invalid);
}

std::string on_unregister_messages(Agent &, SessionInfo &, FieldReader &)
{
    return status_frame(status_ok);
}

}  // namespace sim
