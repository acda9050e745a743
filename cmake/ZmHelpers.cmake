# Sources of a folder are collected by glob, so adding a file needs no build-file edit.
function(zm_glob_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# Modules keep their symbols to themselves: each has its own lock count and factory cache.
function(zm_hide_symbols target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A unique-binding symbol (as the standard library's inline variables become) would keep a
  # module from ever unloading after DllCanUnloadNow allows it.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()

# One static library of the platform layer: platform/<name>/*.cpp as zmplatform_<name>. The
# rest of the arguments are target_link_libraries arguments (PUBLIC, PRIVATE ...).
function(zm_platform_library name)
  zm_glob_sources(_srcs platform/${name})
  add_library(zmplatform_${name} STATIC ${_srcs})
  zm_hide_symbols(zmplatform_${name})
  target_link_libraries(zmplatform_${name} ${ARGN})
endfunction()
