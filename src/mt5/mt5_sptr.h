#pragma once
// Manager API objects are given back to the library with Release, their
// first virtual method; a shared pointer does that when the last owner goes.

#include <memory>

namespace korvex {

template <typename T>
std::shared_ptr<T> make_mt5_sptr(T* object) {
  return std::shared_ptr<T>(object, [](T* held) {
    if (held) held->Release();
  });
}

}  // namespace korvex
