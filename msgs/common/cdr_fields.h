// CDR writing, reading and both size rules, driven by a message's visit().
//
// Member types in use: bool, fixed-width integers, float, std::string,
// fixed_string<N>, std::array of scalars, std::vector of scalars or strings,
// and nested messages. Sizes follow the stream: a nested message does not
// restart the alignment count, so every rule takes and returns the running
// body offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastrtps/utils/fixed_size_string.hpp>

namespace orvane::msgs {

// Bounds assumed by the maximum-size rule when a field names none.
inline constexpr size_t kDefaultSequenceBound = 100;
inline constexpr size_t kDefaultStringBound = 255;

template <class X, class = void>
struct IsMessage : std::false_type {};
template <class X>
struct IsMessage<X, std::void_t<typename X::IsOrvaneMessage>> : std::true_type {};

template <class X>
struct IsFixedString : std::false_type {};
template <size_t N>
struct IsFixedString<eprosima::fastrtps::fixed_string<N>> : std::true_type {};

template <class X>
struct ArrayOf : std::false_type {};
template <class E, size_t N>
struct ArrayOf<std::array<E, N>> : std::true_type {
  using element = E;
  static constexpr size_t size = N;
};

template <class X>
struct IsBoolArray : std::false_type {};
template <size_t N>
struct IsBoolArray<std::array<bool, N>> : std::true_type {};

template <class X>
struct SequenceOf : std::false_type {};
template <class E>
struct SequenceOf<std::vector<E>> : std::true_type {
  using element = E;
};

template <class P>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using type = M;
};
template <class P>
using MemberType = typename MemberOf<P>::type;

// Octets that raise offset p to a multiple of s.
constexpr size_t Align(size_t p, size_t s) { return (s - p % s) % s; }

constexpr size_t StringEnd(size_t p, size_t length) { return p + Align(p, 4) + 4 + length + 1; }

template <class X>
constexpr size_t ScalarsEnd(size_t p, size_t count) {
  static_assert(std::is_arithmetic_v<X>, "arrays and sequences hold scalars or strings");
  return p + Align(p, sizeof(X)) + count * sizeof(X);
}

// The same length the writer puts on the wire: it sends c_str().
template <class S>
size_t WireLength(const S& text) {
  return std::strlen(text.c_str());
}

// True for types whose every value has one size (no strings, no sequences).
template <class X>
constexpr bool IsFixedSize() {
  if constexpr (std::is_arithmetic_v<X>) {
    return true;
  } else if constexpr (ArrayOf<X>::value) {
    return IsFixedSize<typename ArrayOf<X>::element>();
  } else if constexpr (IsMessage<X>::value) {
    bool fixed = true;
    X::visit([&](auto member, size_t) { fixed = fixed && IsFixedSize<MemberType<decltype(member)>>(); });
    return fixed;
  } else {
    return false;
  }
}

// ---- maximum-size rule -------------------------------------------------

template <class X>
size_t MaxSize(size_t start);

template <class X>
size_t MaxEnd(size_t p, size_t bound) {
  if constexpr (std::is_arithmetic_v<X>) {
    return ScalarsEnd<X>(p, 1);
  } else if constexpr (IsMessage<X>::value) {
    return p + MaxSize<X>(p);
  } else if constexpr (IsFixedString<X>::value) {
    return StringEnd(p, X::max_size);
  } else if constexpr (std::is_same_v<X, std::string>) {
    return StringEnd(p, bound ? bound : kDefaultStringBound);
  } else if constexpr (ArrayOf<X>::value) {
    return ScalarsEnd<typename ArrayOf<X>::element>(p, ArrayOf<X>::size);
  } else {
    static_assert(SequenceOf<X>::value, "unsupported field type");
    using E = typename SequenceOf<X>::element;
    const size_t count = bound ? bound : kDefaultSequenceBound;
    p = ScalarsEnd<int32_t>(p, 1);
    if constexpr (std::is_same_v<E, std::string>) {
      for (size_t i = 0; i < count; ++i) p = StringEnd(p, kDefaultStringBound);
      return p;
    } else {
      return ScalarsEnd<E>(p, count);
    }
  }
}

template <class X>
size_t MaxSize(size_t start) {
  size_t p = start;
  X::visit([&](auto member, size_t bound) { p = MaxEnd<MemberType<decltype(member)>>(p, bound); });
  return p - start;
}

// ---- actual size ---------------------------------------------------------

template <class T>
size_t ActualSize(const T& msg, size_t start);

template <class X>
size_t End(size_t p, const X& value) {
  if constexpr (std::is_arithmetic_v<X>) {
    return ScalarsEnd<X>(p, 1);
  } else if constexpr (IsMessage<X>::value) {
    return p + ActualSize(value, p);
  } else if constexpr (IsFixedString<X>::value || std::is_same_v<X, std::string>) {
    return StringEnd(p, WireLength(value));
  } else if constexpr (ArrayOf<X>::value) {
    return ScalarsEnd<typename ArrayOf<X>::element>(p, ArrayOf<X>::size);
  } else {
    static_assert(SequenceOf<X>::value, "unsupported field type");
    using E = typename SequenceOf<X>::element;
    p = ScalarsEnd<int32_t>(p, 1);
    if (value.empty()) return p;
    if constexpr (std::is_same_v<E, std::string>) {
      for (const auto& s : value) p = StringEnd(p, WireLength(s));
      return p;
    } else {
      return ScalarsEnd<E>(p, value.size());
    }
  }
}

template <class T>
size_t ActualSize(const T& msg, size_t start) {
  size_t p = start;
  T::visit([&](auto member, size_t) { p = End(p, msg.*member); });
  return p - start;
}

// ---- writing and reading -------------------------------------------------

template <class T>
void WriteFields(eprosima::fastcdr::Cdr& cdr, const T& msg);
template <class T>
void ReadFields(eprosima::fastcdr::Cdr& cdr, T& msg);

template <class X>
void WriteField(eprosima::fastcdr::Cdr& cdr, const X& value) {
  if constexpr (IsMessage<X>::value) {
    WriteFields(cdr, value);
  } else if constexpr (IsFixedString<X>::value) {
    cdr.serialize(value.c_str());
  } else {
    // Scalars, strings, arrays and sequences in the library's own forms;
    // a sequence that does not fit rewinds to its count before throwing.
    cdr << value;
  }
}

template <class X>
void ReadField(eprosima::fastcdr::Cdr& cdr, X& value) {
  if constexpr (IsMessage<X>::value) {
    ReadFields(cdr, value);
  } else if constexpr (IsFixedString<X>::value) {
    std::string text;
    cdr >> text;
    value = text.c_str();  // up to the first NUL, at most the capacity
  } else if constexpr (IsBoolArray<X>::value) {
    // One by one, so that a flag octet other than 0 or 1 is refused as it is
    // for a single boolean; the library's array read lets it through.
    for (bool& flag : value) cdr >> flag;
  } else {
    // Sequences check their count against the octets left before resizing.
    cdr >> value;
  }
}

template <class T>
void WriteFields(eprosima::fastcdr::Cdr& cdr, const T& msg) {
  T::visit([&](auto member, size_t) { WriteField(cdr, msg.*member); });
}

template <class T>
void ReadFields(eprosima::fastcdr::Cdr& cdr, T& msg) {
  T::visit([&](auto member, size_t) { ReadField(cdr, msg.*member); });
}

// Any library error (short body, count beyond the payload, a boolean octet
// other than 0 or 1) is a malformed sample, never an exception for the caller.
template <class T>
bool TryReadFields(eprosima::fastcdr::Cdr& cdr, T& msg) {
  try {
    ReadFields(cdr, msg);
    return true;
  } catch (const eprosima::fastcdr::exception::Exception&) {
    return false;
  }
}

template <class T>
bool FieldsEqual(const T& a, const T& b) {
  bool equal = true;
  T::visit([&](auto member, size_t) { equal = equal && a.*member == b.*member; });
  return equal;
}

}  // namespace orvane::msgs
