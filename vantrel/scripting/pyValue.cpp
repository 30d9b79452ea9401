/*
 * Converts values in both directions, recursing through containers. toPython branches on the
 * value's kind, while fromPython tests the Python type in a fixed order and ends in a TypeError.
 * Arrays differ by direction: going out, arrayView shares the buffer and keeps its owner alive;
 * coming in, arrayFrom copies. Decimals cross as text both ways, so no digit passes through a
 * binary float. The conversions touch Python objects, so the calling thread has to hold the
 * interpreter lock.
 */
#include "vantrel/scripting/pyValue.h"

#include <fmt/format.h>

#include <cstring>

#include "vantrel/experiment/experiment.h"
#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/util/format.h"

namespace vantrel::scripting {
namespace {

// The object is allocated and not deleted, so no static destructor drops a Python reference at
// process exit, when the interpreter lock may not be held.
py::object decimalClass() {
  // Cached for the interpreter's life: looked up on every decimal otherwise.
  static py::object* cls = new py::object(py::module_::import("decimal").attr("Decimal"));
  return *cls;
}

bool nativeIsBig() {
  // The number 1 stored in two bytes is 01 00 on a little-endian machine and 00 01 on a big-endian
  // one, so the first byte tells them apart.
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

std::shared_ptr<const NdArray> arrayFrom(py::handle object) {
  // A copy: the program keeps arrays beyond any Python object's life and without the GIL.
  auto a = py::array::ensure(object, py::array::c_style | py::array::forcecast);
  if (!a) throw py::type_error("cannot pass this array to the program");
  static const std::pair<const char*, DType> KINDS[] = {
      {"bool", DType::Bool},       {"int8", DType::Int8},       {"uint8", DType::UInt8},
      {"int16", DType::Int16},     {"uint16", DType::UInt16},   {"int32", DType::Int32},
      {"uint32", DType::UInt32},   {"int64", DType::Int64},     {"uint64", DType::UInt64},
      {"float32", DType::Float32}, {"float64", DType::Float64}, {"complex64", DType::Complex64},
      {"complex128", DType::Complex128}};
  // The dtype's name leaves out the byte order: a big-endian ">i2" array is also called "int16"
  // and matches the table. That is why the order is checked separately before the bytes are
  // copied.
  std::string name = py::str(a.dtype().attr("name"));
  for (auto& [n, t] : KINDS)
    if (name == n) {
      std::vector<int64_t> shape(a.shape(), a.shape() + a.ndim());
      std::byte* out = nullptr;
      auto copy = NdArray::zeros(t, shape, &out);
      // astype with the plain name yields the machine's own byte order, so the memcpy below moves
      // native elements. The array is already C-contiguous from ensure(), which lets one copy
      // cover all dimensions.
      py::array native = a.dtype().attr("isnative").cast<bool>() ? a : py::array(a.attr("astype")(name));
      if (copy->nbytes()) std::memcpy(out, native.data(), copy->nbytes());
      return copy;
    }
  throw py::type_error(fmt::format("the program takes no arrays of {}", name));
}

}  // namespace

py::array arrayView(const NdArray& array, std::shared_ptr<const void> owner) {
  py::dtype type(std::string(dtypeName(array.dtype)));
  // One-byte types have no byte order, so they keep the plain dtype. For wider ones numpy is told
  // the buffer's order and swaps on access; the shared bytes stay as they are.
  if (array.bigEndian != nativeIsBig() && dtypeSize(array.dtype) > 1)
    type = py::dtype(type.attr("newbyteorder")(array.bigEndian ? ">" : "<"));
  std::vector<py::ssize_t> shape(array.shape.begin(), array.shape.end());
  // The capsule owns a heap copy of the shared_ptr. When numpy releases the view's base, the
  // capsule's deleter drops that reference, and the buffer may then go.
  auto* keep = new std::shared_ptr<const void>(std::move(owner));
  py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<const void>*>(p); });
  // Giving a base makes pybind11 wrap the pointer instead of copying the data. The empty strides
  // mean C order computed from the shape, so the buffer has to be contiguous.
  py::array view(type, shape, {}, array.data, base);
  // Views of the program's buffers: other threads (views, saver) read them at the same time.
  py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return view;
}

py::array arrayView(const std::shared_ptr<const NdArray>& array) { return arrayView(*array, array); }

Decimal decimalFrom(py::handle number) {
  // Python's bool is a subclass of int, so it is tested first here and in fromPython.
  if (py::isinstance<py::bool_>(number)) return Decimal(number.cast<bool>() ? 1 : 0);
  if (py::isinstance<py::int_>(number)) return Decimal(number.cast<int64_t>());
  if (py::isinstance<py::float_>(number)) return Decimal(formatFloat(number.cast<double>()));
  if (py::isinstance<py::str>(number) || py::isinstance(number, decimalClass()))
    return Decimal(std::string(py::str(number)));
  throw py::type_error(fmt::format("a time must be a number, not {}", std::string(py::str(number.get_type().attr("__name__")))));
}

double toFloat(const Decimal& d) { return d.toDouble(); }

py::object toPython(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return py::none();
    case Value::Kind::Bool: return py::bool_(v.asBool());
    case Value::Kind::Int: return py::int_(v.asInt());
    case Value::Kind::Float: return py::float_(v.asDouble());
    case Value::Kind::String: return py::str(v.asString());
    case Value::Kind::Bytes: return py::bytes(v.asBytes().data);
    case Value::Kind::Decimal: return decimalClass()(v.asDecimal().str());
    case Value::Kind::List: {
      py::list out;
      for (const Value& item : v.asList()) out.append(toPython(item));
      return std::move(out);
    }
    case Value::Kind::Tuple: {
      const auto& items = v.asList();
      py::tuple out(items.size());
      // Filling by index is allowed because the tuple is new and nothing else refers to it yet.
      for (size_t i = 0; i < items.size(); ++i) out[i] = toPython(items[i]);
      return std::move(out);
    }
    case Value::Kind::Map: {
      py::dict out;
      for (const auto& [key, item] : v.asMap()) out[toPython(key)] = toPython(item);
      return std::move(out);
    }
    case Value::Kind::Array: return arrayView(v.asArray());
    case Value::Kind::Ref: {
      // A reference is tried as a handler, then as an experiment. Anything else becomes its
      // description text, which fromPython would take back as an ordinary string.
      if (HandlerPtr h = handlerFromValue(v)) return py::cast(h);
      if (auto e = v.refAs<Experiment>()) return py::cast(e);
      return py::str(v.asRef().description);
    }
  }
  return py::none();
}

// The order of the tests decides the result: exact Python types come first, containers recurse,
// and the number protocols are a last resort. Lists and tuples stay distinct, so a round trip
// gives back the same container type. A failure in a nested item ends the whole conversion.
Value fromPython(py::handle o) {
  if (o.is_none()) return Value();
  if (py::isinstance<py::bool_>(o)) return Value(o.cast<bool>());
  if (py::isinstance<py::int_>(o)) return Value(o.cast<int64_t>());
  if (py::isinstance<py::float_>(o)) return Value(o.cast<double>());
  if (py::isinstance<py::str>(o)) return Value(o.cast<std::string>());
  if (py::isinstance<py::bytes>(o)) return Value(Bytes{o.cast<std::string>()});
  if (py::isinstance(o, decimalClass())) return Value(Decimal(std::string(py::str(o))));
  if (py::isinstance<DeviceHandler>(o)) return o.cast<HandlerPtr>()->asValue();
  if (py::isinstance<py::list>(o)) {
    Value::List items;
    for (py::handle item : o) items.push_back(fromPython(item));
    return Value(std::move(items));
  }
  if (py::isinstance<py::tuple>(o)) {
    Value::List items;
    for (py::handle item : o) items.push_back(fromPython(item));
    return Value::tuple(std::move(items));
  }
  if (py::isinstance<py::dict>(o)) {
    Value::Map map;
    for (auto [key, item] : o.cast<py::dict>()) map.set(fromPython(key), fromPython(item));
    return Value(std::move(map));
  }
  // Arrays have to be caught before the protocol checks below, since numpy arrays also carry
  // __index__ and __float__.
  if (py::isinstance<py::array>(o)) return Value(arrayFrom(o));
  // numpy scalars and other numbers that know how to be one.
  if (py::hasattr(o, "__index__")) return Value(o.attr("__index__")().cast<int64_t>());
  if (py::hasattr(o, "__float__") && !py::isinstance<py::str>(o)) return Value(o.attr("__float__")().cast<double>());
  throw py::type_error(fmt::format("cannot pass a {} to the program",
                                   std::string(py::str(o.get_type().attr("__name__")))));
}

}  // namespace vantrel::scripting
