#pragma once

#include <mutex>

#include "archive/download.h"
#include "common/text.h"

// Held by a worker around the existence test and creation of one entry
// directory, and around nothing else. Never held across network I/O.
extern std::mutex dirLock;

// The thread routine of one download: fetches the entry's source file over a
// connection of its own and writes it into the archive tree (relative to the
// current directory), echoing its header values on the console. Only a
// complete answer with a 2xx status is archived; a download that ends without
// an archive file prints one "\tNot archived: NAME (REASON)" line. Reports
// nothing to its caller; an extension outside the language table ends the
// process with FatalStop.
void DownloadCode(Download record);

// The request path as sent on the request line: the bytes 0x00 to 0x20 and
// 0x7F (each character's low 8 bits) become "%" and two upper-case hex digits.
Text RequestTarget(const Text& request_path);
