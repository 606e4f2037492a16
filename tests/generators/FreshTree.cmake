# The steps of the checks that configure and build a fresh tree of SOURCE_DIR.

# run(<what> <command>...): runs the command; a failure ends the check with its output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
endfunction()

# configure_fresh_tree(<tree> <generator> <cache args>...): removes the tree, then
# configures it anew.
function(configure_fresh_tree tree generator)
  file(REMOVE_RECURSE ${tree})
  run("configuring ${tree} with ${generator}"
      ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G ${generator} ${ARGN})
endfunction()
