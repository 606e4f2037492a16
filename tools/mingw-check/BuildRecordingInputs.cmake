# Builds the configured cross tree, then records what that build read: a make-style
# dependency file that makes STAMP depend on every file outside the tree that the tree's
# build tool knows of (the sources and headers each object was compiled from, the other
# inputs of its steps, the files its build was generated from), and STAMP itself. The
# build that runs this script asks the cross tree again only when one of them changes.
# The cross compiles take their job count as any `cmake --build` does, from
# CMAKE_BUILD_PARALLEL_LEVEL.
#   cmake -DBUILD_DIR=<cross tree> -DSTAMP=<file> -DDEPFILE=<file> -P BuildRecordingInputs.cmake
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the mingw-w64 build in ${BUILD_DIR} failed")
endif()

file(STRINGS ${BUILD_DIR}/CMakeCache.txt ninja REGEX "^CMAKE_MAKE_PROGRAM:")
string(REGEX REPLACE "^[^=]*=" "" ninja "${ninja}")
execute_process(COMMAND ${ninja} -C ${BUILD_DIR} -t deps
                OUTPUT_VARIABLE deps RESULT_VARIABLE deps_rc)
execute_process(COMMAND ${ninja} -C ${BUILD_DIR} -t inputs all build.ninja
                OUTPUT_VARIABLE inputs RESULT_VARIABLE inputs_rc)
if(NOT deps_rc EQUAL 0 OR NOT inputs_rc EQUAL 0)
  message(FATAL_ERROR "${ninja} could not list the inputs of ${BUILD_DIR}")
endif()

# The deps listing names each object on a line of its own, then its files indented.
string(REGEX MATCHALL "\n    [^\n]+" deps "\n${deps}")
string(REGEX MATCHALL "[^\n]+" inputs "${inputs}")
set(files)
foreach(line IN LISTS deps inputs)
  string(STRIP "${line}" path)
  if(path STREQUAL "")
    continue()
  endif()
  get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${BUILD_DIR}")
  string(FIND "${path}" "${BUILD_DIR}/" inside)
  if(inside EQUAL 0 OR NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    continue()
  endif()
  list(APPEND files "${path}")
endforeach()
list(REMOVE_DUPLICATES files)

# A path as make and Ninja read it in a dependency file.
function(escaped out path)
  string(REPLACE "$" "$$" path "${path}")
  string(REPLACE "#" "\\#" path "${path}")
  string(REPLACE " " "\\ " path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

escaped(text "${STAMP}")
string(APPEND text ":")
foreach(path IN LISTS files)
  escaped(path "${path}")
  string(APPEND text " \\\n  ${path}")
endforeach()
file(WRITE ${DEPFILE} "${text}\n")
file(TOUCH ${STAMP})
