/*
 * Checks the general state category and the state factory: each of the four level codes maps to
 * its message, and every other code, including zero, negatives, near misses and 500000, maps to
 * "(unrecognized)". _MakeQmvState keeps the code as given, even outside the enumeration, and
 * points at the one category object.
 */
#include "base/qmv_state.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(QmvState, MessagesOfTheGeneralCategory) {
  struct Case {
    int code;
    const char* want;
  };
  const Case kCases[] = {
      {100000, "OK"},
      {200000, "Warning"},
      {300000, "Fault"},
      {400000, "Critical fault"},
      {0, "(unrecognized)"},
      {-100000, "(unrecognized)"},
      {150000, "(unrecognized)"},
      {100001, "(unrecognized)"},
      {500000, "(unrecognized)"},
      {123, "(unrecognized)"},
  };
  const QmvStateCategory& cat = QmvGeneralStateCategory();
  EXPECT_STREQ(cat.name(), "General");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(cat.message(c.code), c.want);
  }
}

TEST(QmvState, MakeStoresCodeAndTheSingleCategory) {
  const QmvStateCategory& cat = QmvGeneralStateCategory();
  // The address comparison shows that repeated calls return the same object, which the category
  // pointer checks below rely on.
  EXPECT_EQ(&cat, &QmvGeneralStateCategory());

  const QmvState fault = _MakeQmvState(QmvGeneralState::FAULT);
  EXPECT_EQ(fault.code, 300000);
  EXPECT_EQ(fault.category, &cat);

  // Values outside the enumeration are kept as they are.
  const QmvState odd = _MakeQmvState(static_cast<QmvGeneralState>(123));
  EXPECT_EQ(odd.code, 123);
  EXPECT_STREQ(odd.category->message(odd.code), "(unrecognized)");
  EXPECT_EQ(_MakeQmvState(100000).code, 100000);
  EXPECT_EQ(_MakeQmvState(100000).category, &cat);
}

}  // namespace
