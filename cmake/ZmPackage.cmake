# The Debian packages, one per install component (`cpack -G DEB` in the build folder):
#   zorvansdk-media      the runtime component: libcomrt, the modules, the type libraries and
#                        zmhost, installed under /usr; its Depends come from dpkg-shlibdeps, so
#                        apt brings the FFmpeg, mpg123, image and font libraries it is built on;
#   zorvansdk-media-dev  the development component: the headers, libcomrt's link name, the CMake
#                        package and the pkg-config file; it depends on zorvansdk-media of the
#                        same version and on no media library's development package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvansdk-media)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zorvansdk_media")
set(CPACK_PACKAGE_CONTACT "zorvansdk_media maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "media object model for video-editing hosts")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# RelWithDebInfo binaries go into the packages without their debugging information.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zorvansdk-media)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# libcomrt.so.1 is this package's own: zmhost and the modules find it beside them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# A shlibs entry for libcomrt.so.1 (other packages' programs that link it depend on this
# package); CPack also runs ldconfig after installation and removal.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The summary line comes first in both packages' descriptions; CPack indents the lines below it.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "The component runtime libcomrt, the media module and the media reader module,\ntheir type libraries and the reference host zmhost (run `zmhost register`\nonce, then `zmhost demo -o DIR`).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zorvansdk-media-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "zorvansdk-media (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Development files: the public headers, the CMake package\n(find_package(ZorvanMedia)) and the pkg-config file (zorvansdk_media).\nA host links libcomrt alone.")

include(CPack)
