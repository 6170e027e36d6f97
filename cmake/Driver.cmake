# The driver: libmrvKT5810_64.so / libmrvKT5810_32.so from the same sources. It links against neither the
# engine nor VISA; platform/ loads them at run time. Only the 109 mrvKT5810_* functions are exported.
kt_sources(KT_DRIVER_SOURCES platform session attributes source battery measure services)
add_library(mrvKT5810 SHARED ${KT_DRIVER_SOURCES})
set_target_properties(mrvKT5810 PROPERTIES
  OUTPUT_NAME mrvKT5810_${KT_BITS}
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(mrvKT5810
  PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/runtime/visa/include>
         $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/runtime/ivi/include)
target_link_options(mrvKT5810 PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/include/mrvKT5810.map -Wl,--no-undefined)
set_property(TARGET mrvKT5810 APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/include/mrvKT5810.map)
target_link_libraries(mrvKT5810 PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(mrvKT5810 PRIVATE MRVKT5810_BUILDING_DRIVER)
kt_warnings(mrvKT5810)
# No exception can cross the C boundary: the driver is built without them.
target_compile_options(mrvKT5810 PRIVATE -fno-exceptions -fno-rtti)
# The engine and VISA are run-time dependencies: build them with the driver so the tree is complete.
add_dependencies(mrvKT5810 ivi visa)
