#pragma once

#include <optional>
#include <string>

// Debian's headless Chromium, the first of chromium-headless-shell and
// chromium that can be run; none when neither is installed.
std::optional<std::string> FindBrowser();
