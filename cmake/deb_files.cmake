# Run by CPack after it has installed into its staging folder and before it
# builds the .deb files: adds what Debian's policy asks of a package beyond
# what `make install` puts in place, and takes out what it does not want.
# The manual, NEWS and the documents over 4 kB are compressed (gzip -n, so
# the package's bytes do not depend on the time), and each package's
# licence is given as a copyright file in Debian's machine-readable form,
# and a changelog in Debian's. With the library's packages, CPack stages
# each below its component's name: the command's (Unspecified), the
# library's and its development files'.
set(top "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(EXISTS "${top}/usr")
  set(stage "${top}")
elseif(EXISTS "${top}/Unspecified/usr")
  set(stage "${top}/Unspecified")
else()
  # Older CPack stages below the package's name.
  file(GLOB stage LIST_DIRECTORIES true "${top}/*")
endif()
set(doc "${stage}/usr/share/doc/ringwalk")

find_program(GZIP gzip REQUIRED)
function(gzip_in_place path)
  execute_process(COMMAND "${GZIP}" -9nf "${path}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${path} failed")
  endif()
endfunction()

# The compilers' names and versions in the binary's .comment section are of
# no use to it; Debian's tools remove it.
find_program(OBJCOPY objcopy REQUIRED)
execute_process(COMMAND "${OBJCOPY}" --remove-section=.comment "${stage}/usr/bin/ringwalk"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objcopy could not remove .comment from ${stage}/usr/bin/ringwalk")
endif()

gzip_in_place("${stage}/usr/share/man/man1/ringwalk.1")
gzip_in_place("${doc}/NEWS")
# The other documents over 4 kB (README.md), as Debian's policy asks; the
# examples stay as they are, to be run or applied where they lie.
file(GLOB docs LIST_DIRECTORIES false "${doc}/*")
foreach(file IN LISTS docs)
  file(SIZE "${file}" size)
  if(size GREATER 4096 AND NOT file MATCHES "[.]gz$")
    gzip_in_place("${file}")
  endif()
endforeach()
# The licence, which the command's documents hold as LICENSE.
file(READ "${doc}/LICENSE" licence_text)

# changelog_and_copyright DOC PACKAGE NEWS: Debian's changelog and copyright
# files for PACKAGE in its documents' folder DOC; NEWS names where the
# changelog points.
function(changelog_and_copyright doc package news)
  # A native package's changelog is read in Debian's own format: one entry,
  # for this version, that points to NEWS.
  execute_process(COMMAND date -u -R -d "${CPACK_RINGWALK_DATE}" OUTPUT_VARIABLE when
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "date cannot read ${CPACK_RINGWALK_DATE}")
  endif()
  file(WRITE "${doc}/changelog" "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Version ${CPACK_PACKAGE_VERSION}; ${news} says what each version brought.

 -- ${CPACK_PACKAGE_CONTACT}  ${when}
")
  gzip_in_place("${doc}/changelog")
  set(licence "${licence_text}")
  string(REGEX REPLACE "^MIT License\n\n" "" licence "${licence}")
  string(REGEX MATCH "Copyright \\(c\\) [^\n]*" holder "${licence}")
  string(REGEX REPLACE "^[^\n]*\n\n" "" licence "${licence}")
  # In the copyright file's form, a licence text's blank lines are " .".
  string(REGEX REPLACE "\n\n" "\n .\n" licence "${licence}")
  string(REGEX REPLACE "\n([^ \n])" "\n \\1" licence "${licence}")
  string(REGEX REPLACE "Copyright \\(c\\) " "" holder "${holder}")
  file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ringwalk

Files: *
Copyright: ${holder}
License: Expat
 ${licence}")
endfunction()

changelog_and_copyright("${doc}" ringwalk NEWS.gz)
# Debian's copyright file carries the licence; the same text twice is noise.
file(REMOVE "${doc}/LICENSE")

# The library's packages: the same files for each, and no .comment in the
# libraries either (nor in each object of the static one).
foreach(component library development)
  set(part "${top}/${component}")
  if(NOT EXISTS "${part}/usr")
    continue()
  endif()
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  file(MAKE_DIRECTORY "${part}/usr/share/doc/${package}")
  changelog_and_copyright("${part}/usr/share/doc/${package}" "${package}" "ringwalk's NEWS")
  file(GLOB_RECURSE objects "${part}/usr/lib/*.so.*" "${part}/usr/lib/*.a")
  foreach(object IN LISTS objects)
    if(NOT IS_SYMLINK "${object}")
      execute_process(COMMAND "${OBJCOPY}" --remove-section=.comment "${object}"
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "objcopy could not remove .comment from ${object}")
      endif()
    endif()
  endforeach()
endforeach()
