find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
# OpenSSL comes into the process with libcurl alone (headers only here):
# our own digests are nettle's, so a run that makes no request never loads
# or initialises it, and one that does has a single copy.
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
# The gateway's server and the fake service: Beast on Asio, headers only.
find_package(Boost 1.81 EXACT REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(date REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
# HTTP/2 framing for the gateway; it does no I/O of its own.
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
# The mount table's reader, util-linux's libmount: its headers only, as the
# library is loaded when a folder is first judged by the table
# (src/mcp-types/files/mount_table.hpp).
pkg_check_modules(MOUNT REQUIRED IMPORTED_TARGET mount)
# Archives and compressed streams, read to judge what a file to upload
# holds: libarchive's headers only, as the library is loaded when a
# compressed file is first judged (src/mcp-types/key_check/compressed_content.hpp).
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
if(QX_JEMALLOC)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()
# A hook process lives a few milliseconds: every shared library it loads
# costs it mapping and relocation time, so the lean build takes the static
# archives where the system has them.
if(QX_LEAN_STARTUP)
  find_library(QX_UTF8PROC_ARCHIVE NAMES libutf8proc.a REQUIRED)
  set_target_properties(PkgConfig::UTF8PROC PROPERTIES INTERFACE_LINK_LIBRARIES
                        "${QX_UTF8PROC_ARCHIVE}")
  find_library(QX_NETTLE_ARCHIVE NAMES libnettle.a REQUIRED)
  set_target_properties(PkgConfig::NETTLE PROPERTIES INTERFACE_LINK_LIBRARIES
                        "${QX_NETTLE_ARCHIVE}")
  find_library(QX_NGHTTP2_ARCHIVE NAMES libnghttp2.a REQUIRED)
  set_target_properties(PkgConfig::NGHTTP2 PROPERTIES INTERFACE_LINK_LIBRARIES
                        "${QX_NGHTTP2_ARCHIVE}")
  find_library(QX_ZLIB_ARCHIVE NAMES libz.a REQUIRED)
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${QX_ZLIB_ARCHIVE}"
                        IMPORTED_LOCATION_RELEASE "${QX_ZLIB_ARCHIVE}")
  if(QX_JEMALLOC)
    find_library(QX_JEMALLOC_ARCHIVE NAMES libjemalloc.a REQUIRED)
    set_target_properties(PkgConfig::JEMALLOC PROPERTIES INTERFACE_LINK_LIBRARIES
                          "${QX_JEMALLOC_ARCHIVE};Threads::Threads;${CMAKE_DL_LIBS};m")
  endif()
endif()
# toml++'s shared library is built against the shared C++ runtime, which
# the lean build links statically: linking it would bring libstdc++ and its
# relocations back into every hook process, so there it is compiled in from
# its headers.
add_library(qx_toml INTERFACE)
if(QX_LEAN_STARTUP)
  target_include_directories(qx_toml SYSTEM INTERFACE
    $<TARGET_PROPERTY:tomlplusplus::tomlplusplus,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(qx_toml INTERFACE TOML_HEADER_ONLY=1)
else()
  target_link_libraries(qx_toml INTERFACE tomlplusplus::tomlplusplus)
endif()
# Logging and formatting: the shared libraries, or in the lean build their
# definitions compiled into the program (src/lean/log_libraries.cpp).
add_library(qx_spdlog INTERFACE)
add_library(qx_fmt INTERFACE)
if(QX_LEAN_STARTUP)
  add_library(qx_log_libraries STATIC ${PROJECT_SOURCE_DIR}/src/lean/log_libraries.cpp)
  target_compile_definitions(qx_log_libraries PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
  target_link_libraries(qx_log_libraries PUBLIC Threads::Threads)
  target_link_libraries(qx_spdlog INTERFACE qx_log_libraries)
  target_link_libraries(qx_fmt INTERFACE qx_log_libraries)
else()
  target_link_libraries(qx_spdlog INTERFACE spdlog::spdlog)
  target_link_libraries(qx_fmt INTERFACE fmt::fmt)
endif()
if(QX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# The benchmarks are built when Google Benchmark is installed
# (scripts/install-deps.sh bench); building and running need it not.
if(QX_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found (libbenchmark-dev): the benchmarks are not built")
    set(QX_BUILD_BENCH OFF)
  endif()
endif()
