/*
 * Plays a Direct3D 11 stack in memory: control goes from CreateFactory through EnumAdapters and
 * CreateDevice to buffers, views and shaders that carry little more than a name. Calls that can be
 * scripted to fail ask Check for their result, and what happened goes to Record as a line of text
 * that tests compare. Objects keep a plain pointer to the driver and report their creation and
 * destruction to it, so the driver must outlive them. The log, the saved descriptions and the name
 * serials have no lock, so calls that touch them must not overlap.
 */
#include "tests/support/scripted_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/graphics/com_object.h"
#include "platform/graphics/hlsl_compiler.h"

namespace platform {

namespace {

// Base of the driver's objects: construction takes the next serial of its kind and raises the live
// count, destruction undoes the count and logs the name. Callers construct one only after the
// failure checks, so a failed call uses up no serial and the next success still gets the next
// number.
template <class Interface>
class Scripted : public ComObject<Interface> {
 public:
  Scripted(ScriptedDriver* driver, std::string_view kind) : driver_(driver), name_(driver->Name(kind)) {
    driver_->Created();
  }
  ~Scripted() override { driver_->Destroyed(name_); }
  const std::string& Name() const { return name_; }

 protected:
  ScriptedDriver* driver_;
  std::string name_;
};

std::string NameOf(IUnknown* p);

class Buffer final : public Scripted<ID3D11Buffer> {
 public:
  Buffer(ScriptedDriver* d, const D3D11_BUFFER_DESC& desc) : Scripted(d, "Buffer"), desc_(desc) {}
  void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }

 private:
  D3D11_BUFFER_DESC desc_;
};

class Srv final : public Scripted<ID3D11ShaderResourceView> {
 public:
  using Scripted::Scripted;
};
class Uav final : public Scripted<ID3D11UnorderedAccessView> {
 public:
  using Scripted::Scripted;
};
class Shader final : public Scripted<ID3D11ComputeShader> {
 public:
  using Scripted::Scripted;
};

// Finds the name by trying the concrete classes, since the interfaces have no common way to ask
// for it. A new resource class needs a line here, or its objects are logged as "?".
std::string NameOf(IUnknown* p) {
  if (p == nullptr) return "null";
  if (auto* b = dynamic_cast<Buffer*>(p)) return b->Name();
  if (auto* v = dynamic_cast<Srv*>(p)) return v->Name();
  if (auto* v = dynamic_cast<Uav*>(p)) return v->Name();
  if (auto* s = dynamic_cast<Shader*>(p)) return s->Name();
  return "?";
}

// Writes the start slot, the count and then a name for each slot: start 0 with Buffer1 and a null
// gives "0 2 Buffer1 null". A null array reads as that many null slots.
template <class T>
std::string List(uint32_t start, uint32_t count, T* const* items) {
  std::string s = std::to_string(start) + " " + std::to_string(count);
  for (uint32_t i = 0; i < count; ++i) s += " " + (items ? NameOf(items[i]) : std::string("null"));
  return s;
}

class Context final : public Scripted<DriverContext> {
 public:
  using Scripted::Scripted;
  void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, uint32_t count) override {
    if (driver_->recordContext) driver_->Record("CSSetShader " + NameOf(shader) + " " + std::to_string(count));
  }
  void CSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers) override {
    if (driver_->recordContext) driver_->Record("CSSetConstantBuffers " + List(start, count, buffers));
  }
  void CSSetShaderResources(uint32_t start, uint32_t count, ID3D11ShaderResourceView* const* views) override {
    if (driver_->recordContext) driver_->Record("CSSetShaderResources " + List(start, count, views));
  }
  void CSSetUnorderedAccessViews(uint32_t start, uint32_t count, ID3D11UnorderedAccessView* const* views,
                                 const uint32_t*) override {
    if (driver_->recordContext) driver_->Record("CSSetUnorderedAccessViews " + List(start, count, views));
  }
  void Dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    // Counted before the callback and whatever recordContext says, so Removed() already takes this
    // dispatch into account inside onDispatch. With removeAtDispatch at 3, the third callback sees
    // the device gone.
    ++driver_->dispatches;
    if (driver_->onDispatch) driver_->onDispatch();
    if (driver_->recordContext) {
      driver_->Record("Dispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
    }
  }
  // Logged even with recordContext off, as are Map, Unmap and WaitForIdle. No bytes move between
  // the resources.
  void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override {
    driver_->Record("CopyResource " + NameOf(dst) + " " + NameOf(src));
  }
  HRESULT Map(ID3D11Resource* r, uint32_t sub, D3D11_MAP type, uint32_t flags,
              D3D11_MAPPED_SUBRESOURCE* mapped) override {
    // Runs before Check, so a callback that scripts a kMap failure can still hit this very call.
    if (driver_->onMap) driver_->onMap();
    HRESULT hr = driver_->Check(ScriptedOp::kMap);
    // A scripted failure wins over a removal; the removal is looked at only when Check let the
    // call through.
    if (SUCCEEDED(hr)) hr = driver_->Removed();
    driver_->Record("Map " + NameOf(r) + " " + std::to_string(sub) + " " + std::to_string(type) + " " +
                    std::to_string(flags) + (FAILED(hr) ? " failed" : ""));
    if (FAILED(hr)) return hr;
    // Every Map of this context hands out the same 8192 bytes, whichever resource it names. They
    // start as zeros and keep what was last written, so a caller must stay within that size and
    // cannot expect one buffer's contents to be apart from another's.
    mapped->pData = scratch_;
    mapped->RowPitch = mapped->DepthPitch = sizeof scratch_;
    return S_OK;
  }
  void Unmap(ID3D11Resource* r, uint32_t sub) override {
    driver_->Record("Unmap " + NameOf(r) + " " + std::to_string(sub));
  }
  HRESULT WaitForIdle() override {
    // Answers at once without waiting, with the same precedence as Map: the scripted failure
    // first, then the removal.
    HRESULT hr = driver_->Check(ScriptedOp::kWaitForIdle);
    if (SUCCEEDED(hr)) hr = driver_->Removed();
    driver_->Record(std::string("WaitForIdle") + (FAILED(hr) ? " failed" : ""));
    return hr;
  }
  uint32_t SilentMs() const override { return driver_->silentMs.load(); }
  void GiveUpWaiting() override { driver_->givenUp = true; }

 private:
  unsigned char scratch_[8192] = {};
};

class Device final : public Scripted<ID3D11Device> {
 public:
  Device(ScriptedDriver* d, const ScriptedAdapter& a) : Scripted(d, "Device"), adapter_(a) {}

  HRESULT GetDeviceRemovedReason() override {
    const HRESULT hr = driver_->Check(ScriptedOp::kGetDeviceRemovedReason);
    // Either source of failure is logged as "removed", so the log alone does not tell a scripted
    // result from one caused by removeAtDispatch.
    const HRESULT removed = FAILED(hr) ? hr : driver_->Removed();
    driver_->Record("GetDeviceRemovedReason" + std::string(FAILED(removed) ? " removed" : ""));
    return removed;
  }
  HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, uint32_t size) override {
    const HRESULT hr = driver_->Check(ScriptedOp::kCheckFeatureSupport);
    driver_->Record("CheckFeatureSupport " + std::to_string(feature) + " " + std::to_string(size));
    if (FAILED(hr)) return hr;
    // Only this one query is answered, and its structure is a single 4-byte BOOL; any other
    // feature or size is refused after it has been counted and logged.
    if (feature != D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS || size != 4) return E_INVALIDARG;
    static_cast<D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS*>(data)
        ->ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x = adapter_.compute;
    return S_OK;
  }
  HRESULT CreateComputeShader(const void*, size_t length, ID3D11ClassLinkage*,
                              ID3D11ComputeShader** out) override {
    *out = nullptr;
    // The bytecode is not looked at; only its length reaches the log.
    const HRESULT hr = driver_->Check(ScriptedOp::kCreateComputeShader);
    if (FAILED(hr)) {
      driver_->Record("CreateComputeShader " + std::to_string(length) + " failed");
      return hr;
    }
    auto* s = new Shader(driver_, "Shader");
    driver_->Record("CreateComputeShader " + std::to_string(length) + " -> " + s->Name());
    *out = s;
    return S_OK;
  }
  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                       ID3D11Buffer** out) override {
    *out = nullptr;
    // Saved before the failure check, so bufferDescs also holds the descriptions of failed calls
    // and its index follows the order of calls, not of buffers made. The two view lists work the
    // same way.
    driver_->bufferDescs.push_back(*desc);
    const HRESULT hr = driver_->Check(ScriptedOp::kCreateBuffer);
    // Room enough: with every number at its longest the text takes 114 characters.
    char text[160];
    std::snprintf(text, sizeof text, "CreateBuffer %u usage=%u bind=0x%X cpu=0x%X misc=0x%X stride=%u data=%s",
                  desc->ByteWidth, desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags,
                  desc->StructureByteStride, initial ? "yes" : "no");
    if (FAILED(hr)) {
      driver_->Record(std::string(text) + " failed");
      return hr;
    }
    auto* b = new Buffer(driver_, *desc);
    driver_->Record(std::string(text) + " -> " + b->Name());
    *out = b;
    return S_OK;
  }
  HRESULT CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                   ID3D11ShaderResourceView** out) override {
    *out = nullptr;
    driver_->srvDescs.push_back(*desc);
    const HRESULT hr = driver_->Check(ScriptedOp::kCreateShaderResourceView);
    // A null resource fails without any script, but only after Check has counted the call; a
    // scripted result takes precedence over E_INVALIDARG.
    if (FAILED(hr) || r == nullptr) {
      driver_->Record("CreateShaderResourceView " + NameOf(r) + " failed");
      return FAILED(hr) ? hr : E_INVALIDARG;
    }
    auto* v = new Srv(driver_, "SRV");
    driver_->Record("CreateShaderResourceView " + NameOf(r) + " -> " + v->Name());
    *out = v;
    return S_OK;
  }
  HRESULT CreateUnorderedAccessView(ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                    ID3D11UnorderedAccessView** out) override {
    *out = nullptr;
    driver_->uavDescs.push_back(*desc);
    const HRESULT hr = driver_->Check(ScriptedOp::kCreateUnorderedAccessView);
    if (FAILED(hr) || r == nullptr) {
      driver_->Record("CreateUnorderedAccessView " + NameOf(r) + " failed");
      return FAILED(hr) ? hr : E_INVALIDARG;
    }
    auto* v = new Uav(driver_, "UAV");
    driver_->Record("CreateUnorderedAccessView " + NameOf(r) + " -> " + v->Name());
    *out = v;
    return S_OK;
  }

 private:
  ScriptedAdapter adapter_;
};

class Adapter final : public Scripted<DriverAdapter> {
 public:
  Adapter(ScriptedDriver* d, uint32_t ordinal, const ScriptedAdapter& a)
      : Scripted(d, "Adapter"), ordinal_(ordinal), adapter_(a) {}

  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
    *desc = {};
    // Description holds 128 characters. Copying at most 127 into the zeroed structure leaves the
    // last one as the terminator.
    const size_t n = std::min<size_t>(adapter_.description.size(), 127);
    std::copy_n(adapter_.description.begin(), n, desc->Description);
    desc->VendorId = adapter_.vendorId;
    desc->DeviceId = adapter_.deviceId;
    desc->SubSysId = adapter_.subSysId;
    desc->Revision = adapter_.revision;
    return S_OK;
  }

  void GetDetails(AdapterDetails* details) override { *details = adapter_.details; }

  HRESULT CreateDevice(uint32_t flags, const D3D_FEATURE_LEVEL* levels, uint32_t count, ID3D11Device** device,
                       D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context) override {
    HRESULT hr = driver_->Check(ScriptedOp::kCreateDevice);
    D3D_FEATURE_LEVEL picked{};
    // Levels are matched only when no failure was scripted; if none fits the adapter's highest
    // level, the call fails as an invalid argument before any object is made.
    if (SUCCEEDED(hr) && !PickFeatureLevel(adapter_.highestLevel, levels, count, &picked)) hr = E_INVALIDARG;
    char text[96];
    std::snprintf(text, sizeof text, "CreateDevice adapter=%u flags=0x%X levels=%u", ordinal_, flags,
                  levels ? count : 0u);
    if (FAILED(hr)) {
      driver_->Record(std::string(text) + " failed");
      return hr;
    }
    // Both objects are made and logged even if the caller wants just one; the reference to the
    // unwanted one is given up below. Neither holds the other, so they can be released in either
    // order.
    auto* d = new Device(driver_, adapter_);
    auto* c = new Context(driver_, "Context");
    driver_->Record(std::string(text) + " -> " + d->Name() + " " + c->Name());
    if (level) *level = picked;
    if (device) {
      *device = d;
    } else {
      d->Release();
    }
    if (context) {
      *context = c;
    } else {
      c->Release();
    }
    return S_OK;
  }

 private:
  uint32_t ordinal_;
  // A copy taken at enumeration and copied again into the device, so later edits to the driver's
  // adapters list do not reach objects already handed out.
  ScriptedAdapter adapter_;
};

class Factory final : public Scripted<IDXGIFactory> {
 public:
  using Scripted::Scripted;
  HRESULT EnumAdapters(uint32_t ordinal, IDXGIAdapter** adapter) override {
    *adapter = nullptr;
    HRESULT hr = driver_->Check(ScriptedOp::kEnumAdapters);
    // A failure set for this ordinal replaces whatever Check answered, and also applies to
    // ordinals past the end of the list.
    if (auto it = driver_->ordinalFailures.find(ordinal); it != driver_->ordinalFailures.end()) hr = it->second;
    // Ends the enumeration: with two adapters, ordinals 0 and 1 succeed and 2 gives
    // DXGI_ERROR_NOT_FOUND, logged as failed.
    if (SUCCEEDED(hr) && ordinal >= driver_->adapters.size()) hr = DXGI_ERROR_NOT_FOUND;
    if (FAILED(hr)) {
      driver_->Record("EnumAdapters " + std::to_string(ordinal) + " failed");
      return hr;
    }
    auto* a = new Adapter(driver_, ordinal, driver_->adapters[ordinal]);
    driver_->Record("EnumAdapters " + std::to_string(ordinal) + " -> " + a->Name());
    *adapter = a;
    return S_OK;
  }
};

}  // namespace

ScriptedDriver::ScriptedDriver() { SetGraphicsDriver(this); }
// Puts null in place rather than an earlier driver, so only one ScriptedDriver should exist at a
// time.
ScriptedDriver::~ScriptedDriver() { SetGraphicsDriver(nullptr); }

// The live count stays, as objects may outlast a reset, and so do the callbacks, removeAtDispatch
// and the compiler settings. Serials start again, so a surviving Buffer1 can share its name with a
// new one.
void ScriptedDriver::Reset() {
  failures_.clear();
  seen_.clear();
  serials_.clear();
  ordinalFailures.clear();
  calls.clear();
  bufferDescs.clear();
  srvDescs.clear();
  uavDescs.clear();
  dispatches = 0;
  silentMs = 0;
  givenUp = false;
}

// Keeps one script per operation; a second call replaces the first. The nth is counted from
// construction or the last Reset, not from here: after two CreateBuffer calls, nth 3 fails the
// next one.
void ScriptedDriver::Fail(ScriptedOp op, HRESULT result, int nth) { failures_[op] = {result, nth}; }

void ScriptedDriver::FailOrdinal(uint32_t ordinal, HRESULT result) { ordinalFailures[ordinal] = result; }

HRESULT ScriptedDriver::Check(ScriptedOp op) {
  // Counts every call, scripted or not, which is what lets a failure be set midway by its absolute
  // number.
  const int n = ++seen_[op];
  auto it = failures_.find(op);
  if (it == failures_.end()) return S_OK;
  return (it->second.nth == 0 || it->second.nth == n) ? it->second.result : S_OK;
}

std::string ScriptedDriver::Name(std::string_view kind) {
  auto it = serials_.find(kind);
  // A new kind starts at 0 and is raised before use, so its first name ends in 1.
  if (it == serials_.end()) it = serials_.emplace(std::string(kind), 0).first;
  return std::string(kind) + std::to_string(++it->second);
}

void ScriptedDriver::Destroyed(const std::string& name) {
  // Runs while the object is still in the live count and before its "Destroy" line is logged.
  if (onDestroy) onDestroy(name);
  --live_;
  calls.push_back("Destroy " + name);
}

// Matches by prefix, so "Destroy Buffer1" also counts Buffer10; Has compares the whole line.
int ScriptedDriver::Count(std::string_view prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const std::string& c) { return c.starts_with(prefix); }));
}

bool ScriptedDriver::Has(std::string_view call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

HRESULT ScriptedDriver::CreateFactory(IDXGIFactory** factory) {
  *factory = nullptr;
  const HRESULT hr = Check(ScriptedOp::kCreateFactory);
  // Stricter than the FAILED tests elsewhere: a scripted success code other than S_OK also
  // withholds the factory.
  if (hr != S_OK) {
    Record("CreateFactory failed");
    return hr;
  }
  auto* f = new Factory(this, "Factory");
  Record("CreateFactory -> " + f->Name());
  *factory = f;
  return S_OK;
}

HRESULT ScriptedDriver::Compile(std::string_view source, const char* fileName, const char* entryPoint,
                                const char* profile, uint32_t flags, ID3D10Blob** code,
                                ID3D10Blob** errors) {
  char text[160];
  std::snprintf(text, sizeof text, "Compile %zu bytes entry=%s profile=%s flags=0x%X", source.size(),
                entryPoint, profile, flags);
  HRESULT hr = Check(ScriptedOp::kCompile);
  std::string messages = compileErrors;
  // With realCompiler off, these five words are the code returned for any source, so a shader made
  // from it is logged with a length of 20.
  std::vector<uint32_t> spirv{0x07230203u, 0, 0, 0, 0};
  // A scripted failure skips the real compiler and reports compileErrors; a real failure becomes
  // E_FAIL with the compiler's own messages. The flags are logged but not passed on.
  if (SUCCEEDED(hr) && realCompiler) {
    HlslCompileResult r = CompileHlsl(source, fileName, entryPoint, profile);
    if (r.ok) {
      spirv = std::move(r.spirv);
    } else {
      hr = E_FAIL;
      messages = r.messages;
    }
  }
  if (FAILED(hr)) {
    Record(std::string(text) + " failed");
    // The extra byte takes in the terminating zero, so the blob can be read as a C string. On
    // failure the code pointer is left untouched.
    if (errors) *errors = MakeBlob(messages.c_str(), messages.size() + 1);
    return hr;
  }
  Record(text);
  *code = MakeBlob(spirv.data(), spirv.size() * 4);
  return S_OK;
}

}  // namespace platform
