#pragma once

#include <memory>

#include "net/socket_stream.h"

// Requests an "http::host/path" page with HTTP/1.0 and returns the connection
// positioned at the first body byte; none when no connection could be made
// or the run stopped asking. A page refused with 429 or 503 is asked for
// again, as the host's pace allows. The caller reads the body to Eof and
// closes the stream.
std::unique_ptr<SocketStream> OpenPageStream(const Text& url);
