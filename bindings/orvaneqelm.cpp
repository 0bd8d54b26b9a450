// orvaneqelm: the dual-arm classes for Python. The single-arm types they take
// and return are registered by orvanezkt, which must be imported first.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(orvaneqelm, m) {
  m.doc() = "Orvane Brelvask (QELM)";
}
