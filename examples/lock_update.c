/*
 * Follows an update's channel, locks the update's latest version, prints
 * where it is stored and unlocks it.
 *
 *   example_lock_update [-s API_SOCKET] UPDATE
 *
 * Prints "locked UPDATE version V", "location PATH" and "unlocked"; exits 0,
 * or 1 when the agent cannot be reached or refuses a step.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <trzep/trzep.h>

/* The update's location as a new NUL-terminated text (free it with free), or
 * NULL. The answer is copied without a terminator when it fills the buffer,
 * so the buffer keeps one byte more than the size it announces; a longer
 * answer is asked for again with the size the library reports. */
static char *location(TRZEP_HANDLE handle, const TRZEP_UPDATE_ID *update)
{
    uint64_t capacity = 256;
    for (int attempt = 0; attempt < 4; ++attempt) {
        char *text = malloc(capacity + 1);
        uint64_t size = capacity;
        const int rc = TRZEP_GetUpdateLocation(handle, update, text, &size);
        if (rc == TRZEP_OK) {
            text[size] = '\0';
            return text;
        }
        free(text);
        if (rc != TRZEP_BUFFER_TOO_SMALL)
            return NULL;
        capacity = size;
    }
    return NULL;
}

int main(int argc, char **argv)
{
    int opt;
    while ((opt = getopt(argc, argv, "s:")) != -1) {
        if (opt != 's')
            break;
        TRZEP_SetConfigOption("api_socket", optarg, strlen(optarg));
    }
    if (opt != -1 || optind + 1 != argc) {
        fprintf(stderr, "usage: %s [-s API_SOCKET] UPDATE\n", argv[0]);
        return 1;
    }
    const char *name = argv[optind];

    TRZEP_HANDLE handle = NULL;
    if (TRZEP_Initialize("example", "1.0", "trzep example", "1.01", &handle) != TRZEP_OK) {
        fprintf(stderr, "the update agent cannot be reached\n");
        return 1;
    }
    int ok = 0;
    /* The agent knows the versions of the channels it is asked to follow. */
    const int subscribed = TRZEP_SubscribeForUpdate(handle, name, 0);
    const int32_t version = subscribed == TRZEP_OK ? TRZEP_GetLatestUpdateVersion(handle, name) : -1;
    TRZEP_LOCK *lock = NULL;
    if (subscribed != TRZEP_OK) {
        fprintf(stderr, "%s cannot be followed (result %d)\n", name, subscribed);
    } else if (version == -1) {
        fprintf(stderr, "no version of %s is known\n", name);
    } else if (TRZEP_LockUpdate(handle, name, version, 0, &lock) != TRZEP_OK) {
        fprintf(stderr, "%s version %d cannot be locked\n", name, version);
    } else {
        printf("locked %s version %d\n", lock->name, lock->version);
        const TRZEP_UPDATE_ID update = {name, version};
        char *path = location(handle, &update);
        if (path != NULL)
            printf("location %s\n", path);
        else
            fprintf(stderr, "the location cannot be read\n");
        free(path);
        /* Consumes the lock, whatever the result. */
        if (TRZEP_UnLockUpdate(handle, lock) == TRZEP_OK)
            printf("unlocked\n");
        else
            fprintf(stderr, "the lock cannot be released\n");
        ok = path != NULL;
    }
    TRZEP_Logoff(handle);
    return ok ? 0 : 1;
}
