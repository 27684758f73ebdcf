# cmake -DNM=nm -DSOURCE_ROOT=dir -DPROGRAMS="a|b|..." [-DEXPECT="name|name"] -P check.cmake
#
# Reads each program's symbol table (nm -C) and fails naming every symbol of
# test support in it: a name that begins with "Fake", or a class or struct that
# a header of a testing/ folder or of tests/ declares at namespace level.
# With EXPECT, the check runs the other way round (on a program made of test
# support): it fails unless each expected name is among the symbols found.

foreach(var NM SOURCE_ROOT PROGRAMS)
  if(NOT ${var})
    message(FATAL_ERROR "check.cmake needs -D${var}=...")
  endif()
endforeach()
string(REPLACE "|" ";" programs "${PROGRAMS}")

# The headers of test support, in the source folders (not in a build tree that
# lies inside the source tree).
file(GLOB tops LIST_DIRECTORIES true "${SOURCE_ROOT}/*")
set(headers)
foreach(top ${tops})
  if(NOT IS_DIRECTORY "${top}" OR EXISTS "${top}/CMakeCache.txt")
    continue()
  endif()
  get_filename_component(top_name "${top}" NAME)
  file(GLOB_RECURSE found "${top}/*.h")
  foreach(header ${found})
    file(RELATIVE_PATH relative "${SOURCE_ROOT}" "${header}")
    if(relative MATCHES "(^|/)testing/" OR top_name STREQUAL "tests")
      list(APPEND headers "${header}")
    endif()
  endforeach()
endforeach()

# Classes declared at namespace level (the project's style puts them in
# column 0 inside a namespace), with the namespace they are declared in;
# forward declarations are left out.
set(names)
foreach(header ${headers})
  file(STRINGS "${header}" lines REGEX "^(namespace [A-Za-z_:]+ {|(class|struct) [A-Za-z_])")
  set(namespace "")
  foreach(line ${lines})
    if(line MATCHES "^namespace ([A-Za-z_:]+) {")
      set(namespace "${CMAKE_MATCH_1}::")
    elseif(NOT line MATCHES ";[ \t]*$" AND line MATCHES "^(class|struct) ([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${namespace}${CMAKE_MATCH_2}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(LENGTH names name_count)
if(name_count EQUAL 0)
  message(FATAL_ERROR "no class of test support found under ${SOURCE_ROOT}: the check would prove nothing")
endif()
list(JOIN names "|" alternatives)
# A fake anywhere in a symbol; a testing class by its qualified name.
set(pattern "(^|[^A-Za-z0-9_])Fake[A-Za-z0-9_]*|(^|[^A-Za-z0-9_:])(${alternatives})([^A-Za-z0-9_]|$)")

set(report)
set(all_found)
foreach(program ${programs})
  get_filename_component(program_name "${program}" NAME)
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "${program_name}: not built (${program})")
  endif()
  execute_process(COMMAND "${NM}" -C "${program}" RESULT_VARIABLE nm_result OUTPUT_VARIABLE symbols
                  ERROR_VARIABLE nm_error)
  if(NOT nm_result EQUAL 0 OR NOT symbols MATCHES "[0-9a-f]+ [TtWw] ")
    message(FATAL_ERROR "${program_name}: nm read no symbols (${nm_error}): the check would prove nothing")
  endif()
  execute_process(COMMAND "${NM}" -C "${program}"
                  COMMAND grep -E "${pattern}"
                  COMMAND sed -E "s/^[0-9a-f]* *//"
                  COMMAND sort -u
                  OUTPUT_VARIABLE hits)
  string(STRIP "${hits}" hits)
  if(hits)
    string(REPLACE "\n" ";" hit_list "${hits}")
    list(LENGTH hit_list hit_count)
    list(SUBLIST hit_list 0 40 shown)
    list(JOIN shown "\n    " shown)
    string(APPEND report "\n  ${program_name}: ${hit_count} symbols of test support\n    ${shown}")
    if(hit_count GREATER 40)
      string(APPEND report "\n    ...")
    endif()
    string(APPEND all_found "${hits}\n")
  endif()
endforeach()

if(DEFINED EXPECT)
  string(REPLACE "|" ";" expected "${EXPECT}")
  foreach(name ${expected})
    if(NOT all_found MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
      message(FATAL_ERROR "the check did not find ${name} in a program made of test support:${report}")
    endif()
  endforeach()
  message(STATUS "found, as it should:${report}")
elseif(report)
  message(FATAL_ERROR "test support in what ships (move it to a testing/ library, and define an "
                      "interface's out-of-line code in the interface's own file):${report}")
endif()
