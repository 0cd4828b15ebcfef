/*
 * Subscribes to update channels, asks the agent to check now and follows the
 * progress notifications until the check ends.
 *
 *   example_follow_check [-s API_SOCKET] [-p PIPE_FOLDER] CHANNEL...
 *
 * Prints one line per progress notification ("progress 6 100 1", then its
 * text when it has one) and at the end "check ended with state N". Exits 0
 * when the check finished, 1 when it failed, when the agent cannot be
 * reached, or when no end came within a minute.
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <trzep/trzep.h>

/* Communication states that end a check: checked without and with
 * downloads, check failed. */
enum { CHECKED_NO_DOWNLOADS = 11, CHECKED_DOWNLOADED = 12, CHECK_FAILED = 13 };

/* Shared by the notification thread, which writes it, and main. */
struct follow {
    pthread_mutex_t lock;
    pthread_cond_t ended;
    int state; /* the state that ended the check; 0 while it runs */
};

/* Runs on the library's notification thread. */
static void on_progress(int32_t first, int32_t second, int32_t third, const char *text,
                        void *user_data)
{
    struct follow *f = user_data;
    if (text != NULL)
        printf("progress %d %d %d %s\n", first, second, third, text);
    else
        printf("progress %d %d %d\n", first, second, third);
    fflush(stdout);
    if (first == CHECKED_NO_DOWNLOADS || first == CHECKED_DOWNLOADED || first == CHECK_FAILED) {
        pthread_mutex_lock(&f->lock);
        f->state = first;
        pthread_cond_signal(&f->ended);
        pthread_mutex_unlock(&f->lock);
    }
}

/* The state that ended the check, or 0 when none came within `seconds`. */
static int wait_for_end(struct follow *f, int seconds)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&f->lock);
    while (f->state == 0 && pthread_cond_timedwait(&f->ended, &f->lock, &until) == 0)
        ;
    const int state = f->state;
    pthread_mutex_unlock(&f->lock);
    return state;
}

int main(int argc, char **argv)
{
    int opt;
    while ((opt = getopt(argc, argv, "s:p:")) != -1) {
        if (opt == 's') {
            TRZEP_SetConfigOption("api_socket", optarg, strlen(optarg));
        } else if (opt == 'p') {
            TRZEP_SetConfigOption("notify_dir", optarg, strlen(optarg));
        } else {
            fprintf(stderr, "usage: %s [-s API_SOCKET] [-p PIPE_FOLDER] CHANNEL...\n", argv[0]);
            return 1;
        }
    }

    TRZEP_HANDLE handle = NULL;
    if (TRZEP_Initialize("example", "1.0", "trzep example", "1.01", &handle) != TRZEP_OK) {
        fprintf(stderr, "the update agent cannot be reached\n");
        return 1;
    }
    struct follow f = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
    int rc = TRZEP_RegisterForProgressNotification(handle, on_progress, &f);
    for (int i = optind; rc == TRZEP_OK && i < argc; ++i)
        rc = TRZEP_SubscribeForUpdate(handle, argv[i], 0);
    if (rc == TRZEP_OK)
        rc = TRZEP_CheckNow(handle);
    int state = 0;
    if (rc == TRZEP_OK)
        state = wait_for_end(&f, 60);
    else
        fprintf(stderr, "the check cannot be started (result %d)\n", rc);
    TRZEP_Logoff(handle); /* stops the notification thread: f is no longer used */
    pthread_cond_destroy(&f.ended);
    pthread_mutex_destroy(&f.lock);
    if (rc != TRZEP_OK)
        return 1;
    if (state == 0) {
        fprintf(stderr, "the check did not end within a minute\n");
        return 1;
    }
    printf("check ended with state %d\n", state);
    return state == CHECK_FAILED ? 1 : 0;
}
