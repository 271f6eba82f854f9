# Run by CPack once it has made the .deb files: gives the library's package
# what Debian's policy asks of a shared library beyond what CPack writes.
# CPack calls ldconfig from postinst and postrm; Debian activates its
# ldconfig trigger instead, so those go and a triggers file comes. A
# symbols file lists every symbol the library exports, each since this
# version. The package is then made again by dpkg-deb, its files' dates
# from SOURCE_DATE_EPOCH as before.
set(library_deb "")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(name MATCHES "^${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}_")
    set(library_deb "${deb}")
  endif()
endforeach()
if(NOT library_deb)
  return()
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(NM nm REQUIRED)
set(tree "${CPACK_TOPLEVEL_DIRECTORY}/library-deb")
file(REMOVE_RECURSE "${tree}")
execute_process(COMMAND "${DPKG_DEB}" -R "${library_deb}" "${tree}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "dpkg-deb could not open ${library_deb}")
endif()
file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")

file(GLOB_RECURSE objects "${tree}/usr/lib/*.so.*")
set(symbols "")
foreach(object IN LISTS objects)
  if(IS_SYMLINK "${object}")
    continue()
  endif()
  execute_process(COMMAND readelf -d "${object}" OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "Library soname: \\[([^]]*)\\]" found "${dynamic}")
  set(soname "${CMAKE_MATCH_1}")
  execute_process(COMMAND "${NM}" -D --defined-only "${object}" OUTPUT_VARIABLE listed
                  RESULT_VARIABLE failed)
  if(failed OR NOT soname)
    message(FATAL_ERROR "cannot read the symbols or SONAME of ${object}")
  endif()
  string(APPEND symbols "${soname} ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} #MINVER#\n"
                        "* Build-Depends-Package: ${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}\n")
  string(REPLACE "\n" ";" lines "${listed}")
  list(SORT lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
      string(APPEND symbols " ${CMAKE_MATCH_1}@Base ${CPACK_PACKAGE_VERSION}\n")
    endif()
  endforeach()
endforeach()
file(WRITE "${tree}/DEBIAN/symbols" "${symbols}")
file(CHMOD "${tree}/DEBIAN/symbols" "${tree}/DEBIAN/triggers"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND "${DPKG_DEB}" --root-owner-group -Zxz -b "${tree}" "${library_deb}"
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "dpkg-deb could not make ${library_deb} again")
endif()
file(REMOVE_RECURSE "${tree}")
