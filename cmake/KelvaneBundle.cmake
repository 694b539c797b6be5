# The build tree mirrors the application bundle:
#   Kelvane.app/Contents/{Info.plist, MacOS/, Frameworks/, Resources/, Library/}
# Run paths are relative to each executable, so the bundle can move as a whole.

set(KELVANE_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Kelvane.app")
set(KELVANE_CONTENTS_DIR "${KELVANE_BUNDLE_DIR}/Contents")
set(KELVANE_MACOS_DIR "${KELVANE_CONTENTS_DIR}/MacOS")
set(KELVANE_FRAMEWORKS_DIR "${KELVANE_CONTENTS_DIR}/Frameworks")
set(KELVANE_RESOURCES_DIR "${KELVANE_CONTENTS_DIR}/Resources")
# The daemon's executable and launch description, two folder levels below Contents.
set(KELVANE_HELPER_TOOLS_DIR "${KELVANE_CONTENTS_DIR}/Library/HelperTools")
set(KELVANE_LAUNCH_DAEMONS_DIR "${KELVANE_CONTENTS_DIR}/Library/LaunchDaemons")

file(MAKE_DIRECTORY "${KELVANE_MACOS_DIR}" "${KELVANE_FRAMEWORKS_DIR}" "${KELVANE_RESOURCES_DIR}"
  "${KELVANE_HELPER_TOOLS_DIR}" "${KELVANE_LAUNCH_DAEMONS_DIR}")

# Places a shared library in Contents/Frameworks.
function(kelvane_bundle_framework target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${KELVANE_FRAMEWORKS_DIR}"
    BUILD_RPATH_USE_ORIGIN ON)
endfunction()

# Places an executable at <Contents>/<subdir> with a run path that finds
# Contents/Frameworks from there.
function(kelvane_bundle_executable target subdir)
  file(RELATIVE_PATH _to_frameworks "${KELVANE_CONTENTS_DIR}/${subdir}" "${KELVANE_FRAMEWORKS_DIR}")
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${KELVANE_CONTENTS_DIR}/${subdir}"
    BUILD_RPATH "\$ORIGIN/${_to_frameworks}"
    INSTALL_RPATH "\$ORIGIN/${_to_frameworks}"
    BUILD_WITH_INSTALL_RPATH ON)
endfunction()
