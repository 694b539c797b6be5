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

# A staged install stands for a whole system: the system folders in which the
# root programs make folders of their own (the daemon's socket folder, the
# fallback collector's samples folder), as they do in /run, are there too,
# root-owned and writable by root alone when the install runs as root.
if(KELVANE_STAGING_DIR)
  foreach(_made IN ITEMS "${KELVANE_DAEMON_SOCKET_DIR}" "${KELVANE_DIRECT_SAMPLES_DIR}")
    get_filename_component(_system_folder "${_made}" DIRECTORY)
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${_system_folder}\")
execute_process(COMMAND chmod 0755 \"\$ENV{DESTDIR}${_system_folder}\")")
  endforeach()
endif()
