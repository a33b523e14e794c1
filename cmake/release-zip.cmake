# Run by cpack once the ZIP is made. Makes the same source give the same
# ZIP whoever, wherever and whenever builds it, and writes beside it the
# record of what built it.
#
# Debian's strip-nondeterminism does the normalising: the entries in the
# order of their names, every entry dated with the source date in UTC
# whatever the builder's time zone, no owner IDs, modes 644 and 755.

include(${CMAKE_CURRENT_LIST_DIR}/release-shared.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/release-source-date.cmake)

find_program(STRIP_NONDETERMINISM strip-nondeterminism NO_CMAKE_SYSTEM_PATH)
if(NOT STRIP_NONDETERMINISM)
  string(CONCAT reason
    "strip-nondeterminism is not installed (Debian package strip-nondeterminism). "
    "It makes the ZIP the same whoever builds it; without it the ZIP would differ from the "
    "release's. Install it with\n"
    "  apt-get install strip-nondeterminism")
  refuse("${reason}")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${STRIP_NONDETERMINISM} --type zip --timestamp ${source_date} ${package}
    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  # A warning means a part of the ZIP was left as it was.
  if(failed OR NOT said STREQUAL "")
    refuse("strip-nondeterminism could not normalise ${package}:\n${said}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/release-record.cmake)
message(STATUS "${CPACK_PACKAGE_FILES}: normalised, every entry dated ${source_date}; record in ${record}")
