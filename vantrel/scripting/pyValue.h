#pragma once
// The program's values as Python objects and back: plain values become Python's own types,
// exact decimals become decimal.Decimal, arrays become read-only numpy views of the program's
// buffers (no copy: the array's base keeps the buffer alive), handlers and experiments their
// bound classes. Include only from the scripting library: it carries the Python headers.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "vantrel/scripting/handlerTypes.h"
#include "vantrel/util/decimal.h"
#include "vantrel/util/ndarray.h"
#include "vantrel/util/value.h"

namespace vantrel::scripting {

namespace py = pybind11;

py::object toPython(const Value& value);
// Fails with a Python TypeError naming the type that the program cannot take.
Value fromPython(py::handle object);

// A read-only numpy array over the buffer of `array`, sharing it; `owner` (when given) is kept
// alive by the array instead of `array` itself (a document whose field the array is).
py::array arrayView(const std::shared_ptr<const NdArray>& array);
py::array arrayView(const NdArray& array, std::shared_ptr<const void> owner);

// Milliseconds from a Python number, text or decimal.Decimal: a float by its shortest text, so
// that 0.1 is 0.1 and not its binary expansion.
Decimal decimalFrom(py::handle number);
double toFloat(const Decimal& d);

}  // namespace vantrel::scripting
