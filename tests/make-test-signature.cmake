# Makes what the tests of a signed release need, as a maintainer would, but
# with a throwaway certificate authority made here and now (no key is kept
# anywhere but in DIR):
# - ca.pem, the authority, and signer.pem with signer.key, a code-signing
#   certificate that it issued (chain.pem holds both);
# - where the installed osslsigncode has a time-stamp authority of its own
#   (2.9 has, 2.5 has not), time-stamp.pem with time-stamp.key, a
#   time-stamping certificate from the same authority, and in
#   sign-options.txt the options that have signatures time-stamped with it,
#   as a maintainer's are;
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
set(extensions "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=")
file(WRITE ${DIR}/code-signing.cnf "${extensions}codeSigning\n")
file(WRITE ${DIR}/time-stamping.cnf "${extensions}critical,timeStamping\n")
run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2
  -subj "/CN=gpu-power-mode throwaway test authority"
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign")
run(${OPENSSL} req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr
  -subj "/CN=gpu-power-mode test maintainer/O=Test only")
run(${OPENSSL} x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 0x0a1b2c3d
  -days 2 -extfile code-signing.cnf -out signer.pem)
set(time_stamp "")
execute_process(COMMAND ${OSSLSIGNCODE} --help OUTPUT_VARIABLE usage ERROR_VARIABLE usage)
if(usage MATCHES "-TSA-certs")
  run(${OPENSSL} req -newkey rsa:2048 -nodes -keyout time-stamp.key -out time-stamp.csr
    -subj "/CN=gpu-power-mode throwaway time stamps")
  run(${OPENSSL} x509 -req -in time-stamp.csr -CA ca.pem -CAkey ca.key -set_serial 0x0e
    -days 2 -extfile time-stamping.cnf -out time-stamp.pem)
  set(time_stamp -TSA-certs ${DIR}/time-stamp.pem -TSA-key ${DIR}/time-stamp.key)
endif()
string(REPLACE ";" "\n" options "${time_stamp}")
file(WRITE ${DIR}/sign-options.txt "${options}\n")

# The signature carries the authority's certificate too, ahead of the
# signer's, as a real one carries its intermediates.
file(READ ${DIR}/ca.pem authority)
file(READ ${DIR}/signer.pem signer)
file(WRITE ${DIR}/chain.pem "${authority}${signer}")
foreach(pair "${PROGRAM};program" "${OTHER};another-program")
  list(GET pair 0 executable)
  list(GET pair 1 name)
  run(${OSSLSIGNCODE} sign -certs chain.pem -key signer.key -h sha256 ${time_stamp}
    -in ${executable} -out ${name}-signed.exe)
  run(${OSSLSIGNCODE} extract-signature -in ${name}-signed.exe -out ${name}.sig)
endforeach()
file(RENAME ${DIR}/program-signed.exe ${DIR}/maintainer-signed.exe)
file(WRITE ${DIR}/not-a-signature.sig "This is a text, not a signature.\n")
file(REMOVE ${DIR}/ca.key ${DIR}/signer.csr ${DIR}/time-stamp.csr)
message(STATUS "a throwaway authority and code-signing certificate in ${DIR}; ${PROGRAM} signed, options: ${time_stamp}")
