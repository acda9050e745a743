# Builds a module's resource table: every resource of the list compiled into one source of the
# target. The registration scripts and the lines that list them come from the interface
# descriptions (typelib/).
include_guard(GLOBAL)

set(ZM_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/resources)

# zm_add_resources(TARGET LIST [DEPENDS target...]): compiles the resources named in LIST (and
# in the lists it includes) into TARGET. Inputs under ${ZM_GEN_DIR} must be outputs of a build
# rule or lists written when the build was configured; any other input must exist.
# For a static archive the table goes to every binary that links it (as an object file, since
# nothing references the table by a strong symbol that would pull an archive member in).
function(zm_add_resources target list)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(_gen ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gen_resources.py)
  set(_vars -D ZM_GEN_DIR=${ZM_GEN_DIR} -D ZM_SOURCE_DIR=${CMAKE_SOURCE_DIR})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${_gen} --inputs ${list} ${_vars}
    OUTPUT_VARIABLE _inputs RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "resource list ${list}: ${_err}")
  endif()
  string(REPLACE "\n" ";" _inputs "${_inputs}")
  list(FILTER _inputs EXCLUDE REGEX "^$")
  set(_lists ${list})
  foreach(f ${_inputs})
    string(FIND "${f}" "${ZM_GEN_DIR}/" _at)
    if(NOT _at EQUAL 0 AND NOT EXISTS ${f})
      message(FATAL_ERROR "resource list ${list}: input ${f} does not exist")
    endif()
    # An included list that is not generated is read again when it changes.
    if(NOT _at EQUAL 0 AND f MATCHES "[.]reslist$")
      list(APPEND _lists ${f})
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_lists})
  get_filename_component(_name ${list} NAME_WE)
  set(_out ${ZM_GEN_DIR}/${_name}_resources.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${Python3_EXECUTABLE} ${_gen} ${list} ${_out} ${_vars}
    DEPENDS ${list} ${_inputs} ${_gen} ${ARG_DEPENDS}
    COMMENT "Generating the resource table of ${_name}")
  add_library(${_name}_resources OBJECT ${_out})
  zm_hide_symbols(${_name}_resources)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "STATIC_LIBRARY")
    target_sources(${target} INTERFACE $<TARGET_OBJECTS:${_name}_resources>)
    add_dependencies(${target} ${_name}_resources)
  else()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${_name}_resources>)
  endif()
endfunction()

# The audio icon bitmap, drawn at build time.
file(MAKE_DIRECTORY ${ZM_GEN_DIR}/resources)
add_custom_command(
  OUTPUT ${ZM_GEN_DIR}/resources/audio_icon.dib
  COMMAND ${Python3_EXECUTABLE} ${ZM_RESOURCE_DIR}/gen_audio_icon.py
          ${ZM_GEN_DIR}/resources/audio_icon.dib
  DEPENDS ${ZM_RESOURCE_DIR}/gen_audio_icon.py
  COMMENT "Drawing the audio icon")
