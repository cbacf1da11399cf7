/*
 * Serves settings compiled in as macros.
 */
#include "common/settings.h"

const Text& ArchiveHost() {
  // Converted on the first call, then shared by reference.
  static const Text host = BytesToText(ARCHIVE_HOST);
  return host;
}

const char* ProgramVersion() { return PROGRAM_VERSION; }
