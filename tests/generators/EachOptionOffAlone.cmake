# Each of OPTIONS turned off alone configures a fresh tree: every part still built finds
# the targets it links (the tests and benchmarks link nothing but targets, so a name that
# names none fails the configure).
#   cmake -DSOURCE_DIR=... -DTREE=... -DGENERATOR=... "-DCACHE_ARGS=-DA=1;-DB=2"
#         "-DOPTIONS=A;B" -P EachOptionOffAlone.cmake
# The tree is removed when every option passes and kept for a look when one fails.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/FreshTree.cmake)

foreach(option IN LISTS OPTIONS)
  configure_fresh_tree(${TREE} ${GENERATOR} ${CACHE_ARGS} -D${option}=OFF)
  message(STATUS "${option}=OFF alone: configured")
endforeach()
file(REMOVE_RECURSE ${TREE})
