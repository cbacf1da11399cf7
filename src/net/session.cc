/*
 * Opens and closes a logged TCP connection and guards its line and byte transfers. The transfer
 * functions ask Usable first, then hand over to the stream helpers, so a null or dropped session
 * gives an empty or false result. The request bookkeeping in Session is left to callers.
 */
#include "net/session.h"

#include "common/console.h"
#include "common/settings.h"

namespace {

bool Usable(Session* session) {
  // Connected closes the socket when it finds the peer gone, so this test can change the session.
  // Unread read-ahead bytes still count as connected.
  return session != nullptr && session->socket && Connected(*session->socket);
}

}  // namespace

std::unique_ptr<Session> CreateSession(const Text& host) {
  LogLine(u"");
  LogLine(u"Creating new TCP session...");
  LogLine(u"");
  auto session = std::make_unique<Session>();
  session->www = host;
  // A failed lookup gives 0, which Connect refuses, so it ends in the connect failure branch
  // below.
  session->ip = HostAddress(session->www);
  session->socket = CreateTcpSocket();
  if (!session->socket) {
    LogLine(u"Couldn't create TCP socket");
    return nullptr;
  }
  if (!Connect(*session->socket, session->ip, kArchivePort)) {
    LogLine(u"Couldn't connect to server " + AddressHostName(session->ip));
    return nullptr;
  }
  // A host that goes silent mid-response ends it as a cut connection.
  SetIoTimeout(*session->socket, transportTimeouts.receive);
  session->stream = std::make_unique<SocketStream>(session->socket, /*auto_close=*/true);
  return session;
}

void CloseSession(Session* session) {
  if (session == nullptr) return;
  LogLine(u"");
  LogLine(u"Closing session...");
  if (session->stream) session->stream->Close();
  // Does nothing if the descriptor is already closed, so it can follow the stream's Close.
  if (session->socket) Close(*session->socket);
}

void SessionWriteLine(Session* session, const Text& text) {
  if (Usable(session)) WriteLine(*session->stream, text);
}

void SessionWriteLines(Session* session, std::initializer_list<Text> lines) {
  // The list's array outlives this call, so the span stays valid throughout.
  SessionWriteLines(session, std::span<const Text>(lines.begin(), lines.size()));
}

void SessionWriteLines(Session* session, std::span<const Text> lines) {
  if (Usable(session)) WriteLines(*session->stream, lines);
}

Text SessionReadLine(Session* session, bool* arrived, size_t keep) {
  if (!Usable(session)) {
    if (arrived) *arrived = false;
    return Text();
  }
  return ReadLine(*session->stream, arrived, keep);
}

bool SessionPassBytes(Session* session, int64_t count,
                      const std::function<void(std::span<const uint8_t>)>& take) {
  return Usable(session) && PassBytes(*session->stream, count, take);
}

Text SessionReadString(Session* session, int64_t count, bool* arrived) {
  // Unlike in SessionReadLine, `arrived` is required here: it is written without a null test.
  Text text;
  *arrived = Usable(session) && TryReadString(*session->stream, count, &text);
  return text;
}
