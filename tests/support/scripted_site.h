#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_host.h"

// A fake archive site on a ScriptedHost: serves request after request on each
// connection (persistent HTTP/1.1) and answers each by its target's route.
// An HTTP/1.0 request is closed with a FIN after its reply unless the route
// says reset or runs its own action. A FIN after a reply goes out with the
// reply's last segment (HostConnection::SendThenFin): the program finds the
// connection closed as soon as it has read the reply, never a moment later.
// An unknown target gets a 404 with a small body and Content-Length.
class ScriptedSite {
 public:
  // What the site does with the connection after sending a reply.
  enum class After { kKeepOpen, kFin, kReset };

  // Runs in place of a canned reply, with the request head read; returns true
  // to go on serving requests on the connection, false to end it (closed
  // with a FIN unless the action closed it already).
  using Action = std::function<bool(HostConnection&, const std::string& head)>;

  struct Reply {
    std::string bytes;  // sent exactly as they are
    After after = After::kKeepOpen;
    Action action;      // when set, runs instead of bytes and after
  };

  explicit ScriptedSite(uint16_t port = 80);

  // Adds a reply for target. Replies added for one target are used in the
  // order added, one per request; the last one answers every later request.
  void Route(const std::string& target, std::string bytes,
             After after = After::kKeepOpen);
  void Route(const std::string& target, Action action);
  void Route(const std::string& target, Reply reply);

  ScriptedHost& host() { return host_; }
  std::vector<std::string> targets() const { return host_.targets(); }
  int connections() const { return host_.connections(); }

 private:
  void ServeConnection(HostConnection& connection);
  Reply NextReply(const std::string& target);

  // Protected by mutex_.
  std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> routes_;
  std::map<std::string, size_t> used_;  // replies taken per target

  ScriptedHost host_;  // last: its threads stop before the routes go
};

// "HTTP/1.1 200 OK" style status line, header lines without line ends, and a
// body; adds "Content-Length".
std::string PlainResponse(std::string_view status_line,
                          const std::vector<std::string>& headers,
                          std::string_view body);

// A chunked response: the status line, "Transfer-Encoding: chunked", the
// headers, the empty line, each chunk as hex size CRLF data CRLF, then the
// last chunk "0\r\n\r\n". An empty chunk in the list is sent as "0\r\n\r\n"
// too, which ends the body early as a real peer would read it.
std::string ChunkedResponse(std::string_view status_line,
                            const std::vector<std::string>& headers,
                            const std::vector<std::string>& chunks);
