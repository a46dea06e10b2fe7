/*
 * Finds a resource by a linear scan of the built-in table; the first record matching number and
 * type wins.
 */
#include "platform/system/resources.h"

#include "res/resource_table.h"

namespace platform {

std::span<const unsigned char> FindResource(int number, std::string_view type) {
  for (unsigned i = 0; i < g_ResourceCount; ++i) {
    const ResourceRecord& r = g_ResourceTable[i];
    if (r.number == number && type == r.type) return {r.data, r.size};
  }
  return {};
}

}  // namespace platform
