# Builds the tool in a tree of its own as a builder would whose linker
# leaves out ASLR and DEP (CMAKE_EXE_LINKER_FLAGS turns both off), and checks
# that the executable still has every mitigation and passes every other
# Windows executable check. A control program linked with those flags alone
# must lack both, so that the test shows the project's own options winning
# rather than flags that did nothing.
# Usage: cmake -DSOURCE=... -DWORK=... -DTOOLCHAIN=... -DCXX=... -DGENERATOR=...
#   -DOBJDUMP=... -DPESEC=... -DVERSION=... -P check-mitigations-despite-builder-flags.cmake
cmake_minimum_required(VERSION 3.25)
set(builder_flags -Wl,--disable-dynamicbase -Wl,--disable-nxcompat)
string(JOIN " " builder_flags_string ${builder_flags})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

file(WRITE ${WORK}/control.cpp "int main() { return 0; }\n")
execute_process(COMMAND ${CXX} ${builder_flags} -o ${WORK}/control.exe ${WORK}/control.cpp
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the control program did not link:\n${output}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${WORK}/control.exe OUTPUT_VARIABLE control)
string(REGEX MATCH "DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*" control "${control}")
if(NOT control MATCHES "^DllCharacteristics" OR control MATCHES "DYNAMIC_BASE|NX_COMPAT")
  message(FATAL_ERROR "linked with ${builder_flags_string} alone, the control program still has:\n${control}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
    -DGPU_POWER_MODE_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    "-DCMAKE_EXE_LINKER_FLAGS=${builder_flags_string}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target gpu-power-mode
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the build with ${builder_flags_string} failed:\n${output}")
endif()

set(PROGRAM ${WORK}/build/gpu-power-mode.exe)
include(${CMAKE_CURRENT_LIST_DIR}/check-windows-executable.cmake)
file(REMOVE_RECURSE ${WORK})
