/* The floor for a hook that makes one request: loads the system libcurl
 * the way our client does (dlopen on first use) and POSTs a body with the
 * given header lines, nothing else. hook_latency_bench sends it what our
 * hook sent, so the two put the same bytes on the wire.
 *
 *   curl-post-reference <url> <body file> [header line...]
 *
 * Exits 0 when the reply's status is 2xx. */
#define _POSIX_C_SOURCE 200809L
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef CURLcode (*global_init_fn)(long);
typedef CURL* (*easy_init_fn)(void);
typedef CURLcode (*easy_setopt_fn)(CURL*, CURLoption, ...);
typedef CURLcode (*easy_perform_fn)(CURL*);
typedef CURLcode (*easy_getinfo_fn)(CURL*, CURLINFO, ...);
typedef void (*easy_cleanup_fn)(CURL*);
typedef struct curl_slist* (*slist_append_fn)(struct curl_slist*, const char*);
typedef void (*slist_free_all_fn)(struct curl_slist*);

static size_t discard(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}

static char* read_file(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) != 0) return NULL;
  *size = ftell(f);
  rewind(f);
  char* text = malloc((size_t)*size + 1);
  if (text == NULL || fread(text, 1, (size_t)*size, f) != (size_t)*size) return NULL;
  fclose(f);
  return text;
}

/* An object pointer from dlsym into a function pointer, which ISO C does not
 * allow as a cast but POSIX guarantees. */
#define RESOLVE(handle, name, out)       \
  do {                                   \
    void* symbol_ = dlsym(handle, name); \
    if (symbol_ == NULL) return 3;       \
    *(void**)(&(out)) = symbol_;         \
  } while (0)

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <url> <body file> [header line...]\n", argv[0]);
    return 2;
  }
  long body_size = 0;
  char* body = read_file(argv[2], &body_size);
  if (body == NULL) return 2;

  void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (curl == NULL) return 3;
  global_init_fn global_init;
  easy_init_fn easy_init;
  easy_setopt_fn easy_setopt;
  easy_perform_fn easy_perform;
  easy_getinfo_fn easy_getinfo;
  easy_cleanup_fn easy_cleanup;
  slist_append_fn slist_append;
  slist_free_all_fn slist_free_all;
  RESOLVE(curl, "curl_global_init", global_init);
  RESOLVE(curl, "curl_easy_init", easy_init);
  RESOLVE(curl, "curl_easy_setopt", easy_setopt);
  RESOLVE(curl, "curl_easy_perform", easy_perform);
  RESOLVE(curl, "curl_easy_getinfo", easy_getinfo);
  RESOLVE(curl, "curl_easy_cleanup", easy_cleanup);
  RESOLVE(curl, "curl_slist_append", slist_append);
  RESOLVE(curl, "curl_slist_free_all", slist_free_all);

  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 4;
  CURL* easy = easy_init();
  if (easy == NULL) return 4;
  struct curl_slist* headers = NULL;
  for (int i = 3; i < argc; ++i) headers = slist_append(headers, argv[i]);
  easy_setopt(easy, CURLOPT_URL, argv[1]);
  easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body_size);
  easy_setopt(easy, CURLOPT_POSTFIELDS, body);
  easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode rc = easy_perform(easy);
  long status = 0;
  easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  easy_cleanup(easy);
  slist_free_all(headers);
  free(body);
  if (rc != CURLE_OK) return 5;
  return status >= 200 && status <= 299 ? 0 : 6;
}
