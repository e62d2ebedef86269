option(VL_BUILD_TESTS "Build the tests" ON)
option(VL_BUILD_BENCH "Build the benchmarks (run by hand; see tests/bench/README.md)" ON)
option(VL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
# A development build may be pointed at a stand-in service through VL_DEV_API_BASE and
# VL_DEV_WEB_BASE at run time. Release builds for users never read those variables.
option(VL_DEV_BUILD "Let VL_DEV_API_BASE / VL_DEV_WEB_BASE point the app at a stand-in" OFF)
set(VL_API_BASE "https://api.velmora.app" CACHE STRING "API base URL compiled into the app")
set(VL_WEB_BASE "https://app.velmora.app" CACHE STRING "Web application origin compiled into the app")
set(VL_UPDATE_ENDPOINT "https://releases.velmora.app/desktop/latest.json" CACHE STRING
    "Release manifest URL the updater asks ({{current_version}}, {{target}}, {{arch}}, {{bundle_type}} allowed)")
# The minisign public key release installers are signed with (the base64 of its two-line key file).
# A build without one never installs an update: every download fails its signature check.
set(VL_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key of the release signing")

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(VL_CCACHE ccache)
if(VL_CCACHE)
  # cmake/ccache-launcher says what is hashed and why.
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/ccache-launcher ${CMAKE_SOURCE_DIR})
endif()

# A release build speaks TLS only: its compiled-in API and web origins must be https.
if(NOT VL_DEV_BUILD)
  foreach(base VL_API_BASE VL_WEB_BASE VL_UPDATE_ENDPOINT)
    if(NOT "${${base}}" MATCHES "^https://")
      message(FATAL_ERROR "${base} must be an https:// URL in a release build (it is \"${${base}}\"); "
                          "plain http is for development builds (-DVL_DEV_BUILD=ON).")
    endif()
  endforeach()
endif()
