// The immediate context's bound state: one slot per binding point, each
// holding its object by one reference; and the named flags that say what
// the next dispatch must do again. A dispatch finds in a few comparisons
// whether what is bound is what it last applied, so setting and clearing
// slots marks nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/graphics/vulkan_resources.h"

namespace platform::vulkan {

// A bound object is held by one reference. An object unbound keeps it until
// the slot takes another object or the batch is sent, so binding the same
// views again and again costs no reference counting. `generation` counts
// changes of what is held, so a pointer compared later is never a new
// object at an old address.
//
// Binding another object takes the device's lock. Binding again the object
// the slot still holds, or unbinding, takes none: the first only fills the
// slot with what is held (and gives way to a lock holder letting that go at
// the same moment), the second only empties it. What is bound is read once,
// at a dispatch, under the lock.
template <class T>
struct Slot {
  std::atomic<void*> bound{nullptr};  // a T; untyped, so a dispatch can watch any slot alike
  std::atomic<T*> held{nullptr};      // changed under the lock only

  T* Bound() const { return static_cast<T*>(bound.load(std::memory_order_relaxed)); }
  // Without the lock: `value` bound again, true when the slot still holds
  // it. False when it holds something else or is letting it go at this
  // moment (DropUnbound): then Set, under the lock.
  bool Rebind(T* value) {
    if (held.load(std::memory_order_relaxed) != value) return false;
    // Against DropUnbound's two steps in the other order: one of the two
    // sees the other's.
    bound.store(value, std::memory_order_seq_cst);
    return held.load(std::memory_order_seq_cst) == value;
  }
  // Under the lock.
  void Set(T* value, uint64_t& generation) {
    bound.store(value, std::memory_order_relaxed);
    T* const old = held.load(std::memory_order_relaxed);
    if (value != nullptr && value != old) {
      value->AddRef();
      held.store(value, std::memory_order_relaxed);
      if (old) old->Release();
      ++generation;
    }
  }
  // With or without the lock.
  void Unbind() { bound.store(nullptr, std::memory_order_relaxed); }
  // Under the lock: lets go of what is held and no longer bound.
  void DropUnbound(uint64_t& generation) {
    T* const old = held.load(std::memory_order_relaxed);
    if (old == nullptr || Bound() != nullptr) return;
    held.store(nullptr, std::memory_order_seq_cst);
    if (bound.load(std::memory_order_seq_cst) != nullptr) {
      // Bound again without the lock meanwhile: kept.
      held.store(old, std::memory_order_relaxed);
      return;
    }
    old->Release();
    ++generation;
  }
  void Clear(uint64_t& generation) {
    Unbind();
    DropUnbound(generation);
  }
};

// The compute stage's slots.
struct BoundState {
  Slot<ComputeShader> shader;
  std::array<Slot<Buffer>, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT> constants{};
  std::array<Slot<ShaderResourceView>, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT> srvs{};
  std::array<Slot<UnorderedAccessView>, D3D11_PS_CS_UAV_REGISTER_COUNT> uavs{};
  uint64_t generation = 0;

  void DropUnbound() {
    shader.DropUnbound(generation);
    for (auto& b : constants) b.DropUnbound(generation);
    for (auto& v : srvs) v.DropUnbound(generation);
    for (auto& v : uavs) v.DropUnbound(generation);
  }
  void Clear() {
    shader.Clear(generation);
    for (auto& b : constants) b.Clear(generation);
    for (auto& v : srvs) v.Clear(generation);
    for (auto& v : uavs) v.Clear(generation);
  }
  // The slot a declared binding points at.
  const std::atomic<void*>& SlotOf(const ShaderBinding& b) const {
    switch (b.kind) {
      case ShaderBinding::Kind::kConstantBuffer: return constants[b.slot].bound;
      case ShaderBinding::Kind::kShaderResource: return srvs[b.slot].bound;
      case ShaderBinding::Kind::kUnorderedAccess: break;
    }
    return uavs[b.slot].bound;
  }
  // The object bound where a declared binding points; null when none.
  const void* At(const ShaderBinding& b) const { return SlotOf(b).load(std::memory_order_relaxed); }
};

enum class ContextFlag : uint32_t {
  kBindPipeline = 1u << 1,     // the pipeline must be bound in the command buffer
  kBindDescriptors = 1u << 2,  // the descriptors must be pushed or bound
  kTrackerIsOwn = 1u << 3,     // the hazard tracker holds exactly the current state's accesses
  kSelfHazard = 1u << 4,       // that state must wait for itself
  kUsesScratch = 1u << 5,      // an unbound UAV reads and writes the device's scratch buffer
  kHostPending = 1u << 6,      // written since the host last looked
  kApplied = 1u << 7,          // the last Apply succeeded: its pipeline is the bound state's
};

class ContextFlags {
 public:
  ContextFlags() = default;
  bool Test(ContextFlag f) const { return (bits_ & static_cast<uint32_t>(f)) != 0; }
  // Whether, of the flags in `mask`, exactly those in `on` are set.
  bool Exactly(uint32_t mask, uint32_t on) const { return (bits_ & mask) == on; }
  void Set(ContextFlag f, bool on) {
    bits_ = on ? bits_ | static_cast<uint32_t>(f) : bits_ & ~static_cast<uint32_t>(f);
  }
  // Sets `f` when `on`; leaves it as it was otherwise.
  void Raise(ContextFlag f, bool on) {
    if (on) bits_ |= static_cast<uint32_t>(f);
  }

 private:
  uint32_t bits_ = 0;
};

}  // namespace platform::vulkan
