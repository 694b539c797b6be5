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

# The desktop's launcher: a desktop entry and the application's icon, so that
# Kelvane is in the application menu of the desktop, and the "kelvane"
# command, a link to the installed executable.
set(KELVANE_DESKTOP_ENTRY_DIR "${CMAKE_INSTALL_FULL_DATADIR}/applications")
set(KELVANE_DESKTOP_ENTRY_FILE "${KELVANE_DESKTOP_ENTRY_DIR}/${KELVANE_BUNDLE_IDENTIFIER}.desktop")
set(_kelvane_icon_dir "${CMAKE_INSTALL_FULL_DATADIR}/icons/hicolor/scalable/apps")
set(KELVANE_DESKTOP_ICON_FILE "${_kelvane_icon_dir}/${KELVANE_BUNDLE_IDENTIFIER}.svg")
set(KELVANE_COMMAND_LINK "${CMAKE_INSTALL_FULL_BINDIR}/kelvane")
set(_kelvane_install_build "${CMAKE_BINARY_DIR}/install")
configure_file("${CMAKE_CURRENT_LIST_DIR}/install/Kelvane.desktop.in"
  "${_kelvane_install_build}/${KELVANE_BUNDLE_IDENTIFIER}.desktop" @ONLY)
install(FILES "${_kelvane_install_build}/${KELVANE_BUNDLE_IDENTIFIER}.desktop"
  DESTINATION "${KELVANE_DESKTOP_ENTRY_DIR}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${PROJECT_SOURCE_DIR}/Kelvane/Resources/icons/app-icon.svg"
  DESTINATION "${_kelvane_icon_dir}" RENAME "${KELVANE_BUNDLE_IDENTIFIER}.svg"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RELATIVE_PATH _kelvane_to_executable "${CMAKE_INSTALL_FULL_BINDIR}"
  "${KELVANE_INSTALL_BUNDLE_DIR}/Contents/MacOS/Kelvane")
file(CREATE_LINK "${_kelvane_to_executable}" "${_kelvane_install_build}/kelvane" SYMBOLIC)
install(FILES "${_kelvane_install_build}/kelvane" DESTINATION "${CMAKE_INSTALL_FULL_BINDIR}")

# The removal: kelvane-uninstall beside the root helpers. It names every file
# the install makes, the folders of Kelvane's own that the install or the
# running root programs make (removed whole), and the other folders the
# install makes, which it removes once they are empty; never a folder every
# system has.
# A path as one shell word; a list of them, one to a line, each line
# continued from the one before.
function(_kelvane_shell_word out word)
  string(REPLACE "'" "'\\''" word "${word}")
  set(${out} "'${word}'" PARENT_SCOPE)
endfunction()
function(_kelvane_shell_words out)
  set(_words "")
  foreach(_word IN LISTS ARGN)
    _kelvane_shell_word(_quoted "${_word}")
    string(APPEND _words " \\\n  ${_quoted}")
  endforeach()
  set(${out} "${_words}" PARENT_SCOPE)
endfunction()

# A folder that only Kelvane uses, by its name; anything else is never removed whole.
function(_kelvane_own_folder out folder)
  get_filename_component(_name "${folder}" NAME)
  if(_name MATCHES "[Kk]elvane")
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    message(WARNING "${folder} is not a folder of Kelvane's own: kelvane-uninstall leaves it")
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

get_filename_component(_kelvane_libexec "${KELVANE_APPROVAL_HELPER_PATH}" DIRECTORY)
set(KELVANE_UNINSTALL_PATH "${_kelvane_libexec}/kelvane-uninstall")
# The approval records' folder and, when it is Kelvane's too, the one above it (/var/lib/kelvane).
get_filename_component(_kelvane_state "${KELVANE_APPROVAL_DIR}" DIRECTORY)
get_filename_component(_kelvane_state_name "${_kelvane_state}" NAME)
if(NOT _kelvane_state_name MATCHES "[Kk]elvane")
  set(_kelvane_state "${KELVANE_APPROVAL_DIR}")
endif()
set(_trees)
foreach(_tree IN ITEMS "${KELVANE_INSTALL_BUNDLE_DIR}" "${_kelvane_libexec}" "${_kelvane_state}"
                       "${KELVANE_DAEMON_SOCKET_DIR}" "${KELVANE_DIRECT_SAMPLES_DIR}")
  _kelvane_own_folder(_own "${_tree}")
  if(_own)
    list(APPEND _trees "${_own}")
  endif()
endforeach()
set(_files
  "${KELVANE_SYSTEMD_UNIT_DIR}/${KELVANE_DAEMON_SERVICE_NAME}.socket"
  "${KELVANE_SYSTEMD_UNIT_DIR}/${KELVANE_DAEMON_SERVICE_NAME}.service"
  "${KELVANE_POWERMETRICS_PATH}" "${KELVANE_APPROVAL_HELPER_PATH}" "${KELVANE_DIRECT_SAMPLER_PATH}"
  "${KELVANE_MEMORY_PURGE_PATH}" "${KELVANE_UNINSTALL_PATH}"
  "${KELVANE_DESKTOP_ENTRY_FILE}" "${KELVANE_DESKTOP_ICON_FILE}" "${KELVANE_COMMAND_LINK}")
foreach(_action IN ITEMS approve-daemon start-daemon direct-sampler purge-memory)
  list(APPEND _files "${KELVANE_POLKIT_ACTIONS_DIR}/${KELVANE_BUNDLE_IDENTIFIER}.${_action}.policy")
endforeach()

# Folders every system has (under the staging folder in a staged build) stay.
set(_root "${KELVANE_STAGING_DIR}")
set(_kept "${_root}" "${_root}/usr" "${_root}/usr/share" "${_root}/usr/share/polkit-1" "${KELVANE_POLKIT_ACTIONS_DIR}"
  "${_root}/var" "${_root}/var/lib" "${_root}/run" "${CMAKE_INSTALL_PREFIX}")
foreach(_standard IN ITEMS bin etc games include lib man sbin share src share/man)
  list(APPEND _kept "${CMAKE_INSTALL_PREFIX}/${_standard}")
endforeach()
list(TRANSFORM _kept REPLACE "/+$" "")
set(_folders)
foreach(_file IN LISTS _files _trees)
  get_filename_component(_folder "${_file}" DIRECTORY)
  while(_folder AND NOT _folder IN_LIST _kept AND NOT _folder STREQUAL "/")
    list(APPEND _folders "${_folder}")
    get_filename_component(_folder "${_folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _folders)
# Reverse order of the text puts every folder before the folders above it.
list(SORT _folders)
list(REVERSE _folders)

_kelvane_shell_words(KELVANE_REMOVED_FILES ${_files})
_kelvane_shell_words(KELVANE_REMOVED_TREES ${_trees})
_kelvane_shell_words(KELVANE_REMOVED_FOLDERS ${_folders})
_kelvane_shell_word(KELVANE_APPROVAL_HELPER_WORD "${KELVANE_APPROVAL_HELPER_PATH}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/install/kelvane-uninstall.in" "${_kelvane_install_build}/kelvane-uninstall" @ONLY)
install(PROGRAMS "${_kelvane_install_build}/kelvane-uninstall" DESTINATION "${_kelvane_libexec}"
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
