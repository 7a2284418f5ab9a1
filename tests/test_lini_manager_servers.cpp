// A server's settings read and checked: what kind of address a value is, and, for a bad
// port or address, a message that names the server, the key, the value found, what is
// expected and the file, shown in a box or traced as a warning, and kept in a list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lini_manager_unit_servers.h"
#include "lstring_manager_unit.h"
#include "report_capture.h"

namespace {

// The station's own settings file, as the guide's messages name it.
constexpr const char* kSettingsFile = "./Data/Parametres.ini";

// Each row pairs a text with the kind ClassifyServerAddress must give. An all-numeric dotted text
// is judged only as IPv4, so a part above 255, three parts or five parts make it Invalid rather
// than a host name, while a label that merely starts with a digit stays a name. A bracketed IPv6,
// a tripled colon, an underscore, a space, an empty label or a label starting or ending with a
// hyphen are Invalid, and one trailing dot on a name is accepted.
TEST(ServerAddress, Kinds) {
  using K = TServerAddressKind;
  const struct {
    const char* text;
    K kind;
  } cases[] = {
      {"", K::Empty},
      {"127.0.0.1", K::IPv4},
      {"192.168.1.20", K::IPv4},
      {"255.255.255.255", K::IPv4},
      {"0.0.0.0", K::IPv4},
      {"127.0.0.300", K::Invalid},  // a mistyped dotted quad is not a name
      {"256.0.0.1", K::Invalid},
      {"127.0.0", K::Invalid},
      {"127.0.0.1.", K::Invalid},
      {"1.2.3.4.5", K::Invalid},
      {"::1", K::IPv6},
      {"fd00::7", K::IPv6},
      {"fd00:::7", K::Invalid},
      {"[::1]", K::Invalid},
      {"localhost", K::HostName},
      {"backoffice.pharma.local", K::HostName},
      {"backoffice.pharma.local.", K::HostName},
      {"bo-1", K::HostName},
      {"3com.example", K::HostName},
      {"-bo", K::Invalid},
      {"bo-", K::Invalid},
      {"bo..local", K::Invalid},
      {"bo local", K::Invalid},
      {"bo_1", K::Invalid},
      {"\xff\x01;", K::Invalid},
  };
  // The text is streamed after each check so a failure names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(ClassifyServerAddress(c.text), c.kind) << c.text;
  // Labels up to 63 bytes, names up to 253.
  const std::string label63(63, 'a');
  // 63 letters plus ".fr" is 66 bytes with a longest label of 63 and is accepted; one more letter
  // makes a 64-byte label, which is refused.
  EXPECT_EQ(ClassifyServerAddress(label63 + ".fr"), K::HostName);
  EXPECT_EQ(ClassifyServerAddress(label63 + "a.fr"), K::Invalid);
  // Three 63-byte labels, three dots and a 61-byte label give 63*3 + 3 + 61 = 253 bytes, the
  // longest name accepted; one more byte makes 254 and is refused.
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_EQ(ClassifyServerAddress(name253), K::HostName);
  EXPECT_EQ(ClassifyServerAddress(name253 + "b"), K::Invalid);
}

// Reads one server's settings through ReadServerSetting while ReportCaptureTest collects the trace
// lines and box texts. SetUp runs the base SetUp first, then EnsureStringManager, which the
// reader's messages use.
class ServerSettings : public ReportCaptureTest {
 protected:
  void SetUp() override {
    ReportCaptureTest::SetUp();
    EnsureStringManager();
  }
  // Reads the Articles server from a settings file holding Lines.
  TServerEndpoint Read(const std::string& Lines) {
    // Truncating removes any text an earlier read left in the same file.
    std::ofstream("servers.ini", std::ios::binary | std::ios::trunc) << Lines;
    TIniManager ini("servers.ini");
    // The captures are cleared after the manager has loaded the file, so only what
    // ReadServerSetting says is compared. The problems list is cleared because each test compares
    // it whole.
    trace.lines.clear();
    box.texts.clear();
    problems.clear();
    // Stderr is captured only around the read, so err holds just what the read printed there, and
    // the tests can require it to be empty.
    testing::internal::CaptureStderr();
    const TServerEndpoint endpoint = ReadServerSetting(ini, kArticles, problems);
    err = testing::internal::GetCapturedStderr();
    return endpoint;
  }
  // Server name, then address key, then port key; the messages name the server by the first.
  static constexpr TServerSetting kArticles{"Articles", "ArticlesServerIP", "ArticlesServerPort"};
  std::vector<std::string> problems;
  std::string err;
};

TEST_F(ServerSettings, GoodValuesReportNothing) {
  // For each kind of address that ClassifyServerAddress accepts, the address comes back as written
  // and the port as read, with nothing in the problems, the boxes or stderr.
  for (const char* address : {"127.0.0.1", "::1", "backoffice.local"}) {
    const TServerEndpoint e = Read(std::string("[general]\nArticlesServerIP=") + address +
                                   "\nArticlesServerPort=41001\n");
    EXPECT_EQ(e.Address, address);
    EXPECT_EQ(e.Port, 41001);
    EXPECT_TRUE(problems.empty()) << address;
    EXPECT_TRUE(box.texts.empty()) << address;
    EXPECT_TRUE(err.empty()) << address;
  }
  // The port boundaries.
  EXPECT_EQ(Read("[general]\nArticlesServerIP=::1\nArticlesServerPort=1\n").Port, 1);
  EXPECT_EQ(Read("[general]\nArticlesServerIP=::1\nArticlesServerPort=65535\n").Port, 65535);
  EXPECT_TRUE(problems.empty());
}

// A trailing letter makes the value no integer. GetInt's own box carries that reason, while the
// problems list gets the server's own text, which states no port in use.
TEST_F(ServerSettings, PortNotAnIntegerSaysTheValueFoundOnce) {
  const TServerEndpoint e =
      Read("[general]\nArticlesServerIP=127.0.0.1\nArticlesServerPort=4510l\n");
  EXPECT_EQ(e.Port, 0);
  const std::string detail =
      " (servers.ini : [general] ArticlesServerPort=\"4510l\", un nombre entier est attendu)";
  // One box, the reader's own text with what it found beside it.
  EXPECT_EQ(box.texts,
            (std::vector<std::string>{"Ini_Manager_Unit:TIniManager:GetInt:Can't Find general "
                                      "ArticlesServerPort" +
                                      detail}));
  const std::string problem =
      "Réglage du serveur Articles (servers.ini : [general] ArticlesServerPort=\"4510l\", un "
      "port de 1 à 65535 est attendu)";
  EXPECT_EQ(problems, std::vector<std::string>{problem});
  // A warning of its own in the trace (the messenger puts it on stderr before the window).
  ASSERT_GE(trace.lines.size(), 2u);
  // The warning header and the problem are the last two trace lines, so they are read from the
  // end, after whatever the reader traced before them.
  EXPECT_EQ(trace.lines[trace.lines.size() - 2], "---Warning---");
  EXPECT_EQ(trace.lines.back(), problem);
  EXPECT_TRUE(err.empty()) << err;
}

// The 32-bit value from GetInt is kept in a 16-bit port by its low bits: 70000 - 65536 = 4464,
// 65536 becomes 0 and -1 becomes 65535, while 0 is itself out of range. One text names the value
// found and the port used, and it is both the only box and the only problem.
TEST_F(ServerSettings, PortOutOfRangeKeepsItsLowBitsAndSaysSo) {
  const struct {
    const char* value;
    uint16_t port;
  } cases[] = {{"0", 0}, {"65536", 0}, {"70000", 4464}, {"-1", 65535}};
  for (const auto& c : cases) {
    const TServerEndpoint e = Read(std::string("[general]\nArticlesServerIP=127.0.0.1\n"
                                               "ArticlesServerPort=") +
                                   c.value + "\n");
    EXPECT_EQ(e.Port, c.port) << c.value;
    const std::string problem = std::string(
                                    "Réglage du serveur Articles (servers.ini : [general] "
                                    "ArticlesServerPort=\"") +
                                c.value + "\", un port de 1 à 65535 est attendu ; le port " +
                                std::to_string(c.port) + " est utilisé)";
    EXPECT_EQ(box.texts, std::vector<std::string>{problem}) << c.value;
    EXPECT_EQ(problems, std::vector<std::string>{problem}) << c.value;
    EXPECT_TRUE(err.empty()) << err;
  }
}

// A bad or missing address leaves the port read as usual. The message ends with the accepted
// forms, and the finding gives either the value in quotes or that the key is absent from the
// section.
TEST_F(ServerSettings, BadOrMissingAddressNamesTheServer) {
  const std::string expected =
      ", une adresse IPv4 (quatre nombres de 0 à 255 séparés par des points), une adresse IPv6 "
      "ou un nom d'hôte est attendu)";
  const struct {
    const char* lines;
    std::string finding;
  } cases[] = {
      {"ArticlesServerIP=127.0.0.300\n", "[general] ArticlesServerIP=\"127.0.0.300\""},
      {"ArticlesServerIP=bo server\n", "[general] ArticlesServerIP=\"bo server\""},
      {"", "clé ArticlesServerIP absente de [general]"},
  };
  for (const auto& c : cases) {
    const TServerEndpoint e = Read(std::string("[general]\nArticlesServerPort=41001\n") + c.lines);
    EXPECT_EQ(e.Port, 41001);
    const std::string problem =
        "Réglage du serveur Articles (servers.ini : " + c.finding + expected;
    EXPECT_EQ(box.texts, std::vector<std::string>{problem}) << c.lines;
    EXPECT_EQ(problems, std::vector<std::string>{problem});
    EXPECT_TRUE(err.empty()) << err;
    // In the trace too when the window exists, after the reader's own lines.
    EXPECT_EQ(trace.lines.back(), problem);
  }
}

// The table "Settings errors" of the administrator's guide: for each setting it lists, the
// texts of the boxes and of the warnings are the station's own, in order. A row reads
// | `KEY=VALUE` or no `KEY` line | `box text` then `box text` | `warning text` |.
std::vector<std::string> Quoted(const std::string& Cell) {
  std::vector<std::string> out;
  // Takes each text between a pair of backticks, in order: a cell " `A=1` then `B` " gives A=1 and
  // B, and a last backtick with no partner is ignored.
  for (size_t from = Cell.find('`'); from != std::string::npos;) {
    const size_t to = Cell.find('`', from + 1);
    if (to == std::string::npos) break;
    out.push_back(Cell.substr(from + 1, to - from - 1));
    from = Cell.find('`', to + 1);
  }
  return out;
}

// Each row's setting is put into an otherwise good settings file, and the three servers are read.
// The boxes and the warnings traced must then equal the texts quoted in the row's second and third
// cells.
TEST_F(ServerSettings, TheGuidesSettingsErrorTableIsWhatTheStationSays) {
  std::ifstream in(std::string(TAVELO_SOURCE_DIR) + "/docs/administrator.md", std::ios::binary);
  std::vector<std::vector<std::string>> rows;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    // A level-two heading opens or closes the table's section, so rows of the same shape elsewhere
    // in the guide are ignored.
    if (line.rfind("## ", 0) == 0) inSection = line == "## Settings errors";
    if (!inSection || (line.rfind("| `", 0) != 0 && line.rfind("| no `", 0) != 0)) continue;
    std::vector<std::string> cells;
    // Cells are split at each " |", starting at index 1 past the row's first bar: "| `A=1` | `x` |
    // `y` |" gives " `A=1`", " `x`" and " `y`", each with its leading space.
    for (size_t from = 1, bar; (bar = line.find(" |", from)) != std::string::npos; from = bar + 2)
      cells.push_back(line.substr(from, bar - from));
    rows.push_back(cells);
  }
  // With no rows every later check would pass without running, so at least five rows are required.
  ASSERT_GE(rows.size(), 5u) << "the table was not found";
  const std::vector<std::string> good{"ArticlesServerIP=127.0.0.1", "ArticlesServerPort=41001",
                                      "GestionServerIP=127.0.0.1",  "GestionServerPort=41002",
                                      "ComptaServerIP=127.0.0.1",   "ComptaServerPort=41003"};
  std::filesystem::create_directories("Data");
  for (const std::vector<std::string>& row : rows) {
    ASSERT_EQ(row.size(), 3u) << row[0];
    SCOPED_TRACE(row[0]);
    const std::vector<std::string> setting = Quoted(row[0]);
    ASSERT_EQ(setting.size(), 1u);
    // A row that starts "no `" stands for the key's line being removed; the leading space comes
    // from the cell split.
    const bool removed = row[0].rfind(" no `", 0) == 0;
    const std::string key = setting[0].substr(0, setting[0].find('='));
    std::string text = "[general]\n";
    bool found = false;
    // Each good line is kept except the one with the row's key, which is replaced by the row's
    // setting or, for a removed key, left out. The found flag requires the key to be one of the
    // six.
    for (const std::string& line : good) {
      if (line.substr(0, line.find('=')) != key) {
        text += line + "\n";
        continue;
      }
      found = true;
      if (!removed) text += setting[0] + "\n";
    }
    ASSERT_TRUE(found) << key;
    // The file is written at the path the guide's messages name, so the file name inside the
    // expected texts matches.
    std::ofstream(kSettingsFile, std::ios::binary | std::ios::trunc) << text;
    TIniManager ini(kSettingsFile);
    trace.lines.clear();
    box.texts.clear();
    for (const TServerSetting& server :
         {TServerSetting{"Articles", "ArticlesServerIP", "ArticlesServerPort"},
          TServerSetting{"Gestion", "GestionServerIP", "GestionServerPort"},
          TServerSetting{"Compta", "ComptaServerIP", "ComptaServerPort"}})
      ReadServerSetting(ini, server, problems);
    std::vector<std::string> warnings;
    // Reports starting "W:" are the warnings; the prefix is cut so they compare with the guide's
    // text.
    for (const std::string& r : Reports())
      if (r.rfind("W:", 0) == 0) warnings.push_back(r.substr(2));
    EXPECT_EQ(box.texts, Quoted(row[1]));
    EXPECT_EQ(warnings, Quoted(row[2]));
  }
}

}  // namespace
