/*
 * Builds the scripted responses and entry pages that tests serve in place of the archive site.
 */
#include "support/archive_site.h"

#include "support/scripted_site.h"

std::string EntryTarget(int number) { return kEntryPrefix + std::to_string(number); }

std::string HtmlPageResponse(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
}

// Without a Content-Length, the body ends where the connection closes.
std::string BarePageResponse(const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

std::vector<std::string> EntryPageChunks(const std::string& category, const std::string& link,
                                         bool public_domain, const std::string& code) {
  std::vector<std::string> chunks;
  // kCategoryLink stops inside its tag, and category brings the closing bracket: "5>Tools" gives
  // cat=5>Tools. An empty category leaves three chunks, not four.
  if (!category.empty()) chunks.push_back("<html>" + kCategoryLink + category + "</a>\r\n");
  chunks.push_back("<a href=\"" + link + "\">Download source code</a>\r\n");
  chunks.push_back(public_domain ? kPublicDomain : "<p>");
  chunks.push_back(kCodeStart + code + kCodeEnd);
  return chunks;
}

std::string EntryPageResponse(const std::string& category, const std::string& link,
                              bool public_domain, const std::string& code) {
  return ChunkedResponse("HTTP/1.1 200 OK", {},
                         EntryPageChunks(category, link, public_domain, code));
}
