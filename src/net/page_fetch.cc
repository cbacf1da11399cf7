/*
 * Fetches a page over a new connection for each attempt, reading the head itself and leaving the
 * body to the caller. hostPace steers the loop: Turn is asked before each attempt, and after a
 * refusal Refused decides from the status, the Retry-After text and the running count whether to
 * go round again.
 */
#include "net/page_fetch.h"

#include "common/settings.h"
#include "net/host_pace.h"
#include "net/http_head.h"
#include "net/socket.h"

std::unique_ptr<SocketStream> OpenPageStream(const Text& url) {
  // The separator is "::", so "http::host/a/b" gives host "host" and path "/a/b", while a URL with
  // "://" alone is turned down.
  size_t scheme_end = url.find(u"::");
  if (scheme_end == Text::npos || Lower(url.substr(0, scheme_end)) != u"http") return nullptr;
  Text rest = url.substr(scheme_end + 2);
  size_t slash = rest.find(u'/');
  Text host = slash == Text::npos ? rest : rest.substr(0, slash);
  Text path = slash == Text::npos ? Text(u"/") : rest.substr(slash);

  Address address = HostAddress(host);
  if (address == 0) return nullptr;
  for (int refusals = 0;;) {
    const std::optional<HostPace::Clock::time_point> sent = hostPace.Turn();
    if (!sent) return nullptr;
    std::shared_ptr<TcpSocket> socket = CreateTcpSocket();
    if (!socket) return nullptr;
    if (!Connect(*socket, address, kArchivePort)) {
      Close(*socket);
      return nullptr;
    }
    // A host that stops sending for this long ends the page as if it had closed.
    SetIoTimeout(*socket, transportTimeouts.page_receive);

    auto page = std::make_unique<SocketStream>(socket, true);
    // HTTP/1.0 has no chunked coding, so the body can be read plainly until the connection closes.
    const Text request[] = {u"GET " + path + u" HTTP/1.0", u"Host: " + host, u""};
    page->OpenExchange(TextToBytes(u"http://" + host + path), LinesSize(request),
                       /*ends_at_close=*/true);
    WriteLines(*page, request);
    ResponseHead head;
    // Stops at the empty line, leaving the body unread. A head cut short never counts as a
    // refusal, so such a page goes back to the caller as it is.
    for (bool first = true; !page->Eof(); first = false) {
      const Text line = ReadLine(*page);
      first ? head.AddFirst(line) : head.Add(line);
      if (line.empty()) break;
    }
    // A page the host refuses is asked for again once the pace allows.
    if (!head.refusal()) return page;
    page->Close();
    if (!hostPace.Refused(head.status, head.retry_after, ++refusals, *sent)) return nullptr;
  }
}
