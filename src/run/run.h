#pragma once

// One whole run on the main thread: discovery, archive scan, the request loop
// with its reports and re-opening, the final wait, the closing and the exit
// prompt, preceded by the run's summary line. A refresh asks for the archived
// entries too and keeps every version it replaces (archive/refresh.h).
// Returns the exit status the summary calls for (run/run_summary.h); fatal
// stops never return.
int Run(bool refresh = false);
