// An adapter's facts as data, for the results document and --list.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include "adapters/adapter_catalogue.h"

// Slot, name, feature level, compute, ids, type, driver and Vulkan version.
nlohmann::ordered_json AdapterJson(int32_t slot, const AdapterInfo& record);
