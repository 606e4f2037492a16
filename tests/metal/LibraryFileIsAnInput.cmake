# Each of TARGETS has FILE among the inputs that the build brings up to date for it, so
# that building only those targets makes the file too.
#   cmake -DNINJA=... -DBUILD_DIR=... -DMANIFEST=build.ninja -DFILE=... -DTARGETS=a;b
#         -P LibraryFileIsAnInput.cmake
# (Ninja Multi-Config: MANIFEST is the configuration's build-<config>.ninja.)
cmake_minimum_required(VERSION 3.25)
file(RELATIVE_PATH relative ${BUILD_DIR} ${FILE})
foreach(target IN LISTS TARGETS)
  execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -f ${MANIFEST} -t inputs ${target}
                  OUTPUT_VARIABLE inputs RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ninja could not list the inputs of ${target}")
  endif()
  string(REPLACE "\n" ";" inputs "${inputs}")
  if(NOT relative IN_LIST inputs AND NOT FILE IN_LIST inputs)
    message(FATAL_ERROR "${target} is built without ${relative}")
  endif()
endforeach()
