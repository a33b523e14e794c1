# Builds the release as two builders would and compares what they made: the
# same source in two trees at different paths (the second a copy of the
# first, git history and all), two build trees, a few seconds apart and in
# two time zones, each configured with the win32 preset and made with the
# package target. The first builder is root; the second is an ordinary
# user (nobody) in a copy of the tree that the user owns, at a path with
# spaces. The executables, the ZIPs, their checksum files and the build
# records must be the same to the byte.
#
# Then the ordinary user builds the first tree, a checkout that git will not
# read for them since another user owns it: the package step must stop, say
# why and how to go on, and leave no package.
#
# The trees are made under /tmp, which every user can reach, and removed
# when every check has passed. Run by anyone but root, the user cases cannot
# run: both builds are then this user's, and the test says it skipped them.
# Usage: cmake -DSOURCE=... -DPACKAGE=name -P check-reproducible-release.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(user nobody)
set(group nogroup)
set(as_root FALSE)
set(first_builder "user ${uid}")
if(uid STREQUAL "0")
  set(as_root TRUE)
  set(first_builder root)
endif()

execute_process(COMMAND mktemp -d /tmp/gpu-power-mode-release.XXXXXX
  OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not make a directory under /tmp")
endif()
file(CHMOD ${work} DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
message(STATUS "building in ${work}")

function(copy_source destination)
  file(MAKE_DIRECTORY ${destination})
  file(GLOB top_level LIST_DIRECTORIES true ${SOURCE}/* ${SOURCE}/.[!.]*)
  foreach(entry IN LISTS top_level)
    if(NOT entry STREQUAL "${SOURCE}/build")
      file(COPY ${entry} DESTINATION ${destination})
    endif()
  endforeach()
endfunction()

# Configures and makes the package as this process's user, or as the
# ordinary user with a clean environment of its own, as that user would log
# in. The step that fails is named, with its output, in STEP and OUTPUT;
# STEP is empty when both succeeded.
function(build_release who source build zone)
  set(as ${CMAKE_COMMAND} -E env TZ=${zone})
  if(who STREQUAL "${user}")
    set(as setpriv --reuid=${user} --regid=${group} --clear-groups
      env -i PATH=$ENV{PATH} HOME=${work}/home TZ=${zone})
  endif()
  foreach(step configure package)
    if(step STREQUAL configure)
      set(command ${CMAKE_COMMAND} --preset win32 -B ${build} -DGPU_POWER_MODE_TESTS=OFF)
    else()
      set(command ${CMAKE_COMMAND} --build ${build} --target package)
    endif()
    execute_process(COMMAND ${as} ${command} WORKING_DIRECTORY ${source}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      set(STEP ${step} PARENT_SCOPE)
      set(OUTPUT "${output}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(STEP "" PARENT_SCOPE)
endfunction()

set(root_source ${work}/root-tree)
set(user_source "${work}/the same source, owned by an ordinary user")
copy_source(${root_source})
copy_source(${user_source})
set(second_builder ${first_builder})
if(as_root)
  set(second_builder ${user})
  file(MAKE_DIRECTORY ${work}/home ${work}/user-build ${work}/unowned-checkout-build)
  execute_process(COMMAND chown -R ${user}:${group}
    ${user_source} ${work}/home ${work}/user-build ${work}/unowned-checkout-build
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not give ${user} the second tree")
  endif()
endif()

build_release(${first_builder} ${root_source} ${work}/root-build UTC0)
if(STEP)
  message(FATAL_ERROR "the ${STEP} step of the first build failed:\n${OUTPUT}")
endif()
# Seconds apart, so that anything that takes the clock shows.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 2)
build_release(${second_builder} ${user_source} ${work}/user-build JST-9)
if(STEP)
  message(FATAL_ERROR "the ${STEP} step of the ${second_builder}'s build failed:\n${OUTPUT}")
endif()

set(differ "")
foreach(file gpu-power-mode.exe ${PACKAGE}.zip ${PACKAGE}.zip.sha256 ${PACKAGE}.buildinfo)
  set(first ${work}/root-build/${file})
  set(second ${work}/user-build/${file})
  if(NOT EXISTS ${first} OR NOT EXISTS ${second})
    message(FATAL_ERROR "a build made no ${file}")
  endif()
  file(SHA256 ${first} first_sum)
  file(SHA256 ${second} second_sum)
  message(STATUS "${file}: ${first_sum} (${first_builder}) and ${second_sum} (${second_builder})")
  if(NOT first_sum STREQUAL second_sum)
    string(APPEND differ " ${file}")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "the two builds differ in:${differ}")
endif()
message(STATUS "both builds gave the same executable, ZIP, checksum file and build record")

if(NOT as_root)
  message(STATUS "SKIPPED: the builds by an ordinary user need root to run as ${user}")
  file(REMOVE_RECURSE ${work})
  return()
endif()

# The ordinary user and a checkout that root owns.
set(build ${work}/unowned-checkout-build)
build_release(${user} ${root_source} ${build} UTC0)
if(NOT STEP STREQUAL package)
  message(FATAL_ERROR "building a checkout that ${user} does not own did not stop at the package step:\n${OUTPUT}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${OUTPUT}")
foreach(expected
    "${root_source} is a git checkout, but the time of its commit cannot be read"
    "dubious ownership"
    "git -C \"${root_source}\" log -1 --format=%ct"
    "SOURCE_DATE_EPOCH=<that number> cmake --build \"${build}\" --target package"
    "No package was made")
  string(FIND "${said}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package step did not say \"${expected}\":\n${OUTPUT}")
  endif()
endforeach()
foreach(file ${PACKAGE}.zip ${PACKAGE}.zip.sha256 ${PACKAGE}.buildinfo)
  if(EXISTS ${build}/${file})
    message(FATAL_ERROR "the failed package step left ${file}")
  endif()
endforeach()
message(STATUS "a checkout that ${user} does not own stopped the package step, saying how to go on")
file(REMOVE_RECURSE ${work})
