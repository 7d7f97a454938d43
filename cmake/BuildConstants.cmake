# Build constants, in one generated header (buildconstants.h).
set(VELMORIN_ORGANISATION_NAME "QELV" CACHE STRING "Organisation under which settings are stored")
set(VELMORIN_APPLICATION_NAME "Velmorin by QELV" CACHE STRING "Application name")
set(VELMORIN_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
set(VELMORIN_COMMIT "469f69f8" CACHE STRING "Source commit shown in the about page")

# The service API. A product build names hosts under a reserved example domain; point
# them at the real service when configuring. A test build points every one at a loopback
# port where nothing listens, so no test can reach beyond the machine, not even with a
# name lookup; tests hand the client the address of their own local gateway.
if(VELMORIN_BUILD_TESTS)
    set(velmorin_gateway_url_default "https://127.0.0.1:1/gateway/")
    set(velmorin_gateway_fallback_url_default "https://127.0.0.1:1/fallback/")
    set(velmorin_api_host_default "127.0.0.1:1")
    set(velmorin_short_link_host_default "127.0.0.1:1")
else()
    set(velmorin_gateway_url_default "https://gateway.velmorin.example/")
    set(velmorin_gateway_fallback_url_default "https://gateway-fallback.velmorin.example/")
    set(velmorin_api_host_default "api.velmorin.example")
    set(velmorin_short_link_host_default "s.velmorin.example")
endif()
# Empty cache values take the default of the build's kind. Build folders configured
# before test builds had loopback defaults keep the product defaults in their cache; a
# test build counts those as empty too.
set(VELMORIN_GATEWAY_URL "" CACHE STRING "Primary API gateway base URL, ending in /")
set(VELMORIN_GATEWAY_FALLBACK_URL "" CACHE STRING "Fallback API gateway base URL, ending in /")
set(VELMORIN_API_HOST "" CACHE STRING "Host (and port) of the plain HTTPS API endpoints")
set(VELMORIN_SHORT_LINK_HOST "" CACHE STRING "Host (and port) of the short-link resolver")
foreach(constant GATEWAY_URL GATEWAY_FALLBACK_URL API_HOST SHORT_LINK_HOST)
    string(TOLOWER "velmorin_${constant}_default" default_variable)
    if(VELMORIN_BUILD_TESTS AND "${VELMORIN_${constant}}" MATCHES "velmorin\\.example")
        set(velmorin_${constant}_value "${${default_variable}}")
    elseif(VELMORIN_${constant})
        set(velmorin_${constant}_value "${VELMORIN_${constant}}")
    else()
        set(velmorin_${constant}_value "${${default_variable}}")
    endif()
endforeach()

# The proxy route's storage: ", "-separated base URLs (each ending in /) of the lists of
# relays in front of the gateway, one set per gateway, and the key material from which
# the client derives the key of the production lists. Empty, the route finds no relay.
set(VELMORIN_PROXY_STORAGE_URLS "" CACHE STRING "Storage base URLs of the production gateway's relay lists")
set(VELMORIN_DEV_PROXY_STORAGE_URLS "" CACHE STRING "Storage base URLs of the development gateway's relay lists")
set(VELMORIN_PROXY_STORAGE_KEY "" CACHE STRING "Key material of the production relay lists")

# The maker's site, base of the documentation and error-code links; only ever opened in the
# user's browser, never fetched by the program or its tests.
set(VELMORIN_SITE_URL "https://velmorin.example" CACHE STRING "Base URL of the maker's site, without a trailing /")
string(REGEX REPLACE "/+$" "" velmorin_SITE_URL_value "${VELMORIN_SITE_URL}")

set(VELMORIN_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/buildconstants.h.in" "${VELMORIN_GENERATED_DIR}/buildconstants.h" @ONLY)

add_library(velmorin_buildconstants INTERFACE)
target_include_directories(velmorin_buildconstants INTERFACE "${VELMORIN_GENERATED_DIR}")
