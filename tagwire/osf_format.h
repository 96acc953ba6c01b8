// The first word of a configuration file in the library's own format (the
// one read for names ending in "osf"): the loader refuses a file that does
// not begin with it, and osftool writes and checks it.
#pragma once

#include <cstdint>

namespace tagwire {

constexpr std::uint32_t kOwnFormatMagic = 0x0554FFB0u;

}  // namespace tagwire
