// The "Adapter properties" group: what the selected adapter's probe found.
#pragma once

#include "adapters/adapter_catalogue.h"

// The name shown for a feature level, or null for none of the six.
const char16_t* FeatureLevelName(D3D_FEATURE_LEVEL level);

// Shows the selected entry's record and remembers the selection.
void OnAdapterSelChange(AdapterWindow& window);
// Undoes typing into the combo box: it behaves as a pick-only list.
void OnAdapterEditChange(AdapterWindow& window);
