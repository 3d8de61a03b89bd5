# zstd's decoder, built from the sources that scripts/build fetches
# (QB_ZSTD_SOURCE_DIR): only the decompression side, no assembly (the
# Windows target is 32-bit), no legacy formats, no threads. Its own code, so
# its warnings are not ours.
set(QB_ZSTD_SOURCE_DIR "" CACHE PATH "zstd's source tree (scripts/build fetches Debian's)")
if(NOT EXISTS "${QB_ZSTD_SOURCE_DIR}/lib/zstd.h")
  message(FATAL_ERROR "QB_ZSTD_SOURCE_DIR must name zstd's source tree; scripts/build sets it")
endif()
set(zstd_lib ${QB_ZSTD_SOURCE_DIR}/lib)
add_library(qb_zstd_decoder STATIC
  ${zstd_lib}/common/debug.c ${zstd_lib}/common/entropy_common.c
  ${zstd_lib}/common/error_private.c ${zstd_lib}/common/fse_decompress.c
  ${zstd_lib}/common/xxhash.c ${zstd_lib}/common/zstd_common.c
  ${zstd_lib}/decompress/huf_decompress.c ${zstd_lib}/decompress/zstd_ddict.c
  ${zstd_lib}/decompress/zstd_decompress.c ${zstd_lib}/decompress/zstd_decompress_block.c)
target_compile_definitions(qb_zstd_decoder PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0
                           XXH_NAMESPACE=ZSTD_)
target_compile_options(qb_zstd_decoder PRIVATE -w)
target_include_directories(qb_zstd_decoder SYSTEM PUBLIC ${zstd_lib})

# The encoder, for tests that make patches as the publisher's zstd does; the
# updater never links it.
function(qb_zstd_encoder)
  file(GLOB encoder_sources ${zstd_lib}/compress/*.c)
  add_library(qb_zstd_encoder STATIC ${encoder_sources} ${zstd_lib}/common/pool.c
              ${zstd_lib}/common/threading.c)
  target_compile_definitions(qb_zstd_encoder PRIVATE ZSTD_DISABLE_ASM XXH_NAMESPACE=ZSTD_)
  target_compile_options(qb_zstd_encoder PRIVATE -w)
  target_link_libraries(qb_zstd_encoder PUBLIC qb_zstd_decoder)
endfunction()
