/* The least a run can cost: fork, exec and reap /bin/true, nothing else. The
 * yardstick for what the race lab adds around each run it measures.
 *
 *   spawn-baseline [RUNS]   prints the median time of one run in ms */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int ascending(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 500;
    if (runs < 1)
        return 2;
    double *ms = calloc((size_t)runs, sizeof *ms);
    if (ms == NULL)
        return 1;
    for (int i = 0; i < runs; i++) {
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        const pid_t pid = fork();
        if (pid == 0) {
            char *const true_argv[] = {"/bin/true", NULL};
            execv(true_argv[0], true_argv);
            _exit(127);
        }
        if (pid < 0 || waitpid(pid, NULL, 0) < 0)
            return 1;
        clock_gettime(CLOCK_MONOTONIC, &end);
        ms[i] =
            (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
    }
    qsort(ms, (size_t)runs, sizeof *ms, ascending);
    printf("%.2f\n", ms[(runs - 1) / 2]);
    free(ms);
    return 0;
}
