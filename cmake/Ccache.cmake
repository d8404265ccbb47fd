# ccache keyed on paths relative to the checkout, so a cache warmed in one
# checkout serves a clone at any other path (CI's fresh one). The base is the
# checkout and not /, which would rewrite the system headers' paths relative
# to the build folder too, and so differently at each depth. A unity batch
# includes its sources by their absolute paths, which assert's messages
# carry: those are made relative to the checkout as well. Only a test batch
# that spells out QX_SOURCE_DIR, the checkout's own path, compiles anew. A
# launcher the user set (on the command line, a preset or the environment)
# is kept as it is, and the flags with it.
find_program(QX_CCACHE ccache)
if(QX_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
                ${QX_CCACHE})
  set(_ours OFF)
  foreach(lang C CXX)
    if(NOT DEFINED CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${_launcher})
      set(_ours ON)
    endif()
  endforeach()
  if(_ours)
    add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  endif()
endif()
