// Finds the class ID registered for a ProgID (HKEY_CLASSES_ROOT\<ProgID>\CLSID).
#pragma once

#include <string>

#include "config_model.h"

namespace osftool {

// False when the ProgID is not registered (or on a system without COM).
bool lookupProgId(const std::string& progId, Guid& classId);

}  // namespace osftool
