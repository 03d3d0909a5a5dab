# Fails unless LIBRARY needs libtalvek_grevix.so at load time and carries no DT_RPATH, so that
# LD_LIBRARY_PATH or LD_PRELOAD can put another host build in front (a DT_RUNPATH may remain).
# Usage: cmake -DREADELF=<readelf> -DLIBRARY=<libdref.so> -P check_host_link.cmake
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libtalvek_grevix\\.so\\]")
  message(FATAL_ERROR "${LIBRARY} does not need libtalvek_grevix.so:\n${dynamic}")
endif()
if(dynamic MATCHES "\\(RPATH\\)")
  message(FATAL_ERROR "${LIBRARY} pins its libraries with an RPATH:\n${dynamic}")
endif()
message(STATUS "${LIBRARY} needs libtalvek_grevix.so and has no RPATH")
