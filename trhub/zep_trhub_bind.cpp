// Binding of the management-agent library libtrhubapi.so, and the holds
// that keep it loaded across calls into it.
#include "trhub/zep_trhub_bind.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "client/zep_log.h"
#include "trhub/zep_trhub_hold.h"
#include "trzep/trl_alloc.h"

namespace {

constexpr unsigned LOG_LEVEL = 1;

// The bound table, or null.
std::atomic<zep_trhub_api *> zep_trhub{nullptr};

// Holds taken on the bound library, and tables unbound while holds were
// taken: those are released when the last hold ends.
std::mutex hold_lock;
int holds = 0;
std::vector<zep_trhub_api *> unbound_while_held;

void release_table(zep_trhub_api *api)
{
    dlclose(api->library);
    std::free(api);
}

void publish(zep_trhub_api *api)
{
    std::lock_guard lock(hold_lock);
    zep_trhub.store(api);
}

// A failure once the table was published: undoes the binding, logs `line`.
int fail_bound(const char *line)
{
    zep_log(LOG_LEVEL, "%s", line);
    zep_trhub_drop();
    return 0;
}

// Looks up every entry after TRHUBGetApiVersion; true when all were found.
bool look_up_entries(zep_trhub_api &api)
{
    bool complete = true;
    for (const zep_trhub_entry &entry : zep_trhub_entries) {
        if (entry.logged)
            zep_log(LOG_LEVEL, "MMM Looking for symbol %s\n", entry.name);
        void *symbol = dlsym(api.library, entry.name);
        if (symbol == nullptr)
            complete = false;
        entry.store(api, symbol);
    }
    return complete;
}

}  // namespace

int zep_trhub_bind()
{
    if (zep_trhub.load() != nullptr)
        return 1;

    void *library = dlopen("libtrhubapi.so", RTLD_NOW);
    if (library == nullptr) {
        zep_log(LOG_LEVEL, "MMM Loading TRHUBAPI library failed, TRHUB support disabled\n");
        return 0;
    }

    zep_log(LOG_LEVEL, "MMM Looking for symbol TRHUBGetApiVersion\n");
    auto *get_version = reinterpret_cast<int64_t (*)(void)>(dlsym(library, "TRHUBGetApiVersion"));
    if (get_version == nullptr || static_cast<uint16_t>(get_version()) != TRHUB_API_VERSION) {
        zep_log(LOG_LEVEL, "MMM TRHUBAPI is of incompatible version\n");
        dlclose(library);
        return 0;
    }

    auto *api = static_cast<zep_trhub_api *>(trl_calloc(1, sizeof(zep_trhub_api)));
    api->library = library;
    api->registered = 0;
    api->TRHUBGetApiVersion = get_version;
    publish(api);

    if (!look_up_entries(*api))
        return fail_bound("MMM Symbol resolution failure, disabling TRHUB support\n");
    if (api->TRHUBInitialize(TRHUB_API_VERSION, 0) != TRHUBS_OK)
        return fail_bound("MMM TRHUBAPI initialization failed\n");
    if (api->QrvInitialize(0) != 0)
        return fail_bound("MMM QRV initialization failed (QrvInitialize)\n");
    return 1;
}

void zep_trhub_drop()
{
    zep_trhub_api *api;
    {
        std::lock_guard lock(hold_lock);
        api = zep_trhub.exchange(nullptr);
        if (api == nullptr)
            return;
        if (holds > 0) {
            unbound_while_held.push_back(api);
            return;
        }
    }
    release_table(api);
}

void zep_trhub_unbind()
{
    zep_log(LOG_LEVEL, "MMM Closing TRHUB thread\n");
    zep_trhub_drop();
}

zep_trhub_api *zep_trhub_get() { return zep_trhub.load(); }

zep_trhub_hold::zep_trhub_hold()
{
    std::lock_guard lock(hold_lock);
    api_ = zep_trhub.load();
    if (api_ != nullptr)
        ++holds;
}

zep_trhub_hold::~zep_trhub_hold()
{
    if (api_ == nullptr)
        return;
    std::vector<zep_trhub_api *> due;
    {
        std::lock_guard lock(hold_lock);
        if (--holds == 0)
            due.swap(unbound_while_held);
    }
    for (zep_trhub_api *api : due)
        release_table(api);
}
