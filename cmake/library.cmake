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

install(TARGETS ringwalk_shared EXPORT ringwalkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development)
install(FILES include/ringwalk/ringwalk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ringwalk
        COMPONENT development)

# pkg-config: the prefix found from where the file lies, so that it serves
# wherever the tree is installed (a DESTDIR, another PREFIX) unchanged.
file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/ringwalk.pc.in ringwalk.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ringwalk.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

include(CMakePackageConfigHelpers)
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ringwalk)
configure_package_config_file(cmake/ringwalkConfig.cmake.in ringwalkConfig.cmake
                              INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(ringwalkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(EXPORT ringwalkTargets NAMESPACE ringwalk:: DESTINATION ${cmake_dir}
        COMPONENT development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ringwalkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ringwalkConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT development)
