# Configures a fresh tree with GENERATOR and builds each target of CASES on its own, in
# turn; each must make its file, which no target before it made. A file that one target
# makes for another reaches a build of that target alone only through a dependency that
# the generator follows.
#   cmake -DSOURCE_DIR=... -DTREE=... -DGENERATOR=... "-DCACHE_ARGS=-DA=1;-DB=2" -DJOBS=2
#         "-DCASES=<target>=<file relative to TREE>;..." -P TargetsAloneInFreshTree.cmake
# The tree is removed when every case passes and kept for a look when one fails.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/FreshTree.cmake)

configure_fresh_tree(${TREE} ${GENERATOR} ${CACHE_ARGS})
foreach(case IN LISTS CASES)
  string(REGEX MATCH "^([^=]+)=(.+)$" _ "${case}")
  set(target ${CMAKE_MATCH_1})
  set(file ${CMAKE_MATCH_2})
  if(EXISTS ${TREE}/${file})
    message(FATAL_ERROR "${file} was made before ${target} was built: its case shows nothing")
  endif()
  run("building ${target} alone in ${TREE}" ${CMAKE_COMMAND} --build ${TREE} --target ${target} -j ${JOBS})
  if(NOT EXISTS ${TREE}/${file})
    message(FATAL_ERROR "${target} was built without ${file}")
  endif()
  message(STATUS "${target} alone: built, with ${file}")
endforeach()
file(REMOVE_RECURSE ${TREE})
