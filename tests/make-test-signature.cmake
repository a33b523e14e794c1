# Makes what the tests of a signed release need, as a maintainer would, but
# with a throwaway certificate authority made here and now (no key is kept
# anywhere but in DIR):
# - ca.pem, the authority, and signer.pem with signer.key, a code-signing
#   certificate that it issued (chain.pem holds both);
# - maintainer-signed.exe, PROGRAM signed with that certificate, and
#   program.sig, its detached signature (`osslsigncode extract-signature`);
# - another-program.sig, the detached signature of OTHER, another executable;
# - not-a-signature.sig, a file that is no signature.
# Usage: cmake -DPROGRAM=... -DOTHER=... -DDIR=... -P make-test-signature.cmake
cmake_minimum_required(VERSION 3.25)
foreach(tool openssl osslsigncode)
  string(TOUPPER ${tool} variable)
  find_program(${variable} ${tool})
  if(NOT ${variable})
    message(FATAL_ERROR "${tool} is not installed (Debian package ${tool})")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${DIR}
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed:\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/code-signing.cnf
  "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2
  -subj "/CN=gpu-power-mode throwaway test authority"
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign")
run(${OPENSSL} req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr
  -subj "/CN=gpu-power-mode test maintainer/O=Test only")
run(${OPENSSL} x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 0x0a1b2c3d
  -days 2 -extfile code-signing.cnf -out signer.pem)

# The signature carries the authority's certificate too, ahead of the
# signer's, as a real one carries its intermediates.
file(READ ${DIR}/ca.pem authority)
file(READ ${DIR}/signer.pem signer)
file(WRITE ${DIR}/chain.pem "${authority}${signer}")
foreach(pair "${PROGRAM};program" "${OTHER};another-program")
  list(GET pair 0 executable)
  list(GET pair 1 name)
  run(${OSSLSIGNCODE} sign -certs chain.pem -key signer.key -h sha256
    -in ${executable} -out ${name}-signed.exe)
  run(${OSSLSIGNCODE} extract-signature -in ${name}-signed.exe -out ${name}.sig)
endforeach()
file(RENAME ${DIR}/program-signed.exe ${DIR}/maintainer-signed.exe)
file(WRITE ${DIR}/not-a-signature.sig "This is a text, not a signature.\n")
file(REMOVE ${DIR}/ca.key ${DIR}/signer.csr)
message(STATUS "a throwaway authority and code-signing certificate in ${DIR}; ${PROGRAM} signed")
