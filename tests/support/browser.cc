/*
 * Looks for a browser at two fixed paths, taking the first executable one.
 */
#include "support/browser.h"

#include <unistd.h>

std::optional<std::string> FindBrowser() {
  for (const char* name : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"}) {
    if (::access(name, X_OK) == 0) return name;
  }
  return std::nullopt;
}
