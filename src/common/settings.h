#pragma once

#include "common/text.h"

// The archive host name, fixed at build time (CMake cache variable ARCHIVE_HOST).
const Text& ArchiveHost();

// The archive host is always reached on this port.
constexpr uint16_t kArchivePort = 80;

// The program's version, fixed at build time (the CMake project's VERSION).
const char* ProgramVersion();
