#pragma once

#include <memory>

#include "platform/graphics/d3d11.h"

namespace platform::vulkan {

struct DeviceState;

// The immediate context of `dev`.
ID3D11DeviceContext* MakeContext(std::shared_ptr<DeviceState> dev);

}  // namespace platform::vulkan
