// The site key on a station's links (docs/site-key.md): what the three links share to seal what
// they send. The station seals with its STATION id (a random id for the run when it has none),
// with an epoch reserved in "auth-epoch.txt" beside its journal, and with one sequence a run
// whatever the link. Each link opens what it receives itself (TClientCommunicator).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "lsite_key_unit.h"

// Key of section "general" of the settings: the path of the site key file.
inline constexpr const char* CONST_CLE_SITE_KEY = "CleSite";
// The station's epoch file, in the journal's directory.
inline constexpr const char* CONST_AUTH_EPOCH_FILE = "auth-epoch.txt";

// What a station's links share with a key. Not copied nor moved: the sealer refers to the keys.
struct TLinkSealing {
  TLinkSealing() = default;
  TLinkSealing(const TLinkSealing&) = delete;
  TLinkSealing& operator=(const TLinkSealing&) = delete;

  TSiteKeys Keys;
  std::unique_ptr<TSealer> Sealer;  // null when Fault is set
  // Why the key file cannot be used (empty when it can). The links then send nothing, and
  // their servers show "clé refusée": the station never talks unsealed when a key is there.
  std::string Fault;
};

// The sealing for the key file at Path. Null when no file is there: no key, the links run
// unsealed as without the extension. Otherwise a sealing, with Fault set when the file cannot
// be used (unreadable, ill-formed, open to others, no key valid at NowMs). Sender names the
// station (16 lower-case hex digits; a random id when it is not that); its epoch is reserved
// in EpochPath (the time alone when that file cannot be written, said in EpochWarning; the
// time alone, in seconds, when EpochPath is empty: enough for a sender drawn for one run).
std::shared_ptr<TLinkSealing> LoadStationSealing(const std::string& Path, const std::string& Sender,
                                                 const std::string& EpochPath, int64_t NowMs,
                                                 std::string* EpochWarning = nullptr);

// 16 lower-case hex digits drawn at random: a sender's id for one run.
std::string RandomAuthSender();
// True for a sender id as the seal writes it: 16 lower-case hex digits.
bool IsAuthSender(const std::string& Id);
