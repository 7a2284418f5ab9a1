// First-start seeding of the back office database from the plain sample files:
//   articles.txt       code;designation;barcodes          (barcodes separated by spaces)
//   invoices.txt       FAnnnnn;jj/mm/aaaa;client;societe;port   then its lines as
//                      +code;quantite;prix_unit;poids_unit      (designation from the article)
//   stock_control.txt  one invoice number per line: the invoices to control for stock
//   recorded.txt       one invoice number per line: invoices the accounting already holds
// Empty lines and lines beginning with "#" are skipped. A bad line is skipped with a warning.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TBoStore;

// Loads the four files of Dir into Store, in one transaction, and marks the store seeded
// (nothing done when another process sharing the database seeded it first).
// False (nothing stored) when a file cannot be read or the database fails; Error says why.
// Seeded (when given) tells whether this call seeded.
bool BoSeedFromSamples(TBoStore& Store, const std::string& Dir, std::vector<std::string>& Warnings,
                       std::string& Error, bool* Seeded = nullptr);
// Whether the four files of Dir can be read: checked before a first start creates anything.
// False with Error naming the first file that cannot be read.
bool BoSamplesReadable(const std::string& Dir, std::string& Error);
// Adds the first Count generated articles (codes already present are kept as they are).
bool BoSeedGenerated(TBoStore& Store, int32_t Count, std::string& Error);
