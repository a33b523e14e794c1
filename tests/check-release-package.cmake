# Makes the release package with cpack into a folder of its own and checks
# it: a ZIP holding the executable and the README, the security document and
# the LICENSE as text files that Notepad opens (a .txt name, and each line
# of the source ending in CRLF), a SHA-256 file beside it that matches the
# ZIP, and a build record that names the packages that made it and the
# hashes of what it made, and no path of this machine. Then makes the signed release with the maintainer's detached
# signature from SIGNING (make-test-signature.cmake) and checks that the
# ZIP holds that signed executable, that Windows' check of its signature
# would pass against the test authority, and that taking the signature off
# gives back the unsigned executable; that executable is kept as
# SIGNED_PROGRAM for the tests that run it. Then makes it again into the
# same folder where the package step must refuse: each refusal names its
# cause and leaves no package behind, not even the one made before.
# Usage: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUTPUT=... -DPACKAGE=name
#   -DSOURCE=... -DBUILD=... -DPACKAGES=name,name,... -DSIGNING=...
#   -DSIGNED_PROGRAM=... -P check-release-package.cmake
cmake_minimum_required(VERSION 3.25)
set(zip ${OUTPUT}/${PACKAGE}.zip)
set(record ${OUTPUT}/${PACKAGE}.buildinfo)
set(made ${zip} ${zip}.sha256 ${record})
set(program gpu-power-mode.exe)
string(REPLACE "," ";" PACKAGES "${PACKAGES}")
# Each text file of the ZIP and its source.
set(texts README.txt README.md SECURITY.txt docs/security.md LICENSE.txt LICENSE)

# Makes the package with the variables given (quoted as in a shell) and
# checks it: its files, the order of the ZIP's entries, and that the record
# has a line like each pattern of EXPECTED (besides those every record has)
# and none like a pattern of UNEXPECTED, and names no folder of this
# machine. Leaves the ZIP's files in OUTPUT/unpacked.
function(make_package environment)
  cmake_parse_arguments(PARSE_ARGV 1 check "" "" "EXPECTED;UNEXPECTED")
  separate_arguments(variables UNIX_COMMAND "${environment}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${variables}
      ${CPACK} -G ZIP --config ${CONFIG} -B ${OUTPUT}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "with ${environment}, cpack failed:\n${output}")
  endif()
  foreach(file IN LISTS made)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "with ${environment}, cpack made no ${file}:\n${output}")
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
  if(NOT listing STREQUAL "LICENSE.txt;README.txt;SECURITY.txt;${program}")
    message(FATAL_ERROR "the ZIP holds, in this order: ${listing}")
  endif()
  file(REMOVE_RECURSE ${OUTPUT}/unpacked)
  file(MAKE_DIRECTORY ${OUTPUT}/unpacked)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${OUTPUT}/unpacked)
  file(SHA256 ${OUTPUT}/unpacked/${program} program_sum)

  # Each text file holds its source's lines, every one ending in CRLF, and
  # its hash stands in the record.
  set(text_sums "")
  set(remaining ${texts})
  while(remaining)
    list(POP_FRONT remaining name source)
    # The lines, whatever their ends (CMake's text read drops the CR of a
    # CRLF already).
    file(READ ${SOURCE}/${source} wanted)
    file(READ ${OUTPUT}/unpacked/${name} packed)
    string(REPLACE "\r" "" wanted "${wanted}")
    string(REPLACE "\r" "" packed "${packed}")
    if(NOT packed STREQUAL wanted)
      message(FATAL_ERROR "${name} in the ZIP does not hold the lines of ${source}")
    endif()
    # The ends, byte by byte: with every CRLF taken out, no CR or LF is left.
    file(READ ${OUTPUT}/unpacked/${name} bytes HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
    string(REPLACE "0d 0a " "" bare "${bytes}")
    if(bare MATCHES "(^| )0[ad] " OR NOT bytes MATCHES "0d 0a $")
      message(FATAL_ERROR "${name} in the ZIP has a line that does not end in CRLF")
    endif()
    file(SHA256 ${OUTPUT}/unpacked/${name} sum)
    list(APPEND text_sums "\n ${sum} [0-9]+ ${name}\n")
  endwhile()

  # The record: every package that made the bytes with its installed
  # version, the hashes of the files in the ZIP and of the ZIP, and nothing
  # that names this machine's folders.
  file(READ ${record} content)
  set(expected "Source-Date: [0-9]+ \\(")
  foreach(package IN LISTS PACKAGES)
    string(REPLACE "+" "\\+" package "${package}")
    list(APPEND expected "\n ${package} \\(= [^)]+\\)")
  endforeach()
  list(APPEND expected ${text_sums}
    "\n ${program_sum} [0-9]+ ${program}\n" "\n ${actual} [0-9]+ ${PACKAGE}.zip\n"
    ${check_EXPECTED})
  foreach(pattern IN LISTS expected)
    if(NOT content MATCHES "${pattern}")
      message(FATAL_ERROR "the build record has no line like \"${pattern}\":\n${content}")
    endif()
  endforeach()
  foreach(pattern IN LISTS check_UNEXPECTED)
    if(content MATCHES "${pattern}")
      message(FATAL_ERROR "the build record has a line like \"${pattern}\":\n${content}")
    endif()
  endforeach()
  foreach(path ${SOURCE} ${BUILD} ${OUTPUT})
    string(FIND "${content}" "${path}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the build record names ${path}:\n${content}")
    endif()
  endforeach()
  message(STATUS "with ${environment}: ${PACKAGE}.zip holds ${listing}; its SHA-256 is ${actual}; the record:\n${content}")
endfunction()

file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})

# The unsigned release: the executable of the build, and no word of a
# signature.
make_package("--unset=GPU_POWER_MODE_SIGNATURE"
  UNEXPECTED "Authenticode" "\n osslsigncode ")
file(SHA256 ${OUTPUT}/unpacked/${program} packed)
file(SHA256 ${BUILD}/${program} built)
if(NOT packed STREQUAL built)
  message(FATAL_ERROR "the unsigned ZIP's ${program} is not the build's")
endif()

# The signed release. The record names the signature, its signer and the
# signer's fingerprint (which must be the signer's, not the authority's
# that the signature carries too).
find_program(OSSLSIGNCODE osslsigncode)
find_program(OPENSSL openssl)
file(SHA256 ${SIGNING}/program.sig signature_sum)
execute_process(COMMAND ${OPENSSL} x509 -in ${SIGNING}/signer.pem -noout -fingerprint -sha256
  OUTPUT_VARIABLE fingerprint)
string(REGEX REPLACE ".*=" "" fingerprint "${fingerprint}")
string(STRIP "${fingerprint}" fingerprint)
make_package("\"GPU_POWER_MODE_SIGNATURE=${SIGNING}/program.sig\""
  EXPECTED "\nAuthenticode-Signature-Sha256: ${signature_sum}\n"
    "\nAuthenticode-Signer: /CN=gpu-power-mode test maintainer/O=Test only\n"
    "\nAuthenticode-Signer-Fingerprint-Sha256: ${fingerprint}\n"
    "\n osslsigncode \\(= [^)]+\\)")
set(signed ${OUTPUT}/unpacked/${program})
file(SHA256 ${signed} packed)
file(SHA256 ${SIGNING}/maintainer-signed.exe maintainers)
if(NOT packed STREQUAL maintainers)
  message(FATAL_ERROR "the signed ZIP's ${program} is not the one the maintainer signed")
endif()
execute_process(
  COMMAND ${OSSLSIGNCODE} verify -CAfile ${SIGNING}/ca.pem -TSA-CAfile ${SIGNING}/ca.pem
    -in ${signed}
  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "the signed ${program} does not verify against the test authority:\n${said}")
endif()
# A maintainer's signature is time-stamped, where the tests can make one.
if(EXISTS ${SIGNING}/time-stamp.key
    AND NOT said MATCHES "Timestamp Server Signature verification: ok")
  message(FATAL_ERROR "the signed ${program} has lost its time stamp:\n${said}")
endif()
execute_process(COMMAND ${OSSLSIGNCODE} remove-signature -in ${signed} -out ${OUTPUT}/unsigned.exe
  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
file(SHA256 ${OUTPUT}/unsigned.exe unsigned)
if(failed OR NOT unsigned STREQUAL built)
  message(FATAL_ERROR "without its signature, the signed ${program} is not the build's")
endif()
get_filename_component(kept ${SIGNED_PROGRAM} DIRECTORY)
file(MAKE_DIRECTORY ${kept})
file(COPY_FILE ${signed} ${SIGNED_PROGRAM})
message(STATUS "the signed ${program} (${packed}) verifies against the test authority, and without its signature is the build's")

# A normaliser that complains about the ZIP and still exits 0, as it does
# when it leaves a part of the ZIP as it was.
set(complaining ${OUTPUT}/complaining-normaliser)
file(WRITE ${complaining}/strip-nondeterminism
  "#!/bin/sh\necho 'warning: left an entry as it was' >&2\n")
file(CHMOD ${complaining}/strip-nondeterminism PERMISSIONS OWNER_READ OWNER_EXECUTE)

# Each refusal: the variables it is made with, quoted as in a shell, and
# what it must say. A PATH that holds nothing finds neither git nor
# strip-nondeterminism.
set(refusals
  "SOURCE_DATE_EPOCH=1797600000 PATH=/nonexistent"
  "strip-nondeterminism is not installed (Debian package strip-nondeterminism)"
  "SOURCE_DATE_EPOCH=1797600000 \"PATH=${complaining}:$ENV{PATH}\""
  "strip-nondeterminism could not normalise ${OUTPUT}/_CPack_Packages/win32/ZIP/${PACKAGE}.zip: warning: left an entry as it was"
  "SOURCE_DATE_EPOCH=12:00"
  "SOURCE_DATE_EPOCH is \"12:00\": it must be a whole number of seconds"
  "\"GPU_POWER_MODE_SIGNATURE=${SIGNING}/another-program.sig\""
  "${SIGNING}/another-program.sig was made for another executable: the digest it signs is"
  "\"GPU_POWER_MODE_SIGNATURE=${SIGNING}/not-a-signature.sig\""
  "${SIGNING}/not-a-signature.sig is no Authenticode signature that osslsigncode"
  "\"GPU_POWER_MODE_SIGNATURE=${SIGNING}/program.sig\" PATH=/nonexistent"
  "osslsigncode is not installed (Debian package osslsigncode)"
  "GPU_POWER_MODE_SIGNATURE=program.sig"
  "GPU_POWER_MODE_SIGNATURE is \"program.sig\": give the signature file's full path")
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
