// tavelo_backoffice port-db --from DIR --to DATABASE [--depot NAME] [--batch N]
// Copies the SQLite back office of data directory DIR into the PostgreSQL database DATABASE
// (a postgresql:// URI or libpq connection string, never with a password), its reports under
// depot NAME (default: this host's name). Resumable: run again after an interruption. Exit
// status: 0 copied and the counts match, 1 failed or the counts differ (both named), 2 bad
// command line.
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

bool BoIsPortCommand(const std::string& Word);
// PrepareTarget brings the target's schema up to date (the servers' migrations) before the
// copy; false with Error set.
using TBoPrepareTarget = std::function<bool(const std::string& Target, std::string& Error)>;
int BoRunPortCommand(const std::vector<std::string>& Args, const TBoPrepareTarget& PrepareTarget,
                     std::ostream& Out, std::ostream& Err);
void BoPortUsage(std::ostream& Out);
