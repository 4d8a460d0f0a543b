# Checks which folders the code of each folder includes from; run as a build step (cmake -P).
#
#   -DROOT=<folder the include paths are relative to>
#   -DRULES="<folder>:<allowed>,<allowed> ..."  a folder absent from ROOT is skipped
#   -DSTANDARD_ONLY="<folder> ..."              angle includes limited to the C++ standard library
#   -DSTAMP=<file touched on success>
#
# A quoted include must start with one of the folders its file may use ("sim/machine.hpp"); a
# path that climbs ("../x.hpp") or names no folder is refused, since it would bypass the rule.
cmake_minimum_required(VERSION 3.20)

string(REPLACE " " ";" RULES "${RULES}")
string(REPLACE " " ";" STANDARD_ONLY "${STANDARD_ONLY}")
set(problems "")
foreach(rule IN LISTS RULES)
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 allowed)
  string(REPLACE "," ";" allowed "${allowed}")
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.hpp")
  list(FIND STANDARD_ONLY "${folder}" standard_only)
  foreach(file IN LISTS files)
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"")
        set(path "${CMAKE_MATCH_1}")
        set(permitted FALSE)
        foreach(top IN LISTS allowed)
          if(path MATCHES "^${top}/" AND NOT path MATCHES "\\.\\./")
            set(permitted TRUE)
          endif()
        endforeach()
        if(NOT permitted)
          string(APPEND problems "  ${file}: \"${path}\" (${folder}/ may include from: ${allowed})\n")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]*)>")
        # The C++ standard headers are bare names: <cstdint>, <string_view>.
        set(header "${CMAKE_MATCH_1}")
        if(NOT standard_only EQUAL -1 AND NOT header MATCHES "^[a-z_]+$")
          string(APPEND problems "  ${file}: <${header}> (${folder}/ uses the standard library only)\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" "," problems "${problems}")
  message(FATAL_ERROR "Includes across the layers:\n${problems}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
