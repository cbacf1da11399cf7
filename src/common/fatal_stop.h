#pragma once

#include "common/text.h"

// Writes the message to standard error (each character as its low 8 bits, no
// line end) and ends the whole process at once with exit status -1 (255).
// Safe to call from any thread; nothing is waited for.
[[noreturn]] void FatalStop(const Text& message);
