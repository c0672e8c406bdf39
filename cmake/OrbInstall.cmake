# cmake --install: the libraries, their headers under include/orb/ (laid out
# as in the source tree), a CMake package (find_package(orb CONFIG) gives
# orb::orb and one orb::<library> target per library) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(orb_install_libs)
foreach(lib orb_host orb_cipher orb_lzss orb_driver orb_memo orb_index_engine orb_index orb_cryptfn orb_services orb_optimizer orb_startup orb_api)
  if(TARGET ${lib})
    list(APPEND orb_install_libs ${lib})
    # Inside the build the sources are the include root; installed, include/orb is.
    set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
      "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
      "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orb>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
    string(REGEX REPLACE "^orb_" "" short ${lib})
    set_property(TARGET ${lib} PROPERTY EXPORT_NAME ${short})
  endif()
endforeach()

# orb::orb: everything a program needs, with orb::startup().
add_library(orb_all INTERFACE)
target_link_libraries(orb_all INTERFACE ${orb_install_libs})
set_property(TARGET orb_all PROPERTY EXPORT_NAME orb)

install(TARGETS ${orb_install_libs} orb_all EXPORT orbTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir host crypt driver memo index services optimizer startup)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orb
      FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/startup/orb.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orb)
# The public API's headers (consumers write #include <orb/table.h>).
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

# pkg-config: static libraries, listed from the top of the stack down.
set(orb_pc_libs)
list(REVERSE orb_install_libs)
foreach(lib ${orb_install_libs})
  string(APPEND orb_pc_libs " -l${lib}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/orb.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orb.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
