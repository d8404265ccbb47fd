# Compiler flags for our own targets; third-party headers come in as system
# includes through their imported targets, so -Werror never fires on them.
add_library(qx_options INTERFACE)
target_compile_options(qx_options INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wimplicit-fallthrough)
# clang (the fuzz preset) has no -Wshadow=local; its -Wshadow also covers
# members and globals, which our code does not keep apart.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qx_options INTERFACE -Wshadow=local)
endif()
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

# UBSan without its alignment check: at -O0 it guards every load and store
# and costs about a fifth of each compile, for the two casts of byte buffers
# we have, both aligned by construction (the inotify buffer's alignas, the
# vocabulary image's own check).
if(QX_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize=alignment -fno-omit-frame-pointer
           -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# The sanitized test executables run to 0.5-0.9 GB, where mold takes a third
# of ld.bfd's CPU time and a tenth of its wall time. --no-fork keeps the link
# in the process ninja waits for, so its time is counted where it is spent.
# The release build keeps the system linker.
if(QX_SANITIZE OR QX_TSAN)
  find_program(QX_MOLD mold)
  if(QX_MOLD)
    add_link_options(-fuse-ld=mold LINKER:--no-fork)
  endif()
endif()

# The fuzz targets link the component libraries, so everything is compiled
# with libFuzzer's coverage instrumentation and the sanitizers; libFuzzer's
# own main is linked into the fuzz targets alone. -O1: a Debug build at -O0
# runs each input several times slower.
if(QX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QX_FUZZ needs clang (libFuzzer): use the fuzz preset")
  endif()
  if(QX_SANITIZE OR QX_TSAN)
    message(FATAL_ERROR "QX_FUZZ brings its own sanitizers; QX_SANITIZE and QX_TSAN stay off")
  endif()
  set(_fuzz_san -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(-fsanitize=fuzzer-no-link ${_fuzz_san} -fno-omit-frame-pointer -O1)
  add_link_options(${_fuzz_san})
endif()

# The lean executable lays out the code that hooks and connection checks
# run side by side (src/mcp-server/CMakeLists.txt), which the linker can do
# only for functions in sections of their own.
if(QX_LEAN_STARTUP)
  add_compile_options(-ffunction-sections)
endif()

set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
