# Writes the virtual SoC's descriptor into a C++ source as a byte array.
#   cmake -DINPUT=<plist> -DOUTPUT=<cpp> -P EmbedDescriptor.cmake
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _length)
math(EXPR _size "${_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from virtual_soc.plist at build time; do not edit.
#include <cstddef>

namespace platform {

extern const char kBuiltInVirtualSocDescriptor[];
extern const std::size_t kBuiltInVirtualSocDescriptorSize;

const char kBuiltInVirtualSocDescriptor[] = {
    ${_bytes}
    0x00};
const std::size_t kBuiltInVirtualSocDescriptorSize = ${_size};

}  // namespace platform
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
