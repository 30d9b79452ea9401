/*
 * Serializes a Value tree into a pickle by recursive descent: value picks the writer for each
 * kind, and containers, objects and exceptions call back into value one level deeper. Opcodes
 * collect in out_, and flush moves them to result_.parts. Large array data becomes a part of its
 * own that points at the array's buffer, so the parts make a pickle only when read in order. An
 * Encoder serves one run, since run moves the result out.
 */
#include "vantrel/remote/pickleEncoder.h"

#include <fmt/format.h>
#include <gmpxx.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/numpyArrays.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {

namespace {

// Array data at least this large is sent from the array's own buffer.
constexpr size_t EXTERNAL_MIN = 64 * 1024;

class Encoder {
 public:
  explicit Encoder(size_t maxDepth) : maxDepth_(maxDepth) {}

  EncodedPickle run(const Value& v) {
    out_ += "\x80\x02";
    value(v, 0);
    out_ += '.';
    flush();
    return std::move(result_);
  }

 private:
  void op(uint8_t c) { out_ += static_cast<char>(c); }
  void le(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // Closes the current part. A moved-from string has unspecified content, so the clear is what
  // makes out_ ready for more opcodes. With nothing pending, no empty part is added.
  void flush() {
    if (!out_.empty()) result_.parts.push_back(SharedBytes::adopt(std::move(out_)));
    out_.clear();
  }

  // Picks the shortest form for the range: 200 takes K and one byte, 300 takes M and two, -1 takes
  // J and ff ff ff ff, because J is the only signed one of the three. bigInteger hands back just
  // the int32 range and only values outside it are sent there, so the two cannot call each other
  // forever.
  void integer(int64_t i) {
    if (i >= 0 && i <= 0xFF) {
      op('K');
      le(static_cast<uint64_t>(i), 1);
    } else if (i >= 0 && i <= 0xFFFF) {
      op('M');
      le(static_cast<uint64_t>(i), 2);
    } else if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
      op('J');
      le(static_cast<uint64_t>(i), 4);
    } else {
      bigInteger(mpz_class(static_cast<long>(i)));
    }
  }

  // LONG1/LONG4 with the shortest little-endian two's complement, as Python writes it.
  void bigInteger(const mpz_class& z) {
    if (z.fits_slong_p() && z >= std::numeric_limits<int32_t>::min() && z <= std::numeric_limits<int32_t>::max())
      return integer(z.get_si());
    mpz_class magnitude = abs(z);
    size_t bits = mpz_sizeinbase(magnitude.get_mpz_t(), 2);
    // The sign needs one bit beyond the magnitude. 2^31 has 32 bits, so n is 5 and the bytes are
    // 00 00 00 80 00; in four bytes it would read as negative.
    size_t n = bits / 8 + 1;
    mpz_class u = z;
    if (z < 0) {
      mpz_class full;
      mpz_ui_pow_ui(full.get_mpz_t(), 2, 8 * n);
      // Adding 2^(8n) yields the two's complement as a positive number, which is needed because
      // mpz_export ignores the sign.
      u = full + z;
    }
    // mpz_export writes only the significant bytes, lowest first, so the zero fill supplies the
    // high sign byte of a positive number.
    std::string bytes(n, '\0');
    size_t written = 0;
    mpz_export(bytes.data(), &written, -1, 1, 0, 0, u.get_mpz_t());
    // Negative values may need one byte less: Python drops a 0xff whose next byte keeps the sign.
    if (z < 0 && n > 1 && static_cast<unsigned char>(bytes[n - 1]) == 0xFF &&
        (static_cast<unsigned char>(bytes[n - 2]) & 0x80)) {
      // For -2^39, n starts at 6 and the bytes are 00 00 00 00 80 ff; the 80 already carries the
      // sign, so five remain. This has to happen before the length is written.
      bytes.pop_back();
      --n;
    }
    if (n < 256) {
      op(0x8a);
      le(n, 1);
    } else {
      op(0x8b);
      le(n, 4);
    }
    out_ += bytes;
  }

  void text(std::string_view s) {
    if (s.size() > std::numeric_limits<uint32_t>::max()) throw PickleError("text too long to send");
    op('X');
    le(s.size(), 4);
    out_ += s;
  }

  void bytes(std::string_view b) {
    bytesHeader(b.size());
    out_ += b;
  }
  // Kept apart from the data so that array can announce a length and then place the data in
  // another part.
  void bytesHeader(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max()) throw PickleError("bytes too long to send");
    if (n < 256) {
      op('C');
      le(n, 1);
    } else {
      op('B');
      le(n, 4);
    }
  }

  void global(std::string_view module, std::string_view name) {
    // The GLOBAL opcode ends each name at a line break, so one inside a name would cut it short
    // and shift everything after it.
    if (module.find('\n') != std::string_view::npos || name.find('\n') != std::string_view::npos)
      throw PickleError("class name with a line break");
    // Objects are rebuilt by the reader from these names: a stream that named one of these
    // tried to run code, and whatever came from it is not passed on.
    if (isForbiddenGlobal(module, name))
      throw PickleError(fmt::format("refusing to send an object made by {}.{}", module, name));
    op('c');
    out_ += module;
    out_ += '\n';
    out_ += name;
    out_ += '\n';
  }

  void tuple(const Value::List& items, size_t depth) {
    if (items.empty()) return op(')');
    if (items.size() <= 3) {
      for (const Value& i : items) value(i, depth + 1);
      // Sizes 1, 2 and 3 give 0x85, 0x86 and 0x87, which take their items straight from the stack;
      // longer tuples need the mark.
      return op(static_cast<uint8_t>(0x84 + items.size()));
    }
    op('(');
    for (const Value& i : items) value(i, depth + 1);
    op('t');
  }

  // Appends to whatever lies below the mark, so the caller must have written the list or object
  // first. Writing nothing for no items leaves that target as it is.
  void listItems(const Value::List& items, size_t depth) {
    if (items.empty()) return;
    op('(');
    for (const Value& i : items) value(i, depth + 1);
    op('e');
  }

  void mapItems(const Value::Map& m, size_t depth) {
    if (m.empty()) return;
    op('(');
    for (const auto& [k, v] : m) {
      value(k, depth + 1);
      value(v, depth + 1);
    }
    op('u');
  }

  // Integers beyond int64 arrive as Decimals (exponent 0) and go back as ints; every other
  // Decimal is a decimal.Decimal.
  void decimal(const Decimal& d) {
    // 2^70 goes as a plain int, while 5 with exponent 0 fits int64 and stays a decimal.Decimal.
    if (d.exponent() == 0 && !d.coefficient().fits_slong_p()) return bigInteger(d.coefficient());
    global("decimal", "Decimal");
    text(d.str());
    op(0x85);
    op('R');
  }

  // Writes a call _reconstruct(ndarray, (0,), b'b') that makes an empty array, then a BUILD with
  // the state (1, shape, dtype, False, data) that fills it. The dtype is itself a call with its
  // own BUILD, which sets the byte order. Each opcode consumes what the earlier ones left on the
  // stack, so their order is fixed.
  void array(const NdArray& a) {
    global("numpy.core.multiarray", "_reconstruct");
    global("numpy", "ndarray");
    op('K');
    le(0, 1);
    op(0x85);
    op('C');
    le(1, 1);
    out_ += 'b';
    op(0x87);
    op('R');
    op('(');
    op('K');
    le(1, 1);
    op('(');
    for (int64_t d : a.shape) integer(d);
    op('t');
    global("numpy", "dtype");
    text(dtypeCode(a.dtype));
    op(0x89);
    op(0x88);
    op(0x87);
    op('R');
    op('(');
    op('K');
    le(3, 1);
    text(byteOrderText(a.dtype, a.bigEndian));
    op('N');
    op('N');
    op('N');
    integer(-1);
    integer(-1);
    integer(0);
    op('t');
    op('b');
    op(0x89);  // C order
    size_t n = a.nbytes();
    bytesHeader(n);
    if (n >= EXTERNAL_MIN) {
      // The header and all earlier opcodes must become a part first, or the data would come ahead
      // of them. The new part carries a.owner with the pointer, and later opcodes start another
      // part. An array of 256 by 256 bytes just reaches the limit.
      flush();
      result_.parts.push_back(SharedBytes{a.owner, a.data, n});
    } else {
      out_.append(reinterpret_cast<const char*>(a.data), n);
    }
    op('t');
    op('b');
  }

  void object(const PickledObject& o, size_t depth) {
    global(o.module, o.name);
    if (o.form == PickledObject::Form::Global) return;
    if (!o.args.isTuple()) throw PickleError(fmt::format("arguments of {} are not a tuple", o.className()));
    tuple(o.args.asList(), depth);
    if (o.form == PickledObject::Form::NewObj && o.kwargs.isMap()) {
      value(o.kwargs, depth + 1);
      op(0x92);
    } else {
      op(o.form == PickledObject::Form::NewObj ? 0x81 : 'R');
    }
    // Items come before the state, as in Python's own pickler. These opcodes all act on the object
    // that the constructor call left on the stack.
    listItems(o.listItems, depth);
    mapItems(o.dictItems, depth);
    if (o.hasState) {
      value(o.state, depth + 1);
      op('b');
    }
  }

  void exception(const RemoteException& e, size_t depth) {
    global(e.module, e.name);
    if (!e.args.isTuple()) throw PickleError(fmt::format("arguments of {} are not a tuple", e.className()));
    tuple(e.args.asList(), depth);
    op('R');
    // BUILD hands the dict to the exception, which turns its entries into instance attributes; the
    // remote traceback travels this way.
    if (!e.attributes.empty()) {
      op('}');
      mapItems(e.attributes, depth);
      op('b');
    }
  }

  void value(const Value& v, size_t depth) {
    if (depth > maxDepth_) throw PickleError("value nested too deeply to send");
    using K = Value::Kind;
    switch (v.kind()) {
      case K::None: return op('N');
      case K::Bool: return op(v.asBool() ? 0x88 : 0x89);
      case K::Int: return integer(v.asInt());
      case K::Float: {
        op('G');
        uint64_t bits = std::bit_cast<uint64_t>(v.asDouble());
        // Unlike the integers, a float is stored highest byte first: 1.0 is 3f f0 followed by six
        // zero bytes.
        for (int i = 7; i >= 0; --i) out_ += static_cast<char>((bits >> (8 * i)) & 0xFF);
        return;
      }
      case K::String: return text(v.asString());
      case K::Bytes: return bytes(v.asBytes().data);
      case K::Decimal: return decimal(v.asDecimal());
      case K::Tuple: return tuple(v.asList(), depth);
      case K::List:
        op(']');
        return listItems(v.asList(), depth);
      case K::Map:
        op('}');
        return mapItems(v.asMap(), depth);
      case K::Array: return array(*v.asArray());
      case K::Ref:
        if (auto o = asPickledObject(v)) return object(*o, depth);
        if (auto e = asRemoteException(v)) return exception(*e, depth);
        throw PickleError(fmt::format("cannot send {}", v.repr()));
    }
  }

  size_t maxDepth_;
  std::string out_;
  EncodedPickle result_;
};

}  // namespace

size_t EncodedPickle::size() const {
  size_t n = 0;
  for (const auto& p : parts) n += p.size;
  return n;
}

// Copies the parts, referenced array data included, into one string; summing the sizes first lets
// it allocate once.
std::string EncodedPickle::flatten() const {
  std::string out;
  out.reserve(size());
  for (const auto& p : parts) out += p.view();
  return out;
}

EncodedPickle encodePickle(const Value& v, size_t maxDepth) { return Encoder(maxDepth).run(v); }

std::string encodePickleToString(const Value& v) { return encodePickle(v).flatten(); }

}  // namespace vantrel::remote
