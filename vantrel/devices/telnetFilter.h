#pragma once
// The least of the Telnet protocol that a client of a plain text controller needs: it takes the
// option negotiation out of the received bytes and refuses every option (DO is answered with
// WONT, WILL with DONT), so that the session stays a plain byte stream.
#include <cstdint>
#include <string>

namespace vantrel {

namespace telnet {
inline constexpr unsigned char IAC = 255;
inline constexpr unsigned char DONT = 254;
inline constexpr unsigned char DO = 253;
inline constexpr unsigned char WONT = 252;
inline constexpr unsigned char WILL = 251;
inline constexpr unsigned char SB = 250;
inline constexpr unsigned char SE = 240;
}  // namespace telnet

class TelnetFilter {
 public:
  // The data bytes among `bytes` (a command split across calls is finished by the next call).
  std::string feed(const std::string& bytes);
  // The refusals owed to the peer since the last call; empties the store.
  std::string takeReplies();

 private:
  enum class State { DATA, COMMAND, OPTION, SUBNEGOTIATION, SUBNEGOTIATION_IAC };
  State state_ = State::DATA;
  unsigned char verb_ = 0;
  std::string replies_;
};

}  // namespace vantrel
