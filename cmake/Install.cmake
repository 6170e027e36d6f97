# Install rules, the CMake package config and the pkg-config file for the driver.
#
#   <prefix>/include/                      mrvKT5810.h, kt5810run.h, kt5810run_version.h
#   <prefix>/include/kt5810/               our visa.h and visatype.h, never at the root where another maker's VISA
#                                          puts its own
#   <prefix>/<libdir>/                     the driver and the runner's library, with SONAME links
#   <prefix>/<libdir>/kt5810/              our engine and VISA, private to the driver: they never shadow another
#                                          maker's libvisa.so.0 or engine; the driver finds them there last
#   <prefix>/<libdir>/cmake/mrvKT5810/     mrvKT5810Config.cmake (imported target mrvKT5810::mrvKT5810)
#   <prefix>/<libdir>/pkgconfig/           mrvKT5810.pc
#   <prefix>/bin/                          the emulator, the runner, the station, the tools and the demo program
#   <prefix>/share/man/man3/               mrvKT5810.3
#   <prefix>/share/man/man5/               kt5810-profile.5
#
# <libdir> is GNUInstallDirs' (lib/x86_64-linux-gnu for /usr on Debian; give lib/i386-linux-gnu for a -m32
# tree). Programs installed into /usr carry no run path: the system's loader finds the libraries. Into any
# other prefix they find them through $ORIGIN/../<libdir>.
#
# Every file belongs to one install component, and each Debian package is one component
# (cmake --install <tree> --component <name>; scripts/package.sh):
#   driver   the driver's run-time library            libmrvkt5810-<bits>-1
#   engine   our IVI engine                           kt5810-engine
#   visa     our VISA                                 kt5810-visa
#   runner   the runner's run-time library            libkt5810run1
#   dev      headers, link-time names, CMake and pkg-config files, mrvKT5810(3)   libmrvkt5810-dev
#   tools    the programs, README and changelog       kt5810-tools
#   python   the Python package                       python3-kt5810
include(CMakePackageConfigHelpers)

set(KT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mrvKT5810)
set(KT_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/kt5810)
set(KT_INSTALL_VISA_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kt5810)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(kt_install_rpath OFF)
else()
  set(kt_install_rpath ON)
endif()
option(KT_INSTALL_RPATH "Installed programs find the installed libraries through a run path" ${kt_install_rpath})

install(TARGETS mrvKT5810 EXPORT mrvKT5810Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT driver NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${KT_INSTALL_VISA_INCLUDEDIR})
install(TARGETS visa EXPORT mrvKT5810Targets
        LIBRARY DESTINATION ${KT_INSTALL_PRIVATE_LIBDIR} COMPONENT visa
        INCLUDES DESTINATION ${KT_INSTALL_VISA_INCLUDEDIR})
# The engine is a run-time dependency only: the driver loads it, and users never include its header.
install(TARGETS ivi LIBRARY DESTINATION ${KT_INSTALL_PRIVATE_LIBDIR} COMPONENT engine)
install(FILES ${CMAKE_SOURCE_DIR}/driver/include/mrvKT5810.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/runtime/visa/include/visatype.h ${CMAKE_SOURCE_DIR}/runtime/visa/include/visa.h
        DESTINATION ${KT_INSTALL_VISA_INCLUDEDIR} COMPONENT dev)

# The runner's library and its header, for programs that run profiles themselves.
if(TARGET kt5810run)
  if(KT_INSTALL_RPATH)
    set_target_properties(kt5810run PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS kt5810run LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runner NAMELINK_COMPONENT dev)
  install(FILES ${CMAKE_SOURCE_DIR}/runner/include/kt5810run.h ${KT_GENERATED_INCLUDE_DIR}/kt5810run_version.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endif()

foreach(program kt5810-emulator kt5810-info kt5810 kt5810-station kt5810-demo)
  if(TARGET ${program})
    if(KT_INSTALL_RPATH)
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

# The library's manual page, mrvKT5810(3).
configure_file(${CMAKE_SOURCE_DIR}/packaging/man/mrvKT5810.3 ${CMAKE_BINARY_DIR}/packaging/mrvKT5810.3 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/mrvKT5810.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)

# The profile's reference page, kt5810-profile(5), with the programs.
configure_file(${CMAKE_SOURCE_DIR}/packaging/man/kt5810-profile.5 ${CMAKE_BINARY_DIR}/packaging/kt5810-profile.5 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kt5810-profile.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT tools)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT tools)

# CMake package: find_package(mrvKT5810) gives mrvKT5810::mrvKT5810 (and mrvKT5810::visa). The version
# file also refuses a tree of the other word size, so a 32-bit consumer never picks the 64-bit driver.
install(EXPORT mrvKT5810Targets NAMESPACE mrvKT5810:: DESTINATION ${KT_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/mrvKT5810Config.cmake.in
                              ${CMAKE_BINARY_DIR}/packaging/mrvKT5810Config.cmake
                              INSTALL_DESTINATION ${KT_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/mrvKT5810ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/mrvKT5810Config.cmake
              ${CMAKE_BINARY_DIR}/packaging/mrvKT5810ConfigVersion.cmake
        DESTINATION ${KT_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: the prefix is the one given at install time (cmake --install --prefix), so the file is
# completed then; everything else is known now.
set(KT_PC_PREFIX "@KT_PC_PREFIX@")
configure_file(${CMAKE_SOURCE_DIR}/cmake/mrvKT5810.pc.in ${CMAKE_BINARY_DIR}/packaging/mrvKT5810.pc.in @ONLY)
install(CODE "
  set(KT_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/packaging/mrvKT5810.pc.in\" \"${CMAKE_BINARY_DIR}/packaging/mrvKT5810.pc\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/mrvKT5810.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
" COMPONENT dev)
