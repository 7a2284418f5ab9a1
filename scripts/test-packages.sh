#!/usr/bin/env bash
# Builds the two Debian packages (./package.sh) and checks them: lintian, their control data,
# then, unpacked into a temporary root, the station's launcher under its own Xvfb with a
# temporary home, and the back office started from the service's own command line.
set -euo pipefail
cd "$(dirname "$0")/.."

./package.sh

VERSION="$(sed -n 's/^project(Tavelo VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)"
OUT=build/release/packages
STATION_DEB="$OUT/tavelo_${VERSION}_amd64.deb"
BO_DEB="$OUT/tavelo-backoffice_${VERSION}_amd64.deb"

TMP="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$TMP"
}
trap cleanup EXIT

fail() {
  echo "test-packages: FAIL: $*" >&2
  exit 1
}
ok() { echo "test-packages: ok: $*"; }

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

[ -n "$VERSION" ] || fail "no VERSION in project() of CMakeLists.txt"
for deb in "$STATION_DEB" "$BO_DEB"; do
  [ -f "$deb" ] || fail "$deb was not built"
done
ok "built $(basename "$STATION_DEB") and $(basename "$BO_DEB")"

# --- lintian: no error and no warning (the informational tags left are explained in the README)
lintian --fail-on error,warning --no-tag-display-limit "$STATION_DEB" "$BO_DEB" >"$TMP/lintian.txt" 2>&1 ||
  {
    cat "$TMP/lintian.txt" >&2
    fail "lintian reports errors or warnings"
  }
ok "lintian: no error, no warning"

# --- control data: version, computed dependencies, conffiles, service scripts
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$STATION_DEB" "$BO_DEB"; do
  [ "$(field "$deb" Version)" = "$VERSION" ] || fail "$deb: Version is not $VERSION"
done
# The dependencies come from dpkg-shlibdeps: the libraries each program links.
field "$STATION_DEB" Depends | grep -q 'libqt6widgets6 (>= ' || fail "station: no Qt Widgets dependency"
field "$STATION_DEB" Depends | grep -q 'libpcre2-8-0 (>= ' || fail "station: no PCRE2 dependency"
field "$BO_DEB" Depends | grep -q 'libsqlite3-0 (>= ' || fail "back office: no SQLite dependency"
field "$BO_DEB" Depends | grep -q 'libqt6' && fail "back office depends on Qt"
for deb in "$STATION_DEB" "$BO_DEB"; do
  field "$deb" Depends | grep -q 'libsodium23 (>= ' || fail "$deb: no libsodium dependency (the site key)"
done
field "$BO_DEB" Depends | grep -q 'libpq5 (>= ' || fail "back office: no libpq dependency"
field "$BO_DEB" Suggests | grep -qw 'postgresql' || fail "back office: does not suggest postgresql"
dpkg-deb -e "$STATION_DEB" "$TMP/station-control"
dpkg-deb -e "$BO_DEB" "$TMP/bo-control"
[ "$(cat "$TMP/station-control/conffiles")" = "/etc/tavelo/Parametres.ini" ] ||
  fail "station: conffiles is not /etc/tavelo/Parametres.ini"
[ "$(cat "$TMP/bo-control/conffiles")" = "/etc/default/tavelo-backoffice" ] ||
  fail "back office: conffiles is not /etc/default/tavelo-backoffice"
# shellcheck disable=SC2016 # the script's own text, "$unit" included
grep -q 'deb-systemd-helper enable "$unit"' "$TMP/bo-control/postinst" ||
  fail "back office: postinst does not enable the service"
grep -q 'deb-systemd-invoke stop' "$TMP/bo-control/prerm" || fail "back office: prerm does not stop the service"
for script in postinst prerm postrm; do
  [ -x "$TMP/bo-control/$script" ] || fail "back office: $script is not executable"
  sh -n "$TMP/bo-control/$script" || fail "back office: $script is not valid sh"
done
[ -x "$TMP/station-control/postinst" ] || fail "station: postinst is not executable"
sh -n "$TMP/station-control/postinst" || fail "station: postinst is not valid sh"
grep -q 'groupadd --system' "$TMP/station-control/postinst" || fail "station: postinst creates no group tavelo"
ok "control data: version $VERSION, computed dependencies, conffiles, service scripts"

# --- unpack both into one root
ROOT="$TMP/root"
mkdir -p "$ROOT"
dpkg-deb -x "$STATION_DEB" "$ROOT"
dpkg-deb -x "$BO_DEB" "$ROOT"
for path in usr/bin/tavelo usr/lib/tavelo/Tavelo usr/bin/tavelo_backoffice usr/bin/tavelo-keygen; do
  [ -x "$ROOT/$path" ] || fail "/$path is missing or not executable"
done
for path in etc/tavelo/Parametres.ini usr/share/applications/tavelo.desktop \
  usr/share/doc/tavelo/operator.md usr/share/doc/tavelo/administrator.md usr/share/tavelo/earlier-data.sha256 \
  usr/share/icons/hicolor/scalable/apps/tavelo.svg lib/systemd/system/tavelo-backoffice.service \
  etc/default/tavelo-backoffice usr/share/tavelo-backoffice/articles.txt \
  usr/lib/sysctl.d/60-tavelo.conf lib/systemd/system/tavelo-backoffice-backup.service \
  lib/systemd/system/tavelo-backoffice-backup.timer usr/libexec/tavelo-backoffice/nightly-backup; do
  [ -s "$ROOT/$path" ] || fail "/$path is missing"
done
grep -q '^MemoryMax=' "$ROOT/lib/systemd/system/tavelo-backoffice.service" ||
  fail "the back office's unit has no memory bound"
grep -q '^net.core.rmem_max = 16777216$' "$ROOT/usr/lib/sysctl.d/60-tavelo.conf" ||
  fail "the station's sysctl.d file does not raise net.core.rmem_max"
for table in Data/*.db; do
  cmp -s "$table" "$ROOT/usr/share/tavelo/$table" || fail "/usr/share/tavelo/$table differs from $table"
done
# Each PNG icon is of the size its hicolor folder says (width and height from the PNG header).
for size in 16 32 48 64 128 256; do
  png="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/tavelo.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
  if [ $(((w1 << 24) + (w2 << 16) + (w3 << 8) + w4)) -ne "$size" ] ||
    [ $(((h1 << 24) + (h2 << 16) + (h3 << 8) + h4)) -ne "$size" ]; then
    fail "the ${size}x${size} icon is not ${size} pixels square"
  fi
done
desktop="$ROOT/usr/share/applications/tavelo.desktop"
for line in Type=Application Exec=tavelo Icon=tavelo; do
  grep -qx "$line" "$desktop" || fail "the desktop entry lacks $line"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
fi
ok "unpacked: programs, tables, settings, desktop entry, icons of the right sizes, service files"

# --- the back office's maintainer scripts, run as dpkg --root runs them: only the root changes
maint() {
  local script="$1"
  shift
  DPKG_ROOT="$ROOT" DPKG_MAINTSCRIPT_PACKAGE=tavelo-backoffice DPKG_MAINTSCRIPT_NAME="$script" \
    sh "$TMP/bo-control/$script" "$@" || fail "$script $* failed"
}
wants="$ROOT/etc/systemd/system/multi-user.target.wants/tavelo-backoffice.service"
mask="$ROOT/etc/systemd/system/tavelo-backoffice.service"
maint postinst configure
[ "$(readlink "$wants")" = /lib/systemd/system/tavelo-backoffice.service ] ||
  fail "installing does not enable tavelo-backoffice.service"
[ -e "$ROOT/etc/systemd/system/timers.target.wants/tavelo-backoffice-backup.timer" ] &&
  fail "installing enables the nightly backup's timer"
rm "$wants" # what "systemctl disable" does
maint postinst configure "$VERSION"
[ -L "$wants" ] && fail "an upgrade enabled the service the administrator had disabled"
maint postinst configure "$VERSION"
[ -L "$wants" ] && fail "a second upgrade enabled the disabled service"
maint prerm remove
maint postrm remove
[ "$(readlink "$mask")" = /dev/null ] || fail "removing does not mask the service"
# A database left by the service (DynamicUser= keeps it under /var/lib/private).
mkdir -p "$ROOT/var/lib/private/tavelo-backoffice"
touch "$ROOT/var/lib/private/tavelo-backoffice/tavelo_backoffice.sqlite"
ln -s private/tavelo-backoffice "$ROOT/var/lib/tavelo-backoffice"
maint postrm purge >"$TMP/purge.txt"
grep -q "removing the database /var/lib/private/tavelo-backoffice/tavelo_backoffice.sqlite" "$TMP/purge.txt" ||
  fail "purging does not say which database it removes: $(cat "$TMP/purge.txt")"
[ -e "$mask" ] || [ -L "$mask" ] && fail "purging leaves the service masked"
[ -e "$ROOT/var/lib/private/tavelo-backoffice" ] || [ -L "$ROOT/var/lib/tavelo-backoffice" ] &&
  fail "purging leaves the database"
maint postinst configure
[ "$(readlink "$wants")" = /lib/systemd/system/tavelo-backoffice.service ] ||
  fail "installing again after a purge does not enable the service"
ok "maintainer scripts: enabled on install, a disable kept on upgrade, masked on removal, purge cleans"

# --- the station's postinst: the group tavelo in the root's /etc/group, once (groupadd
# --prefix needs root; elsewhere the script's text was checked above)
if [ "$(id -u)" -eq 0 ]; then
  printf 'root:x:0:\n' >"$ROOT/etc/group"
  printf 'root:*::\n' >"$ROOT/etc/gshadow"
  for _ in 1 2; do
    DPKG_ROOT="$ROOT" sh "$TMP/station-control/postinst" configure || fail "station postinst failed"
  done
  [ "$(grep -c '^tavelo:' "$ROOT/etc/group")" = 1 ] || fail "the station's postinst does not create the group tavelo once"
  ok "station postinst: the group tavelo created once"
fi

# --- the key tool: a new key for its owner, a file already there kept, a rotation
KG="$ROOT/usr/bin/tavelo-keygen"
"$KG" --group "$(id -gn)" "$TMP/site.key" >/dev/null || fail "tavelo-keygen failed"
[ "$(stat -c %a "$TMP/site.key")" = 640 ] || fail "tavelo-keygen --group: the key is not 0640"
grep -Eq '^[0-9a-f]{64}$' "$TMP/site.key" || fail "tavelo-keygen wrote no key"
"$KG" --rotate --until 2999-01-01 "$TMP/site.key" >/dev/null || fail "tavelo-keygen --rotate failed"
grep -Eq '^[0-9a-f]{64} until 2999-01-01$' "$TMP/site.key" || fail "the rotation did not keep the old key until its day"
ok "tavelo-keygen: key written 0640 with its group, rotated with the old key until its day"

# --- the back office: --help, --version, and the service's command line
BO="$ROOT/usr/bin/tavelo_backoffice"
[ "$("$BO" --version)" = "tavelo_backoffice $VERSION" ] || fail "--version does not print tavelo_backoffice $VERSION"
"$BO" --help >"$TMP/help.txt" || fail "--help failed"
for flag in '--version' '--data DIR' '--samples DIR'; do
  grep -q -- "$flag" "$TMP/help.txt" || fail "--help does not list $flag"
done
# Run by hand, the packaged program seeds from the packaged samples beside it.
grep -q -- "(default $ROOT/usr/share/tavelo-backoffice)" "$TMP/help.txt" ||
  fail "--help does not default --samples to the packaged samples"
for word in status recall; do
  grep -q -- "tavelo_backoffice $word" "$TMP/help.txt" || fail "--help does not list $word"
done
ok "back office --version and --help"
"$BO" keygen "$TMP/bo.key" >/dev/null || fail "tavelo_backoffice keygen failed"
[ "$(stat -c %a "$TMP/bo.key")" = 600 ] || fail "tavelo_backoffice keygen: the key is not 0600"
grep -q -- '--key-file FILE' "$TMP/help.txt" || fail "--help does not list --key-file"
ok "tavelo_backoffice keygen: the back office's key 0600"

# ExecStart= of the unit with its packaged paths moved under the root and the state directory
# in the temporary folder, the flags from the packaged /etc/default file, then free ports.
unit="$ROOT/lib/systemd/system/tavelo-backoffice.service"
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
[ -n "$exec_start" ] || fail "the unit has no ExecStart="
exec_start="${exec_start//\/var\/lib\/tavelo-backoffice/$TMP/state}"
exec_start="${exec_start//\/usr\//$ROOT/usr/}"
TAVELO_BACKOFFICE_OPTS="$(
  # shellcheck disable=SC1091
  . "$ROOT/etc/default/tavelo-backoffice"
  echo "${TAVELO_BACKOFFICE_OPTS:?not set in /etc/default/tavelo-backoffice}"
)"
# systemd splits an unbraced $VARIABLE on white space, as the shell does here.
read -r -a service_args <<<"${exec_start//\$TAVELO_BACKOFFICE_OPTS/$TAVELO_BACKOFFICE_OPTS}"
"${service_args[@]}" --articles-port 0 --gestion-port 0 --compta-port 0 \
  >"$TMP/bo.out" 2>"$TMP/bo.err" &
BO_PID=$!
PIDS+=("$BO_PID")
wait_until 20 grep -q '^LISTENING articles=[1-9]' "$TMP/bo.out" || {
  cat "$TMP/bo.err" >&2
  fail "the service's command line did not start listening"
}
grep -q "seeded $TMP/state/.* from $ROOT/usr/share/tavelo-backoffice" "$TMP/bo.err" ||
  fail "the back office was not seeded from /usr/share/tavelo-backoffice into its state directory"
grep -q '^tavelo_backoffice: [1-9][0-9]* articles' "$TMP/bo.err" || fail "no article seeded from the samples"
"$BO" status --data "$TMP/state" >"$TMP/status.txt" || fail "status beside the running back office exits $?"
grep -q '^servers      running' "$TMP/status.txt" || fail "status does not see the running back office"
grep -q "^listening    127.0.0.1: articles $(sed -n 's/^LISTENING articles=\([0-9]*\) .*/\1/p' "$TMP/bo.out")," \
  "$TMP/status.txt" || fail "status does not name the articles port"
grep -q '^tavelo_backoffice: answering senders of 127.0.0.0/8,::1/128' "$TMP/bo.err" ||
  fail "the back office does not list the networks it answers"

# --- backup while a writer records lots, restore on a second data directory
GESTION_PORT="$(sed -n 's/^LISTENING .*gestion=\([0-9]*\) .*/\1/p' "$TMP/bo.out")"
lot_records() { "$BO" status --json --data "$1" | sed -n 's/.*"lot_records": \([0-9]*\).*/\1/p'; }
(
  i=0
  while [ ! -e "$TMP/stop-writer" ]; do
    printf 'ADDLOTETPEREMPTION;3400935265470;CHLORURE;BK%d;2027/06/30;FA37140' "$i" \
      >"/dev/udp/127.0.0.1/$GESTION_PORT"
    i=$((i + 1))
    sleep 0.005
  done
) &
PIDS+=("$!")
at_least() { [ "$(lot_records "$TMP/state")" -ge "$1" ]; }
wait_until 20 at_least 50 || fail "the writer's lots are not recorded"
BEFORE="$(lot_records "$TMP/state")"
"$BO" backup "$TMP/copy.sqlite" --data "$TMP/state" >"$TMP/backup.txt" 2>&1 ||
  fail "backup beside the running writer failed: $(cat "$TMP/backup.txt")"
AFTER="$(lot_records "$TMP/state")"
touch "$TMP/stop-writer"
[ "$AFTER" -gt "$BEFORE" ] || fail "the writer did not write during the backup ($BEFORE, then $AFTER)"
grep -q "written to $TMP/copy.sqlite (.*integrity_check ok" "$TMP/backup.txt" || fail "backup says: $(cat "$TMP/backup.txt")"
[ "$(sqlite3 "$TMP/copy.sqlite" 'PRAGMA integrity_check')" = ok ] || fail "the copy fails integrity_check"
# Lots are recorded in the order sent: the copy holds BK0 to BK(BEFORE-1), and more.
for k in 0 $((BEFORE / 2)) $((BEFORE - 1)); do
  [ "$(sqlite3 "$TMP/copy.sqlite" "SELECT COUNT(*) FROM lots WHERE lot = 'BK$k'")" = 1 ] ||
    fail "the copy lacks lot BK$k, recorded before the backup began"
done
[ "$(sqlite3 "$TMP/copy.sqlite" 'SELECT COUNT(*) FROM lots')" -ge "$BEFORE" ] || fail "the copy holds fewer lots than before"
"$BO" restore "$TMP/copy.sqlite" --data "$TMP/state" >"$TMP/refused.txt" 2>&1 &&
  fail "restore beside the running servers was not refused"
grep -q "are running (pid $BO_PID)" "$TMP/refused.txt" || fail "the refusal says: $(cat "$TMP/refused.txt")"
"$BO" restore "$TMP/copy.sqlite" --data "$TMP/state2" >"$TMP/restore.txt" 2>&1 ||
  fail "restore into a second data directory failed: $(cat "$TMP/restore.txt")"
[ "$(lot_records "$TMP/state2")" = "$(sqlite3 "$TMP/copy.sqlite" 'SELECT COUNT(*) FROM lots')" ] ||
  fail "the second data directory does not hold the copy's lots"
"$BO" recall "BK$((BEFORE - 1))" --data "$TMP/state2" >/dev/null || fail "recall in the second data directory fails"
ok "backup while a writer records lots: integrity_check ok, every lot before it; restored in a second directory"

# --- the nightly backup's program: a dated copy, the newest kept
mkdir -p "$TMP/backups"
for day in 2026-01-01 2026-01-02 2026-01-03; do echo old >"$TMP/backups/tavelo_backoffice-$day.sqlite"; done
echo mine >"$TMP/backups/notes.txt"
TAVELO_BACKOFFICE_PROGRAM="$BO" TAVELO_BACKOFFICE_BACKUP_DIR="$TMP/backups" TAVELO_BACKOFFICE_BACKUP_KEEP=2 \
  "$ROOT/usr/libexec/tavelo-backoffice/nightly-backup" --data "$TMP/state" >"$TMP/nightly.txt" 2>&1 ||
  fail "the nightly backup failed: $(cat "$TMP/nightly.txt")"
[ "$(cd "$TMP/backups" && ls | tr '\n' ' ')" = "notes.txt tavelo_backoffice-2026-01-03.sqlite tavelo_backoffice-$(date +%Y-%m-%d).sqlite " ] ||
  fail "the nightly backup left: $(ls "$TMP/backups")"
ok "nightly backup: today's copy written, the newest 2 kept, other files left"

kill -TERM "$BO_PID"
wait "$BO_PID" || fail "the back office did not stop cleanly on SIGTERM"
grep -q '^STOPPED' "$TMP/bo.out" || fail "the back office did not report STOPPED"
set +e
"$BO" status --data "$TMP/state" >/dev/null
rc=$?
set -e
[ "$rc" = 1 ] || fail "status of stopped servers exits $rc, not 1"
ok "back office: the unit's command line seeds from the packaged samples, listens, answers status, stops on SIGTERM; status then exits 1"

# --- the unit, checked by systemd's own tools where they exist
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$TMP/units"
  # verify checks that ExecStart= names an executable: point it at the unpacked one.
  sed "s|/usr/bin/tavelo_backoffice|$BO|" "$unit" >"$TMP/units/tavelo-backoffice.service"
  systemd-analyze verify --man=no "$TMP/units/tavelo-backoffice.service" >"$TMP/verify.txt" 2>&1 ||
    true
  # verify exits 0 on unknown keys and bad values; any line it prints is a finding.
  if [ -s "$TMP/verify.txt" ]; then
    cat "$TMP/verify.txt" >&2
    fail "systemd-analyze verify reports the unit"
  fi
  for extra in tavelo-backoffice-backup.service tavelo-backoffice-backup.timer; do
    sed "s|/usr/libexec/tavelo-backoffice/nightly-backup|$ROOT/usr/libexec/tavelo-backoffice/nightly-backup|" \
      "$ROOT/lib/systemd/system/$extra" >"$TMP/units/$extra"
  done
  systemd-analyze verify --man=no "$TMP/units/tavelo-backoffice-backup.service" \
    "$TMP/units/tavelo-backoffice-backup.timer" >"$TMP/verify-backup.txt" 2>&1 || true
  if [ -s "$TMP/verify-backup.txt" ]; then
    cat "$TMP/verify-backup.txt" >&2
    fail "systemd-analyze verify reports the nightly backup's units"
  fi
  # Exposure 2.0 or less ("OK" on systemd's scale of 0 to 10).
  systemd-analyze security --offline=yes --man=no --threshold=20 \
    "$TMP/units/tavelo-backoffice.service" >"$TMP/security.txt" 2>&1 || {
    tail -n 3 "$TMP/security.txt" >&2
    fail "systemd-analyze security: the unit's exposure is above 2.0"
  }
  ok "systemd-analyze: unit verified, $(grep -o 'Overall exposure level.*' "$TMP/security.txt")"
else
  echo "test-packages: skip: systemd-analyze is not installed; the unit is not verified"
fi

# --- the station's launcher, under its own X server
mkdir -p "$TMP/home"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$TMP/display" >"$TMP/xvfb.log" 2>&1 &
PIDS+=("$!")
wait_until 20 test -s "$TMP/display" || fail "Xvfb did not start"
DISPLAY_NUMBER="$(head -n 1 "$TMP/display")"
export DISPLAY=":$DISPLAY_NUMBER"

MAIN_GEOMETRY=1125x716
# The station's top-level windows (title "Tavelo", class "Tavelo"), one "id geometry" a line.
station_windows() {
  xwininfo -root -tree 2>/dev/null |
    awk '/"Tavelo": \("Tavelo" "Tavelo"\)/ {split($5, g, "+"); print $1, g[1]}'
}
main_window() { station_windows | awk -v g="$MAIN_GEOMETRY" '$2 == g {print $1}'; }
other_window() { station_windows | awk -v g="$MAIN_GEOMETRY" '$2 != g {print $1}' | head -n 1; }
has_main_window() { [ -n "$(main_window)" ]; }
has_other_window() { [ -n "$(other_window)" ]; }

STATION_PID=""
# start_station ENV...: the launcher from the root with only the given environment.
start_station() {
  env -i PATH="$PATH" DISPLAY="$DISPLAY" TAVELO_ROOT="$ROOT" "$@" "$ROOT/usr/bin/tavelo" \
    >>"$TMP/station.log" 2>&1 &
  STATION_PID=$!
  PIDS+=("$STATION_PID")
}
stop_station() {
  kill "$STATION_PID" 2>/dev/null || true
  wait "$STATION_PID" 2>/dev/null || true
  wait_until 10 test -z "$(station_windows)" || fail "the station's windows stayed after it was stopped"
}
# The start-up notice comes, and the main window with it: the notice never holds the window
# back (nor takes the scanner's keys); it stays until the operator dismisses it.
expect_station_windows() {
  wait_until 30 has_other_window || {
    cat "$TMP/station.log" >&2
    fail "$1: the station's start-up notice did not appear"
  }
  wait_until 30 has_main_window || {
    cat "$TMP/station.log" >&2
    xwininfo -root -tree >&2
    fail "$1: the station's main window did not appear beside its notice"
  }
  has_other_window || fail "$1: the start-up notice went away by itself"
}
check_working_directory() {
  local work="$1" label="$2"
  [ "$(readlink "/proc/$STATION_PID/cwd")" = "$work" ] || fail "$label: the station does not run in $work"
  for table in "$ROOT"/usr/share/tavelo/Data/*; do
    [ -f "$work/Data/$(basename "$table")" ] || fail "$label: $(basename "$table") not in $work/Data"
  done
}

WORK="$TMP/home/.local/share/tavelo"
# --help and --version answer without a display and create no working directory.
for arg in --help --version; do
  env -i PATH="$PATH" HOME="$TMP/home" TAVELO_ROOT="$ROOT" "$ROOT/usr/bin/tavelo" "$arg" \
    >"$TMP/answer.txt" 2>&1 || fail "tavelo $arg failed: $(cat "$TMP/answer.txt")"
  [ -e "$TMP/home/.local" ] && fail "tavelo $arg created a working directory"
  grep -q . "$TMP/answer.txt" || fail "tavelo $arg printed nothing"
done
grep -qx "Tavelo $VERSION" "$TMP/answer.txt" || fail "tavelo --version does not print Tavelo $VERSION"
ok "tavelo --help and --version answer without a display and create nothing"

start_station HOME="$TMP/home"
expect_station_windows "first start"
check_working_directory "$WORK" "first start"
for file in "$ROOT"/usr/share/tavelo/Data/* "$ROOT/etc/tavelo/Parametres.ini"; do
  [ "$(readlink "$WORK/Data/$(basename "$file")")" = "$file" ] ||
    fail "first start: Data/$(basename "$file") does not refer to the packaged $file"
done
stop_station
ok "first start: ~/.local/share/tavelo prepared, Data/ refers to the packaged files, notice and main window"

# Second start: an edit of /etc/tavelo/Parametres.ini reaches the operator, a table that went
# missing comes back, an operator's own file is kept.
sed -i 's/^ArticlesServerPort=.*/ArticlesServerPort=45001/' "$ROOT/etc/tavelo/Parametres.ini"
rm "$WORK/Data/Pays.db"
rm "$WORK/Data/Stupefiants.db"
echo "own" >"$WORK/Data/Stupefiants.db"
start_station HOME="$TMP/home"
expect_station_windows "second start"
check_working_directory "$WORK" "second start"
grep -qx 'ArticlesServerPort=45001' "$WORK/Data/Parametres.ini" ||
  fail "second start: the edit of /etc/tavelo/Parametres.ini does not reach Data/Parametres.ini"
cmp -s "$ROOT/usr/share/tavelo/Data/Pays.db" "$WORK/Data/Pays.db" || fail "second start: Pays.db not restored"
[ "$(cat "$WORK/Data/Stupefiants.db")" = own ] || fail "second start: the operator's own table was replaced"
stop_station
ok "second start: the system's settings edit seen, missing table restored, the operator's own file kept"

# Upgrade from 1.0.0, whose launcher copied the packaged files: unchanged copies become links.
rm -rf "$WORK"
mkdir -p "$WORK/Data"
cp "$ROOT"/usr/share/tavelo/Data/* "$WORK/Data/"
# the settings as 1.0.0 installed them (the ones above were edited since)
cp Data/Parametres.ini "$WORK/Data/Parametres.ini"
start_station HOME="$TMP/home"
expect_station_windows "after 1.0.0"
for file in "$ROOT"/usr/share/tavelo/Data/* "$ROOT/etc/tavelo/Parametres.ini"; do
  [ "$(readlink "$WORK/Data/$(basename "$file")")" = "$file" ] ||
    fail "after 1.0.0: the copy of $(basename "$file") did not become a link"
done
stop_station
ok "after 1.0.0: the copies of the packaged files became links"

# The operator's own file across an upgrade: a copy of the settings with a port edited back to
# what 1.0.0 installed, then a newer package version: it stays theirs.
cp --remove-destination Data/Parametres.ini "$WORK/Data/Parametres.ini"
echo 1.0.9 >"$WORK/.launcher-version" # as stamped by an earlier version
start_station HOME="$TMP/home"
expect_station_windows "operator's own file across an upgrade"
[ ! -L "$WORK/Data/Parametres.ini" ] && cmp -s Data/Parametres.ini "$WORK/Data/Parametres.ini" ||
  fail "the operator's own Parametres.ini was replaced after an upgrade"
grep -q "Data/Parametres.ini is the operator's own" "$TMP/station.log" || fail "the launcher did not name the operator's file"
[ "$(cat "$WORK/.launcher-version")" = "$VERSION" ] || fail "the launcher did not stamp version $VERSION"
stop_station
rm "$WORK/Data/Parametres.ini"
ok "the operator's own file, equal to a 1.0.0 default, kept across an upgrade"

# XDG_DATA_HOME, when set, holds the working directory instead of ~/.local/share.
start_station HOME="$TMP/home" XDG_DATA_HOME="$TMP/xdg"
expect_station_windows "XDG_DATA_HOME"
check_working_directory "$TMP/xdg/tavelo" "XDG_DATA_HOME"
stop_station
ok "XDG_DATA_HOME: the station prepared and ran in \$XDG_DATA_HOME/tavelo"

echo "test-packages: all checks passed"
