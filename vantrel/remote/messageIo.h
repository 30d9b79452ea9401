#pragma once
// Reading and writing whole messages on a socket.
#include <cstddef>

#include "vantrel/remote/message.h"
#include "vantrel/remote/tcpSocket.h"

namespace vantrel::remote {

// Reads one message. Memory grows with the bytes that actually arrive, so a header announcing
// a huge payload costs nothing until the data comes. A payload holding a large buffer (an
// image) is placed so that the buffer's data is 16-byte aligned, letting arrays decoded from it
// use it in place. Throws ProtocolError for a malformed header, ConnectionLostError when the
// peer closes mid-message, CallTimeoutError at the deadline.
Message readMessage(TcpSocket& socket, Deadline deadline, size_t maxPayload = MAX_PAYLOAD_SIZE);

void writeMessage(TcpSocket& socket, const OutgoingMessage& message, Deadline deadline);

}  // namespace vantrel::remote
