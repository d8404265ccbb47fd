# Run after the lean executable is linked: it fails the build when the
# executable needs a shared library beyond the C library, libm and the
# loader. Each further one is mapped and relocated at every hook's start,
# and a library built against the shared C++ runtime brings that runtime
# back, which is what the lean build links statically to avoid.
#   cmake -DEXE=<executable> -DREADELF=<readelf> -P CheckLeanNeeds.cmake
execute_process(COMMAND ${READELF} -d ${EXE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the dynamic section of ${EXE}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
set(unexpected "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" name "${entry}")
  if(NOT name MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
    list(APPEND unexpected "${name}")
  endif()
endforeach()
if(unexpected)
  list(JOIN unexpected ", " names)
  message(FATAL_ERROR "the lean executable needs ${names}: link it statically or load it when it is used")
endif()
