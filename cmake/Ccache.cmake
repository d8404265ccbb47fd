# ccache keyed on paths relative to the build folder, so a cache warmed in one
# checkout serves a fresh clone at another path (CI).
find_program(QX_CCACHE ccache)
if(QX_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1 ${QX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
