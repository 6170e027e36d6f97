# Installs the build tree into a fresh prefix, builds the consumer program against it once with
# find_package and once with pkg-config, and runs both on a simulated session.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DGENERATOR=... -DC_COMPILER=... -DC_FLAGS=...
#         -DBITS=64|32 -DVERSION=x.y.z -P install_and_consume.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# A directory of this run alone, so that two runs never share files.
string(RANDOM LENGTH 10 tag)
set(root ${WORK_DIR}/install-run-${tag})
set(prefix ${root}/prefix)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout users rely on.
file(GLOB pc_files ${prefix}/lib*/pkgconfig/mrvKT5810.pc ${prefix}/lib/*/pkgconfig/mrvKT5810.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one mrvKT5810.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(libdir ${pc_dir} DIRECTORY)
foreach(file include/mrvKT5810.h include/kt5810/visatype.h include/kt5810/visa.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Our engine and VISA live in the driver's private folder, so they never shadow another maker's.
set(private ${libdir}/kt5810)
foreach(file libmrvKT5810_${BITS}.so libmrvKT5810_${BITS}.so.1 kt5810/libivi.so kt5810/libvisa.so
             kt5810/libvisa.so.0 cmake/mrvKT5810/mrvKT5810Config.cmake cmake/mrvKT5810/mrvKT5810ConfigVersion.cmake)
  if(NOT EXISTS ${libdir}/${file})
    message(FATAL_ERROR "not installed: ${libdir}/${file}")
  endif()
endforeach()
foreach(file ${prefix}/include/ivi.h ${prefix}/include/visa.h ${prefix}/include/visatype.h ${libdir}/libivi.so
             ${libdir}/libvisa.so.0)
  if(EXISTS ${file})
    message(FATAL_ERROR "${file} is not part of the installed interface")
  endif()
endforeach()
# The installed runner header and Python package carry the project's version: kt5810run.h is complete with
# the installed include folder alone.
run(${C_COMPILER} -E -dM -I${prefix}/include ${prefix}/include/kt5810run.h)
if(NOT run_output MATCHES "#define KT5810RUN_VERSION_STRING \"${VERSION}\"\n")
  message(FATAL_ERROR "the installed kt5810run.h does not give version ${VERSION}")
endif()
file(GLOB python_versions ${prefix}/lib/python3*/dist-packages/kt5810/_project_version.py)
if(NOT python_versions)
  message(FATAL_ERROR "not installed: lib/python3*/dist-packages/kt5810/_project_version.py")
endif()
file(READ ${python_versions} text)
if(NOT text MATCHES "\nVERSION = \"${VERSION}\"\n")
  message(FATAL_ERROR "${python_versions} does not give version ${VERSION}:\n${text}")
endif()

# Sessions use the installed engine and VISA only, whatever else the machine has.
set(env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} IVI_ENGINE_LIBRARY=${private}/libivi.so
        VISA_LIBRARY=${private}/libvisa.so IVI_CONFIG_STORE=${root}/no-config-store.toml)

# find_package
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${root}/cmake-build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${root}/cmake-build)
run(${env} ${root}/cmake-build/consumer)
message(STATUS "find_package consumer: ${run_output}")

# pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} PKG_CONFIG_LIBDIR=${pc_dir}
                        ${PKG_CONFIG} --cflags --libs mrvKT5810
                RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config mrvKT5810 failed: ${err}")
endif()
string(FIND "${pc_flags}" "-I${prefix}/include " has_include)
string(FIND "${pc_flags}" "-I${prefix}/include/kt5810" has_visa_include)
string(FIND "${pc_flags}" "-lmrvKT5810_${BITS}" has_lib)
if(has_include LESS 0 OR has_visa_include LESS 0 OR has_lib LESS 0)
  message(FATAL_ERROR "unexpected pkg-config flags: ${pc_flags}")
endif()
separate_arguments(pc_list UNIX_COMMAND "${pc_flags}")
separate_arguments(c_list UNIX_COMMAND "${C_FLAGS}")
run(${C_COMPILER} ${c_list} -std=c99 -Wall -Wextra -Werror ${CONSUMER_DIR}/consumer.c ${pc_list}
    -o ${root}/consumer-pc)
run(${env} ${root}/consumer-pc)
message(STATUS "pkg-config consumer: ${run_output}")

# The installed demo finds the driver through its run path and the engine in the driver's private folder,
# with no library path or engine variable set.
if(EXISTS ${prefix}/bin/kt5810-demo)
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=IVI_ENGINE_LIBRARY VISA_LIBRARY=${private}/libvisa.so
      IVI_CONFIG_STORE=${root}/no-config-store.toml ${prefix}/bin/kt5810-demo --simulate
      --csv ${root}/demo.csv)
  message(STATUS "installed demo: ${run_output}")
endif()

file(REMOVE_RECURSE ${root})
