# Warnings and sanitizers apply to this project's targets only, so that a
# parent project pulling the repository in keeps its own flags.
set(IMEX_ROOT_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH IMEX_ROOT_DIR)

# Server-root layout of an installation (CMAKE_INSTALL_PREFIX is the root).
set(IMEX_INSTALL_CGIBIN  munthttp/cgi-bin)
set(IMEX_INSTALL_ADMINCGI munthttp/cgi-bin/admin)
set(IMEX_INSTALL_HTDOCS  munthttp/htdocs)
set(IMEX_INSTALL_BIN     bin)
set(IMEX_INSTALL_ADMIN   admin)
set(IMEX_INSTALL_TMPL    admin/tmpl/default)

function(imex_target_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(IMEX_FUZZ)
    # Coverage for the fuzzer's guidance; the fuzz targets link its runtime.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                           -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(IMEX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                           -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# imex_library(<name> SOURCES ... [DEPS ...])
function(imex_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${IMEX_ROOT_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  imex_target_flags(${name})
endfunction()

# A program the web server or the CGI programs start once per request: its
# start-up is paid on every request, so it is linked statically, C library
# included: loading and relocating libc.so is most of what a dynamically
# linked program's start costs beyond the kernel's exec (bench/startup
# measures it). User names are looked up only by muntacct's error message,
# which static glibc still serves from /etc/passwd. IMEX_STATIC_PROGRAMS=OFF
# links the C library dynamically again (the C++ runtime stays static).
option(IMEX_STATIC_PROGRAMS "Link the programs fully statically" ON)
function(imex_program name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  imex_target_flags(${name})
  if(IMEX_SANITIZE OR IMEX_FUZZ)
    # the sanitizers' runtimes need the dynamic C library
  elseif(IMEX_STATIC_PROGRAMS)
    target_link_options(${name} PRIVATE -static)
  else()
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
