/*
 * zep_builders.h - the agent protocol as plain byte work, without a handle.
 *
 * Builders encode one request frame into a new block: on TRZEP_OK the block
 * is stored into *packet and its size into *size, and the caller releases it
 * with zep_message_free (or free); on any other result both places are left
 * as they were. The builders down to zep_build_lock_update require a message
 * context (zep_message_context_new); the others ignore their first argument.
 * Texts are sent without their NUL.
 *
 * Results are TRZEP_* codes (trzep.h). Nothing here logs, connects or keeps
 * state: any thread may call any function on its own data.
 */
#ifndef TRZEP_ZEP_BUILDERS_H
#define TRZEP_ZEP_BUILDERS_H

#include <stdint.h>

#include "trl_common.h"
#include "trzep.h"

TRL_BEGIN_DECLS

/* Opaque message context; its content is never read. */
typedef struct zep_message_context zep_message_context;

/* Stores a new context into *context (null on failure): 0, 3 when it cannot be allocated, 6 for a
 * null place. Release with zep_message_context_free. */
TRZEP_API int zep_message_context_new(zep_message_context **context);
/* Releases a context: 0, or 6 for null. */
TRZEP_API int zep_message_context_free(zep_message_context *context);
/* Releases a built packet: 0, or 6 for null. */
TRZEP_API int zep_message_free(void *packet);

/* Builders: 0 with *packet (caller frees) and *size, 3 when the block cannot be allocated, 6 for a
 * null required argument. */

/* Check now (type 21), no fields. Requires the context. */
TRZEP_API int zep_build_check_now(zep_message_context *context, uint8_t **packet, uint64_t *size);
/* Queue upstream (type 100): name, two values, data text. Requires context, name and data. */
TRZEP_API int zep_build_queue_upstream(zep_message_context *context, const char *name,
                                       int32_t first_value, int32_t second_value,
                                       const char *data, uint8_t **packet, uint64_t *size);
/* Register for progress notification (type 80), no fields. Requires the context. */
TRZEP_API int zep_build_register_for_progress_notification(zep_message_context *context,
                                                           uint8_t **packet, uint64_t *size);
/* Unregister progress notification (type 81), no fields. Requires the context. */
TRZEP_API int zep_build_unregister_progress_notification(zep_message_context *context,
                                                         uint8_t **packet, uint64_t *size);
/* Register for channel variable change (type 62): channel. Requires the context. */
TRZEP_API int zep_build_register_for_channel_variable_change(zep_message_context *context,
                                                             uint32_t channel, uint8_t **packet,
                                                             uint64_t *size);
/* Unregister channel variable change (type 63): channel. Requires the context. */
TRZEP_API int zep_build_unregister_for_channel_variable_change(zep_message_context *context,
                                                               uint32_t channel, uint8_t **packet,
                                                               uint64_t *size);
/* Get channel variable (type 60): channel, variable name. Requires context and name. */
TRZEP_API int zep_build_get_channel_variable(zep_message_context *context, uint32_t channel,
                                             const char *name, uint8_t **packet, uint64_t *size);
/* Set channel variable (type 61): channel, attribute, name, `length` value bytes. Requires
 * context, name and value (even for length 0). */
TRZEP_API int zep_build_set_channel_variable(zep_message_context *context, uint32_t channel,
                                             int32_t attribute, const char *name,
                                             const void *value, uint32_t length, uint8_t **packet,
                                             uint64_t *size);
/* The same bytes as zep_build_unregister_progress_notification. Requires the context. */
TRZEP_API int zep_build_unregister_progress_notification2(zep_message_context *context,
                                                          uint8_t **packet, uint64_t *size);
/* Subscribe for update (type 30): name, value. Requires context and name. */
TRZEP_API int zep_build_subscribe_for_update(zep_message_context *context, const char *name,
                                             int32_t value, uint8_t **packet, uint64_t *size);
/* Unsubscribe update (type 31): name. Requires context and name. */
TRZEP_API int zep_build_unsubscribe_update(zep_message_context *context, const char *name,
                                           uint8_t **packet, uint64_t *size);
/* Lock update (type 72): name, version, option. Requires context and name. */
TRZEP_API int zep_build_lock_update(zep_message_context *context, const char *name,
                                    int32_t version, int32_t option, uint8_t **packet,
                                    uint64_t *size);
/* Get update location (type 55): the update's name and version; a TRZEP_LOCK (cast) serves too.
 * Requires the update. */
TRZEP_API int zep_build_get_update_location(zep_message_context *ignored,
                                            const TRZEP_UPDATE_ID *update, uint8_t **packet,
                                            uint64_t *size);
/* Unlock update (type 73): the lock's lock_id; the lock stays the caller's. Requires the lock. */
TRZEP_API int zep_build_unlock_update(zep_message_context *ignored, const TRZEP_LOCK *lock,
                                      uint8_t **packet, uint64_t *size);
/* Get statistics int (type 92): name. Requires the name. */
TRZEP_API int zep_build_get_statistics_int(zep_message_context *ignored, const char *name,
                                           uint8_t **packet, uint64_t *size);
/* Get configuration string2 (type 96): name. Requires the name. */
TRZEP_API int zep_build_get_configuration_string2(zep_message_context *ignored, const char *name,
                                                  uint8_t **packet, uint64_t *size);
/* Get configuration int (type 93): name. Requires the name. */
TRZEP_API int zep_build_get_configuration_int(zep_message_context *ignored, const char *name,
                                              uint8_t **packet, uint64_t *size);
/* Get configuration string (type 94): name. Requires the name. */
TRZEP_API int zep_build_get_configuration_string(zep_message_context *ignored, const char *name,
                                                 uint8_t **packet, uint64_t *size);
/* Get latest update version (type 52): name. Requires the name. */
TRZEP_API int zep_build_get_latest_update_version(zep_message_context *ignored, const char *name,
                                                  uint8_t **packet, uint64_t *size);

TRL_END_DECLS

#endif
