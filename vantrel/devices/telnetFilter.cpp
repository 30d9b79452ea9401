/*
 * A state machine that walks the input byte by byte, passing data through and collecting refusals
 * until takeReplies() hands them over for sending. Its state outlives the call, so a sequence cut
 * between two feeds resumes where it stopped.
 */
#include "vantrel/devices/telnetFilter.h"

namespace vantrel {

using namespace telnet;

std::string TelnetFilter::feed(const std::string& bytes) {
  std::string data;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    switch (state_) {
      case State::DATA:
        if (b == IAC)
          state_ = State::COMMAND;
        else
          data += c;
        break;
      case State::COMMAND:
        if (b == IAC) {  // an escaped 255 is data
          data += c;
          state_ = State::DATA;
        } else if (b == DO || b == DONT || b == WILL || b == WONT) {
          verb_ = b;
          state_ = State::OPTION;
        } else if (b == SB) {
          state_ = State::SUBNEGOTIATION;
        } else {
          state_ = State::DATA;  // a two-byte command (NOP, GA, ...): nothing to do
        }
        break;
      case State::OPTION:
        // A request 255 253 1 (DO, option 1) is answered with 255 252 1. WONT and DONT get no
        // reply, as there is nothing to refuse.
        if (verb_ == DO) replies_ += {static_cast<char>(IAC), static_cast<char>(WONT), c};
        if (verb_ == WILL) replies_ += {static_cast<char>(IAC), static_cast<char>(DONT), c};
        state_ = State::DATA;
        break;
      case State::SUBNEGOTIATION:
        if (b == IAC) state_ = State::SUBNEGOTIATION_IAC;
        break;
      case State::SUBNEGOTIATION_IAC:
        // Any byte but SE after IAC, an escaped 255 included, still belongs to the skipped block.
        state_ = b == SE ? State::DATA : State::SUBNEGOTIATION;
        break;
    }
  }
  return data;
}

std::string TelnetFilter::takeReplies() {
  std::string out;
  out.swap(replies_);
  return out;
}

}  // namespace vantrel
