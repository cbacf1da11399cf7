#pragma once

#include <mutex>

#include "common/text.h"

// Held by LogLine around one whole console line, on every thread.
extern std::mutex printLock;

// Writes the text as UTF-8, then CR LF, and flushes standard output; takes no
// lock. A failed write ends the process with "Error writing to stream".
void PrintLine(const Text& text);

// PrintLine under printLock: lines printed through LogLine never mix.
void LogLine(const Text& text);

// Writes "Press Return/Enter to exit..." without a line end and reads one line
// of standard input, which is discarded. Input that ends before a line feed
// ends the process with "Error reading from stream".
void ExitPrompt();
