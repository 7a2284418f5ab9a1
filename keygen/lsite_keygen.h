// Writing a site key file (docs/site-key.md §1), shared by the program tavelo-keygen (the
// station's package) and "tavelo_backoffice keygen":
//   PROGRAM [--rotate --until AAAA-MM-JJ] [--group NAME] FILE
// - Without --rotate: a new random key in FILE; a file already there is kept as it is.
// - With --rotate: the new key goes first, the keys still valid stay behind it until the day
//   given at the latest (a key already ending earlier keeps its day), keys past their day are
//   dropped, and at most CONST_SITE_KEY_MAX_KEYS are kept (the oldest go).
// - Written safely: a temporary file in the same directory, created with the final mode and
//   group before a byte of the key goes in, synced, then renamed over FILE.
// - Mode 0640 with the group (--group NAME, or the program's default group when it exists),
//   else 0600.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lsite_key_unit.h"

// The station side's group: the operators' user accounts are in it to read /etc/tavelo/site.key.
inline constexpr const char* CONST_SITE_KEY_GROUP = "tavelo";

// Runs the command with Args (after the program's name). DefaultGroup: the group used when it
// exists and --group is not given ("" for none). Returns the exit status (0, 1 failed, 2 usage).
int SiteKeygenMain(const std::vector<std::string>& Args, const std::string& Program,
                   const std::string& DefaultGroup, std::ostream& Out, std::ostream& Err);

// The keys of a rotation: New first, then those of Current still valid at NowMs, each ending
// by the day Until at the latest; at most CONST_SITE_KEY_MAX_KEYS. False with Error when Until
// is not a calendar day or has already ended at NowMs.
bool RotateSiteKeys(const TSiteKeys& Current, const TSiteKeyBytes& New, std::string_view Until,
                    int64_t NowMs, TSiteKeys& Out, std::string& Error);

// Writes Text to Path through a temporary file of the same directory created with Mode and,
// when Group is not (gid_t)-1, that group. False with Error set; Path is then unchanged.
bool WriteKeyFileSafely(const std::string& Path, const std::string& Text, mode_t Mode, gid_t Group,
                        std::string& Error);
