# Makes the release package with cpack into a folder of its own and checks
# it: a ZIP holding the executable, the README and the LICENSE, and a
# SHA-256 file beside it that matches the ZIP.
# Usage: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUTPUT=... -DPACKAGE=name -P ...
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${CPACK} -G ZIP --config ${CONFIG} -B ${OUTPUT}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()

set(zip ${OUTPUT}/${PACKAGE}.zip)
if(NOT EXISTS ${zip} OR NOT EXISTS ${zip}.sha256)
  message(FATAL_ERROR "cpack made no ${PACKAGE}.zip with its .sha256 file:\n${output}")
endif()
file(SHA256 ${zip} actual)
file(READ ${zip}.sha256 recorded)
if(NOT recorded MATCHES "^${actual}  ${PACKAGE}.zip")
  message(FATAL_ERROR "the checksum file does not match the ZIP: ${recorded} against ${actual}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
list(SORT listing)
if(NOT listing STREQUAL "LICENSE;README.md;gpu-power-mode.exe")
  message(FATAL_ERROR "the ZIP holds ${listing}")
endif()
message(STATUS "${PACKAGE}.zip holds ${listing}; its SHA-256 is ${actual}")
