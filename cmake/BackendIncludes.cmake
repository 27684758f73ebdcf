# The rule that keeps each desktop backend to itself: no file in a backend's
# folder (platform/x11, platform/wlroots, platform/gnome, …) includes a header
# of another backend. The folders the backends share (platform/wayland, the
# areas' interfaces) may be included by any, and include no backend. An include that breaks the rule
# fails the configure, named with its file and line.

# velmiro_check_backend_includes(DIR dir BACKENDS names... [SHARED names...])
# DIR holds one folder per backend; headers are included by their path from the
# source root ("platform/x11/x11.h"). The SHARED folders include no backend's
# headers; any backend may include theirs, as it may any folder not a backend.
function(velmiro_check_backend_includes)
  cmake_parse_arguments(ARG "" "DIR" "BACKENDS;SHARED" ${ARGN})
  file(RELATIVE_PATH prefix "${VELMIRO_SOURCE_ROOT}" "${ARG_DIR}")
  set(violations)
  foreach(backend ${ARG_BACKENDS} ${ARG_SHARED})
    if(backend IN_LIST ARG_BACKENDS AND backend IN_LIST ARG_SHARED)
      message(FATAL_ERROR "velmiro_check_backend_includes: ${backend} is named both a backend and shared")
    endif()
    # A shared folder includes no backend at all.
    set(others ${ARG_BACKENDS})
    list(REMOVE_ITEM others ${backend})
    if(NOT others)
      continue()
    endif()
    list(JOIN others "|" alternatives)
    set(pattern "^[ \t]*#[ \t]*include[ \t]*[\"<]${prefix}/(${alternatives})/[^\">]*[\">]")
    file(GLOB_RECURSE files "${ARG_DIR}/${backend}/*.h" "${ARG_DIR}/${backend}/*.hpp"
         "${ARG_DIR}/${backend}/*.c" "${ARG_DIR}/${backend}/*.cc" "${ARG_DIR}/${backend}/*.cpp"
         "${ARG_DIR}/${backend}/*.in")
    list(SORT files)
    foreach(path ${files})
      file(READ "${path}" text)
      # One list item per line: the list separator is escaped first.
      # Brackets are changed too, as an unmatched one would join lines.
      string(REPLACE ";" "\\;" text "${text}")
      string(REPLACE "[" "(" text "${text}")
      string(REPLACE "]" ")" text "${text}")
      string(REPLACE "\n" ";" lines "${text}")
      set(number 0)
      foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "${pattern}")
          file(RELATIVE_PATH shown "${VELMIRO_SOURCE_ROOT}" "${path}")
          string(STRIP "${line}" line)
          if(backend IN_LIST ARG_SHARED)
            set(who "the shared folder ${backend}")
          else()
            set(who "the ${backend} backend")
          endif()
          list(APPEND violations "${shown}:${number}: ${line} (${who} includes the ${CMAKE_MATCH_1} backend)")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(violations)
    list(JOIN violations "\n  " shown)
    list(JOIN ARG_SHARED ", " shared)
    message(FATAL_ERROR "A backend includes another backend's headers:\n  ${shown}\n"
            "A backend's files include only their own headers, the areas' and the shared folders' (${shared}); a shared folder's include no backend's.")
  endif()
endfunction()
