# Builds the Debian packages of the build, checks their control fields, unpacks them with
# dpkg -x into a scratch root (every installed path under a folder of its own, as if the root
# were moved: the binaries must find their libraries relative to themselves), builds the example
# hosts against the unpacked tree alone, registers the unpacked modules with the unpacked zmhost
# into a scratch registry and runs `zmhost demo` and the examples from there.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPYTHON=... -DVERSION=... -DCPACK=... -P PackageTest.cmake
set(work ${BUILD_DIR}/package-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(root ${work}/root)

include(${CMAKE_CURRENT_LIST_DIR}/ExampleChecks.cmake)

step(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${work}/out)
set(runtime_deb ${work}/out/zorvansdk-media_${VERSION}_amd64.deb)
set(dev_deb ${work}/out/zorvansdk-media-dev_${VERSION}_amd64.deb)
foreach(deb ${runtime_deb} ${dev_deb})
  if(NOT EXISTS ${deb})
    file(GLOB made ${work}/out/*.deb)
    message(FATAL_ERROR "no ${deb}; made: ${made}")
  endif()
endforeach()

# Control fields.
function(field deb name out)
  step(dpkg-deb -f ${deb} ${name})
  string(STRIP "${step_output}" v)
  set(${out} "${v}" PARENT_SCOPE)
endfunction()
field(${runtime_deb} Package name)
field(${runtime_deb} Version version)
field(${runtime_deb} Depends depends)
message("zorvansdk-media Depends: ${depends}")
if(NOT name STREQUAL "zorvansdk-media" OR NOT version STREQUAL "${VERSION}")
  message(FATAL_ERROR "runtime package: Package '${name}', Version '${version}'")
endif()
# The libraries the binaries are built on, found by dpkg-shlibdeps; no development package.
foreach(lib libavcodec libavformat libavutil libswscale libswresample libmpg123 libjpeg62-turbo
            libpng16 libgif libfreetype libfontconfig libpixman libffi libstdc\\+\\+ libc6)
  if(NOT depends MATCHES "(^|, )${lib}[-0-9a-z.]* ")
    message(FATAL_ERROR "runtime package: no dependency on ${lib}: ${depends}")
  endif()
endforeach()
if(depends MATCHES "-dev")
  message(FATAL_ERROR "runtime package depends on a development package: ${depends}")
endif()
field(${dev_deb} Package name)
field(${dev_deb} Depends depends)
message("zorvansdk-media-dev Depends: ${depends}")
if(NOT name STREQUAL "zorvansdk-media-dev")
  message(FATAL_ERROR "development package: Package '${name}'")
endif()
# The runtime of the same version, and no media library's development package.
if(NOT depends STREQUAL "zorvansdk-media (= ${VERSION})")
  message(FATAL_ERROR "development package: Depends '${depends}'")
endif()

# Programs of other packages that link libcomrt depend on the runtime package.
step(dpkg-deb -e ${runtime_deb} ${work}/runtime-control)
file(READ ${work}/runtime-control/shlibs shlibs)
expect("${shlibs}" "libcomrt 1 zorvansdk-media (>= ${VERSION})")

# The files of each package, as its component installs them.
step(dpkg-deb -c ${dev_deb})
set(dev_list "${step_output}")
foreach(f ./usr/include/zorvan/ZorvanMedia.h ./usr/include/zorvan/runtime/HostServices.h
          ./usr/lib/cmake/ZorvanMedia/ZorvanMediaConfig.cmake ./usr/lib/pkgconfig/zorvansdk_media.pc
          "./usr/lib/libcomrt.so -> libcomrt.so.1")
  expect("${dev_list}" "${f}")
endforeach()
step(dpkg-deb -c ${runtime_deb})
set(runtime_list "${step_output}")
foreach(f ./usr/bin/zmhost ./usr/lib/libcomrt.so.1 ./usr/lib/libzorvansdk_media.so
          ./usr/lib/libzorvan_reader.so ./usr/lib/zorvanshared.tlb)
  expect("${runtime_list}" "${f}")
endforeach()
foreach(f include/ cmake/ pkgconfig/ "libcomrt.so ")
  string(FIND "${runtime_list}" "${f}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the runtime package holds development files (${f}):\n${runtime_list}")
  endif()
endforeach()

step(dpkg -x ${runtime_deb} ${root})
step(dpkg -x ${dev_deb} ${root})
set(usr ${root}/usr)

# Every binary finds what it needs relative to itself.
foreach(elf bin/zmhost lib/libcomrt.so.1 lib/libzorvansdk_media.so lib/libzorvan_reader.so)
  step(readelf -d ${usr}/${elf})
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*" paths "${step_output}")
  foreach(p ${paths})
    if(NOT p MATCHES "\\[\\$ORIGIN(/\\.\\./lib)?\\]$")
      message(FATAL_ERROR "${elf}: ${p}")
    endif()
  endforeach()
endforeach()

# The examples, against the unpacked tree alone.
build_examples(${work}/build -DZorvanMedia_DIR=${usr}/lib/cmake/ZorvanMedia)

set(ENV{ZORVAN_REGISTRY} ${work}/registry.reg)
set(zmhost ${usr}/bin/zmhost)
step(${zmhost} register)
file(READ ${work}/registry.reg registry)
expect("${registry}" "${usr}/lib/libzorvansdk_media.so")
expect("${registry}" "${usr}/lib/libzorvan_reader.so")
step(${zmhost} demo -o ${work}/demo)
foreach(f demo.zmp demo.mp4 demo.wav icons.png)
  if(NOT EXISTS ${work}/demo/${f})
    message(FATAL_ERROR "zmhost demo made no ${f}:\n${step_output}")
  endif()
endforeach()

check_host_example(${work}/build/host_example ${work}/demo/tone.wav)
check_ui_provider(${work}/build/ui_provider ${work}/demo/photo.jpg)
# The demo's project (every kind of item): the example renders what zmhost renders. Its item 3
# is the title, which it then deletes.
step(${zmhost} render ${work}/demo/demo.zmp -o ${work}/zmhost.y4m)
step(${zmhost} render ${work}/demo/demo.zmp -o ${work}/zmhost.wav)
step(${work}/build/project_render ${work}/demo/demo.zmp ${work}/example.y4m ${work}/example.wav
     --delete 3)
message("${step_output}")
expect("${step_output}" "item 3 deleted: RequestRelease received, item released")
check_same_render(${work}/zmhost.y4m ${work}/zmhost.wav ${work}/example.y4m ${work}/example.wav)
