// Writing the site key file: a new key, a file already there kept, a rotation (the new key
// first, the others until the day given at the latest, past ones dropped, at most four), the
// file's mode, and the command's errors.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lsite_keygen.h"
#include "temp_dir.h"

namespace {

// The time in milliseconds. Rotation treats as past any key whose until day comes before this
// instant's day.
constexpr int64_t kNow = 1797076800000;  // 2026-12-12 12:00 UTC

// Builds a key with fresh random bytes and the given until text, where an empty text means no end.
// A failure is recorded by EXPECT_TRUE, but the key is still returned.
TSiteKey Key(const std::string& Until) {
  TSiteKey k;
  EXPECT_TRUE(MakeSiteKey(NewSiteKeyBytes(), Until, k));
  return k;
}

std::vector<std::string> Untils(const TSiteKeys& Keys) {
  std::vector<std::string> out;
  for (const TSiteKey& k : Keys.Keys()) out.push_back(k.UntilText);
  return out;
}

TEST(SiteKeygenRotate, NewKeyFirstOthersUntilTheDayAtTheLatestPastOnesDropped) {
  struct TCase {
    std::string Name;
    std::vector<std::string> Before;  // untils of the current keys, "" for none
    std::vector<std::string> After;   // untils after the rotation, the new key's first
  };
  // The fresh key is first, with no end. A current key without an end is given the day. A current
  // key ending earlier keeps its day, and one ending later is cut back to the day. Keys ending
  // before today are dropped, while one ending today stays. Beyond four keys the last one is
  // dropped. With no current key, only the fresh one remains.
  const std::vector<TCase> cases{
      {"one key", {""}, {"", "2027-01-10"}},
      {"an earlier day is kept", {"", "2026-12-20"}, {"", "2027-01-10", "2026-12-20"}},
      {"a later day is brought in", {"2027-06-01"}, {"", "2027-01-10"}},
      {"past ones dropped", {"", "2026-12-11"}, {"", "2027-01-10"}},
      {"the day itself is not past", {"", "2026-12-12"}, {"", "2027-01-10", "2026-12-12"}},
      {"at most four",
       {"", "2026-12-30", "2026-12-29", "2026-12-28"},
       {"", "2027-01-10", "2026-12-30", "2026-12-29"}},
      {"no key before", {}, {""}},
  };
  for (const TCase& c : cases) {
    TSiteKeys current, rotated;
    for (const std::string& u : c.Before) current.Keys().push_back(Key(u));
    std::string error;
    const TSiteKeyBytes fresh = NewSiteKeyBytes();
    ASSERT_TRUE(RotateSiteKeys(current, fresh, "2027-01-10", kNow, rotated, error)) << c.Name;
    EXPECT_EQ(Untils(rotated), c.After) << c.Name;
    EXPECT_EQ(rotated.Keys()[0].Bytes, fresh) << c.Name;
    if (!c.Before.empty() && c.After.size() > 1) {
      // The old first key moves to second place with its Id, so rotation keeps existing keys
      // instead of recreating them.
      EXPECT_EQ(rotated.Keys()[1].Id, current.Keys()[0].Id) << c.Name;
    }
  }
  TSiteKeys one, out;
  one.Keys().push_back(Key(""));
  std::string error;
  // A rotation day before today is refused as already ended, while today itself is accepted.
  EXPECT_FALSE(RotateSiteKeys(one, NewSiteKeyBytes(), "2026-12-11", kNow, out, error));
  EXPECT_NE(error.find("already ended"), std::string::npos) << error;
  EXPECT_TRUE(RotateSiteKeys(one, NewSiteKeyBytes(), "2026-12-12", kNow, out, error))
      << "today is still usable";
  // An impossible day, another date format and an empty text are all refused as not a day.
  for (const char* bad : {"2027-02-30", "10/01/2027", ""}) {
    EXPECT_FALSE(RotateSiteKeys(one, NewSiteKeyBytes(), bad, kNow, out, error)) << bad;
    EXPECT_NE(error.find("is not a day"), std::string::npos) << error;
  }
}

class SiteKeygen : public ::testing::Test {
 protected:
  void SetUp() override { file = (dir / "site.key").string(); }
  int Run(std::vector<std::string> Args, const std::string& Group = "") {
    // Both streams are cleared so each check sees only this run's output. Group is the program's
    // default group, empty for none.
    out.str("");
    err.str("");
    return SiteKeygenMain(Args, "tavelo-keygen", Group, out, err);
  }
  mode_t Mode() const {
    struct stat st {};
    stat(file.c_str(), &st);
    // Keeps the permission and special bits. If stat fails, the zeroed struct gives 0.
    return st.st_mode & 07777;
  }
  TSiteKeys Read() const {
    TSiteKeys k;
    std::string error;
    EXPECT_TRUE(k.Load(file, error)) << error;
    return k;
  }
  TTempDir temp{"site_keygen"};
  // dir is initialized from temp, so temp must stay declared before it.
  const std::filesystem::path dir = temp.Path();
  std::string file;
  std::ostringstream out, err;
};

TEST_F(SiteKeygen, WritesANewKeyForItsOwnerAndKeepsAFileAlreadyThere) {
  ASSERT_EQ(Run({file}), 0) << err.str();
  // With no group given, only the owner may read and write.
  EXPECT_EQ(Mode(), 0600u);
  const TSiteKeys first = Read();
  ASSERT_EQ(first.Keys().size(), 1u);
  EXPECT_NE(out.str().find(first.Keys()[0].Id), std::string::npos) << out.str();
  // A default group that does not exist: the owner alone, no error.
  ASSERT_EQ(Run({file}, "no-such-group-here"), 0);
  EXPECT_NE(out.str().find("kept"), std::string::npos) << out.str();
  EXPECT_EQ(Read().Keys()[0].Id, first.Keys()[0].Id);
  // No temporary file left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(SiteKeygen, RotationPutsANewKeyFirstAndKeepsTheCurrentOneUntilTheDay) {
  ASSERT_EQ(Run({file}), 0);
  const std::string before = Read().Keys()[0].Id;
  // A day far in the future, so the test stays valid whatever the real date is.
  ASSERT_EQ(Run({"--rotate", "--until", "2999-01-10", file}), 0) << err.str();
  const TSiteKeys after = Read();
  ASSERT_EQ(after.Keys().size(), 2u);
  EXPECT_NE(after.Keys()[0].Id, before);
  EXPECT_EQ(after.Keys()[1].Id, before);
  EXPECT_EQ(after.Keys()[1].UntilText, "2999-01-10");
  EXPECT_EQ(Mode(), 0600u);
}

TEST_F(SiteKeygen, ItsGroupGetsReadingWhenTheGroupExists) {
  // The group of the process exists and the owner may give it.
  const gid_t gid = getgid();
  struct group* g = getgrgid(gid);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Run({"--group", g->gr_name, file}), 0) << err.str();
  // With a group that exists, the group may read. The file's gid is checked next.
  EXPECT_EQ(Mode(), 0640u);
  struct stat st {};
  stat(file.c_str(), &st);
  EXPECT_EQ(st.st_gid, gid);
  // The file is removed so that the default-group run writes a new file instead of keeping this
  // one.
  std::filesystem::remove(file);
  ASSERT_EQ(Run({file}, g->gr_name), 0) << "the program's default group";
  EXPECT_EQ(Mode(), 0640u);
}

TEST_F(SiteKeygen, MistakesAreSaidAndChangeNothing) {
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Said;
  };
  std::ofstream(dir / "bad.key") << "not a key\n";
  const std::string bad = (dir / "bad.key").string();
  chmod(bad.c_str(), 0600);
  // Usage mistakes exit with 2, and a missing group, an unreadable key file or a directory that
  // cannot be written exit with 1.
  const std::vector<TCase> cases{
      {{}, 2, "no FILE given"},
      {{"--rotate", file}, 2, "--rotate and --until go together"},
      {{"--until", "2999-01-01", file}, 2, "--rotate and --until go together"},
      {{"--frobnicate", file}, 2, "unknown option"},
      {{file, "second"}, 2, "second file"},
      {{"--group", "no-such-group-here", file}, 1, "no group named no-such-group-here"},
      {{"--rotate", "--until", "2999-01-01", bad}, 1, "line 1"},
      {{(dir / "missing" / "site.key").string()}, 1, "cannot create a file in"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Run(c.Args), c.Status) << c.Said;
    EXPECT_NE(err.str().find(c.Said), std::string::npos) << err.str();
  }
  // None of the cases created the key file.
  EXPECT_FALSE(std::filesystem::exists(file));
  std::ifstream in(bad);
  std::string line;
  std::getline(in, line);
  // The unreadable file's content is left unchanged by the refused rotation.
  EXPECT_EQ(line, "not a key") << "an unusable file is left as it is";
}

}  // namespace
