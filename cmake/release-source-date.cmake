# Chooses the commit that the release is built from and the source date
# that dates the ZIP's entries, and sets `commit` and `source_date`:
# - the commit: the one checked out, when the source is a git checkout;
#   else the one that `git archive` wrote into CPACK_REPRODUCIBLE_ARCHIVED_COMMIT,
#   when the source is such an archive;
# - the date: SOURCE_DATE_EPOCH when it is set; else that commit's time; else
#   CPACK_REPRODUCIBLE_FIXED_DATE.
# A checkout whose commit time git cannot read stops the package step,
# since a ZIP dated otherwise would silently differ from the release's.
# Needs refuse() from release-shared.cmake.

set(source ${CPACK_REPRODUCIBLE_SOURCE_DIR})
set(commit "none: the source is neither a git checkout nor a git archive")
set(commit_date "")
set(unreadable "")

# The tools come from the builder's PATH, as they would in a shell, and not
# from folders cmake knows of besides.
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
elseif(EXISTS ${CPACK_REPRODUCIBLE_ARCHIVED_COMMIT})
  # `git archive` fills the file's placeholder with the commit's hash and
  # time. In a checkout or a copy of one it still holds the placeholder
  # itself, which is no hash and no time, and is passed over.
  file(READ ${CPACK_REPRODUCIBLE_ARCHIVED_COMMIT} archived)
  if(archived MATCHES "^([0-9a-f]+) ([0-9]+)\n?$")
    set(hash ${CMAKE_MATCH_1})
    set(time ${CMAKE_MATCH_2})
    # A SHA-1 or a SHA-256 commit ID.
    string(LENGTH "${hash}" length)
    if(length EQUAL 40 OR length EQUAL 64)
      set(commit ${hash})
      set(commit_date ${time})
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
