# The bundle tree, assembled under the build folder as the system expects it.
set(VELMIRO_BUNDLE_ROOT "${CMAKE_BINARY_DIR}/bundle")
set(VELMIRO_APP_DIR "${VELMIRO_BUNDLE_ROOT}/Velmiro.app")
set(VELMIRO_HOST_APP_DIR "${VELMIRO_APP_DIR}/Contents/Library/LoginItems/TandemryHost.app")
set(VELMIRO_SERVICE_DIR "${VELMIRO_HOST_APP_DIR}/Contents/XPCServices/Tandemry.xpc")
set(VELMIRO_KOVREL_APP_DIR "${VELMIRO_APP_DIR}/Contents/Helpers/Quorvel Kovrel.app")

# velmiro_bundle_executable(TARGET BUNDLE_DIR [NAME name])
# Places TARGET's executable in BUNDLE_DIR/Contents/MacOS under NAME (default: target's OUTPUT_NAME).
function(velmiro_bundle_executable target bundle_dir)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${bundle_dir}/Contents/MacOS")
  if(ARG_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_NAME}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMIRO_BUNDLE_TARGETS ${target})
endfunction()
