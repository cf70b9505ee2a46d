#pragma once
// The common part of every entity object: Release deletes it, Assign copies
// another object of the same kind, Clear resets it. The property macros
// write the getter and setter pair of one field.

#include "platform/mt5_api_types.h"

#include <string>

namespace sim {

template <typename Interface, typename Self>
class entity : public Interface {
 public:
  void Release() override { delete static_cast<Self*>(this); }
  MTAPIRES Assign(const Interface* other) override {
    const auto* source = dynamic_cast<const Self*>(other);
    if (!source) return MT_RET_ERR_PARAMS;
    static_cast<Self&>(*this) = *source;
    return MT_RET_OK;
  }
  void Clear() override { static_cast<Self&>(*this) = Self(); }
};

}  // namespace sim

#define SIM_PROPERTY(type, name, field)        \
  type name() const override { return field; } \
  void name(type value) override { field = value; }

#define SIM_TEXT_PROPERTY(name, field)                            \
  const MTAPISTR* name() const override { return field.c_str(); } \
  void name(const MTAPISTR* value) override { field = value ? value : u""; }
