# Build settings of the product: identity, version, addresses and installed paths.
# Every value here is a cache setting so that a release build can override it.

set(KELVANE_VENDOR_PREFIX "com.orvenna" CACHE STRING
  "Reverse-DNS vendor prefix of the bundle identifier")
set(KELVANE_PRODUCT_NAME "Kelvane")
set(KELVANE_BUNDLE_IDENTIFIER "${KELVANE_VENDOR_PREFIX}.${KELVANE_PRODUCT_NAME}")

set(KELVANE_SHORT_VERSION "${PROJECT_VERSION}" CACHE STRING
  "User-visible version (CFBundleShortVersionString)")

# The build number is a positive whole number. Unless a release sets it, it is
# the number of commits on the checked-out branch, read once at first configure.
if(NOT DEFINED CACHE{KELVANE_BUILD_NUMBER})
  set(_kelvane_build 1)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE _kelvane_count
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET
      RESULT_VARIABLE _kelvane_git_result)
    if(_kelvane_git_result EQUAL 0 AND _kelvane_count MATCHES "^[1-9][0-9]*$")
      set(_kelvane_build "${_kelvane_count}")
    endif()
  endif()
  set(KELVANE_BUILD_NUMBER "${_kelvane_build}" CACHE STRING
    "Build number (CFBundleVersion), a positive whole number")
endif()
if(NOT KELVANE_BUILD_NUMBER MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "KELVANE_BUILD_NUMBER must be a positive whole number, got '${KELVANE_BUILD_NUMBER}'")
endif()

set(KELVANE_UPDATE_FEED_URL "" CACHE STRING "Address of the self-update feed (empty: no updater)")
set(KELVANE_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 Ed25519 public key of the update feed")
# The About tab's links.
set(KELVANE_PRODUCT_SITE_URL "https://kelvane.orvenna.example/" CACHE STRING "The product's site")
set(KELVANE_MAKER_SITE_URL "https://orvenna.example/" CACHE STRING "The maker's site")
set(KELVANE_DONATION_URL "https://donate.example/orvenna" CACHE STRING "The donation page")
set(KELVANE_WEB_SERVICE_URL "https://service.kelvane.invalid" CACHE STRING
  "Base address of the web service")

# Where the installed bundle and the root-owned helpers live.
set(KELVANE_INSTALL_BUNDLE_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/kelvane/Kelvane.app" CACHE PATH
  "Installed location of the application bundle")
set(KELVANE_POWERMETRICS_PATH "${CMAKE_INSTALL_PREFIX}/libexec/kelvane/powermetrics" CACHE FILEPATH
  "Installed path of the powermetrics tool that the daemon and the fallback collector run")

# The privileged daemon: its service name (the bundle identifier followed by
# ".SensorDaemon") and where its socket lives. The client maps the service
# name to "<socket folder>/<service name>.sock".
set(KELVANE_DAEMON_SERVICE_NAME "${KELVANE_BUNDLE_IDENTIFIER}.SensorDaemon")
set(KELVANE_DAEMON_SOCKET_DIR "/run/kelvane" CACHE PATH
  "Root-owned folder of the daemon's socket")
set(KELVANE_DAEMON_SOCKET_MODE "0666" CACHE STRING
  "Mode of the daemon's socket (every user's application connects; the daemon checks its peer)")
set(KELVANE_DAEMON_SOCKET_GROUP "root" CACHE STRING
  "Group of the daemon's socket")
