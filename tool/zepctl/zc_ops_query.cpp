// Commands that ask one thing or change one setting: state, statistics,
// configuration, versions, locations, subscriptions and the check request.
#include <string>

#include "tool/zp_states.h"
#include "zc_ops.h"
#include "zc_session.h"

namespace zepctl {
namespace {

// A named integer answer: {"name": NAME, <member>: value}, plainly the value.
int named_number(Context &ctx, const Invocation &inv, const char *member, int32_t value)
{
    Json j = Json::object();
    put_text(j, "name", inv.text("NAME"));
    j[member] = value;
    ctx.out.emit(j, std::to_string(value));
    return exit_ok;
}

}  // namespace

// The state is read as a statistic, the same one that check --wait polls, and both forms of output
// give the number beside its text.
int run_state(Context &ctx, const Invocation &)
{
    const int32_t state = ctx.client().statistics_int("zepcommstate");
    const char *text = comm_state_text(state);
    ctx.out.emit(Json{{"state", state}, {"name", text}}, std::to_string(state) + " " + text);
    return exit_ok;
}

int run_stats(Context &ctx, const Invocation &inv)
{
    // The agent is asked while the arguments are evaluated, so if that throws, named_number is not
    // entered and nothing is printed. The configuration and version commands below rely on the
    // same order.
    return named_number(ctx, inv, "value", ctx.client().statistics_int(inv.text("NAME")));
}

int run_config(Context &ctx, const Invocation &inv)
{
    return named_number(ctx, inv, "value", ctx.client().configuration_int(inv.text("NAME")));
}

int run_latest_version(Context &ctx, const Invocation &inv)
{
    return named_number(ctx, inv, "version", ctx.client().latest_update_version(inv.text("NAME")));
}

int run_config_string(Context &ctx, const Invocation &inv)
{
    const std::string &name = inv.text("NAME");
    auto &c = ctx.client();
    const bool second = inv.on("second");
    const std::string value = second ? c.configuration_string2(name) : c.configuration_string(name);
    Json j = Json::object();
    put_text(j, "name", name);
    // Tells the reader which of the two lookups answered, 2 with --second and 1 without, as the
    // same name can be asked of both.
    j["store"] = second ? 2 : 1;
    put_text(j, "value", value);
    ctx.out.emit(j, plain_text(value));
    return exit_ok;
}

int run_location(Context &ctx, const Invocation &inv)
{
    const trzep::UpdateId id{inv.text("NAME"), inv.i32("VERSION")};
    auto &c = ctx.client();
    const bool wide = inv.on("wide");
    // A wide answer is turned into UTF-8 at once, so the output below treats both kinds alike.
    // Characters that are no Unicode scalar become U+FFFD in that step.
    const std::string location = wide ? utf8_from_wide(c.update_location_wide(id)) : c.update_location(id);
    Json j = Json::object();
    put_text(j, "name", inv.text("NAME"));
    j["version"] = id.version;
    put_text(j, "location", location);
    ctx.out.emit(j, plain_text(location));
    return exit_ok;
}

int run_available(Context &ctx, const Invocation &)
{
    std::string list = ctx.client().available_updates();
    Json j = Json::object();
    put_text(j, "available", list);
    // Only the plain form loses its last newline, which emit puts back; the JSON keeps the list as
    // received. An empty list prints an empty line.
    if (!list.empty() && list.back() == '\n')
        list.pop_back();
    ctx.out.emit(j, plain_text(list, true));
    return exit_ok;
}

int run_debug_level(Context &ctx, const Invocation &inv)
{
    // What is printed is the number the call returns, not the N that was asked for.
    const int32_t level = ctx.client().set_debug_level(inv.u32("N"));
    ctx.out.emit(Json{{"level", level}}, std::to_string(level));
    return exit_ok;
}

int run_subscribe(Context &ctx, const Invocation &inv)
{
    const std::string &channel = inv.text("CHANNEL");
    auto &c = ctx.client();
    Json j = Json::object();
    put_text(j, "channel", channel);
    // Asks whether the option was given, not whether it is zero, so an explicit 0 is still sent.
    // Without the option the client's own default applies and the JSON has no "flags" member.
    if (inv.has("flags")) {
        c.subscribe(channel, inv.u32("flags"));
        j["flags"] = inv.u32("flags");
    } else {
        c.subscribe(channel);
    }
    ctx.out.emit(j, "subscribed " + plain_text(channel));
    return exit_ok;
}

int run_unsubscribe(Context &ctx, const Invocation &inv)
{
    const std::string &channel = inv.text("CHANNEL");
    ctx.client().unsubscribe(channel);
    Json j = Json::object();
    put_text(j, "channel", channel);
    ctx.out.emit(j, "unsubscribed " + plain_text(channel));
    return exit_ok;
}

int run_check(Context &ctx, const Invocation &inv)
{
    // This comes before the channel test below, since channels are valid with --wait;
    // run_check_wait subscribes to them itself.
    if (inv.on("wait"))
        return run_check_wait(ctx, inv);
    // Thrown before the client is first used, so a wrong command line does not connect or start a
    // check.
    if (inv.has("CHANNEL"))
        throw UsageError("channels are only taken with --wait");
    ctx.client().check_now();
    ctx.out.emit(Json{{"check", "requested"}}, "check requested");
    return exit_ok;
}

}  // namespace zepctl
