/*
 * Converts object addresses between text and their separate fields. parse() cuts the text from
 * left to right, at the first colon, the first @ and then between host and port, throwing at the
 * first part that does not fit. str() joins the fields again and brackets a host containing a
 * colon, the form parse() expects for IPv6.
 */
#include "vantrel/remote/uri.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace vantrel::remote {

Uri Uri::parse(std::string_view text) {
  auto bad = [&](const char* why) {
    return std::invalid_argument(fmt::format("invalid object URI '{}': {}", text, why));
  };
  auto colon = text.find(':');
  if (colon == std::string_view::npos) throw bad("no PYRO: prefix");
  std::string prefix(text.substr(0, colon));
  // The unsigned char parameter matters: toupper() is undefined for negative char values.
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::toupper(c); });
  if (prefix == "PYRONAME" || prefix == "PYROMETA") throw bad("name server addresses are not supported");
  if (prefix != "PYRO") throw bad("no PYRO: prefix");
  std::string_view rest = text.substr(colon + 1);
  auto at = rest.find('@');
  if (at == std::string_view::npos) throw bad("no @ between object and location");
  Uri uri;
  uri.objectId = std::string(rest.substr(0, at));
  if (uri.objectId.empty()) throw bad("empty object name");
  if (std::any_of(uri.objectId.begin(), uri.objectId.end(), [](unsigned char c) { return std::isspace(c); }))
    throw bad("space in the object name");
  std::string_view location = rest.substr(at + 1);
  if (location.starts_with("./u:")) throw bad("Unix socket addresses are not supported");
  std::string_view portText;
  if (location.starts_with("[")) {
    auto close = location.find(']');
    if (close == std::string_view::npos) throw bad("unclosed [ in the host");
    // For "[::1]:7701" close is 4, so the host is "::1" and the port text starts at index 6.
    uri.host = std::string(location.substr(1, close - 1));
    if (close + 1 >= location.size() || location[close + 1] != ':') throw bad("no port");
    portText = location.substr(close + 2);
  } else {
    // Splitting at the last colon means an unbracketed "::1:7701" gives host "::1" and port 7701.
    auto c = location.rfind(':');
    if (c == std::string_view::npos) throw bad("no port");
    uri.host = std::string(location.substr(0, c));
    portText = location.substr(c + 1);
  }
  if (uri.host.empty()) throw bad("empty host");
  unsigned port = 0;
  // from_chars takes no sign or leading space for an unsigned value and reports overflow;
  // comparing end rejects trailing text such as "7701x".
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || portText.empty() || port == 0 || port > 65535)
    throw bad("invalid port");
  uri.port = static_cast<uint16_t>(port);
  return uri;
}

std::string Uri::str() const {
  if (host.find(':') != std::string::npos) return fmt::format("PYRO:{}@[{}]:{}", objectId, host, port);
  return fmt::format("PYRO:{}@{}:{}", objectId, host, port);
}

}  // namespace vantrel::remote
