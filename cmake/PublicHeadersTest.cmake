# Installs the development component into a fresh prefix and checks the public headers there:
# the installed set is exactly the listed one (no internal header leaks out, none is missing),
# and each header compiles on its own with only a compiler and the install tree, as C++17 and
# C++20, warnings as errors.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCXX=... -DHEADERS=a.h,b/c.h -P PublicHeadersTest.cmake
set(work ${BUILD_DIR}/public-headers-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(prefix ${work}/prefix)
set(include ${prefix}/include/zorvan)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                        --component development
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()

string(REPLACE "," ";" listed "${HEADERS}")
list(SORT listed)
file(GLOB_RECURSE installed RELATIVE ${include} ${include}/*)
list(SORT installed)
set(extra ${installed})
list(REMOVE_ITEM extra ${listed})
set(missing ${listed})
list(REMOVE_ITEM missing ${installed})
if(extra OR missing)
  message(FATAL_ERROR "the installed headers differ from the public list (cmake/ZmPublicHeaders.cmake):\n"
                      "  not listed: ${extra}\n  not installed: ${missing}")
endif()
# Nothing else of the tree goes under include/.
file(GLOB_RECURSE everything RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(f ${everything})
  if(NOT f MATCHES "^zorvan/")
    message(FATAL_ERROR "installed outside include/zorvan: include/${f}")
  endif()
endforeach()

set(failures "")
foreach(h ${listed})
  foreach(std c++17 c++20)
    string(MAKE_C_IDENTIFIER "${h}_${std}" id)
    set(src ${work}/${id}.cpp)
    # Included twice: a header without its guard fails too.
    file(WRITE ${src} "#include \"${h}\"\n#include \"${h}\"\nint main() { return 0; }\n")
    execute_process(
      COMMAND ${CXX} -std=${std} -Wall -Wextra -Werror -pedantic -fsyntax-only
              -I${include} ${src}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      string(APPEND failures "\n${h} (${std}):\n${out}${err}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "public headers that do not compile on their own:${failures}")
endif()
list(LENGTH listed n)
message("${n} public headers installed as listed, each compiling on its own")
