#pragma once
// The FPGA board's command format: a JSON header line, then the arguments as one run of
// 20-character, zero-padded decimal numbers. Pure text, so that the exact bytes can be checked.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::fpga {

inline constexpr int SEND_DIGITALS = 100;
inline constexpr int SEND_ANALOGUES = 200;  // + line number
inline constexpr int ABORT = 301;
inline constexpr int REINIT = 302;
inline constexpr int REINIT_HOST = 303;
inline constexpr int REINIT_FPGA = 304;
inline constexpr int UPDATE_NR_REPS = 405;
inline constexpr int SEND_START_STOP_INDEXES = 406;
inline constexpr int INIT_PROFILE = 407;
inline constexpr int TRIGGER_EXPERIMENT = 408;
inline constexpr int FLUSH_FIFOS = 409;
inline constexpr int WRITE_DIGITALS = 410;
inline constexpr int WRITE_ANALOGUE = 411;
inline constexpr int RUN_SEQUENCE = 413;

// Characters per argument.
inline constexpr size_t MESSAGE_LENGTH = 20;
// The most a reply or a status datagram may hold.
inline constexpr size_t MAX_REPLY = 1024;

// Whole numbers are sent; a floating-point argument is refused.
using Argument = std::variant<int64_t, uint64_t, double>;

// {"Command": 301, "Message Length": 20, "Number of Messages": 0} followed by CR LF.
std::string header(int code, size_t numArguments);
// The number in decimal, padded on the left with "0" to 20 characters (a longer text as it is).
void appendArgument(std::string& out, uint64_t value);
void appendArgument(std::string& out, int64_t value);
// Fails with "Arguments to send cannot be floats" when any argument is one.
std::string arguments(const std::vector<Argument>& args);
std::string arguments(const std::vector<uint64_t>& entries);

}  // namespace vantrel::fpga
