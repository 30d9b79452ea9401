#pragma once
// Object addresses in the text form the Python device servers use: "PYRO:<object>@<host>:<port>",
// with IPv6 hosts in brackets ("PYRO:obj@[::1]:7701").
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::remote {

struct Uri {
  std::string objectId;
  std::string host;
  uint16_t port = 0;

  // Throws std::invalid_argument naming what is wrong. The prefix may be in any case; name
  // server forms (PYRONAME:, PYROMETA:) and Unix sockets are not supported.
  static Uri parse(std::string_view text);
  std::string str() const;
  bool operator==(const Uri&) const = default;
};

}  // namespace vantrel::remote
