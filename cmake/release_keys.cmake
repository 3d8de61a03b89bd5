# qb_release_keys(OUT_CPP): writes the source of release::BuiltInReleaseKeys()
# from the PEM files named in QB_RELEASE_KEYS. Each must be an ECDSA P-256
# public key as "openssl ec -pubout" writes it; anything else stops the
# configuration, so a build never ships a key it cannot use.

# The 91-byte SubjectPublicKeyInfo of P-256 starts with these 27 bytes (the
# last one, 0x04, marks an uncompressed point); its last 64 are X and Y.
set(QB_P256_SPKI_PREFIX
    0x30 0x59 0x30 0x13 0x06 0x07 0x2a 0x86 0x48 0xce 0x3d 0x02 0x01 0x06
    0x08 0x2a 0x86 0x48 0xce 0x3d 0x03 0x01 0x07 0x03 0x42 0x00 0x04)

# qb_base64_bytes(TEXT OUT): the bytes of base64 TEXT as a list of 0xNN.
function(qb_base64_bytes text out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(REGEX REPLACE "=+$" "" digits "${text}")
  string(LENGTH "${digits}" n)
  set(bytes)
  set(bits 0)
  set(held 0)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last})
      string(SUBSTRING "${digits}" ${i} 1 c)
      string(FIND "${alphabet}" "${c}" v)
      if(v LESS 0)
        set(${out} "" PARENT_SCOPE)
        return()
      endif()
      math(EXPR bits "((${bits} << 6) | ${v}) & 65535")
      math(EXPR held "${held} + 6")
      if(held GREATER_EQUAL 8)
        math(EXPR held "${held} - 8")
        math(EXPR byte "(${bits} >> ${held}) & 255" OUTPUT_FORMAT HEXADECIMAL)
        string(REGEX REPLACE "^0x(.)$" "0x0\\1" byte "${byte}")
        list(APPEND bytes ${byte})
      endif()
    endforeach()
  endif()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

function(qb_release_keys out_cpp)
  set(entries "")
  set(info_keys "")
  foreach(pem ${QB_RELEASE_KEYS})
    get_filename_component(path "${pem}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "QB_RELEASE_KEYS: no such file: ${path}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(READ "${path}" text)
    string(REGEX MATCH "-----BEGIN PUBLIC KEY-----(.*)-----END PUBLIC KEY-----" found "${text}")
    string(REGEX REPLACE "[ \t\r\n]" "" body "${CMAKE_MATCH_1}")
    qb_base64_bytes("${body}" bytes)
    list(LENGTH bytes count)
    set(prefix)
    if(count EQUAL 91)
      list(SUBLIST bytes 0 27 prefix)
    endif()
    if(NOT found OR NOT count EQUAL 91 OR NOT prefix STREQUAL QB_P256_SPKI_PREFIX)
      message(FATAL_ERROR "QB_RELEASE_KEYS: ${path} is not an ECDSA P-256 public key in "
                          "PEM (make one with: openssl ec -in PRIVATE.pem -pubout)")
    endif()
    list(SUBLIST bytes 27 64 point)
    list(JOIN point ", " point_text)
    string(APPEND entries "    {{${point_text}}},\n")
    string(REPLACE "0x" "" point_hex "${point}")
    string(REPLACE ";" "" point_hex "${point_hex}")
    string(APPEND info_keys "key=${point_hex}\\n")
    message(STATUS "Release key: ${path}")
  endforeach()
  if(QB_RELEASE_KEYS)
    set(info_unsigned "refused")
  else()
    set(info_unsigned "allowed")
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9.:_-]" "?" info_host "${QB_UPDATE_HOST}")
  file(CONFIGURE OUTPUT "${out_cpp}" CONTENT [=[
// Written by the build from QB_RELEASE_KEYS; do not edit.
#include "release/release_key.h"

namespace release {

// What a publisher checks of a built updater without running it (qbtool
// info, tools/publish): the update host, the release keys' points and
// whether unsigned releases are installed, as one text in the program.
extern const char kBuildInfo[];
__attribute__((used)) const char kBuildInfo[] =
    "qbupdate-build-info-v1\n"
    "host=@info_host@\n"
    "unsigned=@info_unsigned@\n"
    "@info_keys@"
    "end\n";

const std::vector<ReleaseKey>& BuiltInReleaseKeys() {
  static const std::vector<ReleaseKey> keys = {
@entries@  };
  return keys;
}

}  // namespace release
]=] @ONLY)
endfunction()
