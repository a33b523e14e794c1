# Writes <package>.buildinfo beside the ZIP: the record of what built it, so
# that a rebuilder can tell a changed toolchain from a changed release. It
# holds nothing that differs between two builds in the same environment: no
# time but the source date, no path, no user.
# Needs `commit` and `source_date` (release-source-date.cmake), and
# `signature_fields` and `signing_packages` (release-signature.cmake) when a
# signature was attached.

set(record ${CPACK_OUTPUT_FILE_PREFIX}/${CPACK_PACKAGE_FILE_NAME}.buildinfo)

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
foreach(package IN LISTS CPACK_REPRODUCIBLE_PACKAGES signing_packages)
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
${signature_fields}Installed-Build-Depends:
${package_rows}
Checksums-Sha256:${checksum_rows}
")
