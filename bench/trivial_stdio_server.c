/* The floor a stdio server cannot beat: reads request lines and answers
 * each with the same canned reply line, read once from the file named by
 * its argument, in one write. stdio_bench measures our server against it
 * over the same kind of pipe. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(1, data, size);
    if (n <= 0) return -1;
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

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

  char chunk[65536];
  for (;;) {
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n <= 0) break;
    for (const char* p = chunk; (p = memchr(p, '\n', (size_t)(chunk + n - p))) != NULL; ++p) {
      if (write_all(reply, reply_length) != 0) return 1;
    }
  }
  free(reply);
  return 0;
}
