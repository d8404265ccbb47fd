# The o200k_base vocabulary travels inside the executable. At build time
# o200k-tablegen turns data/o200k_base.tiktoken into the encoder's ready rank
# table, and a generated source pulls that image in with the assembler's
# .incbin (no compile cost; start-up parses nothing). The vocabulary's digest
# is checked at configure time and again whenever the file changes.
#
# Included from a CMakeLists it defines qx_embed_o200k(); run with -P and
# QX_VOCAB set it only checks the digest.

set(QX_O200K_SHA256 446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d)

function(qx_check_o200k_digest file)
  file(SHA256 "${file}" actual)
  if(NOT actual STREQUAL QX_O200K_SHA256)
    message(FATAL_ERROR "o200k_base vocabulary ${file} has SHA-256 ${actual}, "
                        "expected ${QX_O200K_SHA256}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  qx_check_o200k_digest("${QX_VOCAB}")
  return()
endif()

# target: the library that carries the image; sources: what the generator
# needs of the encoder (it is built before that library).
function(qx_embed_o200k target vocab)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  qx_check_o200k_digest("${vocab}")
  add_executable(o200k-tablegen ${ARG_SOURCES})
  target_include_directories(o200k-tablegen PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(o200k-tablegen PRIVATE qx_options)

  set(image ${CMAKE_CURRENT_BINARY_DIR}/o200k_table.bin)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/o200k_table_embed.cpp)
  add_custom_command(
    OUTPUT ${image} ${source}
    COMMAND ${CMAKE_COMMAND} -DQX_VOCAB=${vocab} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedVocabulary.cmake
    COMMAND o200k-tablegen ${vocab} ${image} ${source}
    DEPENDS ${vocab} o200k-tablegen ${PROJECT_SOURCE_DIR}/cmake/EmbedVocabulary.cmake
    COMMENT "Checking the o200k_base vocabulary and building its rank table"
    VERBATIM)
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${image})
  target_sources(${target} PRIVATE ${source})
endfunction()
