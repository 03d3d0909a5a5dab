# Fails unless the dynamic symbol table of LIBRARY defines exactly the documented functions.
# Usage: cmake -DNM=<nm> -DLIBRARY=<libdref.so> -P check_exports.cmake
set(expected
  "CreateQuenorRec"
  "GetMqLogLevel()"
  "GetQuenorVersion"
  "MqLogPrint(MqLogPriority, char const*, char const*, int, char const*, char const*, ...)"
  "QuenorRecDeInit"
  "QuenorRecDestroy"
  "QuenorRecInit"
  "QuenorRecProcess"
  "SetMqLogLevel(int)"
  "SetQuenorRecDumpMask"
  "SetQuenorRecLogLevel"
)
execute_process(COMMAND ${NM} -D --defined-only --demangle ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(found)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND found "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${found}")
  message(FATAL_ERROR "exported symbols differ from the documented set:\n  ${shown}")
endif()
list(LENGTH found count)
message(STATUS "libdref.so exports exactly the ${count} documented functions")
