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
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE} qx_options)
endfunction()

# One GoogleTest executable per folder under tests/, registered with CTest.
# Tests never read or write the user's own state files: each runs with a
# home folder inside the build tree.
function(qx_test_home test)
  set(home ${CMAKE_BINARY_DIR}/test-home)
  file(MAKE_DIRECTORY ${home})
  set_property(TEST ${test} PROPERTY ENVIRONMENT_MODIFICATION
    "HOME=set:${home}" "XDG_STATE_HOME=unset:" "QUORVELANTRIX_SESSION_MODEL_CACHE=unset:")
endfunction()

function(qx_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} spdlog::spdlog GTest::gmock GTest::gtest_main
                                        qx_options)
  target_compile_definitions(${name} PRIVATE QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # One CTest entry per executable: starting a sanitized process per test
  # case would cost more than the tests themselves.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS ${name})
  qx_test_home(${name})
endfunction()
