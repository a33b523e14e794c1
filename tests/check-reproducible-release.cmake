# Builds the release twice from the same source, as two people would: two
# source trees at different paths (the second a copy of the first, git
# history and all), two build trees, a few seconds apart and in two time
# zones, each configured with the win32 preset and made with the package
# target. The executables, the ZIPs and their checksum files must be the
# same to the byte.
# Usage: cmake -DSOURCE=... -DWORK=... -DPACKAGE=name -P check-reproducible-release.cmake
file(REMOVE_RECURSE ${WORK})
set(first_source ${SOURCE})
set(second_source ${WORK}/a-second-source-tree-elsewhere)
file(MAKE_DIRECTORY ${second_source})
file(GLOB top_level LIST_DIRECTORIES true ${SOURCE}/* ${SOURCE}/.[!.]*)
foreach(entry IN LISTS top_level)
  if(NOT entry STREQUAL "${SOURCE}/build")
    file(COPY ${entry} DESTINATION ${second_source})
  endif()
endforeach()

# Builds in the time zone given, as builders in other places do.
function(build_release source build zone)
  foreach(step configure package)
    if(step STREQUAL configure)
      set(command ${CMAKE_COMMAND} --preset win32 -B ${build} -DGPU_POWER_MODE_TESTS=OFF)
    else()
      set(command ${CMAKE_COMMAND} --build ${build} --target package)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=${zone} ${command}
      WORKING_DIRECTORY ${source}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${step} of ${build} failed:\n${output}")
    endif()
  endforeach()
endfunction()

build_release(${first_source} ${WORK}/first-build UTC0)
# Seconds apart, so that anything that takes the clock shows.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 2)
build_release(${second_source} ${WORK}/the-second-build-at-another-path JST-9)

set(differ "")
foreach(file gpu-power-mode.exe ${PACKAGE}.zip ${PACKAGE}.zip.sha256)
  set(first ${WORK}/first-build/${file})
  set(second ${WORK}/the-second-build-at-another-path/${file})
  if(NOT EXISTS ${first} OR NOT EXISTS ${second})
    message(FATAL_ERROR "a build made no ${file}")
  endif()
  file(SHA256 ${first} first_sum)
  file(SHA256 ${second} second_sum)
  message(STATUS "${file}: ${first_sum} and ${second_sum}")
  if(NOT first_sum STREQUAL second_sum)
    string(APPEND differ " ${file}")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "the two builds differ in:${differ}")
endif()
message(STATUS "both builds gave the same executable, ZIP and checksum file")
