#pragma once

#include <mutex>

#include "archive/download.h"
#include "archive/source_connection.h"
#include "common/text.h"

// Held by a worker around the existence test and creation of one entry
// directory, and around nothing else. Never held across network I/O.
extern std::mutex dirLock;

// One download: fetches the entry's source file over the slot's connection
// and writes it into the archive tree (relative to the current directory),
// echoing its header values on the console. Each request waits for its turn
// from hostPace; an answer of 429 or 503 is read and the request made again,
// until hostPace stops the run asking. Only a complete answer with a 2xx
// status is archived; a download that ends without an archive file prints one
// "\tNot archived: NAME (REASON)" line. The connection is kept open for the
// next download after a complete, framed 2xx answer whose host keeps it, and
// closed otherwise. A download whose temporary file another download of the
// run is writing (one name in one entry directory) waits until that download
// has ended, and then runs as it would after it. On a refresh, an entry with
// an archived file is asked for with that file's validators and its outcome
// is one of archive/refresh.h's.
// Reports nothing to its caller; an extension outside the language table ends
// the process with FatalStop.
void DownloadCode(Download record, SourceConnection& connection);
// The same over a connection of its own, closed before it returns.
void DownloadCode(Download record);

// The request path as sent on the request line: the bytes 0x00 to 0x20 and
// 0x7F (each character's low 8 bits) become "%" and two upper-case hex digits.
Text RequestTarget(const Text& request_path);
