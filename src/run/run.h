#pragma once

// One whole run on the main thread: discovery, archive scan, the request loop
// with its reports and re-opening, the final wait, the closing and the exit
// prompt. Returns the exit status (0); fatal stops never return.
int Run();
