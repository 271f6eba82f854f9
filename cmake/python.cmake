# The Python module ringwalk: the package in python/ringwalk and the
# compiled ringwalk._ringwalk, made of the library's objects, laid out
# together in the build's python/ folder (PYTHONPATH for the tests; the
# wheel's contents for pip).
# Python itself is not built with the sanitizers, whose runtime must come
# first in a process: no module for such a build.
if(RINGWALK_SANITIZE)
  message(STATUS "the Python module is not built with the sanitizers")
  return()
endif()
set(RINGWALK_PYTHON_EXECUTABLE "" CACHE FILEPATH
  "The Python the module is built for; empty: the distribution's /usr/bin/python3 where there is one")
if(NOT RINGWALK_PYTHON_EXECUTABLE)
  find_program(RINGWALK_PYTHON_FOUND NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT RINGWALK_PYTHON_FOUND)
    find_program(RINGWALK_PYTHON_FOUND NAMES python3)
  endif()
  set(RINGWALK_PYTHON_EXECUTABLE "${RINGWALK_PYTHON_FOUND}")
endif()
set(Python_EXECUTABLE "${RINGWALK_PYTHON_EXECUTABLE}")
set(PYBIND11_FINDPYTHON ON)
# Python's own link-time optimisation is not wanted: the objects are not built for it.
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  message(STATUS "pybind11 not found: the Python module is not built (scripts/install-deps test)")
  return()
endif()
pybind11_add_module(ringwalk_python MODULE python/module.cpp)
target_link_libraries(ringwalk_python PRIVATE ringwalk_core)
set(RINGWALK_PYTHON_DIR ${CMAKE_BINARY_DIR}/python)
set_target_properties(ringwalk_python PROPERTIES OUTPUT_NAME _ringwalk
                      LIBRARY_OUTPUT_DIRECTORY ${RINGWALK_PYTHON_DIR}/ringwalk)
foreach(file __init__.py _ringwalk.pyi py.typed)
  configure_file(python/ringwalk/${file} ${RINGWALK_PYTHON_DIR}/ringwalk/${file} COPYONLY)
endforeach()
