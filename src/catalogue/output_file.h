#pragma once

// The writer of whole output files is shared by every command and lives in
// archive/; the catalogue's page still names it here.
#include "archive/output_file.h"
