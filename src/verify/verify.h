#pragma once

#include <string_view>

// Checks the archive in the current directory against its manifest.

enum class VerifyAction {
  kReport,  // only report what is found
  kAdopt,   // and record every unrecorded archived file
  kRepair,  // and quarantine changed files, dropping the lines of changed and missing ones
};

// The exit statuses of a verification that ran.
enum : int {
  kVerifyClean = 0,     // every archived file is recorded and intact (after the action)
  kVerifyFindings = 1,  // something is not, or the archive could not be read
};

// True when the current directory holds a language directory or a manifest.
bool HoldsArchive();

// Reads the manifest, walks the language directories, hashes every recorded
// file there and prints one line per finding in path order, then the
// summary, then what the action did (failures on standard error). Returns
// kVerifyClean when, once the action is done, every archived file is
// recorded and intact; kVerifyFindings otherwise. The caller holds the
// archive lock.
int VerifyArchive(VerifyAction action);
