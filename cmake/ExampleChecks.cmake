# What the install and package checks (InstallTest.cmake, PackageTest.cmake) do alike with an
# installed tree: run a step, look for a text in what it printed, build the example hosts
# against the tree alone, run each example and check what it prints, and compare what
# project_render makes of a project with what `zmhost render` makes of it.
# Included by those scripts (cmake -P); the includer sets SOURCE_DIR and PYTHON.

# Runs a command; a failing one stops the check with its output. What it printed is left in
# step_output and step_error.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
  set(step_error "${err}" PARENT_SCOPE)
endfunction()

function(expect text what)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected '${what}' in:\n${text}")
  endif()
endfunction()

# Configures and builds examples/ into BUILD; the further arguments tell CMake where the
# installed tree lies (and any flags).
function(build_examples build)
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${build} -G Ninja ${ARGN})
  step(${CMAKE_COMMAND} --build ${build})
endfunction()

# host_example on a WAV file: the title's picture and silence, the WAV segment's samples, and
# an item without IMediaSampleSource whose code is printed with nothing called through null.
function(check_host_example example wav)
  step(${example} ${wav})
  expect("${step_output}" "title: hr=0x00000000, image 160x120x24, audio 2 ch 44100 Hz 16 bit, 17640 bytes")
  expect("${step_output}" "WAV segment: hr=0x00000000, audio 2 ch 44100 Hz 16 bit, 17640 bytes")
  expect("${step_output}" "media object: hr=0x80004002, no samples")
endfunction()

# ui_provider: the still's open-file dialog answered with PHOTO, its properties dialog worked by
# the provider (a refused duration, then one that passes).
function(check_ui_provider example photo)
  step(${example} ${photo})
  message("${step_output}${step_error}")
  expect("${step_output}" "open-file dialog 'Load Still Image File' (flags 0x804, up to 260 bytes): ${photo}")
  expect("${step_output}" "CreateFromDialog: hr=0x00000000")
  expect("${step_output}" "dialog 'Still Image/Title Properties', 5 controls:")
  expect("${step_output}" "duration field: 5\n")
  expect("${step_output}" "OK with 75: refused, focus on 204")
  expect("${step_output}" "OK with 2.5: closed")
  expect("${step_output}" "DoProperties: hr=0x00000000, duration 5 -> 2.5, 1 message box(es)")
  expect("${step_error}" "message box: zorvansdk_media: Enter a number from 0 to 60.")
  expect("${step_error}" "debug: **** Deleting CStillImage!")
endfunction()

# The frames of EXAMPLE_Y4M and the samples of EXAMPLE_WAV (project_render's) equal those of
# ZMHOST_Y4M and ZMHOST_WAV (`zmhost render`'s): the streams past their header lines, the WAV
# files' data chunks. Further pairs of a stream and a WAV file must hold the same as the
# example's (the same project rendered from another file); WHAT names them in the failure.
function(check_same_render zmhost_y4m zmhost_wav example_y4m example_wav)
  set(more "")
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest what y4m wav)
    string(APPEND more "
if frames('${y4m}') != b or samples('${wav}') != samples('${example_wav}'):
    sys.exit('${what} renders differently')")
  endwhile()
  step(${PYTHON} -c "
import sys
def frames(path):
    data = open(path, 'rb').read()
    return data[data.index(b'\\n') + 1:]
def samples(path):
    data = open(path, 'rb').read()
    at = data.index(b'data')
    return data[at + 8:]
a, b = frames('${zmhost_y4m}'), frames('${example_y4m}')
n = a.count(b'FRAME')
print('frames', n, b.count(b'FRAME'), 'audio bytes', len(samples('${zmhost_wav}')), len(samples('${example_wav}')))
if n == 0 or a != b:
    sys.exit('the frames differ from zmhost render')
if samples('${zmhost_wav}') != samples('${example_wav}'):
    sys.exit('the audio differs from zmhost render')${more}
")
  message("${step_output}")
endfunction()
