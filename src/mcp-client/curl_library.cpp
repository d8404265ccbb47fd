#define QX_CURL_LIBRARY_NO_NAMES 1
#include "mcp-client/curl_library.hpp"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <mutex>

namespace qx::client {

namespace {

CurlLibrary g_library;
std::once_flag g_once;
std::string g_error;

template <class F>
bool resolve(void* handle, const char* name, F& slot) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    g_error = std::string("libcurl lacks ") + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

// Before libcurl initialises it: detached workers may still be in a TLS
// call while the process exits, and OpenSSL's exit handler would free its
// tables under them. A libcurl built on another TLS library has no such
// entry, and needs nothing.
void keep_tls_library_through_exit(void* curl) {
  using InitCrypto = int (*)(std::uint64_t, const OPENSSL_INIT_SETTINGS*);
  if (void* symbol = ::dlsym(curl, "OPENSSL_init_crypto")) {
    reinterpret_cast<InitCrypto>(symbol)(OPENSSL_INIT_NO_ATEXIT, nullptr);
  }
}

void load() {
  // Bound lazily: the process calls a few dozen of the thousands of
  // functions libcurl and its TLS, SSH and directory libraries import, and
  // binding them all up front cost a short command (a hook) 2.6 M
  // instructions of the 16 M that loading libcurl takes. Those it calls are
  // looked up below all the same, so a library that lacks one still fails
  // here.
  void* handle = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    g_error = std::string("cannot load libcurl.so.4: ") + (why != nullptr ? why : "unknown error");
    return;
  }
  CurlLibrary& l = g_library;
  const bool ok = resolve(handle, "curl_global_init", l.global_init) &&
                  resolve(handle, "curl_easy_init", l.easy_init) &&
                  resolve(handle, "curl_easy_perform", l.easy_perform) &&
                  resolve(handle, "curl_easy_setopt", l.easy_setopt) &&
                  resolve(handle, "curl_easy_getinfo", l.easy_getinfo) &&
                  resolve(handle, "curl_easy_cleanup", l.easy_cleanup) &&
                  resolve(handle, "curl_easy_reset", l.easy_reset) &&
                  resolve(handle, "curl_easy_strerror", l.easy_strerror) &&
                  resolve(handle, "curl_share_init", l.share_init) &&
                  resolve(handle, "curl_share_setopt", l.share_setopt) &&
                  resolve(handle, "curl_share_cleanup", l.share_cleanup) &&
                  resolve(handle, "curl_multi_init", l.multi_init) &&
                  resolve(handle, "curl_multi_setopt", l.multi_setopt) &&
                  resolve(handle, "curl_multi_add_handle", l.multi_add_handle) &&
                  resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle) &&
                  resolve(handle, "curl_multi_perform", l.multi_perform) &&
                  resolve(handle, "curl_multi_poll", l.multi_poll) &&
                  resolve(handle, "curl_multi_wakeup", l.multi_wakeup) &&
                  resolve(handle, "curl_multi_info_read", l.multi_info_read) &&
                  resolve(handle, "curl_multi_cleanup", l.multi_cleanup) &&
                  resolve(handle, "curl_slist_append", l.slist_append) &&
                  resolve(handle, "curl_slist_free_all", l.slist_free_all) &&
                  resolve(handle, "curl_free", l.free) && resolve(handle, "curl_url", l.url) &&
                  resolve(handle, "curl_url_set", l.url_set) &&
                  resolve(handle, "curl_url_get", l.url_get) &&
                  resolve(handle, "curl_url_cleanup", l.url_cleanup) &&
                  resolve(handle, "curl_url_strerror", l.url_strerror) &&
                  resolve(handle, "curl_version_info", l.version_info);
  // The library stays loaded for the life of the process.
  if (!ok) {
    g_library = CurlLibrary{};
    return;
  }
  keep_tls_library_through_exit(handle);
}

}  // namespace

Result<const CurlLibrary*, std::string> load_curl_library() {
  std::call_once(g_once, load);
  if (!g_error.empty()) return err(g_error);
  return &g_library;
}

const CurlLibrary& curl_library() { return g_library; }

}  // namespace qx::client
