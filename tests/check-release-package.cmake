# Makes the release package with cpack into a folder of its own and checks
# it: a ZIP holding the executable, the README and the LICENSE, a SHA-256
# file beside it that matches the ZIP, and a build record that names the
# packages that made it and the hashes of what it made, and no path of this
# machine. Then makes it again into the same folder where the package step
# must refuse: each refusal names its cause and leaves no package behind,
# not even the one made before.
# Usage: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUTPUT=... -DPACKAGE=name
#   -DSOURCE=... -DBUILD=... -DPACKAGES=name,name,... -P check-release-package.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${CPACK} -G ZIP --config ${CONFIG} -B ${OUTPUT}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()

set(zip ${OUTPUT}/${PACKAGE}.zip)
set(record ${OUTPUT}/${PACKAGE}.buildinfo)
set(made ${zip} ${zip}.sha256 ${record})
foreach(file IN LISTS made)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "cpack made no ${file}:\n${output}")
  endif()
endforeach()
file(SHA256 ${zip} actual)
file(READ ${zip}.sha256 recorded)
if(NOT recorded MATCHES "^${actual}  ${PACKAGE}.zip")
  message(FATAL_ERROR "the checksum file does not match the ZIP: ${recorded} against ${actual}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
if(NOT listing STREQUAL "LICENSE;README.md;gpu-power-mode.exe")
  message(FATAL_ERROR "the ZIP holds, in this order: ${listing}")
endif()

# The record: every package that made the bytes with its installed version,
# the hashes of the files in the ZIP and of the ZIP, and nothing that names
# this machine's folders.
file(READ ${record} content)
set(expected "Source-Date: [0-9]+ \\(")
string(REPLACE "," ";" PACKAGES "${PACKAGES}")
foreach(package IN LISTS PACKAGES)
  string(REPLACE "+" "\\+" package "${package}")
  list(APPEND expected "\n ${package} \\(= [^)]+\\)")
endforeach()
file(SHA256 ${SOURCE}/README.md readme_sum)
list(APPEND expected "\n ${readme_sum} [0-9]+ README.md\n" "\n ${actual} [0-9]+ ${PACKAGE}.zip\n")
foreach(pattern IN LISTS expected)
  if(NOT content MATCHES "${pattern}")
    message(FATAL_ERROR "the build record has no line like \"${pattern}\":\n${content}")
  endif()
endforeach()
foreach(path ${SOURCE} ${BUILD} ${OUTPUT})
  string(FIND "${content}" "${path}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the build record names ${path}:\n${content}")
  endif()
endforeach()
message(STATUS "${PACKAGE}.zip holds ${listing}; its SHA-256 is ${actual}; the record:\n${content}")

# A normaliser that complains about the ZIP and still exits 0, as it does
# when it leaves a part of the ZIP as it was.
set(complaining ${OUTPUT}/complaining-normaliser)
file(WRITE ${complaining}/strip-nondeterminism
  "#!/bin/sh\necho 'warning: left an entry as it was' >&2\n")
file(CHMOD ${complaining}/strip-nondeterminism PERMISSIONS OWNER_READ OWNER_EXECUTE)

# Each refusal: the variables it is made with, and what it must say. A PATH
# that holds nothing finds neither git nor strip-nondeterminism.
set(refusals
  "SOURCE_DATE_EPOCH=1797600000 PATH=/nonexistent"
  "strip-nondeterminism is not installed (Debian package strip-nondeterminism)"
  "SOURCE_DATE_EPOCH=1797600000 PATH=${complaining}:$ENV{PATH}"
  "strip-nondeterminism could not normalise ${OUTPUT}/_CPack_Packages/win32/ZIP/${PACKAGE}.zip: warning: left an entry as it was"
  "SOURCE_DATE_EPOCH=12:00"
  "SOURCE_DATE_EPOCH is \"12:00\": it must be a whole number of seconds")
if(EXISTS ${SOURCE}/.git)
  list(APPEND refusals "--unset=SOURCE_DATE_EPOCH PATH=/nonexistent"
    "is a git checkout, but the time of its commit cannot be read: git is not installed")
endif()
while(refusals)
  list(POP_FRONT refusals environment expected)
  separate_arguments(variables UNIX_COMMAND "${environment}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${variables}
      ${CPACK} -G ZIP --config ${CONFIG} -B ${OUTPUT}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " said "${output}")
  string(FIND "${said}" "${expected}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "with ${environment}, cpack did not refuse saying \"${expected}\":\n${output}")
  endif()
  foreach(file IN LISTS made)
    if(EXISTS ${file})
      message(FATAL_ERROR "with ${environment}, the refused package step left ${file}")
    endif()
  endforeach()
  message(STATUS "with ${environment}: refused, saying \"${expected}\", and left no package")
  # The next refusal, too, must remove a package made before it.
  execute_process(COMMAND ${CPACK} -G ZIP --config ${CONFIG} -B ${OUTPUT}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed the second time")
  endif()
endwhile()
