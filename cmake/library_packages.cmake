# `make package`: beside the command's package ringwalk, Debian's split of a
# library: libringwalk1 with the shared library, libringwalk-dev with the
# header, the link for linking, the static library, ringwalk.pc and the
# CMake package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified library development)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME ringwalk)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libringwalk${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libringwalk-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The library's package is then given Debian's ldconfig trigger and a
# symbols file (cmake/deb_library.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb_library.cmake)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libringwalk${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libgmp-dev")
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "The shared library libringwalk, under the ringwalk command: it reads a
ring of cubes and a threshold m, counts its closed walks exactly, and
gives any line of its report, any range or part of it, to a program.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "The development files of libringwalk: the header <ringwalk/ringwalk.h>,
the link to build against the shared library, the static library, the
pkg-config file and the CMake package (find_package(ringwalk)).")
