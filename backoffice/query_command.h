// The question sub-commands of tavelo_backoffice, run beside the servers (never instead of
// them: they only read the database and the listening state of a data directory):
//   tavelo_backoffice status [--json] [--data DIR] [--database DB]
//   tavelo_backoffice recall LOT [--cip13 CIP13] [--csv|--json] [--data DIR] [--database DB]
// ("recall -- LOT" for a lot that begins with "-"; "recall ''" for reports without a lot)
// DIR defaults to the service's data directory; DB, a PostgreSQL connection (URI or libpq
// keywords, never with a password), replaces its SQLite file, DIR still giving the listening
// state. Exit status: 0 answered (status: and the
// servers run), 1 the servers do not run (status, which still answers) or no report of the lot
// (recall), 2 bad command line, 3 the database cannot be read.
#pragma once
#include <ostream>
#include <string>
#include <vector>

// Whether Word (the first argument) names a sub-command.
bool BoIsQueryCommand(const std::string& Word);
// Runs the sub-command Args[0] with the rest of Args. DefaultDataDir is used without --data.
int BoRunQueryCommand(const std::vector<std::string>& Args, const std::string& DefaultDataDir,
                      std::ostream& Out, std::ostream& Err);
// The sub-commands' part of --help.
void BoQueryUsage(std::ostream& Out);
