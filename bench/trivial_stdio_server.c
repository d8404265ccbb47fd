/* The floor a stdio server cannot beat: reads request lines and answers
 * each with the same canned reply line, read once from the file named by
 * its argument. stdio_bench measures our server against it over the same
 * kind of pipe. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* canned = fopen(argv[1], "rb");
  if (canned == NULL) return 2;
  char* reply = NULL;
  size_t reply_size = 0;
  const ssize_t got = getdelim(&reply, &reply_size, '\0', canned);
  if (got < 0) return 2;
  const size_t reply_length = (size_t)got;
  fclose(canned);

  char* line = NULL;
  size_t line_size = 0;
  while (getline(&line, &line_size, stdin) > 0) {
    if (fwrite(reply, 1, reply_length, stdout) != reply_length) return 1;
    if (fflush(stdout) != 0) return 1;
  }
  free(line);
  free(reply);
  return 0;
}
