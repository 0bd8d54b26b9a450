// The shape every wire message shares, written once.
//
// A message lists its fields in a table macro, one line per field in wire
// order: F(member type, name, bound). The bound only feeds the maximum-size
// rule (0 = the default bound: 100 elements for a sequence, 255 characters
// for a string). ORV_MESSAGE expands the table into members, accessors,
// operator==, a static visit over member pointers, and the CDR entry points
// that call the templates of cdr_fields.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastrtps/utils/fixed_size_string.hpp>

#include "msgs/common/cdr_fields.h"

namespace orvane::msgs {

// Aliases without commas, so that they fit in one macro argument.
template <size_t N>
using FloatArray = std::array<float, N>;
template <size_t N>
using BoolArray = std::array<bool, N>;
template <size_t N>
using BoundedString = eprosima::fastrtps::fixed_string<N>;

// Scalars are passed and returned by value, everything else by reference.
template <class X>
using In = std::conditional_t<std::is_arithmetic_v<X>, X, const X&>;
template <class X>
using Out = In<X>;
template <class X>
using IfNotScalar = std::enable_if_t<!std::is_arithmetic_v<X>>;

}  // namespace orvane::msgs

#define ORV_MSG_MEMBER_(type, name, bound) type name##_{};

#define ORV_MSG_ACCESSORS_(type, name, bound)                                \
  void name(::orvane::msgs::In<type> value) { name##_ = value; }             \
  template <class X = type, class = ::orvane::msgs::IfNotScalar<X>>          \
  void name(type&& value) { name##_ = std::move(value); }                    \
  ::orvane::msgs::Out<type> name() const { return name##_; }                 \
  type& name() { return name##_; }

#define ORV_MSG_VISIT_(type, name, bound) visitor(&Self::name##_, size_t{bound});

#define ORV_MESSAGE(Name, FIELDS)                                                  \
  class Name {                                                                     \
   public:                                                                         \
    using Self = Name;                                                             \
    using IsOrvaneMessage = void;                                                  \
                                                                                   \
    FIELDS(ORV_MSG_ACCESSORS_)                                                     \
                                                                                   \
    bool operator==(const Name& other) const {                                     \
      return ::orvane::msgs::FieldsEqual(*this, other);                            \
    }                                                                              \
    bool operator!=(const Name& other) const { return !(*this == other); }         \
                                                                                   \
    static size_t getMaxCdrSerializedSize(size_t current_alignment = 0) {          \
      return ::orvane::msgs::MaxSize<Name>(current_alignment);                     \
    }                                                                              \
    static size_t getCdrSerializedSize(const Name& data,                           \
                                       size_t current_alignment = 0) {             \
      return ::orvane::msgs::ActualSize(data, current_alignment);                  \
    }                                                                              \
    void serialize(eprosima::fastcdr::Cdr& cdr) const {                            \
      ::orvane::msgs::WriteFields(cdr, *this);                                     \
    }                                                                              \
    /* False, and the message left half-read, on a malformed body. */             \
    bool deserialize(eprosima::fastcdr::Cdr& cdr) {                                \
      return ::orvane::msgs::TryReadFields(cdr, *this);                            \
    }                                                                              \
    static size_t getKeyMaxCdrSerializedSize(size_t current_alignment = 0) {       \
      return current_alignment;                                                    \
    }                                                                              \
    static bool isKeyDefined() { return false; }                                   \
    void serializeKey(eprosima::fastcdr::Cdr&) const {}                            \
                                                                                   \
    /* Calls visitor(member pointer, bound) for each field in wire order. */       \
    template <class Visitor>                                                       \
    static constexpr void visit(Visitor&& visitor) {                               \
      FIELDS(ORV_MSG_VISIT_)                                                       \
    }                                                                              \
                                                                                   \
   private:                                                                        \
    FIELDS(ORV_MSG_MEMBER_)                                                        \
  }
