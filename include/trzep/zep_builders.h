/**
 * @file zep_builders.h
 * @brief The agent protocol as plain byte work, without a handle.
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

/**
 * @defgroup zep_builders Request builders
 * @brief Request frames encoded into new blocks, without a connection.
 *
 * Builders encode one request frame into a new block: on TRZEP_OK the block
 * is stored into *packet and its size into *size, and the caller releases it
 * with zep_message_free() (or free); on any other result both places are left
 * as they were. The builders down to zep_build_lock_update() require a
 * message context (zep_message_context_new()); the others ignore their first
 * argument. Texts are sent without their NUL.
 *
 * Every builder returns TRZEP_OK with *packet (caller frees) and *size,
 * TRZEP_INTERNAL_ERROR when the block cannot be allocated, and
 * TRZEP_INVALID_PARAMETER for a null required argument (the output places
 * always count as required).
 * @{
 */

/** Opaque message context; its content is never read. */
typedef struct zep_message_context zep_message_context;

/**
 * Stores a new context into *context (null on failure).
 *
 * @return TRZEP_OK; TRZEP_INTERNAL_ERROR when it cannot be allocated;
 *         TRZEP_INVALID_PARAMETER for a null place. Release the context with
 *         zep_message_context_free().
 */
TRZEP_API int zep_message_context_new(zep_message_context **context);
/**
 * Releases a context.
 *
 * @return TRZEP_OK, or TRZEP_INVALID_PARAMETER for null.
 */
TRZEP_API int zep_message_context_free(zep_message_context *context);
/**
 * Releases a built packet.
 *
 * @return TRZEP_OK, or TRZEP_INVALID_PARAMETER for null.
 */
TRZEP_API int zep_message_free(void *packet);

/** Check now (type 21), no fields. Requires the context. */
TRZEP_API int zep_build_check_now(zep_message_context *context, uint8_t **packet, uint64_t *size);
/** Queue upstream (type 100): name, two values, data text. Requires context, name and data. */
TRZEP_API int zep_build_queue_upstream(zep_message_context *context, const char *name,
                                       int32_t first_value, int32_t second_value,
                                       const char *data, uint8_t **packet, uint64_t *size);
/** Register for progress notification (type 80), no fields. Requires the context. */
TRZEP_API int zep_build_register_for_progress_notification(zep_message_context *context,
                                                           uint8_t **packet, uint64_t *size);
/** Unregister progress notification (type 81), no fields. Requires the context. */
TRZEP_API int zep_build_unregister_progress_notification(zep_message_context *context,
                                                         uint8_t **packet, uint64_t *size);
/** Register for channel variable change (type 62): channel. Requires the context. */
TRZEP_API int zep_build_register_for_channel_variable_change(zep_message_context *context,
                                                             uint32_t channel, uint8_t **packet,
                                                             uint64_t *size);
/** Unregister channel variable change (type 63): channel. Requires the context. */
TRZEP_API int zep_build_unregister_for_channel_variable_change(zep_message_context *context,
                                                               uint32_t channel, uint8_t **packet,
                                                               uint64_t *size);
/** Get channel variable (type 60): channel, variable name. Requires context and name. */
TRZEP_API int zep_build_get_channel_variable(zep_message_context *context, uint32_t channel,
                                             const char *name, uint8_t **packet, uint64_t *size);
/**
 * Set channel variable (type 61): channel, attribute, name, @p length value
 * bytes. Requires context, name and value (even for length 0).
 */
TRZEP_API int zep_build_set_channel_variable(zep_message_context *context, uint32_t channel,
                                             int32_t attribute, const char *name,
                                             const void *value, uint32_t length, uint8_t **packet,
                                             uint64_t *size);
/** The same bytes as zep_build_unregister_progress_notification(). Requires the context. */
TRZEP_API int zep_build_unregister_progress_notification2(zep_message_context *context,
                                                          uint8_t **packet, uint64_t *size);
/** Subscribe for update (type 30): name, value. Requires context and name. */
TRZEP_API int zep_build_subscribe_for_update(zep_message_context *context, const char *name,
                                             int32_t value, uint8_t **packet, uint64_t *size);
/** Unsubscribe update (type 31): name. Requires context and name. */
TRZEP_API int zep_build_unsubscribe_update(zep_message_context *context, const char *name,
                                           uint8_t **packet, uint64_t *size);
/** Lock update (type 72): name, version, option. Requires context and name. */
TRZEP_API int zep_build_lock_update(zep_message_context *context, const char *name,
                                    int32_t version, int32_t option, uint8_t **packet,
                                    uint64_t *size);
/**
 * Get update location (type 55): the update's name and version; a TRZEP_LOCK
 * (cast) serves too. Requires the update.
 */
TRZEP_API int zep_build_get_update_location(zep_message_context *ignored,
                                            const TRZEP_UPDATE_ID *update, uint8_t **packet,
                                            uint64_t *size);
/** Unlock update (type 73): the lock's lock_id; the lock stays the caller's. Requires the lock. */
TRZEP_API int zep_build_unlock_update(zep_message_context *ignored, const TRZEP_LOCK *lock,
                                      uint8_t **packet, uint64_t *size);
/** Get statistics int (type 92): name. Requires the name. */
TRZEP_API int zep_build_get_statistics_int(zep_message_context *ignored, const char *name,
                                           uint8_t **packet, uint64_t *size);
/** Get configuration string2 (type 96): name. Requires the name. */
TRZEP_API int zep_build_get_configuration_string2(zep_message_context *ignored, const char *name,
                                                  uint8_t **packet, uint64_t *size);
/** Get configuration int (type 93): name. Requires the name. */
TRZEP_API int zep_build_get_configuration_int(zep_message_context *ignored, const char *name,
                                              uint8_t **packet, uint64_t *size);
/** Get configuration string (type 94): name. Requires the name. */
TRZEP_API int zep_build_get_configuration_string(zep_message_context *ignored, const char *name,
                                                 uint8_t **packet, uint64_t *size);
/** Get latest update version (type 52): name. Requires the name. */
TRZEP_API int zep_build_get_latest_update_version(zep_message_context *ignored, const char *name,
                                                  uint8_t **packet, uint64_t *size);

/** @} */

/**
 * @defgroup zep_parsers Reply and notification parsers
 * @brief Reply and notification frames decoded from the caller's bytes.
 *
 * Parsers decode one reply or notification frame held by the caller; they
 * ignore their first argument, never read beyond the @p count bytes given and
 * keep nothing. A parser that fails may already have written some outputs
 * where its contract says so. Sizes count bytes (the wide location's count
 * wide characters). A text copied into a caller's buffer (locations,
 * configuration strings) is the text up to a NUL inside it, zero-padded to
 * its length, with a NUL after it only when the length is below the
 * capacity.
 *
 * "A bad header" below is a frame whose length and type words do not decode;
 * "a short frame" one with fewer bytes than its length word announces.
 * @{
 */

/**
 * Status reply (type 1000).
 *
 * @return TRZEP_OK for status 0; TRZEP_ERROR for another status, another type
 *         or no status; TRZEP_INTERNAL_ERROR for a bad header;
 *         TRZEP_INVALID_PARAMETER for fewer bytes than the frame's length
 *         word announces (null bytes too).
 */
TRZEP_API int zep_parse_status_reply(zep_message_context *ignored, const uint8_t *bytes,
                                     uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  check now. */
TRZEP_API int zep_parse_check_now_reply(zep_message_context *ignored, const uint8_t *bytes,
                                        uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  register for progress notification. */
TRZEP_API int zep_parse_register_for_progress_notification_reply(zep_message_context *ignored,
                                                                 const uint8_t *bytes,
                                                                 uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  unregister progress notification. */
TRZEP_API int zep_parse_unregister_progress_notification_reply(zep_message_context *ignored,
                                                               const uint8_t *bytes,
                                                               uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  register for channel variable change. */
TRZEP_API int zep_parse_register_for_channel_variable_change_reply(zep_message_context *ignored,
                                                                   const uint8_t *bytes,
                                                                   uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  unregister channel variable change. */
TRZEP_API int zep_parse_unregister_for_channel_variable_change_reply(zep_message_context *ignored,
                                                                     const uint8_t *bytes,
                                                                     uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  set channel variable. */
TRZEP_API int zep_parse_set_channel_variable_reply(zep_message_context *ignored,
                                                   const uint8_t *bytes, uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  subscribe for update. */
TRZEP_API int zep_parse_subscribe_for_update_reply(zep_message_context *ignored,
                                                   const uint8_t *bytes, uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  unsubscribe update. */
TRZEP_API int zep_parse_unsubscribe_update_reply(zep_message_context *ignored,
                                                 const uint8_t *bytes, uint64_t count);
/** zep_parse_status_reply() under the name of the request it answers:
 *  unlock update. */
TRZEP_API int zep_parse_unlock_update_reply(zep_message_context *ignored, const uint8_t *bytes,
                                            uint64_t count);

/**
 * Queue upstream reply (type 1100).
 *
 * @return TRZEP_OK with *identifier; TRZEP_ERROR for another type or no
 *         identifier; TRZEP_INTERNAL_ERROR for a bad header;
 *         TRZEP_INVALID_PARAMETER for a short frame or a null place.
 */
TRZEP_API int zep_parse_queue_upstream_reply(zep_message_context *ignored, const uint8_t *bytes,
                                             uint64_t count, int32_t *identifier);
/**
 * Channel variable reply (type 1060).
 *
 * @return TRZEP_OK with *attribute, the value's bytes (no NUL added) and
 *         *size = their count; TRZEP_BUFFER_TOO_SMALL with *size = the count
 *         needed; TRZEP_ERROR for another type or undecodable fields;
 *         TRZEP_INTERNAL_ERROR for a bad header or no value copy;
 *         TRZEP_INVALID_PARAMETER for a short frame or any null place.
 */
TRZEP_API int zep_parse_get_channel_variable_reply(zep_message_context *ignored,
                                                   const uint8_t *bytes, uint64_t count,
                                                   int32_t *attribute, void *value,
                                                   uint64_t *size);
/** Always TRZEP_OK; looks at nothing. */
TRZEP_API int zep_parse_unregister_progress_notification2_reply(zep_message_context *ignored,
                                                                const uint8_t *bytes,
                                                                uint64_t count);
/**
 * Lock reply (type 1072; the frame's length word is not checked).
 *
 * @return TRZEP_OK with a new *lock (name copied; caller frees name and
 *         record, or hands it to TRZEP_UnLockUpdate()); TRZEP_LOCK_ERROR for
 *         another type (a status refusal), without a lock id, or for the id
 *         -1; TRZEP_INTERNAL_ERROR when it cannot be allocated;
 *         TRZEP_INVALID_PARAMETER for a null name or place.
 */
TRZEP_API int zep_parse_lock_update_reply(zep_message_context *ignored, const uint8_t *bytes,
                                          uint64_t count, const char *name, int32_t version,
                                          TRZEP_LOCK **lock);
/**
 * Location reply (type 1055).
 *
 * @return TRZEP_OK with the text copied, *size unchanged; without a buffer,
 *         TRZEP_BUFFER_TOO_SMALL with *size = frame size (an upper bound);
 *         TRZEP_BUFFER_TOO_SMALL (size unchanged) when it does not fit;
 *         TRZEP_ERROR for a short frame, another type or no text;
 *         TRZEP_INTERNAL_ERROR for a bad header or no copy;
 *         TRZEP_INVALID_PARAMETER for a buffer without a size place.
 */
TRZEP_API int zep_parse_get_update_location_reply(zep_message_context *ignored,
                                                  const uint8_t *bytes, uint64_t count,
                                                  char *buffer, uint64_t *size);
/**
 * Wide location reply (type 1053): as zep_parse_get_update_location_reply(),
 * but *size counts 4-byte wide characters, as for
 * TRZEP_GetUpdateLocationWchar().
 *
 * The buffer holds 4 * *size bytes, and without a buffer *size gets the
 * frame's size in wide characters. The location's bytes are copied as they
 * are (a partial last character completed with zeros) and followed by a zero
 * wide character when the location is shorter than the capacity; nothing is
 * written beyond 4 * *size bytes.
 */
TRZEP_API int zep_parse_get_update_location_wchar_reply(zep_message_context *ignored,
                                                        const uint8_t *bytes, uint64_t count,
                                                        void *buffer, uint64_t *size);
/**
 * Statistics int reply (type 1103).
 *
 * @return TRZEP_OK with *value (@p value may be null); TRZEP_ERROR for
 *         another type, with *value already written; TRZEP_INTERNAL_ERROR for
 *         a bad header or no value; TRZEP_ERROR for a short frame.
 */
TRZEP_API int zep_parse_get_statistics_int_reply(zep_message_context *ignored,
                                                 const uint8_t *bytes, uint64_t count,
                                                 int32_t *value);
/** Configuration int reply (type 1101): as zep_parse_get_statistics_int_reply(). */
TRZEP_API int zep_parse_get_configuration_int_reply(zep_message_context *ignored,
                                                    const uint8_t *bytes, uint64_t count,
                                                    int32_t *value);
/** Latest update version reply (type 1052): as zep_parse_get_statistics_int_reply(). */
TRZEP_API int zep_parse_get_latest_update_version_reply(zep_message_context *ignored,
                                                        const uint8_t *bytes, uint64_t count,
                                                        int32_t *value);
/**
 * Configuration string2 reply (type 1105).
 *
 * @return TRZEP_OK with the text copied and *size = its length;
 *         TRZEP_BUFFER_TOO_SMALL with *size = the length needed; TRZEP_ERROR
 *         for a short frame or another type; TRZEP_INTERNAL_ERROR for a bad
 *         header, no text or no copy; TRZEP_INVALID_PARAMETER for a null
 *         buffer or size place.
 */
TRZEP_API int zep_parse_get_configuration_string2_reply(zep_message_context *ignored,
                                                        const uint8_t *bytes, uint64_t count,
                                                        char *buffer, uint64_t *size);
/** Configuration string reply (type 1102): as zep_parse_get_configuration_string2_reply(). */
TRZEP_API int zep_parse_get_configuration_string_reply(zep_message_context *ignored,
                                                       const uint8_t *bytes, uint64_t count,
                                                       char *buffer, uint64_t *size);
/**
 * Progress notification (types 2020 and 2021); every place may be null.
 *
 * *text = null first. Type 2020 (exactly one 20-byte frame): TRZEP_OK with
 * *first = the frame's second number, *second = its first, *third = its
 * third (the order in which a TRZEP_PROGRESS_CALLBACK gets them). Type 2021:
 * *second = 4, *third = 0, then TRZEP_OK with *first, *text (a new
 * NUL-terminated copy, caller frees; null if it could not be allocated) and
 * *text_length. Otherwise TRZEP_ERROR.
 */
TRZEP_API int zep_parse_progress_notification(zep_message_context *ignored, const uint8_t *bytes,
                                              uint64_t count, int32_t *first, int32_t *second,
                                              int32_t *third, char **text, uint32_t *text_length);

/**
 * Kind of a notification frame.
 *
 * @return 1 progress (types 2020, 2021), 2 channel variable change (type
 *         2060), 0 anything else or not a whole frame.
 */
TRZEP_API int zep_classify_notification(const uint8_t *bytes, uint64_t count);

/** @} */

TRL_END_DECLS

#endif
