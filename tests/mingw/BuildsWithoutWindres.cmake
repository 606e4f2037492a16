# A machine with mingw-w64 and without its resource compiler: a fresh tree configured with
# none (TAPELOOM_WINDRES=OFF, as when none is found) builds the cross-compiled DLL without
# the identity resource, and the DLL's tables are whole.
#   cmake -DSOURCE_DIR=... -DTREE=... "-DCACHE_ARGS=-DA=1;-DB=2" -DJOBS=2 -DOBJDUMP=...
#         -P BuildsWithoutWindres.cmake
# The tree is removed when the check passes and kept for a look when it fails.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../generators/FreshTree.cmake)

configure_fresh_tree(${TREE} Ninja ${CACHE_ARGS} -DTAPELOOM_WINDRES=OFF)
run("building the cross-compiled DLL of ${TREE}"
    ${CMAKE_COMMAND} --build ${TREE} --target tapeloom_windows_mingw -j ${JOBS})
run("checking the tables of ${TREE}/mingw/Tapeloom.dll"
    ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DDLL=${TREE}/mingw/Tapeloom.dll -DPART=tables
    -P ${CMAKE_CURRENT_LIST_DIR}/CheckWindowsDll.cmake)
execute_process(COMMAND ${OBJDUMP} -h ${TREE}/mingw/Tapeloom.dll OUTPUT_VARIABLE sections)
if(sections MATCHES " \\.rsrc ")
  message(FATAL_ERROR "the DLL of ${TREE} carries a resource section without a resource compiler")
endif()
message(STATUS "built ${TREE}/mingw/Tapeloom.dll without a resource compiler")
file(REMOVE_RECURSE ${TREE})
