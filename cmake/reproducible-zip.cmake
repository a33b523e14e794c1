# Run by cpack once the ZIP is made: makes it again from the same files so
# that the same source gives the same bytes wherever, whenever and by whom
# it is built. Every entry gets one time, the source date, and the entries
# stand in the order of their names (cpack adds them in whatever order the
# file system lists them). The time is the DOS time of UTC, not of the
# builder's time zone.
#
# The source date: SOURCE_DATE_EPOCH when it is set; else the time of the
# commit checked out, when the source is the top of a git checkout; else
# CPACK_REPRODUCIBLE_FIXED_DATE.
set(source_date "$ENV{SOURCE_DATE_EPOCH}")
if(source_date STREQUAL "")
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${CPACK_REPRODUCIBLE_SOURCE_DIR} rev-parse --show-toplevel
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE not_a_checkout
      ERROR_QUIET)
    if(NOT not_a_checkout AND top STREQUAL CPACK_REPRODUCIBLE_SOURCE_DIR)
      execute_process(COMMAND ${GIT} -C ${CPACK_REPRODUCIBLE_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE source_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
endif()
if(NOT source_date MATCHES "^[0-9]+$")
  set(source_date ${CPACK_REPRODUCIBLE_FIXED_DATE})
endif()

# The files cpack put in the ZIP, from the staging directory it made them in.
set(staging ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${staging} ${staging}/*)
list(SORT entries)

foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE ${zip})
  # With SOURCE_DATE_EPOCH set, cmake's archive writer gives every entry
  # that time for each of its times; TZ fixes the zone of the DOS time.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${source_date} TZ=UTC0
      ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip -- ${entries}
    WORKING_DIRECTORY ${staging} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not make ${zip} again")
  endif()
  message(STATUS "${zip}: ${entries}, every entry dated ${source_date}")
endforeach()
