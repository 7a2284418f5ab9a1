/*
 * Command-line tool that creates or rotates a file of site keys. SiteKeygenMain reads the
 * arguments, loads any existing file, and then keeps that file, writes one fresh key, or, with
 * --rotate, asks RotateSiteKeys for a list that puts the new key first and keeps still-valid older
 * keys only up to the --until day. The list is written by WriteKeyFileSafely, which creates a
 * temporary file beside the target, sets its group and mode before any key byte, syncs it, and
 * renames it over the target. If the default group cannot be given, the write is retried as 0600
 * with no group.
 */
#include "lsite_keygen.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lclock_unit.h"
#include "lcommand_line_unit.h"

namespace {

void Usage(std::ostream& out, const std::string& Program) {
  out << "Usage: " << Program << " [--rotate --until AAAA-MM-JJ] [--group NAME] FILE\n"
      << "Writes a new random site key (256 bits) to FILE; a file already there is kept.\n"
         "  --rotate --until AAAA-MM-JJ\n"
         "               put a new key first and keep the current ones until the end of that\n"
         "               day (UTC); keys past their day are dropped\n"
         "  --group NAME file mode 0640 with group NAME (default: "
      << "0600, or 0640 with the group tavelo on a desk where it exists)\n";
}

std::string KeyList(const TSiteKeys& Keys) {
  std::string s;
  for (const TSiteKey& k : Keys.Keys())
    s += (s.empty() ? "" : ", ") + k.Id + (k.UntilText.empty() ? "" : " until " + k.UntilText);
  return s;
}

}  // namespace

bool RotateSiteKeys(const TSiteKeys& Current, const TSiteKeyBytes& New, std::string_view Until,
                    int64_t NowMs, TSiteKeys& Out, std::string& Error) {
  TSiteKey limit;
  // An empty Until is refused here as well, because a rotation needs an end day for the keys it
  // keeps.
  if (!MakeSiteKey(New, Until, limit) || Until.empty()) {
    Error = "--until \"" + std::string(Until) + "\" is not a day AAAA-MM-JJ";
    return false;
  }
  if (!limit.ValidAt(NowMs)) {
    Error = "--until " + std::string(Until) + " has already ended";
    return false;
  }
  std::vector<TSiteKey> keys;
  TSiteKey fresh;
  MakeSiteKey(New, "", fresh);
  keys.push_back(fresh);
  // Keys that have already expired are dropped, and so is a key with the fresh key's Id, so the
  // fresh key never appears twice.
  for (const TSiteKey& k : Current.Keys()) {
    if (!k.ValidAt(NowMs) || k.Id == fresh.Id) continue;
    // The cap counts the fresh key, so at most CONST_SITE_KEY_MAX_KEYS - 1 older keys survive,
    // taken in their current order.
    if (keys.size() == CONST_SITE_KEY_MAX_KEYS) break;
    TSiteKey kept = k;
    // No old key may outlive the limit. A key with no end (UntilEndMs 0) or one ending after the
    // limit gets the limit's end. A key ending earlier keeps its own end.
    if (kept.UntilEndMs == 0 || kept.UntilEndMs > limit.UntilEndMs) {
      kept.UntilText = limit.UntilText;
      kept.UntilEndMs = limit.UntilEndMs;
    }
    keys.push_back(std::move(kept));
  }
  // The list replaces whatever Out held; nothing is appended to it.
  Out.Keys() = std::move(keys);
  return true;
}

bool WriteKeyFileSafely(const std::string& Path, const std::string& Text, mode_t Mode, gid_t Group,
                        std::string& Error) {
  const std::filesystem::path target(Path);
  const std::filesystem::path dir =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The temporary file sits in the target's own directory, so the final rename stays on one
  // filesystem and replaces the target in a single step.
  std::string tmp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file 0600 for its owner only: the mode and group are set before the
  // key is written, so that no one else ever reads a byte of it.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    Error = "cannot create a file in " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  // Every failure after creation closes and unlinks the temporary file, so a half-written key
  // never stays on disk.
  const auto fail = [&](const std::string& What) {
    Error = What + ": " + std::strerror(errno);
    close(fd);
    unlink(tmp.c_str());
    return false;
  };
  // A group of -1 means the group is left unchanged.
  if (Group != static_cast<gid_t>(-1) && fchown(fd, static_cast<uid_t>(-1), Group) != 0)
    return fail("cannot give " + Path + " its group");
  if (fchmod(fd, Mode) != 0) return fail("cannot set the mode of " + Path);
  size_t done = 0;
  while (done < Text.size()) {
    const ssize_t n = write(fd, Text.data() + done, Text.size() - done);
    // An interrupted write is retried. A write of zero bytes counts as a failure, so the loop
    // cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + Path);
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("cannot sync " + Path);
  // The fd is already closed at this point, so only the temporary file is removed.
  if (close(fd) != 0) {
    Error = "cannot write " + Path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), Path.c_str()) != 0) {
    Error = "cannot rename to " + Path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  // The rename itself survives a power cut once the directory is synced.
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The directory sync is best effort: if it cannot be opened or synced, the function still
  // reports success.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// Returns 0 after help, a kept file or a successful write; 1 on load, group or write errors; 2 on
// bad arguments or a bad --until.
int SiteKeygenMain(const std::vector<std::string>& Args, const std::string& Program,
                   const std::string& DefaultGroup, std::ostream& Out, std::ostream& Err) {
  bool rotate = false;
  std::string until, groupArg, file;
  bool groupAsked = false;
  auto help = [&] {
    Usage(Out, Program);
    return false;
  };
  const TCommandLineOutcome read =
      ReadCommandLine(Args, 0,
                      {CommandSwitch("--help", help), CommandSwitch("-h", help),
                       CommandFlag("--rotate", rotate), CommandText("--until", until),
                       CommandOption("--group",
                                     [&](const std::string& V) {
                                       groupArg = V;
                                       return groupAsked = true;
                                     })},
                      [&](const std::string& A) {
                        // Only one FILE is accepted, and it must not start with "-"; anything else
                        // stops the reading with an error.
                        if (A.empty() || A[0] == '-' || !file.empty()) return false;
                        file = A;
                        return true;
                      });
  // The help switch returns false, which gives Stopped; usage has already been printed to Out.
  if (read.Kind == TCommandLineOutcome::Stopped) return 0;
  if (read.Kind != TCommandLineOutcome::Done) {
    Err << Program << ": unknown option, missing value or second file: " << read.Name << "\n";
    Usage(Err, Program);
    return 2;
  }
  // --rotate and --until must come together: each one without the other is a usage error.
  if (file.empty() || rotate != !until.empty()) {
    Err << Program << ": " << (file.empty() ? "no FILE given" : "--rotate and --until go together")
        << "\n";
    Usage(Err, Program);
    return 2;
  }
  const int64_t now = WallTimeMs();
  std::string error;
  TSiteKeys current;
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  // A file that exists but cannot be loaded is never overwritten.
  if (exists && !current.Load(file, error)) {
    Err << Program << ": " << error << " (left as it is)\n";
    return 1;
  }
  if (exists && !rotate) {
    Out << file << " already holds a site key (" << KeyList(current)
        << "): kept. A new one: " << Program << " --rotate --until AAAA-MM-JJ " << file << "\n";
    return 0;
  }
  gid_t gid = static_cast<gid_t>(-1);
  const std::string groupName = groupAsked ? groupArg : DefaultGroup;
  // A group named by --group must exist. When the default group is missing, the file falls back to
  // mode 0600 with no group.
  if (!groupName.empty()) {
    if (const group* g = getgrnam(groupName.c_str())) {
      gid = g->gr_gid;
    } else if (groupAsked) {
      Err << Program << ": no group named " << groupName << "\n";
      return 1;
    }
  }
  TSiteKeys keys;
  if (rotate) {
    if (!RotateSiteKeys(current, NewSiteKeyBytes(), until, now, keys, error)) {
      Err << Program << ": " << error << "\n";
      return 2;
    }
  } else {
    TSiteKey k;
    MakeSiteKey(NewSiteKeyBytes(), "", k);
    keys.Keys().push_back(std::move(k));
  }
  mode_t mode = gid == static_cast<gid_t>(-1) ? 0600 : 0640;
  if (!WriteKeyFileSafely(file, keys.Format(), mode, gid, error)) {
    // The fallback to owner-only is taken only when the group came from the default; an explicit
    // --group or a write without any group fails outright.
    if (groupAsked || gid == static_cast<gid_t>(-1)) {
      Err << Program << ": " << error << "\n";
      return 1;
    }
    // The default group could not be given (not root, not in it): the owner alone reads it.
    Err << Program << ": warning: " << error << "; written for its owner only (0600)\n";
    mode = 0600;
    gid = static_cast<gid_t>(-1);
    if (!WriteKeyFileSafely(file, keys.Format(), mode, gid, error)) {
      Err << Program << ": " << error << "\n";
      return 1;
    }
  }
  Out << file << ": " << (rotate ? "keys " : "new key ") << KeyList(keys) << " (mode 0" << std::oct
      << mode << std::dec << (gid == static_cast<gid_t>(-1) ? "" : ", group " + groupName) << ")\n";
  // With nothing to keep, a rotation holds just the fresh key.
  if (rotate && current.Empty()) Out << "(there was no key before: nothing to keep)\n";
  return 0;
}
