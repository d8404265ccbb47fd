// libcurl, loaded on first use. Most runs of this executable (a hook event,
// --version) never speak HTTP, and linking libcurl pulls a tree of some
// thirty libraries into every start-up; loading it when the first client is
// made keeps those runs fast.
//
// Including this header makes the curl_* names below call through the
// loaded table.
#pragma once

#ifndef CURL_DISABLE_TYPECHECK
// Has to come before curl.h, which reads it to decide whether to wrap the variadic calls in its
// type-checking macros.
#define CURL_DISABLE_TYPECHECK 1
#endif
#include <curl/curl.h>

#include <string>

#include "mcp-types/result.hpp"

namespace qx::client {

// One pointer for each libcurl function in use, filled by load in curl_library.cpp. The symbols
// are cast to these types unchecked, so a signature that differs from libcurl's own compiles and
// then misbehaves when called. A failed load resets the whole table to null, never leaving it half
// filled. A new function needs a member here, a resolve line in load and a name pair below.
struct CurlLibrary {
  // The loader looks this up but does not call it; initialising libcurl is left to the user of the
  // table.
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_perform)(CURL*);
  // Nothing converts the variadic argument, so its type must be exactly what the option expects:
  // 1L, not 1, for an option that takes a long.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  // The message belongs to the multi handle, so copy its result before removing the easy handle it
  // names.
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  // Returns null on failure and leaves the old list alone, so keep the old head until the result
  // is checked.
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  void (*free)(void*);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  // The string handed out is the caller's, to be released with curl_free.
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  const char* (*url_strerror)(CURLUcode);
  curl_version_info_data* (*version_info)(CURLversion);
};

// Loads libcurl once; the error names what could not be loaded.
Result<const CurlLibrary*, std::string> load_curl_library();
// The loaded table; only valid after load_curl_library succeeded.
const CurlLibrary& curl_library();

}  // namespace qx::client

#ifndef QX_CURL_LIBRARY_NO_NAMES
#undef curl_global_init
// These names expand to a table member, not to a function, so they serve for calls and for passing
// the pointer on. Either use before load_curl_library has succeeded yields a null pointer.
#define curl_global_init qx::client::curl_library().global_init
#undef curl_easy_init
#define curl_easy_init qx::client::curl_library().easy_init
#undef curl_easy_perform
#define curl_easy_perform qx::client::curl_library().easy_perform
#undef curl_easy_setopt
// curl.h may itself define this name as a macro with three parameters, as it does for the other
// setopt and getinfo calls; without the #undef the two definitions would clash.
#define curl_easy_setopt qx::client::curl_library().easy_setopt
#undef curl_easy_getinfo
#define curl_easy_getinfo qx::client::curl_library().easy_getinfo
#undef curl_easy_cleanup
#define curl_easy_cleanup qx::client::curl_library().easy_cleanup
#undef curl_easy_reset
#define curl_easy_reset qx::client::curl_library().easy_reset
#undef curl_easy_strerror
#define curl_easy_strerror qx::client::curl_library().easy_strerror
#undef curl_share_init
#define curl_share_init qx::client::curl_library().share_init
#undef curl_share_setopt
#define curl_share_setopt qx::client::curl_library().share_setopt
#undef curl_share_cleanup
#define curl_share_cleanup qx::client::curl_library().share_cleanup
#undef curl_multi_init
#define curl_multi_init qx::client::curl_library().multi_init
#undef curl_multi_setopt
#define curl_multi_setopt qx::client::curl_library().multi_setopt
#undef curl_multi_add_handle
#define curl_multi_add_handle qx::client::curl_library().multi_add_handle
#undef curl_multi_remove_handle
#define curl_multi_remove_handle qx::client::curl_library().multi_remove_handle
#undef curl_multi_perform
#define curl_multi_perform qx::client::curl_library().multi_perform
#undef curl_multi_poll
#define curl_multi_poll qx::client::curl_library().multi_poll
#undef curl_multi_wakeup
#define curl_multi_wakeup qx::client::curl_library().multi_wakeup
#undef curl_multi_info_read
#define curl_multi_info_read qx::client::curl_library().multi_info_read
#undef curl_multi_cleanup
#define curl_multi_cleanup qx::client::curl_library().multi_cleanup
#undef curl_slist_append
#define curl_slist_append qx::client::curl_library().slist_append
#undef curl_slist_free_all
#define curl_slist_free_all qx::client::curl_library().slist_free_all
#undef curl_free
#define curl_free qx::client::curl_library().free
#undef curl_url
// Macros replace whole tokens, so this one leaves curl_url_set and the other longer names
// untouched.
#define curl_url qx::client::curl_library().url
#undef curl_url_set
#define curl_url_set qx::client::curl_library().url_set
#undef curl_url_get
#define curl_url_get qx::client::curl_library().url_get
#undef curl_url_cleanup
#define curl_url_cleanup qx::client::curl_library().url_cleanup
#undef curl_url_strerror
#define curl_url_strerror qx::client::curl_library().url_strerror
#undef curl_version_info
#define curl_version_info qx::client::curl_library().version_info
#endif
