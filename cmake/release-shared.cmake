# What every script of the package step shares: the locale of the tools it
# runs, and the refusal that stops the step.

# The tools run in the C locale, whatever the builder's is: a builder's
# locale that is set but not installed (one brought along over ssh, say)
# would otherwise make perl, and so the normaliser, warn about it, and the
# tools' output that these scripts read stays in one language.
set(ENV{LC_ALL} C)
unset(ENV{LANGUAGE})

# Stops the package step and leaves no ZIP, checksum or record behind, not
# even those of an earlier run, so that nothing is taken for this build's.
# cpack makes the ZIP in its staging folder and then copies it, with the
# checksum it makes, to the output folder; the record goes there directly.
function(refuse reason)
  set(name ${CPACK_PACKAGE_FILE_NAME})
  set(output ${CPACK_OUTPUT_FILE_PREFIX})
  file(REMOVE ${CPACK_TOPLEVEL_DIRECTORY}/${name}.zip ${output}/${name}.zip
    ${output}/${name}.zip.sha256 ${output}/${name}.buildinfo)
  message(FATAL_ERROR "${reason}\nNo package was made.")
endfunction()
