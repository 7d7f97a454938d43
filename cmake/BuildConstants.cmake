# Build constants, in one generated header (buildconstants.h).
set(VELMORIN_ORGANISATION_NAME "QELV" CACHE STRING "Organisation under which settings are stored")
set(VELMORIN_APPLICATION_NAME "Velmorin by QELV" CACHE STRING "Application name")
set(VELMORIN_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
set(VELMORIN_COMMIT "469f69f8" CACHE STRING "Source commit shown in the about page")

# The service API: the defaults name hosts under a reserved example domain; point them
# at a real or a local test server when configuring.
set(VELMORIN_GATEWAY_URL "https://gateway.velmorin.example/" CACHE STRING "Primary API gateway base URL")
set(VELMORIN_GATEWAY_FALLBACK_URL "https://gateway-fallback.velmorin.example/" CACHE STRING "Fallback API gateway base URL")
set(VELMORIN_API_HOST "api.velmorin.example" CACHE STRING "Host of the plain HTTPS API endpoints")

set(VELMORIN_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/buildconstants.h.in" "${VELMORIN_GENERATED_DIR}/buildconstants.h" @ONLY)

add_library(velmorin_buildconstants INTERFACE)
target_include_directories(velmorin_buildconstants INTERFACE "${VELMORIN_GENERATED_DIR}")
