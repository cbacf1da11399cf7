#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>

#include "net/socket_stream.h"

// What the host has shown about answering requests that overlap. It outlives
// a connection: the run hands it from each session to the next.
struct PipelineRecord {
  bool one_at_a_time = false;   // for the rest of the run, no request overlaps another
  // The answers after which the host last ended a connection that had
  // requests in flight; -1 while it has not.
  int64_t per_connection = -1;
  int cuts = 0;  // responses cut short with later requests in flight behind them
};

// The one persistent HTTP/1.1 connection over which entry pages are requested.
// Owned and used by the main thread only.
struct Session {
  Text www;                             // the host name, sent in the Host line
  Address ip = 0;                       // the host's address; 0 when none was found
  std::shared_ptr<TcpSocket> socket;
  std::unique_ptr<SocketStream> stream; // over socket, with auto-close
  int32_t working_index = 0;            // the entry number last requested

  // What is in flight: the entries whose requests went out on this connection
  // and whose responses are not read yet, oldest first; `ahead` when another
  // request was in flight before it as it went out, at `sent`.
  struct Request {
    int32_t entry;
    bool ahead;
    std::chrono::steady_clock::time_point sent;
  };
  std::deque<Request> in_flight;
  int64_t answered = 0;   // responses read whole on this connection
  // The count of requests the host will answer on this connection in all, from
  // a Keep-Alive "max"; -1 while it has not said.
  int64_t host_answers = -1;
  PipelineRecord record;
  // How often the host has refused the request for working_index (429, 503)
  // since it last answered one; kept when the session is replaced.
  int refusals = 0;
};

// Connects to host on port 80, printing its progress and failure lines; none
// when no connection was made.
std::unique_ptr<Session> CreateSession(const Text& host);
// Prints "Closing session..." and closes the connection; nothing for none.
void CloseSession(Session* session);

// The guarded operations: each first checks that there is a session and that
// its socket is Connected, and does nothing (returns the empty text) otherwise.
void SessionWriteLine(Session* session, const Text& text);
// Several lines in one write; the same bytes as a SessionWriteLine for each.
void SessionWriteLines(Session* session, std::initializer_list<Text> lines);
void SessionWriteLines(Session* session, std::span<const Text> lines);
// *arrived, when given, tells whether a whole line (ended by LF or NUL) came.
// Only the first `keep` characters of the line are kept.
Text SessionReadLine(Session* session, bool* arrived = nullptr, size_t keep = SIZE_MAX);
// Exactly count bytes as text; the empty text with *arrived false when the
// connection is gone or ends before all of them came.
Text SessionReadString(Session* session, int64_t count, bool* arrived);
// Hands exactly count bytes to `take` as they arrive; false when the
// connection is gone or ends before all of them came.
bool SessionPassBytes(Session* session, int64_t count,
                      const std::function<void(std::span<const uint8_t>)>& take);
