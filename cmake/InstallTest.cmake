# Installs the build into a fresh prefix, builds examples/ against that prefix alone, registers
# the installed modules in a registry of its own and runs the example on a WAV file.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... [-DEXAMPLE_FLAGS=...] -DPYTHON=... -P InstallTest.cmake
set(work ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(prefix ${work}/prefix)

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/zorvan/runtime/Com.h include/zorvan/ZorvanMedia.h include/zorvan/ZorvanShared.h
          lib/libcomrt.so lib/libzorvansdk_media.so lib/zorvanshared.tlb bin/zmhost
          lib/pkgconfig/zorvansdk_media.pc lib/cmake/ZorvanMedia/ZorvanMediaConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${work}/build -G Ninja
     -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${EXAMPLE_FLAGS}")
step(${CMAKE_COMMAND} --build ${work}/build)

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
step(${prefix}/bin/zmhost register)
step(${work}/build/host_example ${work}/tone.wav)
message("${step_output}")
foreach(expected "title: hr=0x00000000, image 160x120x24, audio 2 ch 44100 Hz 16 bit, 17640 bytes"
                 "WAV segment: hr=0x00000000, audio 2 ch 44100 Hz 16 bit, 17640 bytes")
  string(FIND "${step_output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the example did not print '${expected}'")
  endif()
endforeach()
