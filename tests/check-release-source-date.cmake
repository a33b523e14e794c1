# Checks the commit and the source date that the package step chooses for a
# source that is no git checkout, from a table of sources: what the file
# that `git archive` fills in holds, and SOURCE_DATE_EPOCH. A placeholder
# left as it is, in a copy of a checkout, must never be taken for a commit
# or a date.
# Usage: cmake -DSCRIPTS=<the project's cmake folder> -DWORK=<scratch folder>
#   -P check-release-source-date.cmake
cmake_minimum_required(VERSION 3.25)
set(fixed 1767225600)
set(sha1 0123456789abcdef0123456789abcdef01234567)
set(sha256 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef)
set(none "none: the source is neither a git checkout nor a git archive")

# Each case: what the archived-commit file holds (\n stands for a line
# end), SOURCE_DATE_EPOCH, and the commit and date that must be chosen.
set(cases
  "$Format:%H %ct$\\n" "" "${none}" ${fixed}
  "${sha1} 1797604744\\n" "" "${sha1}" 1797604744
  "${sha256} 1797604744" "" "${sha256}" 1797604744
  "${sha1} 1797604744\\n" "1700000000" "${sha1}" 1700000000
  "$Format:%H %ct$\\n" "1700000000" "${none}" 1700000000
  "0123456 1797604744\\n" "" "${none}" ${fixed}
  "${sha1} 1797604744\\nmore\\n" "" "${none}" ${fixed}
  "" "" "${none}" ${fixed})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/source)
file(WRITE ${WORK}/choose.cmake "cmake_minimum_required(VERSION 3.25)
include(\"${SCRIPTS}/release-shared.cmake\")
include(\"${SCRIPTS}/release-source-date.cmake\")
message(\"\${commit}|\${source_date}\")
")
set(failures "")
while(cases)
  list(POP_FRONT cases held epoch expected_commit expected_date)
  string(REPLACE "\\n" "\n" content "${held}")
  file(WRITE ${WORK}/source/archived-commit.txt "${content}")
  set(date_variable --unset=SOURCE_DATE_EPOCH)
  if(NOT epoch STREQUAL "")
    set(date_variable SOURCE_DATE_EPOCH=${epoch})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${date_variable} ${CMAKE_COMMAND}
      -DCPACK_REPRODUCIBLE_SOURCE_DIR=${WORK}/source
      -DCPACK_REPRODUCIBLE_ARCHIVED_COMMIT=${WORK}/source/archived-commit.txt
      -DCPACK_REPRODUCIBLE_FIXED_DATE=${fixed} -P ${WORK}/choose.cmake
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE chosen)
  string(STRIP "${chosen}" chosen)
  if(failed OR NOT chosen STREQUAL "${expected_commit}|${expected_date}")
    string(APPEND failures
      "archive file \"${held}\", SOURCE_DATE_EPOCH \"${epoch}\": chose \"${chosen}\", "
      "not \"${expected_commit}|${expected_date}\"\n")
  endif()
endwhile()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every source got its commit and source date")
file(REMOVE_RECURSE ${WORK})
