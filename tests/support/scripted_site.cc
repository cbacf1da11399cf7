/*
 * Plays a fake HTTP/1.1 site by answering each request head with the next reply routed for its
 * target. Handler threads run ServeConnection, which takes a reply from NextReply and then keeps,
 * finishes or resets the connection. Routes and use counters are shared by all connections under
 * one mutex, so replies advance per target rather than per connection. Two helpers build response
 * bytes in plain or chunked form.
 */
#include "support/scripted_site.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

std::string Head(std::string_view status_line, const std::vector<std::string>& headers) {
  std::string head(status_line);
  head += "\r\n";
  for (const std::string& header : headers) head += header + "\r\n";
  return head;
}

}  // namespace

ScriptedSite::ScriptedSite(uint16_t port) : host_(port) {
  host_.Serve([this](HostConnection& connection) { ServeConnection(connection); });
}

void ScriptedSite::Route(const std::string& target, std::string bytes, After after) {
  Route(target, Reply{std::move(bytes), after, nullptr});
}

void ScriptedSite::Route(const std::string& target, Action action) {
  Route(target, Reply{"", After::kKeepOpen, std::move(action)});
}

void ScriptedSite::Route(const std::string& target, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_[target].push_back(std::move(reply));
}

ScriptedSite::Reply ScriptedSite::NextReply(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto route = routes_.find(target);
  // The counter is left alone here, so a route added later still starts with its first reply.
  if (route == routes_.end()) {
    return Reply{PlainResponse("HTTP/1.1 404 Not Found", {"Content-Type: text/html"},
                               "<html><body>Not Found</body></html>\n"),
                 After::kKeepOpen, nullptr};
  }
  size_t used = used_[target]++;
  // With two replies, requests 1, 2 and 3 take indexes 0, 1 and 1. Route adds a reply whenever it
  // makes an entry, so size() - 1 cannot wrap.
  return route->second[std::min(used, route->second.size() - 1)];
}

void ScriptedSite::ServeConnection(HostConnection& connection) {
  while (std::optional<std::string> head = connection.ReadRequest()) {
    Reply reply = NextReply(HostConnection::RequestTarget(*head));
    if (reply.action) {
      if (!reply.action(connection, *head)) break;
      if (connection.closed()) return;
      continue;
    }
    After after = reply.after;
    if (after == After::kKeepOpen && HostConnection::RequestVersion(*head) == "HTTP/1.0") {
      after = After::kFin;
    }
    if (after == After::kFin) {
      connection.SendThenFin(reply.bytes);
      return;
    }
    connection.Send(reply.bytes);
    if (after == After::kReset) return connection.Reset();
  }
  // Reached when no further head comes or an action returned false; does nothing if the action has
  // closed the connection.
  connection.Fin();
}

std::string PlainResponse(std::string_view status_line,
                          const std::vector<std::string>& headers,
                          std::string_view body) {
  std::string response = Head(status_line, headers);
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  response += body;
  return response;
}

std::string ChunkedResponse(std::string_view status_line,
                            const std::vector<std::string>& headers,
                            const std::vector<std::string>& chunks) {
  std::vector<std::string> all_headers{"Transfer-Encoding: chunked"};
  all_headers.insert(all_headers.end(), headers.begin(), headers.end());
  std::string response = Head(status_line, all_headers) + "\r\n";
  for (const std::string& chunk : chunks) {
    char size[32];
    // The size is in hex: a 26-byte chunk gets the size line "1a".
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    response += size + chunk + "\r\n";
  }
  return response + "0\r\n\r\n";
}
