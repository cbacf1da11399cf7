#pragma once

#include <string>
#include <vector>

// What the archive site's pages hold, as the tests' scripted sites send them.

// The index page; category n's page is kIndexPath + "?cat=" + n.
inline const std::string kIndexPath = "/codearcs/codearcs.php";
// Entry n's page is kEntryPrefix + n.
inline const std::string kEntryPrefix = kIndexPath + "?code=";
// The category link of an entry page, up to the category's number.
inline const std::string kCategoryLink =
    "<a href=codearcs.php>Code archives</a>/<a href=codearcs.php?cat=";
inline const std::string kPublicDomain =
    "This code has been declared by its author to be Public Domain code.";
// The table cell that holds an entry's code, and its end.
inline const std::string kCodeStart = "<tr ><td class=\"cell\"><pre class=\"code\">";
inline const std::string kCodeEnd = "</pre></td></tr>";

// kEntryPrefix + number.
std::string EntryTarget(int number);

// An HTML page as an HTTP/1.1 host sends it: status, Content-Type, body.
std::string HtmlPageResponse(const std::string& body);

// A page as an HTTP/1.0 host sends it: the status line and the body only.
std::string BarePageResponse(const std::string& body);

// The chunks of an entry page, one part each: the category link (none when
// category, "<number>><name>", is empty), the download link, the
// public-domain sentence or "<p>", and the code cell holding code.
std::vector<std::string> EntryPageChunks(const std::string& category, const std::string& link,
                                         bool public_domain, const std::string& code);

// EntryPageChunks as a chunked "HTTP/1.1 200 OK" response without headers.
std::string EntryPageResponse(const std::string& category, const std::string& link,
                              bool public_domain, const std::string& code);
