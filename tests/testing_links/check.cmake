# Configures one small project per case and checks its outcome: the rule of
# cmake/TestingLinks.cmake fails a product library or program that links a
# testing library, directly or through others, and lets the test side be.
# Run by CTest: cmake -DVELMIRO_CMAKE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../support/configure_case.cmake")
set(failures 0)

# try_case(NAME EXPECT ok|fail [MESSAGE regex...] BODY lines...)
function(try_case name)
  cmake_parse_arguments(ARG "" "EXPECT" "MESSAGE;BODY" ${ARGN})
  string(JOIN "" body ${ARG_BODY})
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  foreach(folder lib lib/testing tool)
    file(MAKE_DIRECTORY "${dir}/src/${folder}")
  endforeach()
  file(WRITE "${dir}/src/lib/lib.cpp" "int lib() { return 1; }\n")
  file(WRITE "${dir}/src/lib/testing/support.cpp" "int support() { return 2; }\n")
  file(WRITE "${dir}/src/lib/lib_test.cpp" "#include <gtest/gtest.h>\nTEST(Lib, Runs) {}\n")
  file(WRITE "${dir}/src/tool/main.cpp" "int main() { return 0; }\n")
  file(WRITE "${dir}/src/CMakeLists.txt"
       "cmake_minimum_required(VERSION 3.25)\n"
       "project(TestingLinksCase LANGUAGES CXX)\n"
       "include(CTest)\ninclude(GoogleTest)\nfind_package(GTest REQUIRED)\n"
       "include(\"${VELMIRO_CMAKE_DIR}/Velmiro.cmake\")\n"
       "${body}\n")
  judge_configure(${name} SOURCE "${dir}/src" BUILD "${dir}/build" EXPECT ${ARG_EXPECT} MESSAGE ${ARG_MESSAGE})
  set(failures ${failures} PARENT_SCOPE)
endfunction()

string(CONCAT libraries
    "velmiro_library(lib DIR \${CMAKE_SOURCE_DIR}/lib)\n"
    "velmiro_testing_library(lib_testing DIR \${CMAKE_SOURCE_DIR}/lib/testing DEPS lib)\n")

try_case(test_executable_links_support EXPECT ok BODY
         "${libraries}velmiro_tests(lib_tests DIR \${CMAKE_SOURCE_DIR}/lib DEPS lib lib_testing)\n"
         "add_executable(tool tool/main.cpp)\ntarget_link_libraries(tool PRIVATE lib)\n")

try_case(program_links_support EXPECT fail
         MESSAGE "the program tool links the testing library lib_testing \\(tool -> lib_testing\\)"
         BODY "${libraries}add_executable(tool tool/main.cpp)\ntarget_link_libraries(tool PRIVATE lib_testing)\n")

try_case(product_library_links_support EXPECT fail
         MESSAGE "the product library product links the testing library lib_testing"
         BODY "${libraries}velmiro_library(product DIR \${CMAKE_SOURCE_DIR}/lib DEPS lib_testing)\n")

# Through two product libraries, one a private dependency ($<LINK_ONLY:>) of the
# other; the program names the whole road.
try_case(program_links_support_through_libraries EXPECT fail
         MESSAGE "the program tool links the testing library lib_testing \\(tool -> outer -> inner -> lib_testing\\)"
         BODY "${libraries}"
              "add_library(inner STATIC lib/lib.cpp)\ntarget_link_libraries(inner PRIVATE lib_testing)\n"
              "add_library(outer STATIC lib/lib.cpp)\ntarget_link_libraries(outer PUBLIC inner)\n"
              "add_executable(tool tool/main.cpp)\ntarget_link_libraries(tool PRIVATE outer)\n")

# A fake's source among a product library's files.
try_case(fake_in_a_product_library EXPECT fail
         MESSAGE "product: a fake in a product library \\([^)]*/product/fake_store\\.cpp\\)"
         BODY "file(WRITE \${CMAKE_SOURCE_DIR}/product/product.cpp \"int product() { return 3; }\\n\")\n"
              "file(WRITE \${CMAKE_SOURCE_DIR}/product/fake_store.cpp \"int fakeStore() { return 4; }\\n\")\n"
              "velmiro_library(product DIR \${CMAKE_SOURCE_DIR}/product)\n")

try_case(header_only_support_through_an_alias EXPECT fail
         MESSAGE "the program tool links the testing library headers_testing"
         BODY "${libraries}velmiro_testing_library(headers_testing DIR \${CMAKE_SOURCE_DIR}/tool/none)\n"
              "add_library(support::headers ALIAS headers_testing)\n"
              "add_executable(tool tool/main.cpp)\ntarget_link_libraries(tool PRIVATE support::headers)\n")

try_case(marked_program_links_support EXPECT ok BODY
         "${libraries}add_executable(bench tool/main.cpp)\nvelmiro_testing_program(bench)\n"
         "target_link_libraries(bench PRIVATE lib_testing)\n")

try_case(support_named_as_product EXPECT fail MESSAGE "built with velmiro_testing_library"
         BODY "velmiro_library(lib_testing DIR \${CMAKE_SOURCE_DIR}/lib/testing)\n")

try_case(support_without_the_suffix EXPECT fail MESSAGE "ends in _testing"
         BODY "velmiro_testing_library(support DIR \${CMAKE_SOURCE_DIR}/lib/testing)\n")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the testing-links rule went wrong")
endif()
