# The fuzz targets and what each needs. Included by tests/fuzz (the libFuzzer programs of the fuzz tree)
# and by tests/fuzz/replay (the replay tests of every tree), so both build a target the same way.
set(KT_FUZZ_TARGETS engine_options engine_logical_name visa_resource_name visa_formatted_read driver_replies
                    emulator_scpi visa_discovery_replies emulator_discovery_queries emulator_lan_frames)
set(KT_FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)

# kt_fuzz_setup(target name [REPLAY]): sources, include paths and libraries of fuzz target <name>. The
# replay programs already have the scripted instrument from kt_test_support.
function(kt_fuzz_setup target name)
  cmake_parse_arguments(F "REPLAY" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${KT_FUZZ_DIR}/${name}_fuzz.cpp)
  target_include_directories(${target} PRIVATE ${KT_FUZZ_DIR} ${CMAKE_SOURCE_DIR}/runtime/visa/include)
  target_compile_definitions(${target} PRIVATE KT_FUZZ_IVI_LIBRARY="$<TARGET_FILE:ivi>"
                                               KT_FUZZ_VISA_LIBRARY="$<TARGET_FILE:visa>")
  if(name MATCHES "^engine_")
    target_link_libraries(${target} PRIVATE ivi)
    add_dependencies(${target} visa)
  elseif(name MATCHES "^visa_")
    target_link_libraries(${target} PRIVATE visa_testing)
  elseif(name STREQUAL "driver_replies")
    if(NOT F_REPLAY)
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/scripted_instrument.cpp)
    endif()
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
                                                 ${CMAKE_SOURCE_DIR}/runtime/ivi/include)
    target_link_libraries(${target} PRIVATE mrvKT5810 Threads::Threads)
    add_dependencies(${target} ivi visa)
  elseif(name MATCHES "^emulator_")
    target_link_libraries(${target} PRIVATE kt5810_emulator_core)
  endif()
endfunction()
