// Writes the model as a description file that readDescription turns back into
// the same model, every field explicit.
#pragma once

#include <string>

#include "config_model.h"

namespace osftool {

std::string writeDescription(const ConfigFile& model, const std::string& sourceName);

}  // namespace osftool
