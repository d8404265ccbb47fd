# Compiler flags for our own targets; third-party headers come in as system
# includes through their imported targets, so -Werror never fires on them.
add_library(qx_options INTERFACE)
target_compile_options(qx_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wimplicit-fallthrough)
if(QX_WERROR)
  target_compile_options(qx_options INTERFACE -Werror)
endif()

if(QX_SANITIZE AND QX_TSAN)
  message(FATAL_ERROR "QX_SANITIZE and QX_TSAN exclude each other")
endif()
if(QX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QX_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
