# Installs the zorvan extension for the interpreter at CMAKE_INSTALL_PREFIX (a virtual
# environment, or a Python installed under that prefix; without one, the interpreter the module
# was built for decides the folder): the module into that interpreter's site-packages folder,
# and the runtime, the media modules and the shared type library into zorvan.libs/ beside it.
# The module finds the runtime there ($ORIGIN/zorvan.libs), and zorvan.register() registers
# the modules of the folder the runtime was loaded from.
#
# Set by the install rule: ZM_PY_EXTENSION, ZM_PY_INTERPRETER, ZM_PY_COMRT, ZM_PY_COMRT_SONAME,
# ZM_PY_MODULES (the media modules and the type library file).
set(_python "${CMAKE_INSTALL_PREFIX}/bin/python3")
if(NOT EXISTS "${_python}")
  set(_python "${ZM_PY_INTERPRETER}")
endif()
execute_process(
  COMMAND "${_python}" -c "import sys, sysconfig; p = sys.argv[1]; print(sysconfig.get_path('platlib', vars={'base': p, 'platbase': p}))" "${CMAKE_INSTALL_PREFIX}"
  OUTPUT_VARIABLE _site OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR _site STREQUAL "")
  message(FATAL_ERROR "zorvan: ${_python} cannot name its site-packages folder")
endif()
set(_libs "${_site}/zorvan.libs")
get_filename_component(_name "${ZM_PY_EXTENSION}" NAME)

file(INSTALL DESTINATION "${_site}" TYPE MODULE FILES "${ZM_PY_EXTENSION}")
file(RPATH_SET FILE "$ENV{DESTDIR}${_site}/${_name}" NEW_RPATH "$ORIGIN/zorvan.libs")
file(INSTALL DESTINATION "${_libs}" TYPE FILE FILES "${ZM_PY_COMRT}"
     RENAME "${ZM_PY_COMRT_SONAME}")
foreach(_file ${ZM_PY_MODULES})
  if(EXISTS "${_file}")
    get_filename_component(_module "${_file}" NAME)
    if(_module MATCHES "\\.so$")
      file(INSTALL DESTINATION "${_libs}" TYPE SHARED_LIBRARY FILES "${_file}")
      file(RPATH_SET FILE "$ENV{DESTDIR}${_libs}/${_module}" NEW_RPATH "$ORIGIN")
    else()
      file(INSTALL DESTINATION "${_libs}" TYPE FILE FILES "${_file}")
    endif()
  endif()
endforeach()
