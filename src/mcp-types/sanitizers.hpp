#pragma once

// g++ announces AddressSanitizer with a macro of its own; clang only through
// __has_feature. Code that talks to the leak checker tests this one name.
#if defined(__SANITIZE_ADDRESS__)
#define QX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(QX_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif
