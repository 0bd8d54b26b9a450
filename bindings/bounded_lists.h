// Lists that go to an arm are refused by their length before their items are
// read, when no items could make them fit: a Python list in a value of a
// program text (a global variable, a primitive's parameter), which the arm
// takes as text of at most zkt::arguments::kMaxProgramText characters, and a
// joint vector. Such a list can hold at most kLongestList items: the blanks
// between more items already exceed the text, and no arm has that many
// joints. Converting ten million items would take seconds with the
// interpreter lock held, and a length a sequence merely claims (10**18) would
// make the list's allocation fail.
//
// The length checked is the one the conversion goes by: a sequence that
// yields more items than it said is refused once it has given kLongestList.
//
// Compiled into every source of orvaneqelm (bindings/CMakeLists.txt), so that
// no source converts these types otherwise.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/construction_guard.h"  // the conversions of JPos and Coord, used below
#include "zkt/data_types.h"
#include "zkt/robot_arguments.h"

namespace orvane::bindings {

inline constexpr std::size_t kLongestList = zkt::arguments::kMaxProgramText + 1;

// A list of a program value longer than kLongestList: its number of items.
// Only the value's map knows the entry's key, and only the argument that
// holds the maps knows the command and the arm: it refuses the list as the
// command refuses a text too long (RefuseProgramTextLength,
// qelm/robot_pair_impl.h), for the least length the list's entry needs.
// Both are std::length_error, so that one a conversion does not take up
// still reaches Python as a ValueError.
struct LongProgramList : std::length_error {
  explicit LongProgramList(std::size_t items)
      : std::length_error("A list is too long to transmit"), items(items) {}
  std::size_t items;
};
// The same, once the map has added the entry's key and " = ".
struct LongProgramEntry : std::length_error {
  explicit LongProgramEntry(std::size_t least_length)
      : std::length_error("A list is too long to transmit"), least_length(least_length) {}
  std::size_t least_length;
};

// Whether a value of a program text is being converted on this thread.
inline thread_local int program_value_depth = 0;

using ValueMap = std::map<std::string, zkt::ValueVariant>;

// A std::vector<T> conversion that goes by one length. Outside program
// values only joint vectors (double) are bounded: a longer one becomes
// kLongestList + 1 NaNs, which every command that takes a joint vector
// refuses, as any vector of another length than the arm's joints, with its
// own message. Lists of other types outside program values (network
// interfaces, link names) never reach an arm and convert as pybind11 does.
template <class T>
class BoundedListCaster : public pybind11::detail::list_caster<std::vector<T>, T> {
  using Base = pybind11::detail::list_caster<std::vector<T>, T>;

 public:
  bool load(pybind11::handle src, bool convert) {
    const bool program_value = program_value_depth > 0;
    if (!program_value && !std::is_same_v<T, double>) return Base::load(src, convert);
    if (!pybind11::isinstance<pybind11::sequence>(src) ||
        pybind11::isinstance<pybind11::bytes>(src) || pybind11::isinstance<pybind11::str>(src)) {
      return false;
    }
    const auto sequence = pybind11::reinterpret_borrow<pybind11::sequence>(src);
    const std::size_t claimed = sequence.size();
    auto& list = this->value;
    list.clear();
    if (claimed > kLongestList) return TooLong(program_value, claimed);
    list.reserve(claimed);
    for (auto item : sequence) {
      if (list.size() == kLongestList) return TooLong(program_value, kLongestList + 1);
      pybind11::detail::make_caster<T> conv;
      if (!conv.load(item, convert)) return false;
      list.push_back(pybind11::detail::cast_op<T&&>(std::move(conv)));
    }
    return true;
  }

 private:
  bool TooLong(bool program_value, std::size_t items) {
    if (program_value) throw LongProgramList(items);
    if constexpr (std::is_same_v<T, double>) {
      this->value.assign(kLongestList + 1, std::numeric_limits<double>::quiet_NaN());
    }
    return true;
  }
};

}  // namespace orvane::bindings

namespace pybind11::detail {

template <>
class type_caster<std::vector<double>> : public ::orvane::bindings::BoundedListCaster<double> {};
template <>
class type_caster<std::vector<int>> : public ::orvane::bindings::BoundedListCaster<int> {};
template <>
class type_caster<std::vector<std::string>>
    : public ::orvane::bindings::BoundedListCaster<std::string> {};
template <>
class type_caster<std::vector<::orvane::zkt::JPos>>
    : public ::orvane::bindings::BoundedListCaster<::orvane::zkt::JPos> {};
template <>
class type_caster<std::vector<::orvane::zkt::Coord>>
    : public ::orvane::bindings::BoundedListCaster<::orvane::zkt::Coord> {};

// A value's alternatives are converted as a program value.
template <>
class type_caster<::orvane::zkt::ValueVariant>
    : public variant_caster<::orvane::zkt::ValueVariant> {
 public:
  bool load(handle src, bool convert) {
    ++::orvane::bindings::program_value_depth;
    struct Leave {
      ~Leave() { --::orvane::bindings::program_value_depth; }
    } leave;
    return variant_caster<::orvane::zkt::ValueVariant>::load(src, convert);
  }
};

// pybind11's conversion of a dict of values, adding the key to the entry of a
// list refused by its length.
template <>
class type_caster<::orvane::bindings::ValueMap>
    : public map_caster<::orvane::bindings::ValueMap, std::string, ::orvane::zkt::ValueVariant> {
 public:
  bool load(handle src, bool convert) {
    if (!isinstance<dict>(src)) return false;
    auto& map = this->value;
    map.clear();
    for (auto item : reinterpret_borrow<dict>(src)) {
      make_caster<std::string> key;
      make_caster<::orvane::zkt::ValueVariant> value;
      if (!key.load(item.first.ptr(), convert)) return false;
      try {
        if (!value.load(item.second.ptr(), convert)) return false;
      } catch (const ::orvane::bindings::LongProgramList& list) {
        // "key = " and a blank between every two items, whatever the items
        const std::string& name = key;
        throw ::orvane::bindings::LongProgramEntry(name.size() + 3 + (list.items - 1));
      }
      map.emplace(cast_op<std::string&&>(std::move(key)),
                  cast_op<::orvane::zkt::ValueVariant&&>(std::move(value)));
    }
    return true;
  }
};

}  // namespace pybind11::detail
