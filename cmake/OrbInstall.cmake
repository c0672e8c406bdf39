# cmake --install: the public headers (include/orb/), the shared library
# liborb.so.0, the static libraries, a CMake package and a pkg-config file.
#
#   find_package(orb CONFIG)   orb::orb     liborb.so (the shared library)
#                              orb::static  the static API with the engine's
#                                           static libraries behind it
#   pkg-config orb             -I include, -lorb
#
# Only include/orb/ is installed: the engine's own headers stay in the tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(orb_engine_libs)
foreach(lib orb_host orb_cipher orb_lzss orb_driver orb_memo orb_ntx orb_index_engine orb_index orb_cryptfn orb_services
            orb_optimizer orb_startup)
  if(TARGET ${lib})
    list(APPEND orb_engine_libs ${lib})
    # Their headers are not installed: installed, they add no include path.
    get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "$<BUILD_INTERFACE:${dirs}>")
    endif()
    string(REGEX REPLACE "^orb_" "engine_" short ${lib})
    set_property(TARGET ${lib} PROPERTY EXPORT_NAME ${short})
  endif()
endforeach()

foreach(lib orb_api orb_shared)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
set_property(TARGET orb_shared PROPERTY EXPORT_NAME orb)
set_property(TARGET orb_api PROPERTY EXPORT_NAME static)

install(TARGETS orb_shared orb_api ${orb_engine_libs} EXPORT orbTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# The programs, without their debug information (the build keeps it), the
# manual page and the bash completion of orbtool.
foreach(program orbtool tblgen orbdemo)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(CMAKE_STRIP)
      install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)")
    endif()
  endif()
endforeach()
if(TARGET orbtool)
  install(FILES ${PROJECT_BINARY_DIR}/tools/orbtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/tools/orbtool.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME orbtool)
endif()

install(EXPORT orbTargets NAMESPACE orb:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orb)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/orbConfig.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/orbTargets.cmake\")\ncheck_required_components(orb)\n")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/orbConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orbConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orb)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orbConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orbConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/orbConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orb)

configure_file(${PROJECT_SOURCE_DIR}/cmake/orb.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orb.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
