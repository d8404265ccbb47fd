# ccache keyed on paths relative to the build folder, so a cache warmed in one
# checkout serves a fresh clone at another path (CI). A launcher the user set
# (on the command line, a preset or the environment) is kept as it is.
find_program(QX_CCACHE ccache)
if(QX_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1 ${QX_CCACHE})
  foreach(lang C CXX)
    if(NOT DEFINED CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${_launcher})
    endif()
  endforeach()
endif()
