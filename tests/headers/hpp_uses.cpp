// Every member of trzep.hpp used once, so that compiling this file compiles
// all of the header's code (templates included) under the standard it is
// built with. Nothing here is run.
#include <trzep/trzep.hpp>

namespace {

// The function has internal linkage and no caller, so the attribute keeps the compiler from
// warning about it. Passing the client and the error code by reference means that neither has to
// be made here.
[[maybe_unused]] void use_everything(trzep::Client &c, std::error_code &ec)
{
    // This one id serves the calls below that take a name and version together.
    const trzep::UpdateId u{"name", 1};
    c.check_now();
    c.check_now(ec);
    c.subscribe("a");
    c.subscribe("a", ec);
    // The unsigned second argument selects the form with a number, as against the plain and
    // error_code forms above.
    c.subscribe("a", 1u);
    c.subscribe("a", 1u, ec);
    c.unsubscribe("a");
    c.unsubscribe("a", ec);
    c.set_channel_variable(1, "n", 2, "v");
    c.set_channel_variable(1, "n", 2, "v", ec);
    c.set_installation_status(u, 1, 2);
    c.set_installation_status(u, 1, 2, "t", ec);
    // The first lock initialises the variable and the next three are assigned to it, so assignment
    // from a temporary is compiled as well as construction.
    trzep::UpdateLock lock = c.lock(u);
    lock = c.lock(u, 3);
    lock = c.lock(u, ec);
    lock = c.lock(u, 3, ec);
    lock.release();
    lock.release(ec);
    (void)lock.name();
    (void)lock.version();
    (void)lock.id();
    (void)lock.owns_lock();
    (void)c.queue_upstream("n", 1, 2, "d");
    (void)c.queue_upstream("n", 1, 2, "d", ec);
    (void)c.queue_upstream_wide(L"n", 1, 2, "d");
    (void)c.queue_upstream_wide(L"n", 1, 2, "d", ec);
    c.cancel_upstream(1);
    c.cancel_upstream(1, ec);
    (void)c.statistics_int("s");
    (void)c.statistics_int("s", ec);
    (void)c.configuration_int("s");
    (void)c.configuration_int("s", ec);
    (void)c.latest_update_version("s");
    (void)c.latest_update_version("s", ec);
    (void)c.set_debug_level(1);
    (void)c.set_debug_level(1, ec);
    (void)c.configuration_string("s");
    (void)c.configuration_string("s", ec);
    (void)c.configuration_string2("s");
    (void)c.configuration_string2("s", ec);
    (void)c.available_updates();
    (void)c.available_updates(ec);
    (void)c.update_location(u);
    (void)c.update_location(u, ec);
    (void)c.update_location_wide(u);
    (void)c.update_location_wide(u, ec);
    (void)c.channel_variable(1, "n");
    (void)c.channel_variable(1, "n", ec);
    (void)c.installation_status("n", 1);
    (void)c.installation_status("n", 1, ec);
    c.register_for_messages("n");
    c.register_for_messages("n", ec);
    c.unregister_for_messages();
    c.unregister_for_messages(ec);
    (void)c.pending_messages();
    (void)c.pending_messages(ec);
    (void)c.message("i");
    (void)c.message("i", ec);
    c.ack("i");
    c.ack("i", ec);
    // Every lambda has a type of its own, so a template that takes a callable is instantiated anew
    // for each of these calls, with the parameter list its event requires.
    c.on_update("n", [](std::string_view, int32_t) {});
    c.on_update("n", [](std::string_view, int32_t) {}, ec);
    c.on_variable_change(1, [](int32_t) {});
    c.on_variable_change(1, [](int32_t) {}, ec);
    c.on_progress([](const trzep::Progress &) {});
    c.on_progress([](const trzep::Progress &) {}, ec);
    c.on_channel_closed([] {});
    c.on_channel_closed([] {}, ec);
    c.reconnect();
    c.reconnect(ec);
    (void)c.connected();
    (void)c.timed_out();
    (void)c.notification_fd();
    (void)c.notification_fd(ec);
    (void)c.process_notifications();
    (void)c.process_notifications(ec);
    // A duration is passed rather than a bare number, so the chrono parameter type is checked too.
    c.set_request_timeout(std::chrono::milliseconds(5));
    c.set_request_timeout(std::chrono::milliseconds(5), ec);
    (void)c.native_handle();
    // Moves the client out and back, which compiles both the move constructor and the move
    // assignment.
    trzep::Client moved = std::move(c);
    c = std::move(moved);
    trzep::Options o;
    // Options has to accept a callable taking a string_view here.
    o.on_callback_error = [](std::string_view) {};
    // The free function is used with and without an error code, then the static member; the two
    // assignments need a movable Client.
    trzep::Client d = trzep::connect(o);
    d = trzep::connect(o, ec);
    d = trzep::Client::connect(o, ec);
    // Assigning an enumerator to a std::error_code compiles only if the header marks the enum with
    // is_error_code_enum and supplies a matching make_error_code.
    ec = trzep::errc::buffer_too_small;
    // The unqualified call is found through the namespace of its argument, which is also how the
    // standard library finds it.
    ec = make_error_code(trzep::errc::error);
    (void)trzep::category().message(ec.value());
}

}  // namespace
