# The system's folders and what each may include, checked as a test:
#   cmake -DSOURCE_DIR=<source tree> -P cmake/QuibLayering.cmake
# Fails, naming the file and the line, when a file of a system folder includes
# a folder beyond its layer (or anything outside the system and platform/).
cmake_minimum_required(VERSION 3.25)

set(_allowed_module module platform)
set(_allowed_automation automation module platform)
set(_allowed_events events automation module platform)
set(_allowed_recorder recorder events automation module platform)
set(_allowed_registration registration module platform)
# The object map names every class of the library and its registration: the
# one file that reaches every folder, and the one cycle between folders.
set(_exempt module/object_map.cpp)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "QuibLayering.cmake: run with -DSOURCE_DIR=<source tree>")
endif()
set(_failures "")
set(_checked 0)
foreach(_folder module automation events recorder registration)
  file(GLOB _files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${_folder}/*.h ${SOURCE_DIR}/${_folder}/*.cpp)
  foreach(_file IN LISTS _files)
    if(_file IN_LIST _exempt)
      continue()
    endif()
    math(EXPR _checked "${_checked} + 1")
    file(STRINGS ${SOURCE_DIR}/${_file} _includes REGEX "^#include \"")
    foreach(_line IN LISTS _includes)
      string(REGEX MATCH "^#include \"([A-Za-z0-9_]+)/" _match "${_line}")
      set(_target "${CMAKE_MATCH_1}")
      if(NOT _match)
        # A header beside the file, by its bare name: same folder.
        continue()
      endif()
      if(NOT _target IN_LIST _allowed_${_folder})
        string(REPLACE ";" ", " _may "${_allowed_${_folder}}")
        string(APPEND _failures "  ${_file}: ${_line} (${_folder}/ may include only ${_may})\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(_checked EQUAL 0)
  message(FATAL_ERROR "QuibLayering.cmake: no system files under ${SOURCE_DIR}")
endif()
if(_failures)
  message(FATAL_ERROR "includes across the system's layering:\n${_failures}")
endif()
message(STATUS "layering holds in ${_checked} files")
