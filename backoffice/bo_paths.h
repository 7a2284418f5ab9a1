// Where the back office looks for its installed files when no flag names them.
#pragma once
#include <string>

// The sample files of the first start: the path TAVELO_BO_SAMPLES_FROM_BIN relative to the
// executable's directory (/usr/share/tavelo-backoffice for /usr/bin/tavelo_backoffice; the
// build tree has the same layout). Falls back to TAVELO_BO_SAMPLES_FROM_BIN relative to the
// working directory when the executable's path cannot be read.
std::string BoDefaultSamplesDir();
// The data directory of the packaged service (TAVELO_BO_SERVICE_DATA_DIR).
std::string BoServiceDataDir();
