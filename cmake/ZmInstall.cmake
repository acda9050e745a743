# Installation: the interface headers, libcomrt, the platform layer a host links for windows
# and user-interface services, the modules, both type libraries and zmhost under one prefix,
# with a pkg-config file and a CMake package config. Everything goes under PREFIX/lib, where
# zmhost looks for the modules (its own ../lib).
set(ZM_INSTALL_INCLUDE include/zorvan)
set(ZM_INSTALL_LIB lib)
set(ZM_INSTALL_CMAKE lib/cmake/ZorvanMedia)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/runtime/ DESTINATION ${ZM_INSTALL_INCLUDE}/runtime
        FILES_MATCHING PATTERN "*.h" PATTERN "ProcessSlots.h" EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/ DESTINATION ${ZM_INSTALL_INCLUDE}/platform
        FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_SOURCE_DIR}/core/ResultCodes.h DESTINATION ${ZM_INSTALL_INCLUDE}/core)
install(FILES ${ZM_GEN_DIR}/ZorvanMedia.h ${ZM_GEN_DIR}/ZorvanShared.h ${ZM_GEN_DIR}/ZorvanReader.h
        DESTINATION ${ZM_INSTALL_INCLUDE})

target_include_directories(comrt INTERFACE $<INSTALL_INTERFACE:${ZM_INSTALL_INCLUDE}>)
target_include_directories(zm_interfaces INTERFACE $<INSTALL_INTERFACE:${ZM_INSTALL_INCLUDE}>)
# Installed libraries find each other in their own folder; zmhost finds them in ../lib.
set_target_properties(comrt zorvansdk_media zorvan_reader PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(zmhost PROPERTIES INSTALL_RPATH "$ORIGIN/../${ZM_INSTALL_LIB}")

install(TARGETS comrt zmplatform zmplatform_io zmplatform_audio zmplatform_video zmplatform_draw
                zmplatform_picture zmplatform_ui
                zm_interfaces zm_gif EXPORT ZorvanMediaTargets
        LIBRARY DESTINATION ${ZM_INSTALL_LIB}
        ARCHIVE DESTINATION ${ZM_INSTALL_LIB})
install(TARGETS zorvansdk_media zorvan_reader LIBRARY DESTINATION ${ZM_INSTALL_LIB})
install(FILES ${ZM_TYPELIB_SHARED} ${ZM_TYPELIB_MEDIA} DESTINATION ${ZM_INSTALL_LIB})
install(TARGETS zmhost RUNTIME DESTINATION bin)

install(EXPORT ZorvanMediaTargets NAMESPACE ZorvanMedia:: DESTINATION ${ZM_INSTALL_CMAKE})
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZorvanMediaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZorvanMediaConfig.cmake INSTALL_DESTINATION ${ZM_INSTALL_CMAKE})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZorvanMediaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZorvanMediaConfig.cmake ${CMAKE_BINARY_DIR}/ZorvanMediaConfigVersion.cmake
        DESTINATION ${ZM_INSTALL_CMAKE})
configure_file(${CMAKE_SOURCE_DIR}/cmake/zorvansdk_media.pc.in ${CMAKE_BINARY_DIR}/zorvansdk_media.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zorvansdk_media.pc DESTINATION ${ZM_INSTALL_LIB}/pkgconfig)

# The test: install into a fresh prefix, build examples/ against it alone and run it.
if(ZM_BUILD_TESTS)
  set(_zm_example_flags "")
  if(ZM_SANITIZE)
    set(_zm_example_flags "-fsanitize=address,undefined")
  endif()
  add_test(NAME install_example
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DEXAMPLE_FLAGS=${_zm_example_flags} -DPYTHON=${Python3_EXECUTABLE}
            -P ${CMAKE_SOURCE_DIR}/cmake/InstallTest.cmake)
  set_tests_properties(install_example PROPERTIES TIMEOUT 300)
endif()

# The GTK provider (its header with the others) and zmstudio, beside zmhost.
install(FILES ${CMAKE_SOURCE_DIR}/ui-gtk/GtkUi.h DESTINATION ${ZM_INSTALL_INCLUDE}/ui-gtk)
set_target_properties(zmui_gtk PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(zmstudio PROPERTIES INSTALL_RPATH "$ORIGIN/../${ZM_INSTALL_LIB}")
install(TARGETS zmui_gtk LIBRARY DESTINATION ${ZM_INSTALL_LIB})
install(TARGETS zmstudio RUNTIME DESTINATION bin)
