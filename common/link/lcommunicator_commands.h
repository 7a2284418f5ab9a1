// Command words exchanged with the back-office servers. Each travels as the request
// identifier and comes back as the identifier of its reply.
#pragma once

// Articles server.
inline constexpr const char* CMD_GRILLEARTICLESTAVELO = "GRILLEARTICLESTAVELO";
inline constexpr const char* CMD_UPDATEGRILLEARTICLESTAVELO = "UPDATEGRILLEARTICLESTAVELO";
inline constexpr const char* CMD_ADDBARCODE = "ADDBARCODE";
inline constexpr const char* CMD_ARTICLESCAN = "ARTICLESCAN";
inline constexpr const char* CMD_ARTICLESCANSTOCK = "ARTICLESCANSTOCK";
inline constexpr const char* CMD_ADDCIP13 = "ADDCIP13";

// Management server.
inline constexpr const char* CMD_INFOFACTURE = "INFOFACTURE";
inline constexpr const char* CMD_LISTEFACTURESPOURCONTROLESTOCK = "LISTEFACTURESPOURCONTROLESTOCK";
inline constexpr const char* CMD_ADDLOTETPEREMPTION = "ADDLOTETPEREMPTION";

// Accounting server.
inline constexpr const char* CMD_FILTREFACTURESDEJAENREGISTREES = "FILTREFACTURESDEJAENREGISTREES";
