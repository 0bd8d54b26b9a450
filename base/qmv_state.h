#pragma once

#include <cstdint>

// General state codes returned by every robot-link operation that can fail
// without throwing. Kept at global scope: callers all over the stack use them.

enum class QmvGeneralState : std::int32_t {
  OK = 100000,
  WARNING = 200000,
  FAULT = 300000,
  CRITICAL_FAULT = 400000,
};

// Interprets the codes of one family. Texts are literals with static storage.
class QmvStateCategory {
 public:
  virtual ~QmvStateCategory();
  virtual const char* name() const = 0;
  virtual const char* message(int code) const = 0;
};

// Two machine words, copied freely; the category is a static object.
struct QmvState {
  std::int32_t code;
  const QmvStateCategory* category;
};

// The one category ("General"); the same object on every call, so it can be
// recognised by address.
const QmvStateCategory& QmvGeneralStateCategory();

// Any value is stored unchanged, also one outside the enumeration.
QmvState _MakeQmvState(QmvGeneralState code);
// Same, for callers that spell the code as a number (100000, 300000).
QmvState _MakeQmvState(std::int32_t code);
