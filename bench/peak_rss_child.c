/* Runs a program and writes "<exit code> <peak resident kilobytes> <CPU
 * seconds>\n" to a file; the CPU time is user plus system, the program's
 * own and that of the children it waited for. The peak of a process counts
 * the memory of the one it was forked or spawned from, so a benchmark
 * holding much memory starts its children through this small program,
 * whose own peak is what they inherit.
 *
 *   peak-rss-child <result file> <program> [arguments...]
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <result file> <program> [arguments...]\n", argv[0]);
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 2;
  double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
               (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
  fprintf(out, "%d %ld %.6f\n", code, usage.ru_maxrss, cpu);
  fclose(out);
  return code;
}
