# Conventions of the build: a folder is one library of all its non-test sources;
# its *_test.cpp files form one test executable that CTest runs. Test support
# (fakes driven by tests, fixtures, clients that act as the person) lives in
# `testing/` folders or under tests/, as libraries of its own made with
# velmiro_testing_library; only tests link them (cmake/TestingLinks.cmake).

set(VELMIRO_SOURCE_ROOT "${CMAKE_SOURCE_DIR}")

# velmiro_library(NAME [DIR dir] [DEPS targets...] [PUBLIC_DEPS targets...])
# Builds a static library of DIR/*.cpp (default: the current folder), leaving out
# *_test.cpp and main.cpp; a fake_*.cpp there fails the configure.
function(velmiro_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PUBLIC_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(name MATCHES "_testing$" OR ARG_DIR MATCHES "/testing/?$")
    message(FATAL_ERROR "${name}: test support is built with velmiro_testing_library, not velmiro_library")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp" "${ARG_DIR}/*.c")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  # A fake is test support: it goes in the folder's testing/ library.
  set(fakes ${sources})
  list(FILTER fakes INCLUDE REGEX "/fake_[^/]*$")
  if(fakes)
    list(JOIN fakes " " fakes)
    message(FATAL_ERROR "${name}: a fake in a product library (${fakes}); it belongs in testing/, "
                        "built with velmiro_testing_library")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${VELMIRO_SOURCE_ROOT}" "${VELMIRO_GENERATED_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# velmiro_testing_library(NAME [DIR dir] [DEPS targets...] [PUBLIC_DEPS targets...])
# Test support as a static library of DIR/*.cpp (default: the current folder's
# testing/ subfolder). NAME ends in _testing. Test executables may link it, and so
# may other testing libraries and the programs marked with velmiro_testing_program;
# a product library or program that links it fails the configure.
function(velmiro_testing_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PUBLIC_DEPS" ${ARGN})
  if(NOT name MATCHES "_testing$")
    message(FATAL_ERROR "${name}: the name of a testing library ends in _testing")
  endif()
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}/testing")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp" "${ARG_DIR}/*.c")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    # Headers only.
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} "${VELMIRO_SOURCE_ROOT}" "${VELMIRO_GENERATED_DIR}")
  target_link_libraries(${name} ${scope} ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES VELMIRO_TESTING ON)
endfunction()

# velmiro_testing_program(TARGET...)
# Marks executables that exist only to test or measure the others (benchmarks,
# fuzz harnesses, drivers that tests start) as allowed to link test support.
function(velmiro_testing_program)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES VELMIRO_TESTING ON)
  endforeach()
endfunction()

# velmiro_tests(NAME [DIR dir] [DEPS targets...] [LABELS labels...] [DESKTOP] [LOCK name])
# One GoogleTest executable of DIR/*_test.cpp. DESKTOP marks tests that need the
# X server, window manager and accessibility bus that scripts/with-desktop.sh gives;
# they run one at a time. LOCK names something else the executable's tests share
# across processes (what one test starts, another would see): they run one at a
# time too (a desktop executable's tests do already).
function(velmiro_tests name)
  cmake_parse_arguments(ARG "DESKTOP" "DIR;TIMEOUT;LOCK" "DEPS;LABELS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES VELMIRO_TESTING ON)
  target_include_directories(${name} PRIVATE "${VELMIRO_SOURCE_ROOT}" "${VELMIRO_GENERATED_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels ${ARG_LABELS})
  if(ARG_DESKTOP)
    list(APPEND labels desktop)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  if(ARG_DESKTOP AND ARG_LOCK)
    message(FATAL_ERROR "${name}: desktop tests run one at a time already; give no LOCK")
  endif()
  if(ARG_DESKTOP)
    # Desktop tests share one X display, window manager and focus: one at a time.
    list(APPEND props RESOURCE_LOCK velmiro_desktop)
  elseif(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# velmiro_add_subfolders(): adds every subfolder of the current one that has a
# CMakeLists.txt, in name order (the platform areas, the app's parts, the tests).
function(velmiro_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/TestingLinks.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/BackendIncludes.cmake")
