# Every place that states the stack's version agrees with the one given (the project's):
#   cmake -DVERSION=x.y.z -DSOURCE_DIR=... -DGENERATED_INCLUDE_DIR=... -DC_COMPILER=... -DPYTHON=...
#         -DPYTHON_VERSION_FILE=... -DPROGRAMS=a,b,... -P check_versions.cmake
# The headers' macros are read as the preprocessor sees them, the Python package as it imports from the
# source tree and as setup.py builds it, the installed Python file as written, each program by --version.
# Every place that differs is named, with what it has; any one makes the script fail.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" major_minor "${VERSION}")
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(differing "")

# expect(PLACE FOUND WANTED)
function(expect place found wanted)
  if(NOT "${found}" STREQUAL "${wanted}")
    set(differing "${differing}\n  ${place} has '${found}', not '${wanted}'" PARENT_SCOPE)
  endif()
endfunction()

# The value of MACRO once HEADER is preprocessed, quotes removed.
function(macro_value out header macro)
  execute_process(COMMAND ${C_COMPILER} -E -dM -I${GENERATED_INCLUDE_DIR} -I${SOURCE_DIR}/runtime/visa/include
                          ${header} OUTPUT_VARIABLE defines ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "versions: ${header} does not preprocess: ${error}")
  endif()
  if(defines MATCHES "#define ${macro} ([^\n]*)")
    string(REPLACE "\"" "" value "${CMAKE_MATCH_1}")
  else()
    set(value "(none)")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

macro_value(value ${SOURCE_DIR}/runner/include/kt5810run.h KT5810RUN_VERSION_STRING)
expect("runner/include/kt5810run.h KT5810RUN_VERSION_STRING" "${value}" "${VERSION}")
set(driver_header ${SOURCE_DIR}/driver/include/mrvKT5810.h)
macro_value(value ${driver_header} MRVKT5810_MAJOR_VERSION)
expect("driver/include/mrvKT5810.h MRVKT5810_MAJOR_VERSION" "${value}" "${major}")
macro_value(value ${driver_header} MRVKT5810_MINOR_VERSION)
expect("driver/include/mrvKT5810.h MRVKT5810_MINOR_VERSION" "${value}" "${minor}")
macro_value(value ${driver_header} MRVKT5810_VERSION_STRING)
expect("driver/include/mrvKT5810.h MRVKT5810_VERSION_STRING" "${value}" "${major}.${minor}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${SOURCE_DIR}/python PYTHONDONTWRITEBYTECODE=1
                        ${PYTHON} -c "import kt5810; print(kt5810.__version__)"
                OUTPUT_VARIABLE value ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
expect("python/kt5810 __version__" "${value}${error}" "${VERSION}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1 ${PYTHON} setup.py --version
                WORKING_DIRECTORY ${SOURCE_DIR}/python OUTPUT_VARIABLE value ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
expect("python/setup.py --version" "${value}" "${VERSION}")
file(READ ${PYTHON_VERSION_FILE} text)
string(REGEX MATCH "VERSION = \"([^\"]*)\"" found "${text}")
expect("kt5810/_project_version.py as installed" "${CMAKE_MATCH_1}" "${VERSION}")

string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${program} --version OUTPUT_VARIABLE value ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  expect("${name} --version" "${value}${error}" "${name} ${VERSION}")
endforeach()

if(NOT differing STREQUAL "")
  message(FATAL_ERROR "versions: these differ from ${VERSION}:${differing}")
endif()
message(STATUS "versions: every place has ${VERSION}")
