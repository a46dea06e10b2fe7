// The graphics operations the benchmark needs, as a small COM-style set of
// interfaces: reference counts, HRESULTs, and the structures and constants
// the stages use. Implemented on Vulkan, and by a scripted driver for tests.
#pragma once

#include <cstddef>
#include <cstdint>

using HRESULT = int32_t;

// Not the only success value: S_FALSE is 1, so comparing with S_OK is stricter than SUCCEEDED.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The cast turns the set top bit into the sign: 0x80004005 becomes -2147467259. FAILED depends on
// this, so a failure code without the top bit would count as success.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = static_cast<HRESULT>(0x887A0006u);

constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// Every object: one reference per holder, given back with Release.
struct IUnknown {
  // ComObject returns the count after the change from both calls, and its Release deletes the
  // object at zero, so a pointer must not be used once its last reference is given back.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile and an object's life ends
  // through Release.
  virtual ~IUnknown() = default;
};

// ---- adapters ------------------------------------------------------------

struct LUID {
  uint32_t LowPart;
  int32_t HighPart;
};

struct DXGI_ADAPTER_DESC {
  // Room for 127 UTF-16 units and a terminating zero; a longer name has to be cut.
  char16_t Description[128];
  uint32_t VendorId;
  uint32_t DeviceId;
  uint32_t SubSysId;
  uint32_t Revision;
  size_t DedicatedVideoMemory;
  size_t DedicatedSystemMemory;
  size_t SharedSystemMemory;
  LUID AdapterLuid;
};

struct IDXGIAdapter : IUnknown {
  virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};

struct IDXGIFactory : IUnknown {
  // DXGI_ERROR_NOT_FOUND past the last adapter.
  virtual HRESULT EnumAdapters(uint32_t ordinal, IDXGIAdapter** adapter) = 0;
};

// An enum takes the place of COM's interface identifiers. Since CreateDXGIFactory's result is an
// untyped void**, the value passed here must match the pointer type behind it.
enum class REFIID { IID_IDXGIFactory };
using enum REFIID;

// S_OK and one factory reference when a graphics driver can be reached.
HRESULT CreateDXGIFactory(REFIID riid, void** factory);

// ---- devices ---------------------------------------------------------------

enum D3D_FEATURE_LEVEL : uint32_t {
  // The top hex digit is the major version and the next the minor, 0xA100 being 10.1, so levels
  // can be compared as plain numbers.
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_9_2 = 0x9200,
  D3D_FEATURE_LEVEL_9_3 = 0x9300,
  D3D_FEATURE_LEVEL_10_0 = 0xA000,
  D3D_FEATURE_LEVEL_10_1 = 0xA100,
  D3D_FEATURE_LEVEL_11_0 = 0xB000,
};

// Direct3D 11 requires this type when an explicit adapter is passed, because the adapter already
// decides the driver.
enum D3D_DRIVER_TYPE : uint32_t { D3D_DRIVER_TYPE_UNKNOWN = 0 };

constexpr uint32_t D3D11_SDK_VERSION = 7;
constexpr uint32_t D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1;

enum D3D11_FEATURE : uint32_t { D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS = 4 };

struct D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS {
  // Nonzero when the device runs cs_4_x shaders with raw and structured buffers. That is optional
  // at levels 10.0 and 10.1, so it has to be asked before such a shader is relied on.
  int32_t ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x;
};

// Shaders work on default buffers, while the CPU reads staging ones. Results therefore take two
// steps: CopyResource into a staging buffer, then Map of that buffer.
enum D3D11_USAGE : uint32_t { D3D11_USAGE_DEFAULT = 0, D3D11_USAGE_STAGING = 3 };

enum D3D11_BIND_FLAG : uint32_t {
  // Single bits, to be combined with or: 0x8 | 0x80 = 0x88 makes a buffer one shader can write and
  // a later one read.
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
};

constexpr uint32_t D3D11_CPU_ACCESS_READ = 0x20000;
constexpr uint32_t D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40;

struct D3D11_BUFFER_DESC {
  uint32_t ByteWidth;
  D3D11_USAGE Usage;
  uint32_t BindFlags;
  uint32_t CPUAccessFlags;
  uint32_t MiscFlags;
  // Bytes per element of a structured buffer, used together with
  // D3D11_RESOURCE_MISC_BUFFER_STRUCTURED. ByteWidth must be a multiple of it: 1024 elements of 16
  // bytes take 16384.
  uint32_t StructureByteStride;
};

struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  // The pitches matter for textures only; for a buffer, ByteWidth says how much is read from
  // pSysMem.
  uint32_t SysMemPitch;
  uint32_t SysMemSlicePitch;
};

// A view of a structured buffer has no format of its own; its element size comes from the buffer's
// stride.
enum DXGI_FORMAT : uint32_t { DXGI_FORMAT_UNKNOWN = 0 };

enum D3D11_SRV_DIMENSION : uint32_t { D3D11_SRV_DIMENSION_BUFFEREX = 11 };
enum D3D11_UAV_DIMENSION : uint32_t { D3D11_UAV_DIMENSION_BUFFER = 1 };

struct D3D11_BUFFEREX_SRV {
  // Counted in elements, not bytes: with a stride of 16, FirstElement 256 and NumElements 256
  // cover bytes 4096 to 8191.
  uint32_t FirstElement;
  uint32_t NumElements;
  uint32_t Flags;
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_SRV_DIMENSION ViewDimension;
  D3D11_BUFFEREX_SRV BufferEx;
};

struct D3D11_BUFFER_UAV {
  uint32_t FirstElement;
  uint32_t NumElements;
  uint32_t Flags;
};

struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_UAV_DIMENSION ViewDimension;
  D3D11_BUFFER_UAV Buffer;
};

enum D3D11_MAP : uint32_t { D3D11_MAP_READ = 1 };

struct D3D11_MAPPED_SUBRESOURCE {
  // Valid only between a successful Map and the matching Unmap.
  void* pData;
  uint32_t RowPitch;
  uint32_t DepthPitch;
};

// The empty types let the compiler tell one kind of object from another: a shader resource view
// cannot be passed as an unordered access view, yet a buffer converts to ID3D11Resource for
// copying and mapping.
struct ID3D11DeviceChild : IUnknown {};
struct ID3D11Resource : ID3D11DeviceChild {};

struct ID3D11Buffer : ID3D11Resource {
  virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11ShaderResourceView : ID3D11DeviceChild {};
struct ID3D11UnorderedAccessView : ID3D11DeviceChild {};
struct ID3D11ComputeShader : ID3D11DeviceChild {};
struct ID3D11ClassInstance;
struct ID3D11ClassLinkage;

struct ID3D11Device : IUnknown {
  // S_OK while the device works; once it has stopped, why
  // (DXGI_ERROR_DEVICE_REMOVED, DXGI_ERROR_DEVICE_HUNG), for good.
  virtual HRESULT GetDeviceRemovedReason() = 0;
  // `data` is untyped, so `feature` decides which structure it must point to and `size` must be
  // that structure's size.
  virtual HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, uint32_t size) = 0;
  virtual HRESULT CreateComputeShader(const void* bytecode, size_t length,
                                      ID3D11ClassLinkage* linkage,
                                      ID3D11ComputeShader** shader) = 0;
  virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                               ID3D11Buffer** buffer) = 0;
  virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                           const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                           ID3D11ShaderResourceView** view) = 0;
  virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource,
                                            const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                            ID3D11UnorderedAccessView** view) = 0;
};

// Slot counts of the compute stage.
constexpr uint32_t D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
// Sizes BoundState's srvs array, so valid slots are 0 to 15. Direct3D 11 itself allows 128.
constexpr uint32_t D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 16;
constexpr uint32_t D3D11_PS_CS_UAV_REGISTER_COUNT = 8;

// The immediate context. Calls queue work and return; Map returns only once
// all work issued before it has finished, or with the device's removal
// reason once it has stopped.
struct ID3D11DeviceContext : IUnknown {
  virtual void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances,
                           uint32_t count) = 0;
  // Fills consecutive slots: start 2 and count 3 put buffers[0] to buffers[2] into slots 2 to 4.
  // The sum of both must not exceed the stage's slot count.
  virtual void CSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers) = 0;
  virtual void CSSetShaderResources(uint32_t start, uint32_t count,
                                    ID3D11ShaderResourceView* const* views) = 0;
  virtual void CSSetUnorderedAccessViews(uint32_t start, uint32_t count,
                                         ID3D11UnorderedAccessView* const* views,
                                         const uint32_t* initialCounts) = 0;
  // Counts thread groups, not threads: a shader declared with numthreads(64, 1, 1) runs 1024 times
  // for Dispatch(16, 1, 1).
  virtual void Dispatch(uint32_t x, uint32_t y, uint32_t z) = 0;
  // The destination comes first, as in memcpy.
  virtual void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;
  // Dispatch and CopyResource return no result, so a failure of their queued work can first show
  // here. The HRESULT must be checked before `mapped` is read.
  virtual HRESULT Map(ID3D11Resource* resource, uint32_t subresource, D3D11_MAP type,
                      uint32_t flags, D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void Unmap(ID3D11Resource* resource, uint32_t subresource) = 0;
};

// `levels` null means the default list, highest first. A negative result
// creates nothing.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software,
                          uint32_t flags, const D3D_FEATURE_LEVEL* levels, uint32_t levelCount,
                          uint32_t sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context);

// ---- the shader compiler ----------------------------------------------------

struct ID3D10Blob : IUnknown {
  virtual void* GetBufferPointer() = 0;
  virtual size_t GetBufferSize() = 0;
};

// Makes the compiler refuse legacy syntax it would otherwise accept.
constexpr uint32_t D3D10_SHADER_ENABLE_STRICTNESS = 0x800;

// HLSL text to byte code for `entryPoint` and `profile` ("cs_4_0", "cs_5_0").
// On failure, `errors` receives the messages as zero-terminated 8-bit text.
HRESULT D3DX11CompileFromMemory(const char* source, size_t length, const char* fileName,
                                const void* defines, void* include, const char* entryPoint,
                                const char* profile, uint32_t flags1, uint32_t flags2, void* pump,
                                ID3D10Blob** code, ID3D10Blob** errors, HRESULT* result);
