# qb_delay_load(TARGET DLL...): TARGET imports the named DLLs (import library
# names such as "version", "wininet") through delay-load stubs, so they are
# loaded at first use, after the program has restricted the DLL search to the
# system folder, and never at process start from the program's own folder.
#
# The delay-import library is made once at configure time from the
# tool chain's import library: its exports become a .def file for dlltool
# --output-delaylib. It is named like the import library and lies in a folder
# searched before the tool chain's, so every "-lDLL" on TARGET's link line,
# wherever in the tree it was added, picks it up.
#
# The linker drops a stub's code when the program calls only through the
# "__imp_" pointer (as it does with the platform's headers), but the delay
# table's first entry points into that code, and a call would jump to 0.
# Every stub is therefore named undefined on the link line (a response file
# of "-u" options), which keeps its code.
function(qb_delay_load target)
  if(NOT CMAKE_DLLTOOL OR NOT CMAKE_NM)
    message(FATAL_ERROR "delay-loading needs the tool chain's dlltool and nm")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/delay_load)
  file(MAKE_DIRECTORY ${dir})
  foreach(dll ${ARGN})
    set(delay_lib ${dir}/lib${dll}.a)
    if(NOT EXISTS ${delay_lib})
      find_library(import_lib_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
      execute_process(COMMAND ${CMAKE_NM} ${import_lib_${dll}} OUTPUT_VARIABLE symbols
                      COMMAND_ERROR_IS_FATAL ANY)
      # "__imp__Name@N" are the import thunks' pointers; "Name@N" the export.
      string(REGEX MATCHALL "__imp__[^\r\n]+" pointers "${symbols}")
      set(def "LIBRARY ${dll}.dll\nEXPORTS\n")
      set(keep "")
      foreach(p ${pointers})
        string(SUBSTRING "${p}" 7 -1 name)
        string(APPEND def "${name}\n")
        string(APPEND keep "-u _${name}\n")
      endforeach()
      file(WRITE ${dir}/${dll}.def "${def}")
      file(WRITE ${dir}/${dll}.keep "${keep}")
      execute_process(COMMAND ${CMAKE_DLLTOOL} -m i386 -k -d ${dir}/${dll}.def -y ${delay_lib}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    target_link_options(${target} PRIVATE "-Wl,@${dir}/${dll}.keep")
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${dir})
endfunction()
