/*
 * Reads the update agent's communication state.
 *
 *   example_comm_state [-s API_SOCKET]
 *
 * Prints "communication state: N" and exits 0, or exits 1 when the agent
 * cannot be reached or the state cannot be read.
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <trzep/trzep.h>

int main(int argc, char **argv)
{
    int opt;
    while ((opt = getopt(argc, argv, "s:")) != -1) {
        if (opt != 's') {
            fprintf(stderr, "usage: %s [-s API_SOCKET]\n", argv[0]);
            return 1;
        }
        TRZEP_SetConfigOption("api_socket", optarg, strlen(optarg));
    }

    TRZEP_HANDLE handle = NULL;
    if (TRZEP_Initialize("example", "1.0", "trzep example", "1.01", &handle) != TRZEP_OK) {
        fprintf(stderr, "the update agent cannot be reached\n");
        return 1;
    }
    /* -1 is the getter's failure. */
    const int state = TRZEP_GetStatisticsInt(handle, "zepcommstate");
    TRZEP_Logoff(handle);
    if (state == -1) {
        fprintf(stderr, "the communication state cannot be read\n");
        return 1;
    }
    printf("communication state: %d\n", state);
    return 0;
}
