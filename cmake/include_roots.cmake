# qb_headers(TARGET FOLDER [HEADER...]): TARGET's users reach FOLDER's
# headers as "FOLDER/name.h", through an include root of TARGET's own in the
# build tree that holds FOLDER alone (or only the HEADERs named). No target
# has the source tree as an include directory, so a file reaches only the
# folders of the targets it links: an include of a folder above it, or of one
# its target does not link, fails to build (scripts/check-layers shows it).
function(qb_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  if(ARGN)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${ARGN})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header}
           SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
