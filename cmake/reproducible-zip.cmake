# Run by cpack once the ZIP is made. Makes the same source give the same
# ZIP whoever, wherever and whenever builds it, and writes beside it a
# record of what built it, so that a rebuilder can tell a changed toolchain
# from a changed release.
#
# Debian's strip-nondeterminism does the normalising: the entries in the
# order of their names, every entry dated with the source date in UTC
# whatever the builder's time zone, no owner IDs, modes 644 and 755. This
# script only chooses the source date: SOURCE_DATE_EPOCH when it is set;
# else the time of the commit checked out, when the source is a git
# checkout; else CPACK_REPRODUCIBLE_FIXED_DATE. A checkout whose commit time
# git cannot read stops the package step, since a ZIP dated otherwise would
# silently differ from the release's.
#
# The record, <package>.buildinfo, holds nothing that differs between two
# builds in the same environment: no time but the source date, no path, no
# user.

set(source ${CPACK_REPRODUCIBLE_SOURCE_DIR})
# cpack makes the ZIP in a staging folder and then copies it, with the
# checksum it makes, to the output folder; the record goes there directly.
set(output ${CPACK_OUTPUT_FILE_PREFIX})
set(record ${output}/${CPACK_PACKAGE_FILE_NAME}.buildinfo)

# Stops the package step and leaves no ZIP, checksum or record behind, not
# even those of an earlier run, so that nothing is taken for this build's.
function(refuse reason)
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    file(REMOVE ${package} ${output}/${name} ${output}/${name}.sha256)
  endforeach()
  file(REMOVE ${record})
  message(FATAL_ERROR "${reason}\nNo package was made.")
endfunction()

# The tools come from the builder's PATH, as they would in a shell, and not
# from folders cmake knows of besides.

# The commit checked out and its time, when git can read the checkout.
set(commit "none: the source is no git checkout")
set(commit_date "")
set(unreadable "")
if(EXISTS ${source}/.git)
  set(commit "unknown: git could not read the checkout")
  find_program(GIT git NO_CMAKE_SYSTEM_PATH)
  if(NOT GIT)
    set(unreadable "git is not installed (Debian package git).")
  else()
    execute_process(COMMAND ${GIT} -C ${source} rev-parse --show-toplevel
      RESULT_VARIABLE failed OUTPUT_VARIABLE top ERROR_VARIABLE why
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH ${source} real_source)
    # git's first line says what it refuses; the advice after it is git's
    # own way round its checks, which this build does not take.
    string(REGEX REPLACE "\n.*" "" why "${why}")
    if(failed)
      set(unreadable "git says:\n  ${why}")
    elseif(NOT top STREQUAL real_source)
      set(unreadable "git finds no checkout there, only one around it: ${top}")
    else()
      execute_process(COMMAND ${GIT} -C ${source} log -1 --format=%H\ %ct
        RESULT_VARIABLE failed OUTPUT_VARIABLE head ERROR_VARIABLE why
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
      if(failed OR NOT head MATCHES "^([0-9a-f]+) ([0-9]+)$")
        set(unreadable "git says:\n  ${why}")
      else()
        set(commit ${CMAKE_MATCH_1})
        set(commit_date ${CMAKE_MATCH_2})
        execute_process(COMMAND ${GIT} -C ${source} status --porcelain --untracked-files=no
          OUTPUT_VARIABLE changes ERROR_QUIET)
        if(NOT changes STREQUAL "")
          string(APPEND commit " with local changes")
        endif()
      endif()
    endif()
  endif()
endif()

set(source_date "$ENV{SOURCE_DATE_EPOCH}")
if(NOT source_date STREQUAL "")
  if(NOT source_date MATCHES "^[0-9]+$")
    refuse("SOURCE_DATE_EPOCH is \"${source_date}\": it must be a whole number of seconds since 1970-01-01 00:00:00 UTC.")
  endif()
elseif(unreadable)
  # cmake's message() wraps each paragraph itself; indented lines stand as
  # they are.
  string(CONCAT reason
    "${source} is a git checkout, but the time of its commit cannot be read: ${unreadable}\n"
    "The ZIP is dated with that time, so without it the ZIP would differ from the release's. "
    "Set SOURCE_DATE_EPOCH to the commit's time instead. Whoever git lets read the checkout "
    "(its owner, or anyone on a machine with git) prints it with\n"
    "  git -C \"${source}\" log -1 --format=%ct\n"
    "and the package is then made with\n"
    "  SOURCE_DATE_EPOCH=<that number> cmake --build \"${CPACK_REPRODUCIBLE_BUILD_DIR}\" --target package")
  refuse("${reason}")
elseif(NOT commit_date STREQUAL "")
  set(source_date ${commit_date})
else()
  set(source_date ${CPACK_REPRODUCIBLE_FIXED_DATE})
endif()

find_program(STRIP_NONDETERMINISM strip-nondeterminism NO_CMAKE_SYSTEM_PATH)
if(NOT STRIP_NONDETERMINISM)
  string(CONCAT reason
    "strip-nondeterminism is not installed (Debian package strip-nondeterminism). "
    "It makes the ZIP the same whoever builds it; without it the ZIP would differ from the "
    "release's. Install it with\n"
    "  apt-get install strip-nondeterminism")
  refuse("${reason}")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${STRIP_NONDETERMINISM} --type zip --timestamp ${source_date} ${package}
    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  # A warning means a part of the ZIP was left as it was.
  if(failed OR NOT said STREQUAL "")
    refuse("strip-nondeterminism could not normalise ${package}:\n${said}")
  endif()
endforeach()

# The versions of the Debian packages that made the bytes, as installed for
# the build's own architecture (or for all).
find_program(DPKG_QUERY dpkg-query NO_CMAKE_SYSTEM_PATH)
find_program(DPKG dpkg NO_CMAKE_SYSTEM_PATH)
set(architecture unknown)
if(DPKG)
  execute_process(COMMAND ${DPKG} --print-architecture
    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(package_rows "")
foreach(package IN LISTS CPACK_REPRODUCIBLE_PACKAGES)
  set(row "${package} (not installed)")
  if(NOT DPKG_QUERY)
    set(row "${package} (unknown: no dpkg-query)")
  else()
    execute_process(
      COMMAND ${DPKG_QUERY} -W "-f=\${db:Status-Abbrev}|\${Architecture}|\${Version}\\n" ${package}
      OUTPUT_VARIABLE installed ERROR_QUIET)
    string(REPLACE "\n" ";" installed "${installed}")
    foreach(line IN LISTS installed)
      if(line MATCHES "^ii *\\|(all|${architecture})\\|(.+)$")
        set(row "${package} (= ${CMAKE_MATCH_2})")
      endif()
    endforeach()
  endif()
  list(APPEND package_rows " ${row}")
endforeach()
list(JOIN package_rows ",\n" package_rows)

# The SHA-256 of each file in the ZIP and of the ZIP itself.
set(staging ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${staging} ${staging}/*)
list(SORT entries)
set(checksum_rows "")
foreach(item IN LISTS entries CPACK_PACKAGE_FILES)
  if(IS_ABSOLUTE ${item})
    set(path ${item})
    get_filename_component(item ${item} NAME)
  else()
    set(path ${staging}/${item})
  endif()
  file(SHA256 ${path} sum)
  file(SIZE ${path} size)
  string(APPEND checksum_rows "\n ${sum} ${size} ${item}")
endforeach()

set(ENV{SOURCE_DATE_EPOCH} ${source_date})
string(TIMESTAMP readable_date "%Y-%m-%d %H:%M:%S UTC" UTC)
file(WRITE ${record} "Format: 1.0
Source: ${CPACK_PACKAGE_NAME}
Version: ${CPACK_PACKAGE_VERSION}
Commit: ${commit}
Source-Date: ${source_date} (${readable_date})
Build-Architecture: ${architecture}
Installed-Build-Depends:
${package_rows}
Checksums-Sha256:${checksum_rows}
")
message(STATUS "${CPACK_PACKAGE_FILES}: normalised, every entry dated ${source_date}; record in ${record}")
