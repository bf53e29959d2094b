# zstd, for patches and packed builds. The decoder goes into versao_platform
# (so into the updater); the encoder only into versao-tool, through the
# library versao_zstd_encode that its tests link as well.
#
#   versao_zstd_decoder  the zstd library as far as decoding needs it
#   versao_zstd_encoder  the rest, for making frames (tool and tests only)
#
# Linux: Debian's libzstd-dev, its static archive when there, as libcrypto.
# Windows: Debian's own zstd source package, unpacked by scripts/setup.sh
# under build/third_party/zstd and compiled here; nothing of it is committed.
if(WIN32)
  set(VERSAO_ZSTD_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/third_party/zstd
      CACHE PATH "Debian's zstd source package, unpacked (scripts/setup.sh does it)")
  set(zstd_lib ${VERSAO_ZSTD_SOURCE_DIR}/lib)
  if(NOT EXISTS ${zstd_lib}/zstd.h)
    message(FATAL_ERROR "No zstd source in ${VERSAO_ZSTD_SOURCE_DIR}: run scripts/setup.sh")
  endif()
  file(STRINGS ${VERSAO_ZSTD_SOURCE_DIR}/debian/changelog zstd_release LIMIT_COUNT 1
       REGEX "^libzstd ")
  string(REGEX MATCH "\\(([^)]+)\\)" zstd_release "${zstd_release}")
  message(STATUS "zstd for Windows: Debian's libzstd ${CMAKE_MATCH_1}")
  # C sources only: huf_decompress_amd64.S is written for ELF targets, and
  # ZSTD_DISABLE_ASM below makes the C decoder take its place.
  file(GLOB zstd_common_sources ${zstd_lib}/common/*.c)
  file(GLOB zstd_decompress_sources ${zstd_lib}/decompress/*.c)
  file(GLOB zstd_compress_sources ${zstd_lib}/compress/*.c)
  add_library(versao_zstd_decoder STATIC ${zstd_common_sources} ${zstd_decompress_sources})
  add_library(versao_zstd_encoder STATIC ${zstd_compress_sources})
  target_link_libraries(versao_zstd_encoder PUBLIC versao_zstd_decoder)
  foreach(target versao_zstd_decoder versao_zstd_encoder)
    target_include_directories(${target} SYSTEM PUBLIC ${zstd_lib})
    # No ZSTD_MULTITHREAD: one thread, no pool. No frames of zstd before 0.8.
    target_compile_definitions(${target} PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM)
    # Their code, their warnings: ours stay on for our own files.
    target_compile_options(${target} PRIVATE -w)
  endforeach()
else()
  find_path(VERSAO_ZSTD_INCLUDE_DIR zstd.h REQUIRED)
  # The archive first (find_library tries the names in order).
  find_library(VERSAO_ZSTD_LIBRARY NAMES libzstd.a zstd REQUIRED)
  add_library(versao_zstd_decoder INTERFACE)
  target_include_directories(versao_zstd_decoder SYSTEM INTERFACE ${VERSAO_ZSTD_INCLUDE_DIR})
  target_link_libraries(versao_zstd_decoder INTERFACE ${VERSAO_ZSTD_LIBRARY})
  # One archive holds both; the updater's link takes only the decoder's
  # objects from it, as it refers to nothing else.
  add_library(versao_zstd_encoder INTERFACE)
  target_link_libraries(versao_zstd_encoder INTERFACE versao_zstd_decoder)
endif()

target_link_libraries(versao_platform PRIVATE versao_zstd_decoder)

# The encoder is compiled once, into a library that versao-tool and its tests
# link; the tool's own source list (all of tools/) loses it.
if(TARGET versao-tool)
  set(zstd_encode_source ${PROJECT_SOURCE_DIR}/tools/release/zstd_encode.cpp)
  add_library(versao_zstd_encode STATIC ${zstd_encode_source})
  target_include_directories(versao_zstd_encode PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(versao_zstd_encode PUBLIC versao_platform PRIVATE versao_zstd_encoder)
  get_target_property(tool_sources_linked versao-tool SOURCES)
  list(REMOVE_ITEM tool_sources_linked ${zstd_encode_source})
  set_property(TARGET versao-tool PROPERTY SOURCES ${tool_sources_linked})
  target_link_libraries(versao-tool PRIVATE versao_zstd_encode)
endif()
