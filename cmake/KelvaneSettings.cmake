# Build settings of the product: identity, version, addresses and installed paths.
# Every value here is a cache setting so that a release build can override it.

# A staged build (the dev preset's) installs and runs as a whole without
# touching a system folder: KELVANE_STAGING_DIR names a folder that stands for
# the file system's root, and the install prefix and every system folder the
# build uses (the daemon's socket, the approval records, the systemd units,
# the polkit actions) lie under it at their usual places. The folders stay
# settings compiled into the programs; a release leaves it empty. In a staged
# build they follow the staging folder and cannot be set one by one.
set(KELVANE_STAGING_DIR "" CACHE PATH
  "Folder that stands for the file system's root in a staged build (empty: the system's own folders)")
if(KELVANE_STAGING_DIR AND NOT IS_ABSOLUTE "${KELVANE_STAGING_DIR}")
  message(FATAL_ERROR "KELVANE_STAGING_DIR must be an absolute path, got '${KELVANE_STAGING_DIR}'")
endif()
# A build tree that changes between staged and not takes the new folders.
if(NOT "${KELVANE_STAGING_DIR}" STREQUAL "${KELVANE_STAGED_BEFORE}")
  set(_kelvane_force_paths FORCE)
endif()
if(KELVANE_STAGING_DIR)
  set(_kelvane_force_paths FORCE)
  set(CMAKE_INSTALL_PREFIX "${KELVANE_STAGING_DIR}/usr/local" CACHE PATH "Install path prefix" FORCE)
elseif(_kelvane_force_paths)
  set(CMAKE_INSTALL_PREFIX "/usr/local" CACHE PATH "Install path prefix" FORCE)
endif()
set(KELVANE_STAGED_BEFORE "${KELVANE_STAGING_DIR}" CACHE INTERNAL "The staging folder of the last configure")
include(GNUInstallDirs)

# kelvane_path_setting(<variable> <PATH|FILEPATH> <path> <description>)
# A path the programs are built with. In a staged build a system path lies
# under the staging folder (a path under the install prefix already does).
function(kelvane_path_setting variable type path description)
  if(KELVANE_STAGING_DIR)
    string(FIND "${path}" "${KELVANE_STAGING_DIR}/" _at)
    if(NOT _at EQUAL 0)
      set(path "${KELVANE_STAGING_DIR}${path}")
    endif()
  endif()
  set(${variable} "${path}" CACHE ${type} "${description}" ${_kelvane_force_paths})
endfunction()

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
kelvane_path_setting(KELVANE_INSTALL_BUNDLE_DIR PATH "${CMAKE_INSTALL_FULL_LIBDIR}/kelvane/Kelvane.app"
  "Installed location of the application bundle")
# Its executable: the one program the daemon serves and whose engine work the
# powermetrics tool counts.
set(KELVANE_INSTALLED_APPLICATION_EXECUTABLE "${KELVANE_INSTALL_BUNDLE_DIR}/Contents/MacOS/Kelvane")
kelvane_path_setting(KELVANE_POWERMETRICS_PATH FILEPATH "${CMAKE_INSTALL_PREFIX}/libexec/kelvane/powermetrics"
  "Installed path of the powermetrics tool that the daemon and the fallback collector run")
kelvane_path_setting(KELVANE_SYSTEMD_UNIT_DIR PATH "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
  "Folder of the systemd units of the sensor daemon")
# The root helper programs, their folders and their polkit actions.
kelvane_path_setting(KELVANE_APPROVAL_DIR PATH "/var/lib/kelvane/approvals"
  "Root-owned folder of the daemon approval records")
kelvane_path_setting(KELVANE_APPROVAL_HELPER_PATH FILEPATH "${CMAKE_INSTALL_PREFIX}/libexec/kelvane/kelvane-approve-daemon"
  "Installed path of the root helper that approves and starts the sensor daemon")
kelvane_path_setting(KELVANE_DIRECT_SAMPLER_PATH FILEPATH "${CMAKE_INSTALL_PREFIX}/libexec/kelvane/kelvane-direct-sampler"
  "Installed path of the root program of the fallback sensor collector")
kelvane_path_setting(KELVANE_MEMORY_PURGE_PATH FILEPATH "${CMAKE_INSTALL_PREFIX}/libexec/kelvane/kelvane-purge-memory"
  "Installed path of the root program that drops the page cache (Purge RAM)")
kelvane_path_setting(KELVANE_DIRECT_SAMPLES_DIR PATH "/run/kelvane-direct"
  "Root-owned folder where the fallback collector's root program writes its samples")
kelvane_path_setting(KELVANE_POLKIT_ACTIONS_DIR PATH "/usr/share/polkit-1/actions"
  "Folder of the polkit actions of the root helpers")

# The privileged daemon: its service name (the bundle identifier followed by
# ".SensorDaemon") and where its socket lives. The client maps the service
# name to "<socket folder>/<service name>.sock".
set(KELVANE_DAEMON_SERVICE_NAME "${KELVANE_BUNDLE_IDENTIFIER}.SensorDaemon")
kelvane_path_setting(KELVANE_DAEMON_SOCKET_DIR PATH "/run/kelvane"
  "Root-owned folder of the daemon's socket")
string(LENGTH "${KELVANE_DAEMON_SOCKET_DIR}/${KELVANE_DAEMON_SERVICE_NAME}.sock" _kelvane_socket_length)
if(_kelvane_socket_length GREATER 107 AND KELVANE_STAGING_DIR)
  # A checkout deep in the file system: the staged daemon cannot listen, the
  # rest of the development build works (its end-to-end test skips).
  message(WARNING "The staged daemon's socket path (${KELVANE_DAEMON_SOCKET_DIR}/${KELVANE_DAEMON_SERVICE_NAME}.sock) "
    "is longer than a Unix socket address holds: the staged install's daemon cannot listen; a shorter "
    "KELVANE_STAGING_DIR (or checkout path) mends it")
elseif(_kelvane_socket_length GREATER 107)  # a Unix socket address holds 107 bytes and a NUL
  message(FATAL_ERROR "The daemon's socket path (${KELVANE_DAEMON_SOCKET_DIR}/${KELVANE_DAEMON_SERVICE_NAME}.sock) "
    "is longer than a Unix socket address holds: choose a shorter KELVANE_DAEMON_SOCKET_DIR, or a shorter "
    "KELVANE_STAGING_DIR in a staged build")
endif()
set(KELVANE_DAEMON_SOCKET_MODE "0666" CACHE STRING
  "Mode of the daemon's socket (every user's application connects; the daemon checks its peer)")
set(KELVANE_DAEMON_SOCKET_GROUP "root" CACHE STRING
  "Group of the daemon's socket")
