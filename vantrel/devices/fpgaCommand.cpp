/*
 * Builds the text of board commands: a header that announces the argument count, and fixed-width
 * decimal arguments that need no separators.
 */
#include "vantrel/devices/fpgaCommand.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

namespace vantrel::fpga {

namespace {

// No 64-bit value is longer than 20 characters, sign included, so 24 suffice. Zeros go before the
// sign: -5 becomes eighteen zeros and then "-5".
template <class T>
void appendPadded(std::string& out, T value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  size_t length = static_cast<size_t>(end - digits);
  if (length < MESSAGE_LENGTH) out.append(MESSAGE_LENGTH - length, '0');
  out.append(digits, length);
}

}  // namespace

std::string header(int code, size_t numArguments) {
  return fmt::format("{{\"Command\": {}, \"Message Length\": {}, \"Number of Messages\": {}}}\r\n", code,
                     MESSAGE_LENGTH, numArguments);
}

void appendArgument(std::string& out, uint64_t value) { appendPadded(out, value); }

void appendArgument(std::string& out, int64_t value) { appendPadded(out, value); }

// All arguments are checked before any text is built.
std::string arguments(const std::vector<Argument>& args) {
  for (const auto& a : args)
    if (std::holds_alternative<double>(a)) throw std::invalid_argument("Arguments to send cannot be floats");
  std::string out;
  out.reserve(args.size() * MESSAGE_LENGTH);
  // The visitor must compile for double too, where appendArgument would be ambiguous.
  for (const auto& a : args) std::visit([&](auto v) {
      if constexpr (!std::is_same_v<decltype(v), double>) appendArgument(out, v);
    }, a);
  return out;
}

std::string arguments(const std::vector<uint64_t>& entries) {
  std::string out;
  out.reserve(entries.size() * MESSAGE_LENGTH);
  for (uint64_t e : entries) appendPadded(out, e);
  return out;
}

}  // namespace vantrel::fpga
