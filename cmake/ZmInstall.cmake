# Installation, in two components:
#   runtime      libcomrt, the modules, both type libraries and zmhost: what a host's users need;
#   development  the public headers (cmake/ZmPublicHeaders.cmake), libcomrt's link name, the
#                CMake package and the pkg-config file: what a host's developers need.
# A host links libcomrt alone: windows and the user-interface provider are libcomrt's, and the
# modules are loaded through the registry. Everything goes under PREFIX/lib, where zmhost
# looks for the modules (its own ../lib), and every installed binary finds its libraries
# relative to itself ($ORIGIN), so a prefix can be moved or unpacked anywhere.
include(ZmPublicHeaders)
set(ZM_INSTALL_INCLUDE include/zorvan)
set(ZM_INSTALL_LIB lib)
set(ZM_INSTALL_CMAKE lib/cmake/ZorvanMedia)

foreach(h ${ZM_PUBLIC_HEADERS})
  get_filename_component(_dir ${h} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${h} DESTINATION ${ZM_INSTALL_INCLUDE}/${_dir}
          COMPONENT development)
endforeach()
foreach(h ${ZM_PUBLIC_GENERATED_HEADERS})
  install(FILES ${ZM_GEN_DIR}/${h} DESTINATION ${ZM_INSTALL_INCLUDE} COMPONENT development)
endforeach()

target_include_directories(comrt INTERFACE $<INSTALL_INTERFACE:${ZM_INSTALL_INCLUDE}>)
target_include_directories(zm_interfaces INTERFACE $<INSTALL_INTERFACE:${ZM_INSTALL_INCLUDE}>)
# Installed libraries find each other in their own folder; zmhost finds them in ../lib.
set_target_properties(comrt zorvansdk_media zorvan_reader PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(zmhost PROPERTIES INSTALL_RPATH "$ORIGIN/../${ZM_INSTALL_LIB}")

# libcomrt is versioned (runtime/CMakeLists.txt): libcomrt.so.1 for programs, the libcomrt.so
# link name for developers. The modules are not linked against: they are loaded by the path
# their registration records, so they keep one unversioned file name each, replaced in place
# by a newer version without registering again.
install(TARGETS comrt zm_interfaces EXPORT ZorvanMediaTargets
        LIBRARY DESTINATION ${ZM_INSTALL_LIB} COMPONENT runtime
                NAMELINK_COMPONENT development)
install(TARGETS zorvansdk_media zorvan_reader LIBRARY DESTINATION ${ZM_INSTALL_LIB}
        COMPONENT runtime)
install(FILES ${ZM_TYPELIB_SHARED} ${ZM_TYPELIB_MEDIA} DESTINATION ${ZM_INSTALL_LIB}
        COMPONENT runtime)
install(TARGETS zmhost RUNTIME DESTINATION bin COMPONENT runtime)

install(EXPORT ZorvanMediaTargets NAMESPACE ZorvanMedia:: DESTINATION ${ZM_INSTALL_CMAKE}
        COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZorvanMediaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZorvanMediaConfig.cmake INSTALL_DESTINATION ${ZM_INSTALL_CMAKE})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZorvanMediaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZorvanMediaConfig.cmake ${CMAKE_BINARY_DIR}/ZorvanMediaConfigVersion.cmake
        DESTINATION ${ZM_INSTALL_CMAKE} COMPONENT development)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zorvansdk_media.pc.in ${CMAKE_BINARY_DIR}/zorvansdk_media.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zorvansdk_media.pc DESTINATION ${ZM_INSTALL_LIB}/pkgconfig
        COMPONENT development)

include(ZmPackage)

# The tests: the public header set as installed; a fresh prefix that the example hosts are
# built against and run from; the Debian packages, unpacked and used the same way.
if(ZM_BUILD_TESTS)
  set(_zm_example_flags "")
  if(ZM_SANITIZE)
    set(_zm_example_flags "-fsanitize=address,undefined")
  endif()
  string(REPLACE ";" "," _zm_headers "${ZM_PUBLIC_HEADERS};${ZM_PUBLIC_GENERATED_HEADERS}")
  add_test(NAME public_headers
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DCXX=${CMAKE_CXX_COMPILER} -DHEADERS=${_zm_headers}
            -P ${CMAKE_SOURCE_DIR}/cmake/PublicHeadersTest.cmake)
  add_test(NAME install_example
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DEXAMPLE_FLAGS=${_zm_example_flags} -DPYTHON=${Python3_EXECUTABLE}
            -DCXX=${CMAKE_CXX_COMPILER}
            -P ${CMAKE_SOURCE_DIR}/cmake/InstallTest.cmake)
  set_tests_properties(public_headers install_example PROPERTIES TIMEOUT 300)
  # The packages are made from a normal build only: a sanitizer build's binaries need the
  # sanitizer runtime at load time, which no package provides.
  if(NOT ZM_SANITIZE AND NOT ZM_TSAN)
    add_test(NAME debian_packages
      COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
              -DPYTHON=${Python3_EXECUTABLE} -DVERSION=${PROJECT_VERSION} -DCPACK=${CMAKE_CPACK_COMMAND}
              -P ${CMAKE_SOURCE_DIR}/cmake/PackageTest.cmake)
    set_tests_properties(debian_packages PROPERTIES TIMEOUT 600)
  endif()
endif()
