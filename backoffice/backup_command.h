// The keeping sub-commands of tavelo_backoffice:
//   tavelo_backoffice backup FILE [--data DIR]    a consistent copy, taken while the servers run
//   tavelo_backoffice restore FILE [--data DIR]   the copy put back, the servers being stopped
// DIR defaults to the service's data directory. Exit status: 0 done, 1 failed or refused
// (nothing changed), 2 bad command line, 3 the database cannot be read (backup).
#pragma once
#include <ostream>
#include <string>
#include <vector>

bool BoIsBackupCommand(const std::string& Word);
// Runs the sub-command Args[0] with the rest of Args. DefaultDataDir is used without --data.
int BoRunBackupCommand(const std::vector<std::string>& Args, const std::string& DefaultDataDir,
                       std::ostream& Out, std::ostream& Err);
// The sub-commands' part of --help.
void BoBackupUsage(std::ostream& Out);
