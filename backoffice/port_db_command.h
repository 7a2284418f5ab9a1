// tavelo_backoffice port-db --from DIR --to DATABASE [--depot NAME] [--batch N]
// Copies the SQLite back office of data directory DIR into the PostgreSQL database DATABASE
// (a postgresql:// URI or libpq connection string, never with a password), its reports under
// depot NAME (default: this host's name). Resumable: run again after an interruption. Exit
// status: 0 copied and the counts match, 1 failed or the counts differ (both named), 2 bad
// command line.
#pragma once
#include <ostream>
#include <string>
#include <vector>

bool BoIsPortCommand(const std::string& Word);
// Brings the target's schema up to date with the servers' own migrations (as their start
// would); false with Error set when it cannot be reached or used.
bool BoPortPrepareTarget(const std::string& Target, std::string& Error);
int BoRunPortCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
void BoPortUsage(std::ostream& Out);
