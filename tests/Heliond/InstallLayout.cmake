# Installs the build into a staging folder (DESTDIR) and checks what the
# daemon relies on: where each piece lands, and that nothing it trusts can be
# changed by anyone but its owner.
#
# cmake -DBUILD_DIR=... -DSTAGE=... -DBUNDLE=... -DUNITS=... -DPOWERMETRICS=... -DSERVICE=... -P InstallLayout.cmake

file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path
    "${BUNDLE}/Contents/Info.plist"
    "${BUNDLE}/Contents/MacOS/Kelvane"
    "${BUNDLE}/Contents/Frameworks/libTelemox.so.1"
    "${BUNDLE}/Contents/Library/HelperTools/Heliond"
    "${BUNDLE}/Contents/Library/LaunchDaemons/${SERVICE}.plist"
    "${BUNDLE}/Contents/Library/LaunchDaemons/${SERVICE}.socket"
    "${BUNDLE}/Contents/Library/LaunchDaemons/${SERVICE}.service"
    "${UNITS}/${SERVICE}.socket"
    "${UNITS}/${SERVICE}.service"
    "${POWERMETRICS}")
  if(NOT EXISTS "${STAGE}${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The service runs the installed daemon.
file(READ "${STAGE}${UNITS}/${SERVICE}.service" service)
if(NOT service MATCHES "ExecStart=${BUNDLE}/Contents/Library/HelperTools/Heliond\n")
  message(FATAL_ERROR "the service does not run the installed daemon:\n${service}")
endif()

execute_process(COMMAND find "${STAGE}" ! -type l -perm /022 OUTPUT_VARIABLE writable)
if(NOT writable STREQUAL "")
  message(FATAL_ERROR "writable by group or others:\n${writable}")
endif()
file(REMOVE_RECURSE "${STAGE}")
