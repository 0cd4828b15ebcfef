// Channel variables, installation status, the upstream queue and the
// message queue.
#include <string>

#include "zc_ops.h"
#include "zc_session.h"

namespace zepctl {

// The value goes out in two forms: put_text keeps its exact bytes for JSON even when they are not
// UTF-8, while plain_text escapes control characters for the line.
int run_var_get(Context &ctx, const Invocation &inv)
{
    const uint32_t channel = inv.u32("CHANNEL");
    const std::string &name = inv.text("NAME");
    const auto v = ctx.client().channel_variable(channel, name);
    Json j = Json::object();
    j["channel"] = channel;
    put_text(j, "name", name);
    j["attribute"] = v.attribute;
    put_text(j, "value", v.value);
    ctx.out.emit(j, plain_text(v.value));
    return exit_ok;
}

// The answer repeats the channel, name and attribute as given and leaves the value out; nothing is
// read back. It is printed only if the call did not throw.
int run_var_set(Context &ctx, const Invocation &inv)
{
    const uint32_t channel = inv.u32("CHANNEL");
    const std::string &name = inv.text("NAME");
    const int32_t attribute = inv.i32("attribute");
    ctx.client().set_channel_variable(channel, name, attribute, inv.text("VALUE"));
    Json j = Json::object();
    j["channel"] = channel;
    put_text(j, "name", name);
    j["attribute"] = attribute;
    ctx.out.emit(j, "set " + std::to_string(channel) + " " + plain_text(name));
    return exit_ok;
}

int run_install_get(Context &ctx, const Invocation &inv)
{
    const std::string &name = inv.text("NAME");
    const int32_t version = inv.i32("VERSION");
    const auto s = ctx.client().installation_status(name, version);
    Json j = Json::object();
    put_text(j, "name", name);
    j["version"] = version;
    j["status"] = s.status;
    j["status2"] = s.status2;
    put_text(j, "text", s.text);
    // The two numbers come first, so a text with spaces in it can still be split off as the rest
    // of the line.
    ctx.out.emit(j, std::to_string(s.status) + " " + std::to_string(s.status2) + " " + plain_text(s.text));
    return exit_ok;
}

int run_install_set(Context &ctx, const Invocation &inv)
{
    // The name and version travel together as one id, and the answer is built from that same id,
    // so it names exactly what was sent.
    const trzep::UpdateId id{inv.text("NAME"), inv.i32("VERSION")};
    ctx.client().set_installation_status(id, inv.i32("STATUS"), inv.i32("STATUS2"), inv.text("TEXT"));
    Json j = Json::object();
    put_text(j, "name", id.name);
    j["version"] = id.version;
    j["status"] = inv.i32("STATUS");
    j["status2"] = inv.i32("STATUS2");
    ctx.out.emit(j, "status set");
    return exit_ok;
}

int run_upstream_queue(Context &ctx, const Invocation &inv)
{
    const std::string &name = inv.text("NAME");
    auto &c = ctx.client();
    const int32_t v1 = inv.i32("VALUE1"), v2 = inv.i32("VALUE2");
    const std::string &data = inv.text("DATA");
    // --wide changes only how the name is sent: it is converted from UTF-8 to wide characters,
    // while the data is passed as the same bytes either way. The answer shows the name as it was
    // typed.
    const int32_t id = inv.on("wide") ? c.queue_upstream_wide(wide_from_utf8(name), v1, v2, data)
                                      : c.queue_upstream(name, v1, v2, data);
    Json j = Json::object();
    j["id"] = id;
    put_text(j, "name", name);
    ctx.out.emit(j, std::to_string(id));
    return exit_ok;
}

int run_upstream_cancel(Context &ctx, const Invocation &inv)
{
    const uint32_t id = inv.u32("ID");
    ctx.client().cancel_upstream(id);
    ctx.out.emit(Json{{"id", id}, {"cancelled", true}}, "cancelled " + std::to_string(id));
    return exit_ok;
}

int run_messages_list(Context &ctx, const Invocation &)
{
    std::string list = ctx.client().pending_messages();
    Json j = Json::object();
    put_text(j, "messages", list);
    // The JSON above already has the list untouched. For the plain form one final newline is
    // dropped because emit adds its own: "a\nb\n" prints as two lines, not as two and a blank one.
    // The test for empty must come first, as back() needs a character.
    if (!list.empty() && list.back() == '\n')
        list.pop_back();
    ctx.out.emit(j, plain_text(list, true));
    return exit_ok;
}

int run_messages_get(Context &ctx, const Invocation &inv)
{
    const std::string &id = inv.text("ID");
    const std::string text = ctx.client().message(id);
    Json j = Json::object();
    put_text(j, "id", id);
    put_text(j, "message", text);
    // Unlike the list, a message is printed without `keep_lines`, so a newline inside it shows as
    // \x0a and the answer stays on one line.
    ctx.out.emit(j, plain_text(text));
    return exit_ok;
}

int run_messages_ack(Context &ctx, const Invocation &inv)
{
    const std::string &id = inv.text("ID");
    // The lines below run only when this returns, so "acked" is not printed for a request that
    // failed with an exception.
    ctx.client().ack(id);
    Json j = Json::object();
    put_text(j, "id", id);
    j["acked"] = true;
    ctx.out.emit(j, "acknowledged " + plain_text(id));
    return exit_ok;
}

}  // namespace zepctl
