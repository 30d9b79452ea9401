/*
 * Rebuilds a pickle byte stream as a Value without importing or calling the Python names in it.
 * Decoder::run works in two passes: step() executes opcodes against a stack, marks and a memo,
 * building a graph of arena nodes, then toValue() walks that graph from the top of the stack and
 * produces the result. The graph comes first because later opcodes may still change a node that
 * the memo or another container already refers to. Limits on depth, item count and bytes apply
 * along the way, and failures surface as PickleError with an offset. findLargeBufferOffset is
 * separate: it only skims opcodes in a prefix to locate a big bytes payload.
 */
#include "vantrel/remote/pickleDecoder.h"

#include <fmt/format.h>
#include <gmpxx.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/numpyArrays.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {

namespace {

// Opcodes (names as in Python's pickletools).
enum : uint8_t {
  // Both step() and findLargeBufferOffset switch on these values. An opcode added here needs a
  // case in each: without one, step() fails the stream and the scan gives up at that opcode.
  MARK = '(', STOP = '.', POP = '0', POP_MARK = '1', DUP = '2', BININT = 'J', BININT1 = 'K', BININT2 = 'M',
  NONE = 'N', BINUNICODE = 'X', SHORT_BINSTRING = 'U', BINSTRING = 'T', APPEND = 'a', BUILD = 'b',
  GLOBAL = 'c', APPENDS = 'e', BINGET = 'h', LONG_BINGET = 'j', EMPTY_LIST = ']', BINPUT = 'q',
  LONG_BINPUT = 'r', SETITEM = 's', TUPLE = 't', EMPTY_TUPLE = ')', SETITEMS = 'u', BINFLOAT = 'G',
  REDUCE = 'R', EMPTY_DICT = '}', BINBYTES = 'B', SHORT_BINBYTES = 'C',
  PROTO = 0x80, NEWOBJ = 0x81, TUPLE1 = 0x85, TUPLE2 = 0x86, TUPLE3 = 0x87, NEWTRUE = 0x88, NEWFALSE = 0x89,
  LONG1 = 0x8a, LONG4 = 0x8b, SHORT_BINUNICODE = 0x8c, BINUNICODE8 = 0x8d, BINBYTES8 = 0x8e, EMPTY_SET = 0x8f,
  ADDITEMS = 0x90, FROZENSET = 0x91, NEWOBJ_EX = 0x92, STACK_GLOBAL = 0x93, MEMOIZE = 0x94, FRAME = 0x95,
  BYTEARRAY8 = 0x96,
};

// None, bools, numbers and str are Leaf. Global is a bare module and name pair; Object is a call
// or construction that was not turned into anything native.
enum class NodeKind : uint8_t { Leaf, Bytes, List, Tuple, Dict, Set, FrozenSet, Global, Object, Array };

// Nodes belong to the decoder's arena and refer to each other by plain pointers: a stream may
// build cycles (a list holding itself), which shared ownership would leak, and deep chains,
// which recursive destruction would overflow.
struct Node;
using NodePtr = Node*;
using NodePairs = std::vector<std::pair<NodePtr, NodePtr>>;

// The parts only some kinds need, kept apart so that the common nodes (numbers, strings,
// lists) stay small.
struct NodeExtra {
  // A slice of the input, except where reduce() makes new bytes, as for _codecs.encode.
  SharedBytes bytes;          // Bytes
  bool byteArray = false;     // Bytes: came as a bytearray
  // Kept in stream order, with repeated keys still present; they meet only when mapOf fills the
  // map.
  NodePairs pairs;            // Dict; Object: SETITEM(S) on it
  std::string module, name;   // Global
  NodePtr callable;           // Object: a Global node
  // Null means absent. These plain pointers start null because make_unique value-initialises the
  // struct; default-initialising it instead would leave them indeterminate.
  NodePtr args, kwargs, state;
  PickledObject::Form form = PickledObject::Form::Reduce;
  std::shared_ptr<const NdArray> array;  // Array
};

// A node's kind may change after creation: reconstruct() turns an Object into an Array in place.
struct Node {
  NodeKind kind;
  // Set by toValue on entry and cleared on exit, so meeting it set means the node contains itself.
  bool converting = false;  // being turned into a Value (finds recursive structures)
  Value leaf;               // Leaf
  std::vector<NodePtr> items;  // List, Tuple, Set, FrozenSet; Object: APPEND(S) on it
  std::unique_ptr<NodeExtra> extra;

  // Kinds outside this list get their extra at once, which is why other code reads extra->
  // directly after checking the kind. A new kind that uses NodeExtra must stay out of the list.
  explicit Node(NodeKind k) : kind(k) {
    if (k != NodeKind::Leaf && k != NodeKind::List && k != NodeKind::Tuple && k != NodeKind::Set &&
        k != NodeKind::FrozenSet)
      extra = std::make_unique<NodeExtra>();
  }
  // For callers that may not rely on the constructor having made extra; creates it on first use.
  NodeExtra& x() {
    if (!extra) extra = std::make_unique<NodeExtra>();
    return *extra;
  }
};

bool isLeafString(const NodePtr& n) { return n->kind == NodeKind::Leaf && n->leaf.isString(); }

// The kind test must come first, since lists, tuples, sets and leaves normally have a null extra.
bool isGlobal(const NodePtr& n, std::string_view module, std::string_view name) {
  return n->kind == NodeKind::Global && n->extra->module == module && n->extra->name == name;
}

// One spelling is enough because pushGlobal has already rewritten the Python 2 module names.
bool isBuiltinsModule(std::string_view m) { return m == "builtins"; }

bool isNumpyModule(std::string_view m, std::string_view sub) {
  // numpy 1 writes numpy.core.<sub>, numpy 2 writes numpy._core.<sub>
  return m == fmt::format("numpy.core.{}", sub) || m == fmt::format("numpy._core.{}", sub);
}

// n must be at most 8, as a larger shift is undefined. Bytes 34 12 give 0x1234. Fewer than 8 bytes
// are not sign-extended, so callers that need a signed result do that themselves.
int64_t readLE(const std::byte* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return static_cast<int64_t>(v);
}

// Good for one run: the stack, memo, counters and conversion cache are not reset.
class Decoder {
 public:
  // Keeps a reference to `in`, so the SharedBytes object must outlive the Decoder.
  Decoder(const SharedBytes& in, const DecodeLimits& limits)
      : in_(in), begin_(in.data), p_(in.data), end_(in.data + in.size), limits_(limits) {}

  // Each node is allocated separately, so its address holds while the arena vector grows; the
  // stack, memo and converted_ all depend on that.
  NodePtr newNode(NodeKind kind) {
    arena_.push_back(std::make_unique<Node>(kind));
    return arena_.back().get();
  }
  NodePtr leafNode(Value v) {
    NodePtr n = newNode(NodeKind::Leaf);
    n->leaf = std::move(v);
    return n;
  }

  // Reads up to the first STOP and returns the value on top of the stack. Bytes after STOP and
  // values deeper in the stack are ignored.
  Value run() {
    if (in_.size == 0) fail("empty pickle");
    while (true) {
      opStart_ = p_;
      uint8_t op = u8();
      if (op == STOP) break;
      step(op);
    }
    // Counts only above the innermost mark, so a stream that stops right after an open MARK fails
    // here too.
    if (frameSize() == 0) fail("STOP with an empty stack");
    NodePtr result = stack_.back();
    // The decoding stack and memo go before conversion so that unused nodes are freed early.
    stack_.clear();
    memo_.clear();
    return toValue(result, 0);
  }

 private:
  // The offset is that of the opcode being executed, not of the byte that failed. During
  // conversion opStart_ no longer moves, so those errors report the position of STOP.
  [[noreturn]] void fail(const std::string& what) const {
    throw PickleError(fmt::format("pickle: {} at offset {}", what, opStart_ - begin_));
  }

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  // Every read by step() that moves p_ is bounded here, except line(), which limits its own
  // search. Comparing n with what remains avoids forming a pointer past the end.
  const std::byte* take(size_t n) {
    if (n > remaining()) fail("pickle data was truncated");
    const std::byte* at = p_;
    p_ += n;
    return at;
  }
  uint8_t u8() { return static_cast<uint8_t>(*take(1)); }
  uint64_t le(size_t n) { return static_cast<uint64_t>(readLE(take(n), n)); }
  // Reads an n-byte length field and checks it against what is left before anyone allocates by it.
  // An 8-byte length with its top bit set is a huge unsigned number and fails the same test.
  size_t length(size_t n) {
    uint64_t v = le(n);
    if (v > remaining()) fail("pickle data was truncated");
    return static_cast<size_t>(v);
  }

  // Items above the innermost mark: what a non-mark opcode may pop.
  size_t frameSize() const { return stack_.size() - (marks_.empty() ? 0 : marks_.back()); }
  // Stops an opcode from popping across a mark into values that belong to an outer construct.
  void need(size_t n) {
    if (frameSize() < n) fail("unpickling stack underflow");
  }
  // Counts pushes over the whole stream and never goes down, so popped values and memo fetches
  // still use up maxItems. Exactly maxItems pushes are accepted.
  void push(NodePtr n) {
    if (++pushed_ > limits_.maxItems) fail("too many values");
    stack_.push_back(std::move(n));
  }
  NodePtr pop() {
    need(1);
    NodePtr n = std::move(stack_.back());
    stack_.pop_back();
    return n;
  }
  // The reference points into stack_, so it must not be used after a push. Operands are popped
  // before calling this, which leaves the target container on top.
  NodePtr& top() {
    need(1);
    return stack_.back();
  }
  // Removes the innermost mark and everything above it, returning the items in push order. With
  // stack a, b, c and a mark at 1, it returns b, c and leaves a. A mark is a stack height, not an
  // entry on the stack.
  std::vector<NodePtr> popMark() {
    if (marks_.empty()) fail("could not find MARK");
    size_t at = marks_.back();
    marks_.pop_back();
    std::vector<NodePtr> items(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(at)),
                               std::make_move_iterator(stack_.end()));
    stack_.resize(at);
    return items;
  }

  // Stores the pointer and leaves the value on the stack. A list memoized while empty is therefore
  // seen filled by later references, and a list can be appended to itself. Reusing an index
  // replaces the earlier entry.
  void memoPut(uint64_t index) { memo_[index] = top(); }
  void memoGet(uint64_t index) {
    auto it = memo_.find(index);
    if (it == memo_.end()) fail(fmt::format("memo reference {} out of range", index));
    push(it->second);
  }

  void pushString(size_t n) {
    const std::byte* s = take(n);
    push(leafNode(Value(std::string(reinterpret_cast<const char*>(s), n))));
  }
  void pushBytes(size_t n, bool byteArray) {
    // Must be taken before take() moves p_ past the data.
    size_t offset = static_cast<size_t>(p_ - begin_);
    take(n);
    NodePtr node = newNode(NodeKind::Bytes);
    node->extra->bytes = in_.slice(offset, n);
    node->extra->byteArray = byteArray;
    push(std::move(node));
  }

  // Decodes n little-endian bytes of two's complement. The size limit is checked first, because
  // the big-number work below grows with n.
  void pushLong(size_t n) {
    if (n > limits_.maxIntegerBytes) fail(fmt::format("integer of {} bytes is too large", n));
    const std::byte* b = take(n);
    if (n == 0) return push(leafNode(Value(0)));
    if (n <= 8) {
      uint64_t v = static_cast<uint64_t>(readLE(b, n));
      // One byte FF has bit 7 set, so the upper 56 bits are filled and the result is -1; bytes 80
      // 00 have bit 15 clear and stay 128. Eight bytes already fill the word, and shifting by 64
      // would be undefined.
      if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t{0} << (8 * n);  // sign-extend
      return push(leafNode(Value(static_cast<int64_t>(v))));
    }
    mpz_class z;
    // Least significant byte first, one byte per word. The import reads an unsigned magnitude, so
    // the sign is applied afterwards.
    mpz_import(z.get_mpz_t(), n, -1, 1, 0, 0, b);
    // A set top bit means the number is negative: subtract 2^(8n). Nine FF bytes import as 2^72 -
    // 1 and become -1.
    if (static_cast<uint8_t>(b[n - 1]) & 0x80) {
      mpz_class full;
      mpz_ui_pow_ui(full.get_mpz_t(), 2, 8 * n);
      z -= full;
    }
    // More than eight bytes can still hold a small number, such as that padded -1, so it goes back
    // to a plain int when it fits. 2^63 needs nine bytes and ends up as a Decimal with scale 0.
    if (z.fits_slong_p()) return push(leafNode(Value(static_cast<int64_t>(z.get_si()))));
    push(leafNode(Value(Decimal(z, 0))));
  }

  // Records the names only; whether they mean anything is decided later, in reduce(), dtypeOf(),
  // build() and convertObject().
  void pushGlobal(std::string module, std::string name) {
    // Python 2 names, as Python 3 writes them at protocol 2, read as Python 3 reads them.
    if (module == "__builtin__" || module == "exceptions") module = "builtins";
    NodePtr node = newNode(NodeKind::Global);
    node->extra->module = std::move(module);
    node->extra->name = std::move(name);
    push(std::move(node));
  }
  // The newline must lie within the next 1024 bytes, so a name has at most 1023. p_ ends up after
  // the newline, hence the extra -1 in the length.
  std::string line() {
    const std::byte* start = p_;
    const void* nl = std::memchr(p_, '\n', std::min<size_t>(remaining(), 1024));
    if (!nl) fail("GLOBAL name without end of line");
    p_ = static_cast<const std::byte*>(nl) + 1;
    return std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start - 1));
  }

  // Executes one opcode whose byte has already been consumed; each case reads its own arguments.
  void step(uint8_t op) {
    switch (op) {
      case PROTO: {
        uint8_t version = u8();
        // The version is only checked, not remembered, so opcodes from newer protocols are
        // accepted whatever PROTO says.
        if (version > 5) fail(fmt::format("unsupported pickle protocol {}", version));
        return;
      }
      // The whole input is in memory, so the 8-byte frame length is skipped and frame boundaries
      // play no part.
      case FRAME: take(8); return;
      case MARK:
        // A little above maxDepth, so that whatever converts within maxDepth also reads back
        // after encoding (which marks every container level).
        if (marks_.size() > limits_.maxDepth + 2) fail("nesting too deep");
        marks_.push_back(stack_.size());
        return;
      // Uses the current number of memo entries as the next index: 0, 1, 2 and so on when MEMOIZE
      // is the only way entries are made.
      case MEMOIZE: return memoPut(memo_.size());
      case BINPUT: return memoPut(u8());
      case LONG_BINPUT: return memoPut(le(4));
      case BINGET: return memoGet(u8());
      case LONG_BINGET: return memoGet(le(4));
      case NONE: return push(leafNode(Value()));
      case NEWTRUE: return push(leafNode(Value(true)));
      case NEWFALSE: return push(leafNode(Value(false)));
      case BININT1: return push(leafNode(Value(static_cast<int64_t>(u8()))));
      case BININT2: return push(leafNode(Value(static_cast<int64_t>(le(2)))));
      // The cast through int32_t supplies the sign: FF FF FF FF is -1, whereas BININT2 with FF FF
      // is 65535.
      case BININT: return push(leafNode(Value(static_cast<int64_t>(static_cast<int32_t>(le(4))))));
      case LONG1: return pushLong(u8());
      case LONG4: {
        int32_t n = static_cast<int32_t>(le(4));
        if (n < 0) fail("negative LONG4 length");
        return pushLong(static_cast<size_t>(n));
      }
      case BINFLOAT: {
        const std::byte* b = take(8);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<uint8_t>(b[i]);  // big-endian
        return push(leafNode(Value(std::bit_cast<double>(bits))));
      }
      case SHORT_BINUNICODE: return pushString(length(1));
      case BINUNICODE: return pushString(length(4));
      case BINUNICODE8: return pushString(length(8));
      case SHORT_BINBYTES: return pushBytes(length(1), false);
      case BINBYTES: return pushBytes(length(4), false);
      case BINBYTES8: return pushBytes(length(8), false);
      // A Python 2 str names no encoding, so both BINSTRING forms are kept as bytes rather than
      // text.
      case SHORT_BINSTRING: return pushBytes(length(1), false);
      case BINSTRING: {
        // This length is signed, unlike that of BINBYTES, so length(4) cannot be used and the
        // range is checked by hand.
        int32_t n = static_cast<int32_t>(le(4));
        if (n < 0) fail("negative BINSTRING length");
        if (static_cast<size_t>(n) > remaining()) fail("pickle data was truncated");
        return pushBytes(static_cast<size_t>(n), false);
      }
      case BYTEARRAY8: return pushBytes(length(8), true);
      case EMPTY_TUPLE: return push(newNode(NodeKind::Tuple));
      case TUPLE1:
      case TUPLE2:
      case TUPLE3: {
        // The three opcodes are consecutive, so 0x86 gives 2.
        size_t n = op - TUPLE1 + 1;
        need(n);
        NodePtr node = newNode(NodeKind::Tuple);
        node->items.assign(std::make_move_iterator(stack_.end() - static_cast<std::ptrdiff_t>(n)),
                           std::make_move_iterator(stack_.end()));
        stack_.resize(stack_.size() - n);
        return push(std::move(node));
      }
      case TUPLE: {
        NodePtr node = newNode(NodeKind::Tuple);
        node->items = popMark();
        return push(std::move(node));
      }
      case EMPTY_LIST: return push(newNode(NodeKind::List));
      case APPEND: {
        NodePtr v = pop();
        return appendTo(top(), {std::move(v)});
      }
      case APPENDS: {
        auto items = popMark();
        return appendTo(top(), std::move(items));
      }
      case EMPTY_DICT: return push(newNode(NodeKind::Dict));
      case SETITEM: {
        // The value was pushed after its key and so comes off first.
        NodePtr v = pop();
        NodePtr k = pop();
        return setItems(top(), {std::move(k), std::move(v)});
      }
      case SETITEMS: {
        auto items = popMark();
        // setItems walks in steps of two and would silently drop an unpaired last key.
        if (items.size() % 2) fail("odd number of items for SETITEMS");
        return setItems(top(), std::move(items));
      }
      case EMPTY_SET: return push(newNode(NodeKind::Set));
      case ADDITEMS: {
        auto items = popMark();
        NodePtr& target = top();
        if (target->kind != NodeKind::Set) fail("ADDITEMS to a value that is not a set");
        for (auto& i : items) target->items.push_back(std::move(i));
        return;
      }
      case FROZENSET: {
        NodePtr node = newNode(NodeKind::FrozenSet);
        node->items = popMark();
        return push(std::move(node));
      }
      case GLOBAL: {
        std::string module = line();
        std::string name = line();
        return pushGlobal(std::move(module), std::move(name));
      }
      case STACK_GLOBAL: {
        // The name lies above the module on the stack.
        NodePtr name = pop();
        NodePtr module = pop();
        if (!isLeafString(module) || !isLeafString(name)) fail("STACK_GLOBAL requires str");
        return pushGlobal(module->leaf.asString(), name->leaf.asString());
      }
      case REDUCE: {
        NodePtr args = pop();
        NodePtr callable = pop();
        if (args->kind != NodeKind::Tuple) fail("REDUCE arguments are not a tuple");
        return push(reduce(std::move(callable), std::move(args)));
      }
      // Always yields an inert Object; unlike REDUCE, no class is built natively here.
      case NEWOBJ:
      case NEWOBJ_EX: {
        // NEWOBJ_EX has a third operand on top. A null kwargs later tells convertObject that there
        // were none.
        NodePtr kwargs = op == NEWOBJ_EX ? pop() : nullptr;
        NodePtr args = pop();
        NodePtr cls = pop();
        if (cls->kind != NodeKind::Global) fail("NEWOBJ class is not a global");
        if (args->kind != NodeKind::Tuple) fail("NEWOBJ arguments are not a tuple");
        if (kwargs && kwargs->kind != NodeKind::Dict) fail("NEWOBJ_EX keyword arguments are not a dict");
        NodePtr node = newNode(NodeKind::Object);
        node->extra->callable = std::move(cls);
        node->extra->args = std::move(args);
        node->extra->kwargs = std::move(kwargs);
        node->extra->form = PickledObject::Form::NewObj;
        return push(std::move(node));
      }
      case BUILD: {
        NodePtr state = pop();
        return build(top(), std::move(state));
      }
      // Python's unpickler treats a mark as something POP can remove, so with nothing above the
      // mark the mark itself goes. With no marks either, popMark reports the error.
      case POP:
        if (frameSize() > 0)
          stack_.pop_back();
        else
          popMark();
        return;
      case POP_MARK: popMark(); return;
      // Pushes the same node again, not a copy, so a change made through one stack entry shows in
      // the other.
      case DUP: {
        NodePtr t = top();
        return push(std::move(t));
      }
      // Known opcodes that are refused: the text forms of early protocols, persistent ids, the
      // extension registry and out-of-band buffers. They are listed so that the message differs
      // from that for a meaningless byte.
      case 'I': case 'L': case 'S': case 'V': case 'F': case 'd': case 'l': case 'g': case 'p': case 'i':
      case 'o': case 'P': case 'Q': case 0x82: case 0x83: case 0x84: case 0x97: case 0x98:
        fail(fmt::format("unsupported pickle opcode 0x{:02x}", op));
      default: fail(fmt::format("unknown pickle opcode 0x{:02x}", op));
    }
  }

  // An Object is accepted as well because instances of list subclasses get their elements through
  // APPENDS. They are kept in items and become listItems.
  void appendTo(NodePtr& target, std::vector<NodePtr> items) {
    std::vector<NodePtr>* into = nullptr;
    if (target->kind == NodeKind::List || target->kind == NodeKind::Object) into = &target->items;
    if (!into) fail("APPEND to a value that is not a list");
    for (auto& i : items) into->push_back(std::move(i));
  }

  // Expects key, value, key, value. Objects take pairs too, as dict subclasses do, and these
  // become dictItems.
  void setItems(NodePtr& target, std::vector<NodePtr> flat) {
    if (target->kind != NodeKind::Dict && target->kind != NodeKind::Object) fail("SETITEM on a value that is not a dict");
    auto& pairs = target->x().pairs;
    for (size_t i = 0; i + 1 < flat.size(); i += 2) pairs.emplace_back(std::move(flat[i]), std::move(flat[i + 1]));
  }

  // A call the stream asks for. Only the fixed constructors below become native values; any
  // other callable gives an inert object.
  NodePtr reduce(NodePtr callable, NodePtr args) {
    // From here on an Object's callable is known to be a Global, which build() and convertObject()
    // rely on when they read its extra.
    if (callable->kind != NodeKind::Global) fail("REDUCE of something that is not a global");
    const std::string& m = callable->extra->module;
    const std::string& n = callable->extra->name;
    const auto& a = args->items;
    if (isNumpyModule(m, "numeric") && n == "_frombuffer") return fromBuffer(a);
    if (isNumpyModule(m, "multiarray") && n == "scalar") {
      // Null means the arguments are not a scalar this code decodes, and the call falls through to
      // the inert object at the end.
      if (NodePtr scalar = numpyScalar(a)) return scalar;
    }
    if (isBuiltinsModule(m)) {
      if ((n == "set" || n == "frozenset") && a.size() <= 1) {
        NodePtr node = newNode(n == "set" ? NodeKind::Set : NodeKind::FrozenSet);
        if (a.empty()) return node;
        NodeKind k = a[0]->kind;
        if (k == NodeKind::List || k == NodeKind::Tuple || k == NodeKind::Set || k == NodeKind::FrozenSet) {
          // Copies the child pointers, not the children: a later APPEND to the argument list does
          // not reach the set. An argument of another kind falls through to an inert object.
          node->items = a[0]->items;
          return node;
        }
      }
      // Python writes an empty bytes object at protocol 2 as bytes() with no arguments.
      if ((n == "bytes" || n == "bytearray") && a.empty()) return bytesNode(SharedBytes::copyOf(""), n == "bytearray");
      if ((n == "bytes" || n == "bytearray") && a.size() == 1 && a[0]->kind == NodeKind::Bytes)
        return bytesNode(a[0]->extra->bytes, n == "bytearray");
    }
    if (m == "_codecs" && n == "encode" && a.size() == 2 && isLeafString(a[0]) && isLeafString(a[1])) {
      const std::string& encoding = a[1]->leaf.asString();
      if (encoding == "latin1" || encoding == "latin-1" || encoding == "iso-8859-1")
        return bytesNode(SharedBytes::adopt(latin1(a[0]->leaf.asString())), false);
      // Strings are held as UTF-8, so the encoded form is the same bytes.
      if (encoding == "utf-8" || encoding == "utf8") return bytesNode(SharedBytes::copyOf(a[0]->leaf.asString()), false);
    }
    // An OrderedDict is created empty and filled by later SETITEMS, so a plain Dict node can take
    // its place.
    if (m == "collections" && n == "OrderedDict" && a.empty()) return newNode(NodeKind::Dict);
    if (m == "decimal" && n == "Decimal" && a.size() == 1 && isLeafString(a[0])) {
      try {
        return leafNode(Value(Decimal(a[0]->leaf.asString())));
      } catch (const std::exception&) {
        // NaN, Infinity and the like stay inert objects
      }
    }
    // Not natively understood: keep the call as data. The form stays at its default, Reduce.
    NodePtr node = newNode(NodeKind::Object);
    node->extra->callable = std::move(callable);
    node->extra->args = std::move(args);
    return node;
  }

  NodePtr bytesNode(SharedBytes bytes, bool byteArray) {
    NodePtr node = newNode(NodeKind::Bytes);
    node->extra->bytes = std::move(bytes);
    node->extra->byteArray = byteArray;
    return node;
  }

  // Python 3 writes bytes at protocol 2 as _codecs.encode(text, "latin1"): one character per byte.
  std::string latin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
      auto c = static_cast<unsigned char>(utf8[i]);
      // ASCII takes one byte; U+0080 to U+00FF take two, with a lead byte of at most C3. C4 80 is
      // U+0100, the first character that does not fit in a byte.
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i;
      } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size() && c <= 0xC3 &&
                 (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
        // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
        i += 2;
      } else {
        fail("latin1 text with a character above U+00FF");
      }
    }
    return out;
  }

  DTypeInfo dtypeOf(const NodePtr& node) {
    // numpy.dtype(code, False, True) with BUILD state (version, byteorder, subarray, names, ...)
    if (node->kind != NodeKind::Object || node->extra->form != PickledObject::Form::Reduce ||
        !isGlobal(node->extra->callable, "numpy", "dtype"))
      fail("array element type is not a numpy dtype");
    const auto& a = node->extra->args->items;
    if (a.empty() || !isLeafString(a[0])) fail("numpy dtype without a type code");
    // Applies when no BUILD followed the dtype call, so the stream stated no byte order.
    std::string byteOrder = "=";
    if (const NodePtr& state = node->extra->state) {
      if (state->kind != NodeKind::Tuple || state->items.size() < 2 || !isLeafString(state->items[1]))
        fail("numpy dtype with an unreadable state");
      byteOrder = state->items[1]->leaf.asString();
      if (state->items.size() > 3 && !(state->items[3]->kind == NodeKind::Leaf && state->items[3]->leaf.isNone()))
        fail("structured numpy dtypes are not supported");
    }
    try {
      return parseDType(a[0]->leaf.asString(), byteOrder);
    } catch (const std::invalid_argument& e) {
      fail(e.what());
    }
  }

  // Accepts a tuple or list of ints, or a lone int as a one-dimensional shape: 5 becomes {5}. An
  // empty tuple gives an empty shape, that of a zero-dimensional array. Whether the sizes fit the
  // data is left to makeArray.
  std::vector<int64_t> shapeOf(const NodePtr& node) {
    if (node->kind != NodeKind::Tuple && node->kind != NodeKind::List) {
      if (node->kind == NodeKind::Leaf && node->leaf.isInt()) return {node->leaf.asInt()};
      fail("array shape is not a tuple");
    }
    std::vector<int64_t> shape;
    for (const NodePtr& d : node->items) {
      if (d->kind != NodeKind::Leaf || !d->leaf.isInt() || d->leaf.isBool()) fail("array dimension is not an int");
      shape.push_back(d->leaf.asInt());
    }
    return shape;
  }

  NodePtr arrayNode(std::shared_ptr<const NdArray> array) {
    NodePtr node = newNode(NodeKind::Array);
    node->extra->array = std::move(array);
    return node;
  }

  // numpy.core.numeric._frombuffer(buffer, dtype, shape, order)
  NodePtr fromBuffer(const std::vector<NodePtr>& a) {
    if (a.size() != 4 || a[0]->kind != NodeKind::Bytes || !isLeafString(a[3])) fail("unexpected _frombuffer arguments");
    const std::string& order = a[3]->leaf.asString();
    if (order != "C" && order != "F") fail("array order is neither C nor F");
    try {
      return arrayNode(makeArray(dtypeOf(a[1]), shapeOf(a[2]), order == "F", a[0]->extra->bytes));
    } catch (const std::invalid_argument& e) {
      fail(e.what());
    }
  }

  // numpy.core.multiarray.scalar(dtype, raw element)
  NodePtr numpyScalar(const std::vector<NodePtr>& a) {
    // Null hands the call back to reduce(), which keeps it inert. Once the dtype has been
    // understood, though, a wrong size is an error.
    if (a.size() != 2 || a[1]->kind != NodeKind::Bytes) return nullptr;
    DTypeInfo t;
    try {
      t = dtypeOf(a[0]);
    } catch (const PickleError&) {
      return nullptr;  // other scalar kinds stay inert objects
    }
    const SharedBytes& raw = a[1]->extra->bytes;
    // Must precede scalarValue, which gets a bare pointer and takes the length on trust from the
    // dtype.
    if (raw.size != dtypeSize(t.dtype)) fail("numpy scalar of the wrong size");
    ScalarValue s = scalarValue(t, raw.data);
    if (!s.isComplex) return leafNode(std::move(s.value));
    // A Value has no complex form here, so build the node that a call to builtins.complex(real,
    // imag) would have left: 3+4j becomes a call with arguments (3.0, 4.0).
    NodePtr node = newNode(NodeKind::Object);
    auto cls = newNode(NodeKind::Global);
    cls->extra->module = "builtins";
    cls->extra->name = "complex";
    node->extra->callable = std::move(cls);
    node->extra->args = newNode(NodeKind::Tuple);
    node->extra->args->items = {leafNode(Value(s.real)), leafNode(Value(s.imag))};
    return node;
  }

  void build(NodePtr& target, NodePtr state) {
    if (target->kind != NodeKind::Object) fail("BUILD on a value that is not an object");
    NodeExtra& x = *target->extra;
    // A non-null state is the sign that BUILD has run; a second one would overwrite it.
    if (x.state) fail("object built twice");
    if (x.form == PickledObject::Form::Reduce && isNumpyModule(x.callable->extra->module, "multiarray") &&
        x.callable->extra->name == "_reconstruct")
      return reconstruct(target, state);
    x.state = std::move(state);
  }

  // _reconstruct(ndarray, (0,), b'b') then BUILD (version, shape, dtype, is_fortran, raw)
  void reconstruct(NodePtr& target, const NodePtr& state) {
    const auto& a = target->extra->args->items;
    if (a.empty() || !isGlobal(a[0], "numpy", "ndarray")) {
      target->extra->state = state;  // a subclass or something else: keep it inert
      return;
    }
    if (state->kind != NodeKind::Tuple) fail("array state is not a tuple");
    const auto& s = state->items;
    // The five-element state begins with a version number, so shape, dtype, order flag and data
    // sit at 1 to 4; without it they sit at 0 to 3.
    size_t base = s.size() == 5 ? 1 : 0;
    if (s.size() != 5 && s.size() != 4) fail("array state of unexpected length");
    const NodePtr& fortran = s[base + 2];
    const NodePtr& raw = s[base + 3];
    if (fortran->kind != NodeKind::Leaf || !fortran->leaf.isBool()) fail("array order flag is not a bool");
    // An array of Python objects carries a list of elements here instead of a buffer.
    if (raw->kind != NodeKind::Bytes) fail("object arrays are not supported");
    std::shared_ptr<const NdArray> array;
    try {
      array = makeArray(dtypeOf(s[base + 1]), shapeOf(s[base]), fortran->leaf.asBool(), raw->extra->bytes);
    } catch (const std::invalid_argument& e) {
      fail(e.what());
    }
    // Turn the node itself into the array: memo entries refer to this same node.
    target->kind = NodeKind::Array;
    target->items.clear();
    // A fresh extra drops the callable and arguments of the _reconstruct call. The array was made
    // before this point, so the node is changed only once decoding it has succeeded.
    target->extra = std::make_unique<NodeExtra>();
    target->extra->array = std::move(array);
  }

  // ---- conversion to Value ----

  // How far a converted value reaches below itself, and how many values it holds when every
  // shared part is counted each time it appears: that is how anything walking the Value (a
  // writer, a comparison) sees it, so both are bounded even for parts the memo shares.
  struct Extent {
    // Leaves add no level. For [[1, 2], 3] the inner list has height 0 and size 3, the outer one
    // height 1 and size 1 + 3 + 1 = 5.
    size_t height = 0;  // container levels below this one
    size_t size = 1;
    size_t bytes = 0;   // of text and bytes
  };
  struct Converted {
    Value value;
    Extent extent;
  };

  // Adds a finished child to the container being converted, if there is one; the root has no
  // parent. Sizes add up at each level, so a small stream that nests shared lists can still exceed
  // maxItems, and is stopped here.
  void report(const Extent& child, bool container) {
    if (frames_.empty()) return;
    Extent& parent = *frames_.back();
    if (container) parent.height = std::max(parent.height, child.height + 1);
    parent.size += child.size;
    parent.bytes += child.bytes;
    if (parent.size > limits_.maxItems) fail("decoded value too large");
  }

  // Converts a node once and reuses the result when the memo shares it. Each path reports its
  // extent to the parent exactly once, which the size limits depend on.
  Value toValue(const NodePtr& n, size_t depth) {
    if (n->kind == NodeKind::Leaf) {
      Extent leaf;
      if (n->leaf.isString()) countOutput(leaf.bytes = n->leaf.asString().size());
      report(leaf, false);
      return n->leaf;
    }
    if (auto it = converted_.find(n); it != converted_.end()) {
      // The cached part may now sit deeper than where it was first converted. With a maxDepth of
      // 10, a part of height 4 is fine at depth 2 but not at depth 7.
      if (depth + it->second.extent.height > limits_.maxDepth) fail("nesting too deep");
      // Every further appearance is charged for all the text and bytes inside it.
      countOutput(it->second.extent.bytes);
      report(it->second.extent, true);
      return it->second.value;
    }
    // Also bounds the recursion of this function, and so its use of the native stack.
    if (depth > limits_.maxDepth) fail("nesting too deep");
    if (n->converting) fail("recursive structures are not supported");
    n->converting = true;
    Extent extent;
    // Children report into this local through the pointer. It must be popped before report()
    // below, or the node would be added to itself instead of to its parent.
    frames_.push_back(&extent);
    Value v = convert(*n, depth);
    frames_.pop_back();
    n->converting = false;
    converted_.emplace(n, Converted{v, extent});
    report(extent, true);
    return v;
  }

  // The allowance is eight times the input plus 1 MiB for the whole conversion: 1000 bytes of
  // input allow 1,056,576 bytes of text and bytes.
  void countOutput(size_t bytes) {
    outputBytes_ += bytes;
    // Memo references may repeat a value many times; Python shares it, a Value copies it.
    if (outputBytes_ > 8 * in_.size + (1u << 20)) fail("decoded value too large");
  }

  // Items sit one level below the container, so depth + 1 is what toValue checks against maxDepth.
  Value::List itemsOf(const std::vector<NodePtr>& items, size_t depth) {
    Value::List out;
    out.reserve(items.size());
    for (const NodePtr& i : items) out.push_back(toValue(i, depth + 1));
    return out;
  }
  Value::Map mapOf(const NodePairs& pairs, size_t depth) {
    Value::Map out;
    for (const auto& [k, v] : pairs) out.set(toValue(k, depth + 1), toValue(v, depth + 1));
    return out;
  }

  // Call only from toValue: frames_.back() must be this node's own extent.
  Value convert(Node& n, size_t depth) {
    switch (n.kind) {
      case NodeKind::Bytes:
        // Charged before the string is made, so an oversized result fails without that copy.
        countOutput(n.extra->bytes.size);
        frames_.back()->bytes += n.extra->bytes.size;
        return Value(Bytes{std::string(n.extra->bytes.view())});
      case NodeKind::List: return Value(itemsOf(n.items, depth));
      case NodeKind::Tuple: return Value::tuple(itemsOf(n.items, depth));
      case NodeKind::Dict: return Value(mapOf(n.extra->pairs, depth));
      case NodeKind::Set:
      case NodeKind::FrozenSet: {
        auto o = std::make_shared<PickledObject>();
        o->module = "builtins";
        o->name = n.kind == NodeKind::Set ? "set" : "frozenset";
        // A set becomes the call that would rebuild it: {1, 2} is builtins.set with the single
        // argument [1, 2].
        o->args = Value::tuple({Value(itemsOf(n.items, depth))});
        return makeObjectValue(std::move(o));
      }
      case NodeKind::Global: {
        auto o = std::make_shared<PickledObject>();
        o->module = n.extra->module;
        o->name = n.extra->name;
        o->form = PickledObject::Form::Global;
        o->args = Value();
        return makeObjectValue(std::move(o));
      }
      // Element data is not charged to countOutput, unlike Bytes.
      case NodeKind::Array: return Value(n.extra->array);
      case NodeKind::Object: return convertObject(n, depth);
      case NodeKind::Leaf: break;
    }
    return n.leaf;
  }

  // Produces a RemoteException when the object looks like one, else a PickledObject holding every
  // part of the original construction.
  Value convertObject(Node& n, size_t depth) {
    NodeExtra& x = *n.extra;
    const std::string& module = x.callable->extra->module;
    const std::string& name = x.callable->extra->name;
    Value args = toValue(x.args, depth + 1);
    Value state = x.state ? toValue(x.state, depth + 1) : Value();
    // An exception's state can become attributes only if it is a dict or absent; any other state
    // keeps the object generic.
    bool stateIsAttributes = !x.state || state.isMap();
    // This key marks a remote exception even when isExceptionClass does not recognise the class
    // name.
    bool tracebackInState = state.isMap() && state.get(Value("_pyroTraceback"));
    // Exceptions with list or dict items, or made by NEWOBJ, stay generic objects, because
    // RemoteException gets only arguments and attributes here.
    if (x.form == PickledObject::Form::Reduce && stateIsAttributes && n.items.empty() && x.pairs.empty() &&
        (isExceptionClass(module, name) || tracebackInState)) {
      auto e = std::make_shared<RemoteException>();
      e->module = module;
      e->name = name;
      e->args = std::move(args);
      if (x.state) e->attributes = state.asMap();
      return makeExceptionValue(std::move(e));
    }
    auto o = std::make_shared<PickledObject>();
    o->module = module;
    o->name = name;
    o->form = x.form;
    o->args = std::move(args);
    if (x.kwargs) o->kwargs = toValue(x.kwargs, depth + 1);
    // Separates a BUILD with None from no BUILD at all; state is an empty Value in both cases.
    o->hasState = x.state != nullptr;
    o->state = std::move(state);
    o->listItems = itemsOf(n.items, depth);
    o->dictItems = mapOf(x.pairs, depth);
    return makeObjectValue(std::move(o));
  }

  const SharedBytes& in_;
  const std::byte* begin_;
  // Next unread byte; begin_ <= p_ <= end_ holds throughout.
  const std::byte* p_;
  const std::byte* end_;
  const std::byte* opStart_ = nullptr;
  DecodeLimits limits_;
  std::vector<std::unique_ptr<Node>> arena_;
  std::vector<NodePtr> stack_;
  // Stack heights at each open MARK, innermost last. They never decrease along the vector, as no
  // opcode pops below the innermost mark.
  std::vector<size_t> marks_;
  std::unordered_map<uint64_t, NodePtr> memo_;
  std::unordered_map<const Node*, Converted> converted_;
  // Extents of the containers now being converted, innermost last. They point at locals in active
  // toValue calls.
  std::vector<Extent*> frames_;
  size_t pushed_ = 0;
  size_t outputBytes_ = 0;
};

}  // namespace

Value decodePickle(const SharedBytes& input, const DecodeLimits& limits) { return Decoder(input, limits).run(); }

// The copy lives until the inner call returns, as the Decoder's reference needs. Arrays in the
// result refer to the copy's buffer, not to the caller's memory.
Value decodePickle(std::string_view input, const DecodeLimits& limits) {
  return decodePickle(SharedBytes::copyOf(input), limits);
}

// Returns the offset of the first data byte of the first bytes or bytearray payload of at least
// minSize, or npos. Only its length field has to be in the prefix: for 80 05 42 00 00 10 00 the
// length is 1 MiB and the result is 7, provided minSize is no larger.
size_t findLargeBufferOffset(const std::byte* prefix, size_t prefixSize, size_t minSize) {
  size_t i = 0;
  // i never passes prefixSize, so the subtraction cannot wrap.
  auto has = [&](size_t n) { return prefixSize - i >= n; };
  while (has(1)) {
    uint8_t op = static_cast<uint8_t>(prefix[i++]);
    size_t argLength = 0;  // bytes of the argument
    size_t dataLength = 0;  // bytes of data after a length field
    bool isBuffer = false;
    // Reads the length without advancing i; argLength makes the common code below step over it.
    auto lengthField = [&](size_t n) {
      if (!has(n)) return false;
      dataLength = static_cast<size_t>(readLE(prefix + i, n));
      argLength = n;
      return true;
    };
    switch (op) {
      case STOP: return std::string_view::npos;
      case MARK: case POP: case POP_MARK: case DUP: case NONE: case APPEND: case BUILD: case APPENDS:
      case EMPTY_LIST: case SETITEM: case TUPLE: case EMPTY_TUPLE: case SETITEMS: case REDUCE: case EMPTY_DICT:
      case NEWOBJ: case TUPLE1: case TUPLE2: case TUPLE3: case NEWTRUE: case NEWFALSE: case EMPTY_SET:
      case ADDITEMS: case FROZENSET: case NEWOBJ_EX: case STACK_GLOBAL: case MEMOIZE:
        break;
      case PROTO: case BININT1: case BINGET: case BINPUT: argLength = 1; break;
      case BININT2: argLength = 2; break;
      case BININT: case LONG_BINGET: case LONG_BINPUT: argLength = 4; break;
      case BINFLOAT: case FRAME: argLength = 8; break;
      // Integers and strings are stepped over by length but never count as buffers, however long
      // they are.
      case LONG1: case SHORT_BINUNICODE: case SHORT_BINSTRING:
        if (!lengthField(1)) return std::string_view::npos;
        break;
      case SHORT_BINBYTES:
        if (!lengthField(1)) return std::string_view::npos;
        isBuffer = true;
        break;
      case LONG4: case BINUNICODE: case BINSTRING:
        if (!lengthField(4)) return std::string_view::npos;
        break;
      case BINBYTES:
        if (!lengthField(4)) return std::string_view::npos;
        isBuffer = true;
        break;
      case BINUNICODE8:
        if (!lengthField(8)) return std::string_view::npos;
        break;
      case BINBYTES8: case BYTEARRAY8:
        if (!lengthField(8)) return std::string_view::npos;
        isBuffer = true;
        break;
      // The argument is two lines, module and name, with no length field, so i is moved here and
      // both lengths stay 0.
      case GLOBAL:
        for (int lines = 0; lines < 2; ++lines) {
          const void* nl = std::memchr(prefix + i, '\n', prefixSize - i);
          if (!nl) return std::string_view::npos;
          i = static_cast<size_t>(static_cast<const std::byte*>(nl) - prefix) + 1;
        }
        break;
      // With an unknown opcode the argument length is unknown too, so the next opcode cannot be
      // found.
      default: return std::string_view::npos;
    }
    // Tested before the check that the data fits, since a large payload is expected to run past
    // the prefix. i still stands at the length field.
    if (isBuffer && dataLength >= minSize) return i + argLength;
    if (!has(argLength)) return std::string_view::npos;
    i += argLength;
    // Data that is not wanted but runs past the prefix hides the next opcode, so the search ends.
    if (dataLength > prefixSize - i) return std::string_view::npos;
    i += dataLength;
  }
  return std::string_view::npos;
}

}  // namespace vantrel::remote
