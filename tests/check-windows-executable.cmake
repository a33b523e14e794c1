# Checks the built Windows executable: a 32-bit console program that
# imports nothing but system DLLs and carries its version information and
# application manifest.
# Usage: cmake -DOBJDUMP=... -DPROGRAM=... -DVERSION=... -P check-windows-executable.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()

set(problems "")
if(NOT headers MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  string(APPEND problems "not a PE32 (32-bit) image\n")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)")
  string(APPEND problems "not a console program\n")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  string(APPEND problems "no import table found\n")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt)\\.dll$")
    string(APPEND problems "imports ${dll}, which is not a system DLL\n")
  endif()
endforeach()

# Resource types 16 (version information) and 24 (manifest): entries of
# the type table lead to further tables (values with the high bit set).
string(REGEX MATCH "The .rsrc Resource Directory section:.*" resources "${headers}")
foreach(type 000010 000018)
  if(NOT resources MATCHES "Entry: ID: 0x${type}, Value: 0x8")
    string(APPEND problems "no resource of type 0x${type}\n")
  endif()
endforeach()

file(STRINGS ${PROGRAM} manifest REGEX "requestedExecutionLevel level=\"asInvoker\"")
if(NOT manifest)
  string(APPEND problems "the manifest does not ask for asInvoker\n")
endif()
file(STRINGS ${PROGRAM} texts ENCODING UTF-16LE REGEX "^${VERSION}$")
if(NOT texts)
  string(APPEND problems "the version information does not carry version ${VERSION}\n")
endif()

if(problems)
  message(FATAL_ERROR "${PROGRAM}:\n${problems}")
endif()
string(REPLACE "DLL Name: " "" imports "${imports}")
message(STATUS "${PROGRAM}: PE32 console program; imports ${imports}; version ${VERSION} and manifest present")
