// Standalone request builders: each encodes one request frame, laid out as
// the client operations lay it out, into a new block for the caller.
#include "trzep/zep_builders.h"

#include <cstddef>
#include <cstdint>

#include "protocol/zep_frame.h"
#include "protocol/zep_request_layouts.h"

// A lock is accepted where an update is asked for: its first two fields
// must stay those of the update record.
static_assert(offsetof(TRZEP_LOCK, name) == offsetof(TRZEP_UPDATE_ID, name));
static_assert(offsetof(TRZEP_LOCK, version) == offsetof(TRZEP_UPDATE_ID, version));

namespace {

// The caller's places are written only on success.
template <typename Layout, typename... Values>
int build_frame(uint8_t **packet, uint64_t *size, Values... values)
{
    // Null pointers are refused before this point, so a pack that fails comes back as
    // TRZEP_INTERNAL_ERROR and stays distinct from TRZEP_INVALID_PARAMETER.
    return zep_pack_frame<Layout>(packet, size, values...) ? TRZEP_OK : TRZEP_INTERNAL_ERROR;
}

// Ends the recursion of the template below. It has to be declared first: with one pointer left
// both overloads match, and the non-template one wins, so the template never calls itself with no
// arguments.
bool all_given(const void *first)
{
    return first != nullptr;
}

// Peels off one pointer per step: all_given(context, name, packet, size) tests context, then name,
// then packet, and the last step tests size alone. Each argument must convert to const void *, so
// numbers such as a channel cannot be passed here.
template <typename... Rest>
bool all_given(const void *first, Rest... rest)
{
    // The first null ends the walk; the result does not tell which pointer it was, and callers
    // answer the same code for each.
    return first != nullptr && all_given(rest...);
}

}  // namespace

extern "C" {

int zep_build_check_now(zep_message_context *context, uint8_t **packet, uint64_t *size)
{
    // The context is only tested for presence and does not go into the frame. packet and size are
    // tested too because the result is stored through them.
    if (!all_given(context, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_check_now>(packet, size);
}

// Both texts come without a length, so each must end in a NUL. The two integers sit between them
// in the frame and are passed on unchecked.
int zep_build_queue_upstream(zep_message_context *context, const char *name, int32_t first_value,
                             int32_t second_value, const char *data, uint8_t **packet,
                             uint64_t *size)
{
    if (!all_given(context, name, data, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_queue_upstream>(packet, size, zep_text(name), first_value,
                                                   second_value, zep_text(data));
}

// The bare layout takes no values, so the frame is the same for every call and the context serves
// only as a required argument.
int zep_build_register_for_progress_notification(zep_message_context *context, uint8_t **packet,
                                                 uint64_t *size)
{
    if (!all_given(context, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_register_for_progress_notification_bare>(packet, size);
}

// Mirrors the registration above with a layout of its own, again without values.
int zep_build_unregister_progress_notification(zep_message_context *context, uint8_t **packet,
                                               uint64_t *size)
{
    if (!all_given(context, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_unregister_progress_notification_bare>(packet, size);
}

// Just the pointers are checked; any channel number, 0 included, is encoded as given.
int zep_build_register_for_channel_variable_change(zep_message_context *context, uint32_t channel,
                                                   uint8_t **packet, uint64_t *size)
{
    if (!all_given(context, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_register_for_channel_variable_change>(packet, size, channel);
}

// Takes the same channel argument as the registration above; the layout is what makes it the
// opposite request.
int zep_build_unregister_for_channel_variable_change(zep_message_context *context,
                                                     uint32_t channel, uint8_t **packet,
                                                     uint64_t *size)
{
    if (!all_given(context, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_unregister_for_channel_variable_change>(packet, size, channel);
}

int zep_build_get_channel_variable(zep_message_context *context, uint32_t channel,
                                   const char *name, uint8_t **packet, uint64_t *size)
{
    if (!all_given(context, name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    // The values must follow the order of the layout's fields: channel first, then the name.
    return build_frame<zep_request_get_channel_variable>(packet, size, channel, zep_text(name));
}

// Unlike the name, the value carries its own length and may hold NUL bytes. A null value is
// refused even with length 0, so an empty value still needs a non-null pointer.
int zep_build_set_channel_variable(zep_message_context *context, uint32_t channel,
                                   int32_t attribute, const char *name, const void *value,
                                   uint32_t length, uint8_t **packet, uint64_t *size)
{
    if (!all_given(context, name, value, packet, size))
        return TRZEP_INVALID_PARAMETER;
    // The order is channel, attribute, name, value. Channel and attribute are both plain integers,
    // so swapping them could compile unnoticed and send the wrong fields.
    return build_frame<zep_request_set_channel_variable>(packet, size, channel, attribute,
                                                         zep_text(name), zep_blob{value, length});
}

// Builds the same frame, with the same checks, as the function without the 2; a change there
// changes both.
int zep_build_unregister_progress_notification2(zep_message_context *context, uint8_t **packet,
                                                uint64_t *size)
{
    return zep_build_unregister_progress_notification(context, packet, size);
}

int zep_build_subscribe_for_update(zep_message_context *context, const char *name, int32_t value,
                                   uint8_t **packet, uint64_t *size)
{
    if (!all_given(context, name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    // The integer follows the name here and is encoded as given, negative values included.
    return build_frame<zep_request_subscribe_for_update>(packet, size, zep_text(name), value);
}

int zep_build_unsubscribe_update(zep_message_context *context, const char *name, uint8_t **packet,
                                 uint64_t *size)
{
    if (!all_given(context, name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_unsubscribe_update>(packet, size, zep_text(name));
}

// Version and option are adjacent and of the same type, so their order in the call below is what
// tells them apart in the frame.
int zep_build_lock_update(zep_message_context *context, const char *name, int32_t version,
                          int32_t option, uint8_t **packet, uint64_t *size)
{
    if (!all_given(context, name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_lock_update>(packet, size, zep_text(name), version, option);
}

// From here to the end of the file the context is unnamed and never tested, so a null one is
// accepted; the builders above refuse it.
int zep_build_get_update_location(zep_message_context *, const TRZEP_UPDATE_ID *update,
                                  uint8_t **packet, uint64_t *size)
{
    if (!all_given(update, packet, size))
        return TRZEP_INVALID_PARAMETER;
    // Only name and version are read, the two fields whose offsets the assertions at the top tie
    // to TRZEP_LOCK. That is why a lock can stand in for the update record.
    return build_frame<zep_request_get_update_location>(packet, size, zep_text(update->name),
                                                        update->version);
}

// The lock is identified by lock_id alone; its name and version are not sent.
int zep_build_unlock_update(zep_message_context *, const TRZEP_LOCK *lock, uint8_t **packet,
                            uint64_t *size)
{
    if (!all_given(lock, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_unlock_update>(packet, size, lock->lock_id);
}

// The layout is a length word, a type word and the name as a blob. A name blob of 12 bytes gives
// 24 bytes in all: length word 20 (it does not count itself), type 92, blob length 12, then the 12
// bytes.
int zep_build_get_statistics_int(zep_message_context *, const char *name, uint8_t **packet,
                                 uint64_t *size)
{
    if (!all_given(name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_get_statistics_int>(packet, size, zep_text(name));
}

// Uses a different layout from the variant without the 2 below, and its reply has a type of its
// own, so it needs zep_parse_get_configuration_string2_reply.
int zep_build_get_configuration_string2(zep_message_context *, const char *name, uint8_t **packet,
                                        uint64_t *size)
{
    if (!all_given(name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_get_configuration_string2>(packet, size, zep_text(name));
}

// The reply to this request is read by zep_parse_get_configuration_int_reply, which yields a
// number and not a text.
int zep_build_get_configuration_int(zep_message_context *, const char *name, uint8_t **packet,
                                    uint64_t *size)
{
    if (!all_given(name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_get_configuration_int>(packet, size, zep_text(name));
}

// The reply belongs to zep_parse_get_configuration_string_reply; the parser of the 2 variant
// rejects its type.
int zep_build_get_configuration_string(zep_message_context *, const char *name, uint8_t **packet,
                                       uint64_t *size)
{
    if (!all_given(name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_get_configuration_string>(packet, size, zep_text(name));
}

// The name is the only field; the version comes back as an integer through
// zep_parse_get_latest_update_version_reply.
int zep_build_get_latest_update_version(zep_message_context *, const char *name, uint8_t **packet,
                                        uint64_t *size)
{
    if (!all_given(name, packet, size))
        return TRZEP_INVALID_PARAMETER;
    return build_frame<zep_request_get_latest_update_version>(packet, size, zep_text(name));
}

}  // extern "C"
