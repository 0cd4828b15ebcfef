/* A tiny program that uses the installed library through its public header. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <trzep/trl.h>

int main(void)
{
    uint64_t count = 0;
    char **parts = trl_split("alpha,beta", ',', &count);
    int ok = count == 2 && strcmp(parts[1], "beta") == 0;
    free(parts);
    printf("consumer: %s\n", ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
