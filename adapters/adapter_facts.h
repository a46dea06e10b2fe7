// An adapter's facts as data, for the results document and --list.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include "adapters/adapter_catalogue.h"

#include <string>
#include <vector>

// Slot, name, feature level, compute, ids, type, driver and Vulkan version.
nlohmann::ordered_json AdapterJson(int32_t slot, const AdapterInfo& record);
// Each slot's facts, as AdapterJson gives them, in slot order.
std::vector<nlohmann::ordered_json> AdapterFactsBySlot();
// The same facts as lines for people, as --list shows them.
std::string AdapterListing(int32_t slot, const AdapterInfo& record);
