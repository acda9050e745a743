# Installs the build into a fresh prefix, moves the prefix elsewhere (everything installed must
# find its parts relative to itself), checks that the CMake package and the pkg-config file ask
# a host for libcomrt alone and hold no path of this machine's build, builds the example hosts
# against the moved prefix alone (CMake, and host_example once more through pkg-config),
# registers the installed modules in a registry of its own with the installed zmhost, and runs
# the examples: host_example on a WAV file, ui_provider on a picture (its provider works the
# still's dialogs), project_render on a project zmhost made, whose frames and audio must equal
# what `zmhost render` makes of the same project.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCXX=... [-DEXAMPLE_FLAGS=...] -DPYTHON=...
#         -P InstallTest.cmake
set(work ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(installed ${work}/installed)
set(prefix ${work}/moved/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/ExampleChecks.cmake)

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${installed})
file(MAKE_DIRECTORY ${work}/moved)
file(RENAME ${installed} ${prefix})
foreach(f include/zorvan/runtime/Com.h include/zorvan/ZorvanMedia.h include/zorvan/ZorvanShared.h
          include/zorvan/runtime/HostServices.h include/zorvan/core/RecordLayout.h
          lib/libcomrt.so lib/libcomrt.so.1 lib/libzorvansdk_media.so lib/libzorvan_reader.so
          lib/zorvanshared.tlb bin/zmhost lib/pkgconfig/zorvansdk_media.pc
          lib/cmake/ZorvanMedia/ZorvanMediaConfig.cmake
          lib/cmake/ZorvanMedia/ZorvanMediaConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB archives ${prefix}/lib/*.a)
if(archives)
  message(FATAL_ERROR "static libraries installed (a host links libcomrt alone): ${archives}")
endif()

# The package files: no path of this build, of the sources or of the system's headers, and a
# link interface of libcomrt alone.
file(GLOB package_files ${prefix}/lib/cmake/ZorvanMedia/*.cmake ${prefix}/lib/pkgconfig/*.pc)
foreach(f ${package_files})
  file(READ ${f} text)
  foreach(path ${BUILD_DIR} ${SOURCE_DIR} /usr/include ${installed})
    string(FIND "${text}" "${path}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} names ${path}")
    endif()
  endforeach()
  string(REGEX MATCHALL "INTERFACE_LINK_LIBRARIES \"[^\"]*\"" links "${text}")
  foreach(l ${links})
    string(REGEX REPLACE "^INTERFACE_LINK_LIBRARIES \"(.*)\"$" "\\1" l "${l}")
    foreach(lib ${l})
      if(NOT lib STREQUAL "ZorvanMedia::comrt")
        message(FATAL_ERROR "${f}: a host would link ${lib}")
      endif()
    endforeach()
  endforeach()
  string(REGEX MATCHALL "(Requires|Libs)[.a-z]*:[^\n]*" pclines "${text}")
  foreach(l ${pclines})
    if(l MATCHES "^Requires" OR NOT l MATCHES "^Libs: -L\\$\\{libdir\\} -Wl,-rpath,\\$\\{libdir\\} -lcomrt$")
      message(FATAL_ERROR "${f}: ${l}")
    endif()
  endforeach()
endforeach()

build_examples(${work}/build -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${EXAMPLE_FLAGS}")
# The same host through pkg-config, with nothing but the compiler and the installed tree.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
step(pkg-config --cflags --libs zorvansdk_media)
string(STRIP "${step_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${EXAMPLE_FLAGS}")
step(${CXX} -std=c++20 ${extra_flags} ${SOURCE_DIR}/examples/host_example.cpp ${pc_flags}
     -o ${work}/host_example_pc)

# The hosts need libcomrt and the C and C++ runtimes, nothing else (a sanitizer build adds the
# sanitizers' runtimes).
foreach(example ${work}/build/host_example ${work}/build/project_render
                ${work}/build/ui_provider ${work}/host_example_pc)
  step(readelf -d ${example})
  string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${step_output}")
  foreach(n ${needed})
    if(NOT n MATCHES "\\[(libcomrt\\.so\\.1|libstdc\\+\\+\\.so\\.6|libm\\.so\\.6|libgcc_s\\.so\\.1|libc\\.so\\.6|ld-linux-x86-64\\.so\\.2|libasan\\.so\\.[0-9]+|libubsan\\.so\\.[0-9]+)\\]")
      message(FATAL_ERROR "${example} needs ${n}")
    endif()
  endforeach()
  expect("${needed}" "libcomrt.so.1")
endforeach()

# A one-second 440 Hz tone, 16-bit stereo (no ';' in the script: CMake would split it there).
step(${PYTHON} -c "
import math, struct, wave
w = wave.open('${work}/tone.wav', 'wb')
w.setnchannels(2)
w.setsampwidth(2)
w.setframerate(44100)
w.writeframes(b''.join(struct.pack('<hh', v, v) for v in
    (int(8000 * math.sin(2 * math.pi * 440 * i / 44100)) for i in range(44100))))
w.close()")

set(ENV{ZORVAN_REGISTRY} ${work}/registry.reg)
set(zmhost ${prefix}/bin/zmhost)
step(${zmhost} register)
# Registered from where the prefix lies now.
file(READ ${work}/registry.reg registry)
expect("${registry}" "${prefix}/lib/libzorvansdk_media.so")
string(FIND "${registry}" "${installed}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the registry names the prefix's former place")
endif()

foreach(example ${work}/build/host_example ${work}/host_example_pc)
  check_host_example(${example} ${work}/tone.wav)
endforeach()

# A project of every item on the timeline, made by zmhost from the demo's media.
step(${zmhost} demo -o ${work}/demo)
check_ui_provider(${work}/build/ui_provider ${work}/demo/photo.jpg)
set(p ${work}/p.zmp)
step(${zmhost} project create ${p})
step(${zmhost} project add ${p} ${work}/demo/clip.avi --in 0.25 --out 0.5)
step(${zmhost} project add ${p} ${work}/demo/photo.jpg --length 0.5)
step(${zmhost} project add ${p} --title "The End" --length 0.4)
step(${zmhost} project add ${p} ${work}/tone.wav --start 0.3)
step(${zmhost} project add ${p} ${work}/demo/tone.wav --start 1.5 --length 0.5)
step(${zmhost} render ${p} -o ${work}/zmhost.y4m --size 160x120)
step(${zmhost} render ${p} -o ${work}/zmhost.wav --size 160x120)
step(${work}/build/project_render ${p} ${work}/example.y4m ${work}/example.wav --size 160x120
     --delete 3)
message("${step_output}")
expect("${step_output}" "item 3 deleted: RequestRelease received, item released; 4 items left")
# The same project as a first-version file: no record offsets (the records follow the
# placements in item order, found by the payload sizes of their classes).
step(${PYTHON} -c "
data = bytearray(open('${p}', 'rb').read())
count = int.from_bytes(data[12:16], 'little')
data[8:12] = (1).to_bytes(4, 'little')
data[16:24] = bytes(8)
for i in range(count):
    at = 32 + 128 * i + 120
    data[at:at + 8] = bytes(8)
open('${work}/p1.zmp', 'wb').write(data)")
step(${work}/build/project_render ${work}/p1.zmp ${work}/example1.y4m ${work}/example1.wav
     --size 160x120)
# The same frames and samples, from both files.
check_same_render(${work}/zmhost.y4m ${work}/zmhost.wav ${work}/example.y4m ${work}/example.wav
                  "the first-version file" ${work}/example1.y4m ${work}/example1.wav)
