/*
 * Turns the adapters that DXGI enumerates into heap records held in g_Adapters and adds each
 * record's name to the window's combo box in the same pass. BuildAdapterCatalogue fills the array
 * from slot 0 without gaps, so the first null from AdapterAt marks the end. Filling overwrites the
 * slots without deleting, so an earlier catalogue has to be released before a new one is built.
 * Pointers obtained from AdapterAt are dead once ReleaseAdapterCatalogue has run.
 */
#include "adapters/adapter_catalogue.h"

#include "platform/graphics/com_object.h"

std::array<AdapterInfo*, kMaxAdapters> g_Adapters{};
int32_t g_SelectedAdapter = 0;

AdapterInfo::AdapterInfo(IDXGIAdapter* adapter) try : m_adapter(adapter) {
  m_adapter->GetDesc(&m_desc);
  m_computeSupport = ProbeComputeSupport(m_adapter);
  m_name = std::u16string_view(m_desc.Description);
  platform::TrimRight(m_name);
  platform::TrimLeft(m_name);
} catch (...) {
  // The destructor does not run for a record that failed to construct.
  adapter->Release();
}

AdapterInfo::~AdapterInfo() {
  if (m_adapter != nullptr) {
    m_adapter->Release();
    m_adapter = nullptr;
    m_name.clear();
    m_computeSupport = 0;
  }
}

int32_t AdapterInfo::ProbeComputeSupport(IDXGIAdapter* adapter) {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0};
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  m_featureLevel = D3D_FEATURE_LEVEL{};
  // An explicit adapter requires D3D_DRIVER_TYPE_UNKNOWN. The levels are tried from first to last,
  // so the device gets the highest one it supports.
  const HRESULT hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 3,
                                       D3D11_SDK_VERSION, &device, &m_featureLevel, &context);
  if (FAILED(hr)) {
    // No level together with 0 tells a failed probe from a device that merely lacks compute
    // shaders.
    m_featureLevel = D3D_FEATURE_LEVEL{};
    return 0;
  }
  D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS options{};
  const HRESULT query = device->CheckFeatureSupport(D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS,
                                                    &options, sizeof options);
  const int32_t flag =
      SUCCEEDED(query) && options.ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x != 0;
  platform::SafeRelease(device);
  platform::SafeRelease(context);
  return flag;
}

namespace {
std::u16string_view g_noAdapterReason;
}  // namespace

std::u16string_view NoAdapterReason() { return g_noAdapterReason; }

void BuildAdapterCatalogue(AdapterWindow& window) {
  g_Adapters.fill(nullptr);
  IDXGIFactory* factory = nullptr;
  g_noAdapterReason = u"No Vulkan driver was found";
  if (CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)) != S_OK) return;
  g_noAdapterReason = u"The Vulkan driver lists no adapter";
  window.ComboClear();
  size_t slot = 0;
  for (uint32_t ordinal = 0; ordinal < kMaxAdapters; ++ordinal) {
    IDXGIAdapter* adapter = nullptr;
    const HRESULT hr = factory->EnumAdapters(ordinal, &adapter);
    if (hr == DXGI_ERROR_NOT_FOUND) break;
    if (FAILED(hr) || adapter == nullptr) continue;  // no record, no entry; the walk goes on
    auto* record = new AdapterInfo(adapter);
    window.ComboAddString(record->m_name);
    g_Adapters[slot++] = record;
    // One record clears the reason; if every ordinal fails, the second text stays.
    g_noAdapterReason = {};
  }
  platform::SafeRelease(factory);
}

void ReleaseAdapterCatalogue() {
  for (AdapterInfo*& record : g_Adapters) {
    delete record;
    record = nullptr;
  }
}

AdapterInfo* AdapterAt(int32_t slot) {
  // The unsigned cast tests both ends at once: -1, the combo box's "nothing selected", becomes
  // 4294967295 and is refused just as 256 is.
  if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kMaxAdapters)) return nullptr;
  return g_Adapters[static_cast<size_t>(slot)];
}
