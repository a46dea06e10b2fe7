// Reference counting shared by the objects of the graphics drivers.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

template <class Interface>
class ComObject : public Interface {
 public:
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() override = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

// Releases a reference and empties the pointer; a null pointer is skipped.
template <class T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

}  // namespace platform
