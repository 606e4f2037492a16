# A machine with mingw-w64 and without ccache: a fresh tree configured with no compiler
# cache (CCACHE_PROGRAM=OFF, as when none is found) configures its cross tree and compiles
# an object there. Natively it builds only what the cross sources are generated with.
#   cmake -DSOURCE_DIR=... -DTREE=... "-DCACHE_ARGS=-DA=1;-DB=2" -DJOBS=2
#         -P CrossCompilesWithoutCcache.cmake
# The tree is removed when the check passes and kept for a look when it fails.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../generators/FreshTree.cmake)

configure_fresh_tree(${TREE} Ninja ${CACHE_ARGS} -DCCACHE_PROGRAM=OFF)
run("configuring the cross tree of ${TREE}"
    ${CMAKE_COMMAND} --build ${TREE} --target tapeloom_windows_mingw_tree -j ${JOBS})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE}/mingw -- -t targets all
                OUTPUT_VARIABLE targets)
string(REGEX MATCH "[^\n]*/RowBands\\.cpp\\.obj" object "${targets}")
if(object STREQUAL "")
  message(FATAL_ERROR "the cross tree of ${TREE} has no object of RowBands.cpp")
endif()
run("compiling ${object} in the cross tree of ${TREE}"
    ${CMAKE_COMMAND} --build ${TREE}/mingw --target ${object})
message(STATUS "compiled ${object} without a compiler cache")
file(REMOVE_RECURSE ${TREE})
