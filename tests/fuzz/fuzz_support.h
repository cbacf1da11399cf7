#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/text.h"
#include "net/socket.h"

// The pieces the fuzz targets share. In a fuzz build FatalStop throws
// FatalStopped instead of ending the process, so that a target can run the
// paths that lead to it and check that only the expected stops happen.
struct FatalStopped {
  std::string message;  // the message's low 8 bits, as standard error would get them
};

// Sends standard output into an in-memory file from now on; once per process.
void CaptureConsole();
// Everything printed since the last call; empties the capture.
std::string TakeConsole();

// A connected socket whose peer has sent `bytes` and closed. The bytes arrive
// in pieces, one receive each: `mode` 0 sends them whole (in pieces of at
// most 64 KiB), any other mode in pieces of 1 to `mode` bytes that follow
// from the mode alone. None when the system refuses a socket pair.
std::shared_ptr<TcpSocket> FedSocket(std::string_view bytes, uint8_t mode);

// Bytes as the site's text: byte b becomes character b.
inline Text SiteText(std::string_view bytes) { return BytesToText(bytes); }

// Aborts with a message on standard error: a finding for the fuzzer.
[[noreturn]] void Fail(const std::string& what, std::string_view input);
