// tavelo-keygen: writes the site key file that the stations and their back office seal their
// datagrams with (docs/site-key.md).
#include <iostream>
#include <string>
#include <vector>

#include "lsite_keygen.h"

int main(int argc, char** argv) {
  return SiteKeygenMain({argv + 1, argv + argc}, "tavelo-keygen", CONST_SITE_KEY_GROUP, std::cout,
                        std::cerr);
}
