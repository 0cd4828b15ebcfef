// The management-agent library libtrhubapi.so as this library calls it: its
// statuses, message ids and objects, and the table of its entry points that
// the binding (zep_trhub_bind.h) fills in.
#ifndef TRZEP_TRHUB_ZEP_TRHUB_API_H
#define TRZEP_TRHUB_ZEP_TRHUB_API_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Statuses of the management agent (signed 64-bit results of its entries).
constexpr int64_t TRHUBS_OK = 0x4000000;
constexpr int64_t TRHUBS_UNKNOWN_ERROR = 0x84000001;
constexpr int64_t TRHUBS_INVALID_PARAMETER = 0x84000003;
constexpr int64_t TRHUBS_OUT_OF_MEMORY = 0x84000004;
constexpr int64_t TRHUBS_TRANSPORT_ERROR = 0x84000007;
constexpr int64_t TRHUBS_CONNECTION_NOT_ESTABLISHED = 0x84000008;
constexpr int64_t TRHUBS_SENDER_NOT_REGISTERED = 0x8400000A;
constexpr int64_t TRHUBS_RECIPIENT_NOT_REGISTERED = 0x8400000B;
constexpr int64_t TRHUBS_TIMEOUT = 0x8400000C;
constexpr int64_t TRHUBS_UNHANDLED_MESSAGE = 0x8400000F;

// The api version that TRHUBGetApiVersion must report (low 16 bits) and that
// TRHUBInitialize is given.
constexpr uint16_t TRHUB_API_VERSION = 0x0100;

// A policy lookup that finds nothing; the reachability probe expects it.
constexpr int64_t QRV_NOT_FOUND = -508;

// Message ids.
constexpr uint32_t TRHUBM_GET_VERSION = 0x4000001;
constexpr uint32_t TRHUBM_PING = 0x4000002;
constexpr uint32_t TRHUBM_END_SESSION = 0x4000004;
constexpr uint32_t TRZEPM_EXTAPI3_NOTIFICATION = 0x202A0062;
constexpr uint32_t TRZEPM_EXTAPI3_REQUEST = 0x202A0063;

// Objects of the library, opaque to its callers.
struct trhub_module;   // a registered module
struct trhub_message;  // a message, with its data and its response data
struct qrv_object;     // an OID, policy value or table

// The pump's event handler: (a value not used, the message, user data).
using trhub_event_handler = int64_t (*)(void *unused, trhub_message *message, void *user_data);

// A message pump record. The library owns it; its second and third
// pointer-sized fields are the caller's, who stores the handler there.
struct trhub_pump {
    void *library_data;
    trhub_event_handler handler;
    void *user_data;
};

// The bound library: its handle, whether a module registration stands, then
// one pointer per entry point, in the order in which they are looked up.
struct zep_trhub_api {
    void *library;
    int32_t registered;
    int64_t (*TRHUBGetApiVersion)(void);
    int64_t (*TRHUBInitialize)(uint32_t version, uint32_t flags);
    int64_t (*TRHUBRegisterModule)(trhub_module **module, qrv_object *module_oid);
    int64_t (*TRHUBInitMessagePump)(trhub_module *module, trhub_pump **pump);
    int64_t (*TRHUBGetMessageID)(trhub_message *message);
    int64_t (*TRHUBUnregisterModule)(trhub_module *module);
    int64_t (*TRHUBUninitialize)(void);
    int64_t (*TRHUBGetMessagePump)(trhub_pump *pump, int32_t *fd);
    int64_t (*TRHUBProcessMessagePump)(uint32_t flags, trhub_pump *pump);
    int64_t (*QrvInitialize)(uint32_t flags);
    int64_t (*QrvCreatePolicyOID)(const char *oid, qrv_object **object);
    int64_t (*QrvRegisterOID)(trhub_module *module, qrv_object *oid);
    int64_t (*QrvGetFirstChange)(trhub_module *module, qrv_object **change);
    int64_t (*QrvGetNextChange)(trhub_module *module, qrv_object **change);
    int64_t (*QrvGetPolicy)(trhub_module *module, const char *oid, qrv_object **value);
    int64_t (*QrvGetOID)(qrv_object *object, char *text, uint32_t size);
    int64_t (*QrvGetPolicyInt)(trhub_module *module, const char *oid, int64_t *value);
    int64_t (*QrvGetStringUTF8)(qrv_object *object, char *text, uint32_t size);
    int64_t (*QrvSetPolicyStringUTF8)(trhub_module *module, const char *oid, const char *text);
    int64_t (*QrvGetInt)(qrv_object *object, int64_t *value);
    int64_t (*QrvGetTableDimensions)(qrv_object *table, uint32_t *rows, uint32_t *columns);
    int64_t (*QrvGetCellInt)(qrv_object *table, uint32_t row, uint32_t column, int64_t *value);
    int64_t (*QrvSetPolicyInt)(trhub_module *module, const char *oid, int64_t value);
    int64_t (*QrvGetCellStringUTF8)(qrv_object *table, uint32_t row, uint32_t column,
                                    char *text, uint32_t size);
    int64_t (*QrvClose)(qrv_object *object);
    int64_t (*QrvCreatePolicyVar)(const char *oid, qrv_object **object);
    int64_t (*TRHUBGetSender)(trhub_message *message, qrv_object **sender);
    trhub_message *(*TRHUBCreateMessage)(uint32_t id);
    int64_t (*TRHUBSetMessageData)(trhub_message *message, const void *data, uint64_t length);
    int64_t (*TRHUBPostMessage)(trhub_module *module, qrv_object *recipient,
                                trhub_message *message);
    uint64_t (*TRHUBGetMessageDataSize)(trhub_message *message);
    const void *(*TRHUBGetMessageDataBuffer)(trhub_message *message);
    int64_t (*TRHUBDeleteMessage)(trhub_message *message);
    int64_t (*TRHUBSetResponseData)(trhub_message *message, const void *data, uint64_t length);
    uint64_t (*TRHUBGetResponseDataSize)(trhub_message *message);
    const void *(*TRHUBGetResponseDataBuffer)(trhub_message *message);
    int64_t (*TRHUBSendMessage)(trhub_module *module, qrv_object *recipient,
                                trhub_message *message, uint32_t timeout_ms);
    int64_t (*QrvInsertRow)(qrv_object *table, uint32_t row);
    int64_t (*QrvSetCellStringUTF8)(qrv_object *table, uint32_t row, uint32_t column,
                                    const char *text);
    int64_t (*QrvSetCellInt)(qrv_object *table, uint32_t row, uint32_t column, int64_t value);
    int64_t (*QrvSetPolicy)(trhub_module *module, const char *oid, qrv_object *value);
    int64_t (*QrvRemoveRow)(qrv_object *table, uint32_t row);
};

// One entry point looked up by the binding: its name, whether its lookup is
// logged, and how the found symbol is stored in the table.
struct zep_trhub_entry {
    const char *name;
    bool logged;
    void (*store)(zep_trhub_api &api, void *symbol);
};

template <auto Field>
void zep_trhub_store_entry(zep_trhub_api &api, void *symbol)
{
    using entry_type = std::remove_reference_t<decltype(api.*Field)>;
    api.*Field = reinterpret_cast<entry_type>(symbol);
}

#define ZEP_TRHUB_ENTRY(name, logged) {#name, logged, zep_trhub_store_entry<&zep_trhub_api::name>}

// The entry points after TRHUBGetApiVersion, in lookup order (the order of the
// table's fields); all are required.
inline constexpr zep_trhub_entry zep_trhub_entries[] = {
    ZEP_TRHUB_ENTRY(TRHUBInitialize, true),
    ZEP_TRHUB_ENTRY(TRHUBRegisterModule, true),
    ZEP_TRHUB_ENTRY(TRHUBInitMessagePump, true),
    ZEP_TRHUB_ENTRY(TRHUBGetMessageID, true),
    ZEP_TRHUB_ENTRY(TRHUBUnregisterModule, true),
    ZEP_TRHUB_ENTRY(TRHUBUninitialize, true),
    ZEP_TRHUB_ENTRY(TRHUBGetMessagePump, false),
    ZEP_TRHUB_ENTRY(TRHUBProcessMessagePump, false),
    ZEP_TRHUB_ENTRY(QrvInitialize, true),
    ZEP_TRHUB_ENTRY(QrvCreatePolicyOID, true),
    ZEP_TRHUB_ENTRY(QrvRegisterOID, true),
    ZEP_TRHUB_ENTRY(QrvGetFirstChange, true),
    ZEP_TRHUB_ENTRY(QrvGetNextChange, true),
    ZEP_TRHUB_ENTRY(QrvGetPolicy, true),
    ZEP_TRHUB_ENTRY(QrvGetOID, true),
    ZEP_TRHUB_ENTRY(QrvGetPolicyInt, true),
    ZEP_TRHUB_ENTRY(QrvGetStringUTF8, true),
    ZEP_TRHUB_ENTRY(QrvSetPolicyStringUTF8, true),
    ZEP_TRHUB_ENTRY(QrvGetInt, true),
    ZEP_TRHUB_ENTRY(QrvGetTableDimensions, true),
    ZEP_TRHUB_ENTRY(QrvGetCellInt, true),
    ZEP_TRHUB_ENTRY(QrvSetPolicyInt, true),
    ZEP_TRHUB_ENTRY(QrvGetCellStringUTF8, true),
    ZEP_TRHUB_ENTRY(QrvClose, true),
    ZEP_TRHUB_ENTRY(QrvCreatePolicyVar, true),
    ZEP_TRHUB_ENTRY(TRHUBGetSender, true),
    ZEP_TRHUB_ENTRY(TRHUBCreateMessage, true),
    ZEP_TRHUB_ENTRY(TRHUBSetMessageData, true),
    ZEP_TRHUB_ENTRY(TRHUBPostMessage, true),
    ZEP_TRHUB_ENTRY(TRHUBGetMessageDataSize, true),
    ZEP_TRHUB_ENTRY(TRHUBGetMessageDataBuffer, true),
    ZEP_TRHUB_ENTRY(TRHUBDeleteMessage, true),
    ZEP_TRHUB_ENTRY(TRHUBSetResponseData, true),
    ZEP_TRHUB_ENTRY(TRHUBGetResponseDataSize, true),
    ZEP_TRHUB_ENTRY(TRHUBGetResponseDataBuffer, true),
    ZEP_TRHUB_ENTRY(TRHUBSendMessage, true),
    ZEP_TRHUB_ENTRY(QrvInsertRow, true),
    ZEP_TRHUB_ENTRY(QrvSetCellStringUTF8, true),
    ZEP_TRHUB_ENTRY(QrvSetCellInt, true),
    ZEP_TRHUB_ENTRY(QrvSetPolicy, true),
    ZEP_TRHUB_ENTRY(QrvRemoveRow, true),
};

#undef ZEP_TRHUB_ENTRY

constexpr size_t ZEP_TRHUB_ENTRY_COUNT = sizeof zep_trhub_entries / sizeof zep_trhub_entries[0];
static_assert(ZEP_TRHUB_ENTRY_COUNT == 41);
static_assert(offsetof(zep_trhub_api, QrvRemoveRow) - offsetof(zep_trhub_api, TRHUBInitialize) ==
              (ZEP_TRHUB_ENTRY_COUNT - 1) * sizeof(void *));

#endif
