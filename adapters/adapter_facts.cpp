/*
 * Copies an adapter record, and the driver details fetched for it, into JSON or printable text.
 * Both forms query GetAdapterDetails through the record's m_adapter, so they need a live record,
 * but what they return owns its strings and stays usable after the catalogue is released.
 */
#include "adapters/adapter_facts.h"

#include <cstdio>
#include <string>

#include "adapters/properties_panel.h"
#include "platform/graphics/graphics_driver.h"
#include "platform/system/text.h"

using json = nlohmann::ordered_json;

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  // No prefix and no padding: 255 gives "FF". A 32-bit value needs at most 8 digits, so the buffer
  // is large enough.
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

std::vector<json> AdapterFactsBySlot() {
  std::vector<json> all;
  // AdapterAt gives null past the last slot as well as at an empty one, so a full catalogue ends
  // the loop too.
  for (int32_t slot = 0; const AdapterInfo* a = AdapterAt(slot); ++slot) all.push_back(AdapterJson(slot, *a));
  return all;
}

json AdapterJson(int32_t slot, const AdapterInfo& record) {
  platform::AdapterDetails details;
  platform::GetAdapterDetails(record.m_adapter, &details);
  const char16_t* level = FeatureLevelName(record.m_featureLevel);
  // ordered_json keeps the keys in the order written here. A record without a level gets a JSON
  // null, which the console listing prints as "none".
  return {
      {"slot", slot},
      {"name", platform::Narrow(record.m_name)},
      {"featureLevel", level != nullptr ? json(platform::Narrow(level)) : json(nullptr)},
      {"compute", record.m_computeSupport != 0},
      {"vendorId", Hex(record.m_desc.VendorId)},
      {"deviceId", Hex(record.m_desc.DeviceId)},
      {"subsystemId", Hex(record.m_desc.SubSysId)},
      {"type", details.type},
      {"driver", {{"name", details.driverName}, {"version", details.driverVersion}}},
      {"vulkanVersion", details.apiVersion},
  };
}

std::string AdapterListing(int32_t slot, const AdapterInfo& record) {
  platform::AdapterDetails details;
  platform::GetAdapterDetails(record.m_adapter, &details);
  const char16_t* level = FeatureLevelName(record.m_featureLevel);
  return std::to_string(slot) + ": " + platform::Narrow(record.m_name) + "\n" + "   feature level " +
         (level != nullptr ? platform::Narrow(level) : std::string("none")) + ", DirectCompute " +
         (record.m_computeSupport != 0 ? "YES" : "NO") + "\n" + "   vendor " + Hex(record.m_desc.VendorId) +
         ", device " + Hex(record.m_desc.DeviceId) + ", subsystem " + Hex(record.m_desc.SubSysId) + " (hex), " +
         details.type + "\n" + "   driver " + details.driverName + " " + details.driverVersion + ", Vulkan " +
         details.apiVersion + "\n";
}
