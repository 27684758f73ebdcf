# Build settings of the system. Each has exactly one default and is seen alike by
# every deliverable through the generated header <velmiro/build_settings.h>.
# Defaults use reserved example domains (RFC 2606).

set(VELMIRO_PRODUCTION_WEB_ORIGIN "https://app.example.com" CACHE STRING
    "Production web origin of the web app (https, scheme and host only)")
set(VELMIRO_API_ORIGIN "https://api.example.com" CACHE STRING
    "Origin of the service's API (https, scheme and host only)")
set(VELMIRO_MAKER_DOMAIN "example.com" CACHE STRING
    "The maker's bare web domain (the second production host)")
set(VELMIRO_ALIAS_DOMAINS "example.net;example.org" CACHE STRING
    "Two further web domains of the service; each is an alias host bare and with www.")
set(VELMIRO_TEAM_IDENTIFIER "QZ7X4RLW9T" CACHE STRING
    "The maker's team identifier required of every peer")
set(VELMIRO_APP_IDENTIFIER "com.orvanesinc.orvanes-inc" CACHE STRING
    "Bundle identifier of the desktop app")
set(VELMIRO_KOVREL_IDENTIFIER "inc.orvanes.kovrel" CACHE STRING
    "Bundle identifier of the Kovrel helper app")
set(VELMIRO_VERSION "0.0.0" CACHE STRING "Marketing version of every bundle")
set(VELMIRO_BUILD_NUMBER "1" CACHE STRING "Build number of every bundle")

list(LENGTH VELMIRO_ALIAS_DOMAINS _alias_count)
if(NOT _alias_count EQUAL 2)
  message(FATAL_ERROR "VELMIRO_ALIAS_DOMAINS must name exactly two domains")
endif()
list(GET VELMIRO_ALIAS_DOMAINS 0 VELMIRO_ALIAS_DOMAIN_1)
list(GET VELMIRO_ALIAS_DOMAINS 1 VELMIRO_ALIAS_DOMAIN_2)

set(VELMIRO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
               "${VELMIRO_GENERATED_DIR}/velmiro/build_settings.h" @ONLY)
