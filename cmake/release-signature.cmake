# Run by cpack before it makes the ZIP. When GPU_POWER_MODE_SIGNATURE names
# a detached Authenticode signature of the executable (the maintainer's,
# taken off a signed build with `osslsigncode extract-signature`), attaches
# it to the executable that this build made and puts that signed executable
# in the ZIP. The build never sees a key: signing itself happens elsewhere,
# with whatever the maintainer's certificate authority requires.
#
# The signature must be one for this executable: the digest that it signs
# must be this executable's. Whether this builder trusts the signer is not
# asked (its authority need not be in the builder's certificate store);
# Windows asks that on the user's machine.
#
# Sets, for the record: `signature_fields` (the signature file's SHA-256,
# the signer certificate's subject and SHA-256 fingerprint) and
# `signing_packages` (the Debian packages that attach it).

include(${CMAKE_CURRENT_LIST_DIR}/release-shared.cmake)
set(signature_fields "")
set(signing_packages "")
set(signature "$ENV{GPU_POWER_MODE_SIGNATURE}")
if(signature STREQUAL "")
  return()
endif()

if(NOT IS_ABSOLUTE "${signature}")
  # The package step runs in the build folder, not where it was started.
  refuse("GPU_POWER_MODE_SIGNATURE is \"${signature}\": give the signature file's full path.")
endif()
if(NOT EXISTS "${signature}" OR IS_DIRECTORY "${signature}")
  refuse("GPU_POWER_MODE_SIGNATURE names ${signature}, which is no file.")
endif()
foreach(tool osslsigncode openssl)
  string(TOUPPER ${tool} variable)
  find_program(${variable} ${tool} NO_CMAKE_SYSTEM_PATH)
  if(NOT ${variable})
    string(CONCAT reason
      "${tool} is not installed (Debian package ${tool}). It is needed to attach the "
      "signature that GPU_POWER_MODE_SIGNATURE names. Install it with\n"
      "  apt-get install ${tool}")
    refuse("${reason}")
  endif()
endforeach()

set(program ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_RELEASE_PROGRAM})
set(signed ${CPACK_TOPLEVEL_DIRECTORY}/signed-${CPACK_RELEASE_PROGRAM})
file(REMOVE ${signed})
# osslsigncode checks the signature once attached and prints the digest
# that it signs beside the executable's. It is given an empty set of
# trusted authorities, for the signer and for the time stamp: with a
# trusted one it would go on to fetch the signer's revocation lists over
# the network, which a build must not wait on. The signer then always goes
# unverified, and osslsigncode exits non-zero for it, so its exit status is
# not read.
execute_process(
  COMMAND ${OSSLSIGNCODE} attach-signature -CAfile /dev/null -TSA-CAfile /dev/null
    -sigin ${signature} -in ${program} -out ${signed}
  OUTPUT_VARIABLE said ERROR_VARIABLE said)
string(REGEX REPLACE "\n" "\n  " indented "  ${said}")
string(REGEX MATCHALL "Current message digest *: *[0-9A-Fa-f]+" signed_digests "${said}")
string(REGEX MATCHALL "Calculated message digest *: *[0-9A-Fa-f]+" program_digests "${said}")
if(NOT EXISTS ${signed} OR NOT signed_digests)
  file(REMOVE ${signed})
  execute_process(COMMAND ${OSSLSIGNCODE} --version OUTPUT_VARIABLE version ERROR_QUIET)
  string(REGEX MATCH "^[^,\n]*" version "${version}")
  string(CONCAT reason
    "${signature} is no Authenticode signature that ${version} can attach: no signature at all, "
    "or one written by an osslsigncode whose form this one does not read. osslsigncode says:\n"
    "${indented}")
  refuse("${reason}")
endif()
string(REGEX REPLACE "[^;]*: *" "" signed_digests "${signed_digests}")
string(REGEX REPLACE "[^;]*: *" "" program_digests "${program_digests}")
if(NOT signed_digests STREQUAL program_digests)
  file(REMOVE ${signed})
  string(CONCAT reason
    "${signature} was made for another executable: the digest it signs is ${signed_digests}, "
    "this build's ${CPACK_RELEASE_PROGRAM} has ${program_digests}. Sign this build's "
    "executable, or build the commit that the signed one was built from.")
  refuse("${reason}")
endif()
file(RENAME ${signed} ${program})
file(CHMOD ${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The signer's certificate among those that the signature carries: the one
# with the issuer and serial number that osslsigncode names for signer 0.
if(NOT said MATCHES "Signer's certificate:[^#]*Signer #0:\n[ \t]*Subject: [^\n]*\n[ \t]*Issuer : ([^\n]*)\n[ \t]*Serial : ([0-9A-Fa-f]+)")
  refuse("osslsigncode did not name the signer of ${signature}. It says:\n${indented}")
endif()
set(signer_issuer "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^0+" "" signer_serial "${CMAKE_MATCH_2}")
string(TOUPPER "${signer_serial}" signer_serial)
# The signature as a PKCS#7 file that openssl reads, whichever form the
# maintainer's osslsigncode gave it.
set(pkcs7 ${CPACK_TOPLEVEL_DIRECTORY}/signature.pem)
file(REMOVE ${pkcs7})
execute_process(COMMAND ${OSSLSIGNCODE} extract-signature -pem -in ${program} -out ${pkcs7}
  OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${OPENSSL} pkcs7 -in ${pkcs7} -print_certs
  OUTPUT_VARIABLE certificates ERROR_QUIET)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----"
  certificates "${certificates}")
set(signer "")
foreach(certificate IN LISTS certificates)
  file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/certificate.pem "${certificate}\n")
  execute_process(
    COMMAND ${OPENSSL} x509 -in ${CPACK_TOPLEVEL_DIRECTORY}/certificate.pem -noout -nameopt compat
      -serial -issuer -subject -fingerprint -sha256
    OUTPUT_VARIABLE fields ERROR_QUIET)
  if(fields MATCHES "serial=0*([0-9A-Fa-f]+)\nissuer=([^\n]*)\nsubject=([^\n]*)\n[^=\n]*=([0-9A-F:]+)")
    string(TOUPPER "${CMAKE_MATCH_1}" serial)
    if(serial STREQUAL signer_serial AND CMAKE_MATCH_2 STREQUAL signer_issuer)
      set(signer "${CMAKE_MATCH_3}")
      set(fingerprint "${CMAKE_MATCH_4}")
    endif()
  endif()
endforeach()
file(REMOVE ${pkcs7} ${CPACK_TOPLEVEL_DIRECTORY}/certificate.pem)
if(signer STREQUAL "")
  refuse("${signature} does not carry its signer's certificate (issuer ${signer_issuer}, serial ${signer_serial}).")
endif()

file(SHA256 ${signature} signature_sum)
set(signature_fields "Authenticode-Signature-Sha256: ${signature_sum}
Authenticode-Signer: ${signer}
Authenticode-Signer-Fingerprint-Sha256: ${fingerprint}
")
set(signing_packages osslsigncode libssl3)
message(STATUS "${CPACK_RELEASE_PROGRAM}: signed with ${signature} by ${signer}")
