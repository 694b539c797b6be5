# Install rules (cmake --install): the application bundle and the daemon's
# systemd units. (The powermetrics tool the daemon runs installs itself at
# KELVANE_POWERMETRICS_PATH, from Platform/tools.)
#
#   KELVANE_INSTALL_BUNDLE_DIR/          the bundle as built (Contents/...), with the
#                                        daemon's property list and units in
#                                        Contents/Library/LaunchDaemons
#   KELVANE_SYSTEMD_UNIT_DIR/            <service name>.socket and .service
#
# The daemon runs as root and serves only the installed application
# executable, which must be owned by root and writable by no one else; so
# everything here is installed writable by its owner only, and by root when
# the install runs as root.

set(KELVANE_SYSTEMD_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" CACHE PATH
  "Folder of the systemd units of the sensor daemon")

install(DIRECTORY "${KELVANE_BUNDLE_DIR}/"
  DESTINATION "${KELVANE_INSTALL_BUNDLE_DIR}"
  USE_SOURCE_PERMISSIONS
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# USE_SOURCE_PERMISSIONS keeps the build tree's modes, which a loose umask may
# have made group-writable: take write access from everyone but the owner.
install(CODE "execute_process(COMMAND chmod -R go-w \"\$ENV{DESTDIR}${KELVANE_INSTALL_BUNDLE_DIR}\")")

install(FILES
  "${KELVANE_LAUNCH_DAEMONS_DIR}/${KELVANE_DAEMON_SERVICE_NAME}.socket"
  "${KELVANE_LAUNCH_DAEMONS_DIR}/${KELVANE_DAEMON_SERVICE_NAME}.service"
  DESTINATION "${KELVANE_SYSTEMD_UNIT_DIR}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
