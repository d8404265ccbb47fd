# One static library per component: every .cpp below src/<name>/ except the
# executable's entry file. Sources are globbed so that adding a module is
# adding a file.
# DEPS are what its public headers need (passed on to its users), PRIVATE
# what only its sources use.
function(qx_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  # Sources compile in batches, so file-local names must be unique within a
  # component. In a batch every source but the first reads as a header to
  # the compiler, which then warns about members whose types are file-local.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QX_UNITY_SOURCES}
                                           UNITY_BUILD_BATCH_SIZE ${QX_UNITY_SOURCE_BATCH})
  if(QX_UNITY_SOURCES AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE} qx_options)
endfunction()

# One GoogleTest executable per folder under tests/, registered with CTest.
# Tests never read or write the user's own state files: each runs with a
# home folder inside the build tree. Every test command starts through
# QX_CLEAN_ENV, which drops the program's own variables that the shell
# running the suite may hold and turns off the look for a newer release.
set(QX_CLEAN_ENV ${PROJECT_SOURCE_DIR}/tests/support/clean_env.sh)
function(qx_test_home test)
  set(home ${CMAKE_BINARY_DIR}/test-home)
  file(MAKE_DIRECTORY ${home})
  set_property(TEST ${test} PROPERTY ENVIRONMENT_MODIFICATION
    "HOME=set:${home}" "XDG_STATE_HOME=unset:")
endfunction()

# TSAN lists its concurrency tests' files: under QX_TSAN the executable is
# built from those alone and its test carries the label "concurrency"; a
# suite without them is not built.
function(qx_test_suite name)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS;TSAN" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(QX_TSAN AND ARG_TSAN)
    list(TRANSFORM ARG_TSAN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  endif()
  if(NOT sources)
    return()
  endif()
  # Log lines are kept per test and shown only for a test that fails.
  list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/failure_log.cpp)
  add_executable(${name} ${sources})
  # Test files compile in batches: each batch parses GoogleTest, GoogleMock
  # and nlohmann/json once instead of once a file.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QX_UNITY_TESTS}
                                           UNITY_BUILD_BATCH_SIZE ${QX_UNITY_BATCH})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qx_spdlog GTest::gmock GTest::gtest_main
                                        qx_options)
  target_compile_definitions(${name} PRIVATE QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(QX_TSAN AND NOT ARG_TSAN)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  # One CTest entry per executable: starting a sanitized process per test
  # case would cost more than the tests themselves. A suite that mostly
  # waits on child processes, or whose cases would hold the whole run up
  # behind one entry, is cut into SHARDS entries that run side by side
  # (GoogleTest's own sharding).
  if(ARG_SHARDS AND NOT QX_TSAN)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}-${shard} COMMAND ${QX_CLEAN_ENV} $<TARGET_FILE:${name}> --gtest_brief=1)
      set_tests_properties(${name}-${shard} PROPERTIES LABELS ${name} ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
      qx_test_home(${name}-${shard})
    endforeach()
    return()
  endif()
  add_test(NAME ${name} COMMAND ${QX_CLEAN_ENV} $<TARGET_FILE:${name}> --gtest_brief=1)
  if(QX_TSAN)
    set_tests_properties(${name} PROPERTIES LABELS "${name};concurrency")
  else()
    set_tests_properties(${name} PROPERTIES LABELS ${name})
  endif()
  qx_test_home(${name})
endfunction()
