# Builds the release as different builders would and checks that each made
# the same bytes as a clean build: the executable, the ZIP, its checksum
# file and the build record.
#
# The clean build is root's, of a clean checkout: a copy of the source tree,
# git history and all, whose uncommitted changes, if any, are committed in
# the copy, so that every build below is of one commit (a source tree that
# is no checkout, a source archive say, becomes one in the copy). The
# others, in one table below:
# - an ordinary user (nobody) with a clean environment of its own, in a copy
#   of the checkout that the user owns, at a path with spaces;
# - a builder whose locale is set but not installed;
# - a build of the commit's `git archive`, which is no checkout;
# - a clone whose text files end their lines in CRLF, as git for Windows
#   checks them out (core.autocrlf);
# - Debian's reprotest, which builds the checkout twice and varies between
#   the two whatever it knows to vary but the user (kept to the ordinary
#   user's build above, since reprotest's own needs sudo): file order,
#   clock, time zone, umask, locale, kernel version, CPU count, home, PATH,
#   host and domain name, build path and environment. When its builds
#   differ, diffoscope's report of the difference is shown.
#
# Then the clean build and one other are packaged with a maintainer's
# detached signature of the clean build's executable: both must hold the
# signed executable and be the same to the byte.
#
# Then the ordinary user builds root's checkout, which git will not read for
# them since another user owns it: the package step must stop, say why and
# how to go on, and leave no package.
#
# The trees are made under /tmp, which every user can reach, and removed
# when every check has passed. Run by anyone but root, the ordinary user's
# cases cannot run, nor, where FUSE is kept to root, reprotest's file order
# variation; the test then says which it skipped.
#
# Usage: cmake -DSOURCE=... -DPACKAGE=name -DSIGNING=<make-test-signature.cmake's folder>
#   -P check-reproducible-release.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(user nobody)
set(group nogroup)
set(as_root FALSE)
set(builder "user ${uid}")
if(uid STREQUAL "0")
  set(as_root TRUE)
  set(builder root)
endif()
set(made gpu-power-mode.exe ${PACKAGE}.zip ${PACKAGE}.zip.sha256 ${PACKAGE}.buildinfo)

execute_process(COMMAND mktemp -d /tmp/gpu-power-mode-release.XXXXXX
  OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not make a directory under /tmp")
endif()
file(CHMOD ${work} DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
message(STATUS "building in ${work}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed:\n${output}")
  endif()
endfunction()

function(copy_tree from to)
  file(MAKE_DIRECTORY ${to})
  file(GLOB top_level LIST_DIRECTORIES true ${from}/* ${from}/.[!.]*)
  foreach(entry IN LISTS top_level)
    if(NOT entry STREQUAL "${from}/build")
      file(COPY ${entry} DESTINATION ${to})
    endif()
  endforeach()
endfunction()

# The clean checkout, and the other sources made from it.
set(checkout ${work}/checkout)
copy_tree(${SOURCE} ${checkout})
if(NOT EXISTS ${checkout}/.git)
  # `git archive` filled in the commit it was made of; the checkout holds
  # the placeholder again, as every commit does, for its own archive.
  run(git -C ${checkout} init -q)
  file(WRITE ${checkout}/cmake/archived-commit.txt "$Format:%H %ct$\n")
endif()
execute_process(COMMAND git -C ${checkout} status --porcelain OUTPUT_VARIABLE changes)
if(NOT changes STREQUAL "")
  run(git -C ${checkout} add -A)
  run(git -C ${checkout} -c user.name=test -c user.email=test@localhost
    commit -q -m "The tree under test")
endif()
set(user_checkout "${work}/the same checkout, owned by an ordinary user")
copy_tree(${checkout} ${user_checkout})
set(archive ${work}/archive)
file(MAKE_DIRECTORY ${archive})
run(git -C ${checkout} archive --format=tar HEAD COMMAND tar -x -C ${archive})
set(crlf_checkout ${work}/crlf-checkout)
run(git clone -q -c core.autocrlf=true ${checkout} ${crlf_checkout})
file(READ ${crlf_checkout}/README.md readme HEX LIMIT 4096)
if(NOT readme MATCHES "0d0a")
  message(FATAL_ERROR "the clone made with core.autocrlf=true has no CRLF in its README.md")
endif()

# The ordinary user owns a copy of the checkout and may read root's, as
# on a shared machine, whatever the umask the tree was made with.
if(as_root)
  file(MAKE_DIRECTORY ${work}/home)
  run(chown -R ${user}:${group} ${user_checkout} ${work}/home)
  run(chmod -R a+rX ${checkout})
endif()

# Configures and makes the package in BUILD, as this process's user with
# the extra variables given, or as the ordinary user with a clean
# environment of its own, as that user would log in. The step that fails
# is named, with its output, in STEP and OUTPUT; STEP is empty when both
# succeeded.
function(build_release who source build)
  set(as ${CMAKE_COMMAND} -E env ${ARGN})
  if(who STREQUAL "${user}")
    file(MAKE_DIRECTORY ${build})
    run(chown ${user}:${group} ${build})
    set(as setpriv --reuid=${user} --regid=${group} --clear-groups
      env -i PATH=$ENV{PATH} HOME=${work}/home ${ARGN})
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

# The files of BUILD that differ from the clean build's, in DIFFER.
function(compare_with_clean build name)
  set(differ "")
  foreach(file IN LISTS made)
    if(NOT EXISTS ${build}/${file})
      message(FATAL_ERROR "the ${name} made no ${file}")
    endif()
    file(SHA256 ${build}/${file} sum)
    message(STATUS "${name}: ${file} ${sum}")
    if(NOT sum STREQUAL "${clean_${file}}")
      string(APPEND differ " ${file}")
    endif()
  endforeach()
  set(DIFFER "${differ}" PARENT_SCOPE)
endfunction()

build_release(${builder} ${checkout} ${work}/clean-build)
if(STEP)
  message(FATAL_ERROR "the ${STEP} step of the clean build failed:\n${OUTPUT}")
endif()
foreach(file IN LISTS made)
  file(SHA256 ${work}/clean-build/${file} clean_${file})
  message(STATUS "clean build: ${file} ${clean_${file}}")
endforeach()

# Each build: its name, its builder, its source, its build folder, and the
# variables it adds to the builder's environment. Each must give the clean
# build's bytes. No system has a locale named xx_XX.
set(builds
  "build by ${user}" ${user} ${user_checkout} ${work}/user-build ""
  "build in a locale that is not installed" ${builder} ${checkout} ${work}/locale-build
    "LANG=xx_XX.UTF-8 LC_ALL=xx_XX.UTF-8 LANGUAGE=xx_XX:fr"
  "build of the git archive" ${builder} ${archive} ${work}/archive-build ""
  "build of a clone with CRLF line ends" ${builder} ${crlf_checkout} ${work}/crlf-build "")
set(skipped "")
set(differences "")
while(builds)
  list(POP_FRONT builds name who source build environment)
  if(who STREQUAL "${user}" AND NOT as_root)
    list(APPEND skipped "the ${name}")
    continue()
  endif()
  separate_arguments(environment UNIX_COMMAND "${environment}")
  build_release(${who} ${source} ${build} ${environment})
  if(STEP)
    message(FATAL_ERROR "the ${STEP} step of the ${name} failed:\n${OUTPUT}")
  endif()
  compare_with_clean(${build} "${name}")
  if(DIFFER)
    string(APPEND differences "the ${name} differs from the clean build in:${DIFFER}\n")
  endif()
endwhile()

# reprotest copies the checkout, builds both copies, and compares what they
# made, each file of ARTIFACTS. Its first ("control") build must also give
# the clean build's bytes.
find_program(REPROTEST reprotest)
if(NOT REPROTEST)
  message(FATAL_ERROR "reprotest is not installed (Debian packages reprotest, diffoscope-minimal, faketime, disorderfs)")
endif()
list(TRANSFORM made PREPEND build/win32/ OUTPUT_VARIABLE artifacts)
list(JOIN artifacts " " artifacts)
set(variations +all,-user_group)
# disorderfs, behind the file order variation, needs FUSE, which a machine
# may keep to root.
execute_process(COMMAND test -r /dev/fuse -a -w /dev/fuse RESULT_VARIABLE no_fuse)
if(no_fuse)
  string(APPEND variations ",-fileordering")
  list(APPEND skipped "reprotest's file order variation, since /dev/fuse cannot be opened")
endif()
set(store ${work}/reprotest)
# Its output, with the closing lines and, when the builds differ,
# diffoscope's report, goes straight to the test's output.
execute_process(
  COMMAND ${REPROTEST} --vary=${variations} --store-dir=${store} -s ${checkout}
    "cmake --preset win32 -DGPU_POWER_MODE_TESTS=OFF && cmake --build build/win32 --target package"
    "${artifacts}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "reprotest's two builds differ or failed (its output is above)")
endif()
compare_with_clean(${store}/control/source-root/build/win32 "reprotest's control build")
if(DIFFER)
  string(APPEND differences "reprotest's builds differ from the clean build in:${DIFFER}\n")
endif()

if(differences)
  message(FATAL_ERROR "${differences}")
endif()
message(STATUS "every build gave the clean build's executable, ZIP, checksum file and record")

# The signed release: the maintainer signs the clean build's executable,
# here with the throwaway certificate in SIGNING, and two builders package
# their builds with the detached signature. Both must make the same ZIP,
# checksum file and record, and the executable in their ZIPs must be the
# one the maintainer signed.
find_program(OSSLSIGNCODE osslsigncode)
set(signature ${work}/signature)
file(MAKE_DIRECTORY ${signature})
file(STRINGS ${SIGNING}/sign-options.txt time_stamp)
run(${OSSLSIGNCODE} sign -certs ${SIGNING}/chain.pem -key ${SIGNING}/signer.key -h sha256
  ${time_stamp} -in ${work}/clean-build/gpu-power-mode.exe -out ${signature}/maintainer-signed.exe)
run(${OSSLSIGNCODE} extract-signature -in ${signature}/maintainer-signed.exe
  -out ${signature}/gpu-power-mode.exe.sig)
run(chmod -R a+rX ${signature})
file(SHA256 ${signature}/maintainer-signed.exe maintainers)
message(STATUS "the maintainer's signed gpu-power-mode.exe: ${maintainers}")
set(second_signed "${builder};${archive};${work}/archive-build;the build of the git archive")
if(as_root)
  set(second_signed "${user};${user_checkout};${work}/user-build;the build by ${user}")
endif()
set(signed_sums "")
foreach(signed "${builder};${checkout};${work}/clean-build;the clean build" "${second_signed}")
  list(POP_FRONT signed who source build name)
  build_release(${who} ${source} ${build} GPU_POWER_MODE_SIGNATURE=${signature}/gpu-power-mode.exe.sig)
  if(STEP)
    message(FATAL_ERROR "the ${STEP} step of ${name}, signed, failed:\n${OUTPUT}")
  endif()
  file(REMOVE_RECURSE ${work}/unpacked)
  file(MAKE_DIRECTORY ${work}/unpacked)
  run(${CMAKE_COMMAND} -E chdir ${work}/unpacked ${CMAKE_COMMAND} -E tar xf ${build}/${PACKAGE}.zip)
  file(SHA256 ${work}/unpacked/gpu-power-mode.exe packed)
  if(NOT packed STREQUAL maintainers)
    message(FATAL_ERROR "the signed ZIP of ${name} holds a gpu-power-mode.exe (${packed}) that is not the maintainer's")
  endif()
  set(sums "")
  foreach(file ${PACKAGE}.zip ${PACKAGE}.zip.sha256 ${PACKAGE}.buildinfo)
    file(SHA256 ${build}/${file} sum)
    message(STATUS "${name}, signed: ${file} ${sum}")
    list(APPEND sums ${sum})
  endforeach()
  if(signed_sums AND NOT sums STREQUAL signed_sums)
    message(FATAL_ERROR "the signed packages of the clean build and of ${name} differ")
  endif()
  set(signed_sums "${sums}")
endforeach()
if(signed_sums MATCHES "${clean_${PACKAGE}.zip}")
  message(FATAL_ERROR "the signed ZIP is the unsigned one")
endif()
message(STATUS "both signed packages hold the maintainer's signed executable and are the same")

# The ordinary user and a checkout that root owns.
if(as_root)
  set(build ${work}/unowned-checkout-build)
  build_release(${user} ${checkout} ${build})
  if(NOT STEP STREQUAL package)
    message(FATAL_ERROR "building a checkout that ${user} does not own did not stop at the package step:\n${OUTPUT}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " said "${OUTPUT}")
  foreach(expected
      "${checkout} is a git checkout, but the time of its commit cannot be read"
      "dubious ownership"
      "git -C \"${checkout}\" log -1 --format=%ct"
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
else()
  list(APPEND skipped "the build of a checkout that ${user} does not own")
endif()

file(REMOVE_RECURSE ${work})
if(skipped)
  list(JOIN skipped "; " skipped)
  message(STATUS "SKIPPED: what this user cannot run: ${skipped}")
endif()
