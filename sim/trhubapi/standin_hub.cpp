// Stand-in management agent: initialization, modules, messages and their
// delivery to the update agent.
#include "standin.h"

#include <cstdio>

using namespace standin;

namespace {

// Keeps modules and messages as in-process objects and carries messages to the update agent. A
// caller registers a module, creates a message, fills its data and sends or posts it; both calls
// pass through deliver_from, which checks the parties, and then deliver, which chooses the action
// by message id. Requests go over the module's single agent connection under link_lock, so one
// exchange at a time uses it. Status knobs are consulted before the step they replace, and the
// trace line is written before either.
std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

bool is_agent(const qrv_object *recipient)
{
    return recipient != nullptr && recipient->oid == config().agent_oid;
}

// A message to the update agent, sent and (when `wait`) answered.
int64_t deliver(trhub_module &module, trhub_message &message, uint32_t timeout_ms, bool wait)
{
    // Cleared before any check, so a message used again never shows an earlier reply after a
    // refusal or a post.
    message.response.clear();
    switch (message.id) {
    case TRZEPM_EXTAPI3_REQUEST: {
        // The test is whether the knob is set, not its value: a knob of 0 also returns here, with
        // nothing sent.
        if (config().request_status)
            return *config().request_status;
        if (message.data.empty())
            return TRHUBS_INVALID_PARAMETER;
        // Held until the reply is complete, since replies carry no match to their request but
        // their order. A second sender waits here, and its time-out starts only after its own
        // request is written.
        std::lock_guard link(module.link_lock);
        // A posted request leaves `response` empty; its reply is collected later and reaches the
        // pump as a notification.
        return wait ? link_exchange(module, message.data, timeout_ms, message.response)
                    : link_post(module, message.data);
    }
    case TRHUBM_PING: {
        if (config().ping_status)
            return *config().ping_status;
        // A connection the agent has closed is found out and made afresh.
        std::lock_guard link(module.link_lock);
        // The result can be ignored: a closed link is already reset to -1, so link_connect opens a
        // new one, while a live link makes it return at once. No bytes are sent for a ping.
        link_collect_pushed(module);
        return link_connect(module) ? TRHUBS_OK : TRHUBS_RECIPIENT_NOT_REGISTERED;
    }
    default:
        return TRHUBS_UNHANDLED_MESSAGE;
    }
}

// The checks of sending and posting: a message, from a registered module, to
// the update agent.
int64_t deliver_from(trhub_module *module, qrv_object *recipient, trhub_message *message,
                     uint32_t timeout_ms, bool wait)
{
    if (message == nullptr)
        return TRHUBS_INVALID_PARAMETER;
    // The shared pointer keeps the module alive for the whole exchange, even if another thread
    // unregisters it meanwhile.
    std::shared_ptr<trhub_module> sender = find_module(module);
    if (!sender)
        return TRHUBS_SENDER_NOT_REGISTERED;
    if (!is_agent(recipient))
        return TRHUBS_RECIPIENT_NOT_REGISTERED;
    return deliver(*sender, *message, timeout_ms, wait);
}

}  // namespace

int64_t TRHUBGetApiVersion(void)
{
    trace("TRHUBGetApiVersion");
    return config().api_version;
}

int64_t TRHUBInitialize(uint32_t version, uint32_t flags)
{
    (void)flags;
    trace("TRHUBInitialize", std::to_string(version));
    if (config().init_status)
        return *config().init_status;
    // The version must match exactly; a newer or older one is refused alike.
    return version == TRHUB_API_VERSION ? TRHUBS_OK : TRHUBS_INVALID_PARAMETER;
}

// Modules live until they are unregistered or the library is unloaded.
int64_t TRHUBUninitialize(void)
{
    trace("TRHUBUninitialize");
    return TRHUBS_OK;
}

int64_t TRHUBRegisterModule(trhub_module **module, qrv_object *module_oid)
{
    trace("TRHUBRegisterModule", module_oid != nullptr ? module_oid->oid : "");
    if (config().register_status)
        return *config().register_status;
    if (module == nullptr || module_oid == nullptr)
        return TRHUBS_INVALID_PARAMETER;
    // Names are unique among live modules, so a second registration under the same OID fails.
    if (find_module_named(module_oid->oid))
        return TRHUBS_INVALID_PARAMETER;
    auto made = std::make_shared<trhub_module>();
    made->name = module_oid->oid;
    // The caller gets only a bare pointer; without this entry `made` would be the last owner and
    // the module would die on return.
    add_module(made);
    *module = made.get();
    return TRHUBS_OK;
}

int64_t TRHUBUnregisterModule(trhub_module *module)
{
    trace("TRHUBUnregisterModule");
    if (!find_module(module))
        return TRHUBS_SENDER_NOT_REGISTERED;
    remove_module(module);
    return TRHUBS_OK;
}

trhub_message *TRHUBCreateMessage(uint32_t id)
{
    trace("TRHUBCreateMessage", hex(id));
    return hand_out(id);
}

int64_t TRHUBDeleteMessage(trhub_message *message)
{
    trace("TRHUBDeleteMessage");
    take_back(message);
    return TRHUBS_OK;
}

int64_t TRHUBGetMessageID(trhub_message *message)
{
    trace("TRHUBGetMessageID");
    // Widening from 32 bits keeps large ids positive: 0xffffffff comes back as 4294967295, not -1.
    return message != nullptr ? int64_t(message->id) : 0;
}

int64_t TRHUBSetMessageData(trhub_message *message, const void *data, uint64_t length)
{
    trace("TRHUBSetMessageData", std::to_string(length));
    if (message == nullptr || (data == nullptr && length != 0))
        return TRHUBS_INVALID_PARAMETER;
    // The bytes are copied, zero bytes included. For a request they must already be complete
    // frames with their length words, because link_post writes them unchanged.
    message->data.assign(static_cast<const char *>(data), length);
    return TRHUBS_OK;
}

uint64_t TRHUBGetMessageDataSize(trhub_message *message)
{
    trace("TRHUBGetMessageDataSize");
    return message != nullptr ? message->data.size() : 0;
}

const void *TRHUBGetMessageDataBuffer(trhub_message *message)
{
    trace("TRHUBGetMessageDataBuffer");
    return message != nullptr && !message->data.empty() ? message->data.data() : nullptr;
}

int64_t TRHUBSetResponseData(trhub_message *message, const void *data, uint64_t length)
{
    trace("TRHUBSetResponseData", std::to_string(length));
    if (message == nullptr || (data == nullptr && length != 0))
        return TRHUBS_INVALID_PARAMETER;
    message->response.assign(static_cast<const char *>(data), length);
    return TRHUBS_OK;
}

uint64_t TRHUBGetResponseDataSize(trhub_message *message)
{
    trace("TRHUBGetResponseDataSize");
    return message != nullptr ? message->response.size() : 0;
}

const void *TRHUBGetResponseDataBuffer(trhub_message *message)
{
    trace("TRHUBGetResponseDataBuffer");
    // The pointer leads into the message itself, so it holds only until the response is set again,
    // the message is sent again or it is deleted.
    return message != nullptr && !message->response.empty() ? message->response.data() : nullptr;
}

int64_t TRHUBGetSender(trhub_message *message, qrv_object **sender)
{
    trace("TRHUBGetSender");
    if (message == nullptr || sender == nullptr)
        return TRHUBS_INVALID_PARAMETER;
    *sender = hand_out(qrv_object{message->sender, {}});
    return TRHUBS_OK;
}

int64_t TRHUBSendMessage(trhub_module *module, qrv_object *recipient, trhub_message *message,
                         uint32_t timeout_ms)
{
    trace("TRHUBSendMessage", message != nullptr ? hex(message->id) : "");
    return deliver_from(module, recipient, message, timeout_ms, true);
}

int64_t TRHUBPostMessage(trhub_module *module, qrv_object *recipient, trhub_message *message)
{
    trace("TRHUBPostMessage", message != nullptr ? hex(message->id) : "");
    // The time-out of 0 has no effect, as a post never waits for a reply.
    return deliver_from(module, recipient, message, 0, false);
}
