// The program's own resources, compiled into the binary from res/.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

// The bytes of resource `number` of `type`, or an empty span when absent.
std::span<const unsigned char> FindResource(int number, std::string_view type);

}  // namespace platform
