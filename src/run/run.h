#pragma once

#include <optional>
#include <string>
#include <vector>

// One whole run on the main thread: discovery, archive scan, the request loop
// with its reports and re-opening, the final wait, the closing and the exit
// prompt, preceded by the run's summary line. A refresh asks for the archived
// entries too and keeps every version it replaces (archive/refresh.h).
// With warc_arguments (archive-mirror --warc, the run's arguments), every
// exchange with the host is captured in WARC files in warc/; a WARC that
// cannot be written makes the exit status 1.
// Returns the exit status the summary calls for (run/run_summary.h); fatal
// stops never return.
int Run(bool refresh = false,
        const std::optional<std::vector<std::string>>& warc_arguments = std::nullopt);
