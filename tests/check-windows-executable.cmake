# Checks the built Windows executable: a 32-bit console program that
# imports nothing but system DLLs, carries its version information and
# application manifest, and has its exploit mitigations: ASLR with the
# relocations it needs, DEP, NO_SEH with no structured exception handler in
# its code, and TERMINAL_SERVICE_AWARE; and a PE scanner (pev's pesec) sees
# ASLR and DEP and no SEH.
# Usage: cmake -DOBJDUMP=... -DPESEC=... -DPROGRAM=... -DVERSION=... -P check-windows-executable.cmake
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

# The mitigations the project links with, whatever the linker's defaults.
string(REGEX MATCH "DllCharacteristics[ \t]+[0-9a-fA-F]+\n([ \t]+[A-Z_]+\n)*" characteristics "${headers}")
foreach(flag DYNAMIC_BASE NX_COMPAT NO_SEH TERMINAL_SERVICE_AWARE)
  if(NOT characteristics MATCHES "[ \t]${flag}\n")
    string(APPEND problems "DllCharacteristics lack ${flag}\n")
  endif()
endforeach()
# ASLR can move only an image that keeps its relocations.
if(headers MATCHES "\n[ \t]+relocations stripped\n"
   OR NOT headers MATCHES "Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory")
  string(APPEND problems "the image has no base relocations, so ASLR cannot move it\n")
endif()

# NO_SEH holds only while no code in the image registers a structured
# exception handler, which it does through the head of the thread's handler
# chain at fs:0. Every fs-segment operand must be a fixed offset other than
# 0 (the start-up code reads the thread block's own address at fs:0x18); an
# offset in a register could reach the chain. Nor may the image import a
# handler or an unwinder of the Windows or C runtime exception frames.
execute_process(COMMAND ${OBJDUMP} -d ${PROGRAM} OUTPUT_VARIABLE code RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT code MATCHES "\n  [0-9a-f]+:\t")
  string(APPEND problems "${OBJDUMP} could not disassemble the image\n")
endif()
string(REGEX MATCHALL "%fs:[^ ,\n]*" segment_operands "${code}")
list(REMOVE_DUPLICATES segment_operands)
list(SORT segment_operands)
foreach(operand IN LISTS segment_operands)
  if(NOT operand MATCHES "^%fs:0x[0-9a-f]+$" OR operand STREQUAL "%fs:0x0")
    string(APPEND problems "the code reaches the exception handler chain (${operand}): NO_SEH is false\n")
  endif()
endforeach()
string(REGEX MATCHALL "\n\t[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_0-9]+" imported_functions "${headers}")
foreach(function IN LISTS imported_functions)
  if(function MATCHES "[ \t](_except_handler[0-9a-z_]*|__CxxFrameHandler[0-9]*|_EH_prolog|_global_unwind2|_local_unwind[0-9]*|RtlUnwind|__C_specific_handler)$")
    string(APPEND problems "the image imports ${CMAKE_MATCH_1}, an exception frame handler: NO_SEH is false\n")
  endif()
endforeach()

# A PE scanner's reading of the same headers.
if(NOT PESEC)
  string(APPEND problems "pesec not found (package pev)\n")
else()
  execute_process(COMMAND ${PESEC} ${PROGRAM} OUTPUT_VARIABLE scanned ERROR_VARIABLE scanned
    RESULT_VARIABLE result)
  set(unsaid "")
  foreach(expected "ASLR: +yes" "DEP/NX: +yes" "SEH: +no")
    if(NOT result EQUAL 0 OR NOT scanned MATCHES "(^|\n)${expected}\n")
      list(APPEND unsaid "\"${expected}\"")
    endif()
  endforeach()
  if(unsaid)
    list(JOIN unsaid ", " unsaid)
    string(APPEND problems "pesec does not say ${unsaid}:\n${scanned}\n")
  endif()
endif()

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
message(STATUS "${PROGRAM}: PE32 console program; imports ${imports}; version ${VERSION} and manifest present; ASLR with relocations, DEP, NO_SEH with no handler in its code, TERMINAL_SERVICE_AWARE")
