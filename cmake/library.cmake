# The shared library libringwalk.so.1 (its SONAME from the major version),
# its header, a pkg-config file and a CMake package (find_package(ringwalk),
# target ringwalk::ringwalk), installed under components of their own: the
# library in "library", the rest in "development", so that a distribution
# can package them apart.
add_library(ringwalk_shared SHARED)
target_link_libraries(ringwalk_shared PRIVATE ringwalk_core)
target_link_libraries(ringwalk_shared PUBLIC $<BUILD_INTERFACE:PkgConfig::GMPXX>)
target_include_directories(ringwalk_shared INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(ringwalk_shared PROPERTIES
  OUTPUT_NAME ringwalk
  EXPORT_NAME ringwalk
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
# A symbol left undefined in the library is an error when it is linked, not
# when a program loads it (the sanitizers' runtime, though, comes with the
# program).
if(NOT APPLE AND NOT RINGWALK_SANITIZE)
  target_link_options(ringwalk_shared PRIVATE -Wl,--no-undefined)
endif()
add_library(ringwalk::ringwalk ALIAS ringwalk_shared)
# The same objects as a static library, for programs linked whole.
add_library(ringwalk_static STATIC)
target_link_libraries(ringwalk_static PRIVATE ringwalk_core)
set_target_properties(ringwalk_static PROPERTIES OUTPUT_NAME ringwalk)

# Where the libraries go below the prefix: on a multiarch system (Debian's),
# the architecture's own folder, where its linker and pkg-config look.
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(libdir_default "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(libdir_default "${CMAKE_INSTALL_LIBDIR}")
endif()
set(RINGWALK_LIBDIR "${libdir_default}" CACHE STRING
    "Where the library, its pkg-config file and CMake package go, below the prefix")

install(TARGETS ringwalk_shared EXPORT ringwalkTargets
        LIBRARY DESTINATION ${RINGWALK_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development)
install(TARGETS ringwalk_static ARCHIVE DESTINATION ${RINGWALK_LIBDIR} COMPONENT development)
install(FILES include/ringwalk/ringwalk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ringwalk
        COMPONENT development)

# pkg-config: the prefix found from where the file lies, so that it serves
# wherever the tree is installed (a DESTDIR, another PREFIX) unchanged.
file(RELATIVE_PATH pc_to_prefix "/${RINGWALK_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/ringwalk.pc.in ringwalk.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ringwalk.pc
        DESTINATION ${RINGWALK_LIBDIR}/pkgconfig COMPONENT development)

include(CMakePackageConfigHelpers)
set(cmake_dir ${RINGWALK_LIBDIR}/cmake/ringwalk)
configure_package_config_file(cmake/ringwalkConfig.cmake.in ringwalkConfig.cmake
                              INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(ringwalkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(EXPORT ringwalkTargets NAMESPACE ringwalk:: DESTINATION ${cmake_dir}
        COMPONENT development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ringwalkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ringwalkConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT development)

