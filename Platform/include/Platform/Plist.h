#pragma once

#include "Base/Plist.h"

namespace platform {
namespace plist = base::plist;
}
