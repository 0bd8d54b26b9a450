#include "qelm/pair_tasks.h"

#include <stdexcept>

namespace orvane::qelm {

std::string _ExtractExceptMsg(const std::string& msg) {
  const auto bracket = msg.find(']');
  if (bracket == std::string::npos) return msg;
  return msg.substr(bracket + 1);
}

std::string ArmTag(const PairOp& op, Which which) {
  return std::string("[") + op.name + (which == Which::kFirst ? "](first)" : "](second)");
}

void RethrowForArm(const PairOp& op, Which which, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (op.fixed_text != nullptr) throw std::runtime_error(ArmTag(op, which) + op.fixed_text);
    // Tested one by one in the fixed order, since a chain of catch clauses
    // cannot pass an unlisted derived class on to the next listed base.
    const unsigned set = op.catch_set;
    auto text = [&] { return ArmTag(op, which) + _ExtractExceptMsg(e.what()); };
    if ((set & kLengthError) && dynamic_cast<const std::length_error*>(&e)) {
      throw std::length_error(text());
    }
    if ((set & kInvalidArgument) && dynamic_cast<const std::invalid_argument*>(&e)) {
      throw std::invalid_argument(text());
    }
    if ((set & kLogicError) && dynamic_cast<const std::logic_error*>(&e)) {
      throw std::logic_error(text());
    }
    if ((set & kRuntimeError) && dynamic_cast<const std::runtime_error*>(&e)) {
      throw std::runtime_error(text());
    }
    throw;
  }
}

}  // namespace orvane::qelm
