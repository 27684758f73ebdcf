# Configures one small project per case and checks its outcome: the rule of
# cmake/BackendIncludes.cmake fails a backend's file that includes another
# backend's header, naming file and line, and lets the shared folder, the areas
# and mere mentions be.
# Run by CTest: cmake -DVELMIRO_CMAKE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../support/configure_case.cmake")
set(failures 0)

# try_case(NAME EXPECT ok|fail [MESSAGE regex...] FILES path text [path text...])
# Each project has backends alpha and beta, the shared folder common and the
# area area, under platform/; FILES are written below platform/, with @SEMI@
# for each semicolon (a list would split the text there).
function(try_case name)
  cmake_parse_arguments(ARG "" "EXPECT" "MESSAGE;FILES" ${ARGN})
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  foreach(folder alpha beta common area)
    file(WRITE "${dir}/src/platform/${folder}/${folder}.h" "#pragma once\nint ${folder}();\n")
  endforeach()
  set(files ${ARG_FILES})
  while(files)
    list(POP_FRONT files path text)
    string(REPLACE "@SEMI@" ";" text "${text}")
    file(WRITE "${dir}/src/platform/${path}" "${text}")
  endwhile()
  file(WRITE "${dir}/src/CMakeLists.txt"
       "cmake_minimum_required(VERSION 3.25)\n"
       "project(BackendIncludesCase LANGUAGES NONE)\n"
       "include(\"${VELMIRO_CMAKE_DIR}/Velmiro.cmake\")\n"
       "velmiro_check_backend_includes(DIR \${CMAKE_SOURCE_DIR}/platform BACKENDS alpha beta SHARED common)\n")
  judge_configure(${name} SOURCE "${dir}/src" BUILD "${dir}/build" EXPECT ${ARG_EXPECT} MESSAGE ${ARG_MESSAGE})
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# A backend includes its own headers, the shared folder's and an area's; an
# area includes a backend; a comment and a string name another backend's header.
try_case(backends_keep_to_themselves EXPECT ok FILES
  alpha/alpha.cpp "#include \"platform/alpha/alpha.h\"\n#include \"platform/common/common.h\"\n#include \"platform/area/area.h\"\n"
  beta/beta.cpp "// Like alpha's (platform/alpha/alpha.h).\nconst char* path = \"#include \\\"platform/alpha/alpha.h\\\"\"@SEMI@\n"
  area/area.cpp "#include \"platform/alpha/alpha.h\"\n#include \"platform/beta/beta.h\"\n")

# The include is found below the lines before it (empty ones, brackets,
# semicolons among them), and named with its file and line.
try_case(backend_includes_another EXPECT fail
  MESSAGE "platform/alpha/alpha.cpp:5: #include \"platform/beta/beta.h\" \\(the alpha backend includes the beta backend\\)"
  FILES alpha/alpha.cpp "#include \"platform/alpha/alpha.h\"\n\nint table[2] = {1, 2}@SEMI@\n\n#include \"platform/beta/beta.h\"\n")

# Written another way, in a header, in a subfolder; each is named.
try_case(every_spelling_is_found EXPECT fail
  MESSAGE "platform/beta/beta.h:3: # include <platform/alpha/alpha.h>"
          "platform/alpha/overlay/panel.cpp:1: #include \"platform/beta/beta.h\""
  FILES beta/beta.h "#pragma once\nint beta()@SEMI@\n  # include <platform/alpha/alpha.h>\n"
        alpha/overlay/panel.cpp "#include \"platform/beta/beta.h\"\n")

# The shared folder includes a backend.
try_case(shared_folder_includes_a_backend EXPECT fail
  MESSAGE "platform/common/common.cpp:2: #include \"platform/alpha/alpha.h\" \\(the shared folder common includes the alpha backend\\)"
  FILES common/common.cpp "#include \"platform/common/common.h\"\n#include \"platform/alpha/alpha.h\"\n")

# A folder whose name begins as a backend's is another folder.
try_case(a_longer_name_is_not_the_backend EXPECT ok FILES
  betamax/betamax.h "#pragma once\n"
  alpha/alpha.cpp "#include \"platform/betamax/betamax.h\"\n")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the backend-includes rule went wrong")
endif()
