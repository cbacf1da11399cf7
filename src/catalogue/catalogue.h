#pragma once

#include <string>

// Reads the archive under root (a directory holding the language directories)
// and writes root/index.html, root/entries.html and root/catalogue.csv, each
// replacing an earlier one at once. Prints progress and a summary on standard
// output, a failure on standard error. Returns the exit status: 0, or 1 when root holds no language
// directory or an output could not be written (nothing half-written is left).
int WriteCatalogue(const std::string& root);
