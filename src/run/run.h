#pragma once

// One whole run on the main thread: discovery, archive scan, the request loop
// with its reports and re-opening, the final wait, the closing and the exit
// prompt, preceded by the run's summary line. Returns the exit status the
// summary calls for (run/run_summary.h); fatal stops never return.
int Run();
