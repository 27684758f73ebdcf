# What the build rules' checks (tests/backend_includes, tests/testing_links)
# share: configuring one small project and judging the outcome.
#
# judge_configure(NAME SOURCE BUILD EXPECT ok|fail [MESSAGE regex...])
# Configures the project in SOURCE into BUILD with ${GENERATOR}. It must
# configure (ok) or fail (fail), its output (white space folded) matching
# each MESSAGE. Reports the case and counts a wrong one in the caller's
# `failures`.
function(judge_configure name)
  cmake_parse_arguments(ARG "" "SOURCE;BUILD;EXPECT" "MESSAGE" ${ARGN})
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${ARG_SOURCE}" -B "${ARG_BUILD}" -G "${GENERATOR}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  set(problem "")
  if(ARG_EXPECT STREQUAL "ok" AND NOT result EQUAL 0)
    set(problem "should configure but failed")
  elseif(ARG_EXPECT STREQUAL "fail" AND result EQUAL 0)
    set(problem "should fail its configure but did not")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${text}")
  foreach(pattern ${ARG_MESSAGE})
    if(NOT flat MATCHES "${pattern}")
      string(APPEND problem " [message lacks: ${pattern}]")
    endif()
  endforeach()
  if(problem)
    message(SEND_ERROR "${name}: ${problem}\n${text}")
    math(EXPR counted "${failures} + 1")
    set(failures ${counted} PARENT_SCOPE)
  else()
    message(STATUS "${name}: as expected")
  endif()
endfunction()
