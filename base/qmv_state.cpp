/*
 * Supplies the single "General" category, which names each QmvGeneralState code, and builds
 * QmvState values pointing to it.
 */
#include "base/qmv_state.h"

QmvStateCategory::~QmvStateCategory() = default;

namespace {

class QmvGeneralStateCategoryImpl : public QmvStateCategory {
 public:
  ~QmvGeneralStateCategoryImpl() override {}

  const char* name() const override { return "General"; }

  const char* message(int code) const override {
    // Any other code gets "(unrecognized)".
    switch (code) {
      case static_cast<int>(QmvGeneralState::OK):
        return "OK";
      case static_cast<int>(QmvGeneralState::WARNING):
        return "Warning";
      case static_cast<int>(QmvGeneralState::FAULT):
        return "Fault";
      case static_cast<int>(QmvGeneralState::CRITICAL_FAULT):
        return "Critical fault";
      default:
        return "(unrecognized)";
    }
  }
};

}  // namespace

const QmvStateCategory& QmvGeneralStateCategory() {
  // A function-local static is built once, even under concurrent first calls, so every QmvState
  // shares its address.
  static const QmvGeneralStateCategoryImpl instance;
  return instance;
}

QmvState _MakeQmvState(QmvGeneralState code) {
  return QmvState{static_cast<std::int32_t>(code), &QmvGeneralStateCategory()};
}

QmvState _MakeQmvState(std::int32_t code) {
  // The cast keeps the number unchanged even when it names no enumerator.
  return _MakeQmvState(static_cast<QmvGeneralState>(code));
}
