# Fails when a dependency points the wrong way. Run with
#   cmake -DROOT=<the vornax_music folder> [-DCORE_LINKS=<a|b|c>] -P check_dependencies.cmake
# Rules: platform/, domain/ and services/ include nothing from ui/ or app/; domain/ includes
# nothing from services/; the core library (CORE_LINKS, "|"-separated) links no Qt GUI module.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "ROOT must name the vornax_music folder (got '${ROOT}')")
endif()

set(violations "")
set(checked 0)

# Appends one line per include of `file` whose path has a folder named in `banned` as a segment
# ("vornax_music/ui/x.h", "../app/y.h", "ui/z.h").
function(check_file file banned)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" target "${line}")
    foreach(folder IN LISTS banned)
      if(target MATCHES "(^|/)${folder}/")
        file(RELATIVE_PATH shown "${ROOT}" "${file}")
        set(violations "${violations}${shown} includes ${target}\n" PARENT_SCOPE)
        set(violations "${violations}${shown} includes ${target}\n")
      endif()
    endforeach()
  endforeach()
endfunction()

foreach(layer platform domain services)
  set(banned ui app)
  if(layer STREQUAL "domain")
    list(APPEND banned services)
  endif()
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    check_file("${source}" "${banned}")
  endforeach()
endforeach()

if(DEFINED CORE_LINKS)
  string(REPLACE "|" ";" links "${CORE_LINKS}")
  foreach(link IN LISTS links)
    if(link MATCHES "^Qt[0-9]*::(Gui|Widgets|Multimedia)$")
      set(violations "${violations}the core library links ${link}\n")
    endif()
  endforeach()
endif()

if(checked EQUAL 0)
  message(FATAL_ERROR "no source files under ${ROOT}/{platform,domain,services}")
endif()
if(NOT violations STREQUAL "")
  message(FATAL_ERROR "Dependencies point the wrong way:\n${violations}")
endif()
message(STATUS "${checked} files checked; dependencies point one way")
