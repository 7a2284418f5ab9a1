#!/usr/bin/env bash
# The station's launcher (packaging/station/tavelo) over a packaged layout laid out in a
# temporary root, with a stand-in for the station that records where it ran, its arguments
# and what Data/ held: the working directory's Data/ refers to the system's files, an
# operator's own file wins, copies made by the launcher of 1.0.0 turn into links unless
# changed (at the first start only: a file the operator puts there later is never replaced),
# --help and --version create nothing, and without a display it stops before creating anything.
#   test_launcher.sh SOURCE_DIR
set -euo pipefail
SRC="$(cd "$1" && pwd)"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

fail() {
  echo "test_launcher: FAIL: $*" >&2
  exit 1
}
ok() { echo "test_launcher: ok: $*"; }

ROOT="$TMP/root"
TABLES="$ROOT/usr/share/tavelo/Data"
SETTINGS="$ROOT/etc/tavelo"
mkdir -p "$TABLES" "$SETTINGS" "$ROOT/usr/bin" "$ROOT/usr/lib/tavelo"
cp "$SRC"/Data/*.db "$TABLES/"
cp "$SRC/Data/Parametres.ini" "$SETTINGS/"
cp "$SRC/packaging/station/earlier-data.sha256" "$ROOT/usr/share/tavelo/"
# As the build configures it: with its version.
sed 's/@PROJECT_VERSION@/9.8.7/' "$SRC/packaging/station/tavelo" >"$ROOT/usr/bin/tavelo"
# The station's stand-in: its directory, its arguments, then each Data/ entry with what it
# refers to ("-" for a file of its own) and the first line it reads there.
cat >"$ROOT/usr/lib/tavelo/Tavelo" <<'EOF'
#!/bin/sh
{
  echo "cwd $(pwd)"
  echo "args $*"
  if [ -d Data ]; then
    for f in Data/*; do
      echo "data $(basename "$f") $(readlink "$f" || echo -) $(head -n 1 "$f")"
    done
  fi
} >"$STUB_OUT"
EOF
chmod +x "$ROOT/usr/bin/tavelo" "$ROOT/usr/lib/tavelo/Tavelo"

HOME_DIR="$TMP/home"
WORK="$HOME_DIR/.local/share/tavelo"
mkdir -p "$HOME_DIR"
OUT="$TMP/stub.txt"
ERR="$TMP/stderr.txt"
# launch ARGS...: the launcher with a clean environment; the stand-in writes $OUT.
launch() {
  rm -f "$OUT"
  (cd "$TMP" && env -i PATH="$PATH" HOME="$HOME_DIR" TAVELO_ROOT="$ROOT" STUB_OUT="$OUT" \
    DISPLAY=:99 "$ROOT/usr/bin/tavelo" "$@") 2>"$ERR" || fail "the launcher failed: $(cat "$ERR")"
  [ -f "$OUT" ] || fail "the station was not started"
}
# entry NAME: the stand-in's line for Data/NAME, without the "data NAME " in front.
entry() { sed -n "s|^data $1 ||p" "$OUT"; }
expect_link() { # NAME SOURCE
  [ "$(entry "$1" | cut -d' ' -f1)" = "$2" ] || fail "$3: Data/$1 is not a link to $2 ($(entry "$1"))"
}
expect_own() { # NAME FIRST-LINE
  [ "$(entry "$1")" = "- $2" ] || fail "$3: Data/$1 is not the operator's own file ($(entry "$1"))"
}

# --- --help and --version: straight to the station, no working directory
for arg in --help --version -h; do
  launch "$arg"
  grep -qx "cwd $TMP" "$OUT" || fail "$arg: the station did not run where it was started"
  grep -qx "args $arg" "$OUT" || fail "$arg: the argument did not reach the station"
  [ ! -e "$HOME_DIR/.local" ] || fail "$arg created $HOME_DIR/.local"
done
ok "--help, --version and -h reach the station and create nothing"

# --- no display: one line, status 1, nothing created, the station not started
for display in "" "WAYLAND_DISPLAY=wayland-0" "QT_QPA_PLATFORM=offscreen"; do
  rm -f "$OUT"
  set +e
  (cd "$TMP" && env -i PATH="$PATH" HOME="$HOME_DIR" TAVELO_ROOT="$ROOT" STUB_OUT="$OUT" \
    $display "$ROOT/usr/bin/tavelo") 2>"$ERR"
  rc=$?
  set -e
  if [ -z "$display" ]; then
    [ "$rc" = 1 ] || fail "no display: status $rc, not 1"
    [ "$(wc -l <"$ERR")" = 1 ] && grep -q '^tavelo: no display' "$ERR" ||
      fail "no display: not one line: $(cat "$ERR")"
    [ ! -e "$OUT" ] || fail "no display: the station was started"
    [ ! -e "$HOME_DIR/.local" ] || fail "no display: $HOME_DIR/.local was created"
  else
    [ "$rc" = 0 ] && [ -e "$OUT" ] || fail "$display: the station was not started ($(cat "$ERR"))"
    rm -rf "$HOME_DIR/.local"
  fi
done
ok "without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: one line, status 1, nothing created"

# --- first start: every system file is referred to, the station runs in the directory
launch
grep -qx "cwd $WORK" "$OUT" || fail "first start: the station does not run in $WORK"
for f in "$TABLES"/* "$SETTINGS"/*; do
  expect_link "$(basename "$f")" "$f" "first start"
done
[ "$(cat "$WORK/.launcher-version")" = 9.8.7 ] || fail "first start: no stamp of version 9.8.7"
ok "first start: Data/ links to the tables and the settings, the version stamped"

# --- a file the operator puts there after the first start stays theirs, whatever it holds: a
# copy of the system's settings, or one edited back to what 1.0.0 installed
cp --remove-destination "$SETTINGS/Parametres.ini" "$WORK/Data/Parametres.ini"
cp --remove-destination "$SRC/Data/Pays.db" "$WORK/Data/Pays.db"
for start in first second; do
  launch
  expect_own Parametres.ini "$(head -n 1 "$SETTINGS/Parametres.ini")" "own copy, $start start"
  expect_own Pays.db "$(head -n 1 "$SRC/Data/Pays.db")" "own copy of a 1.0.0 table, $start start"
  grep -q "Data/Parametres.ini is the operator's own" "$ERR" || fail "own copy: not named on stderr"
done
rm "$WORK/Data/Parametres.ini" "$WORK/Data/Pays.db"
launch
expect_link Parametres.ini "$SETTINGS/Parametres.ini" "own copy deleted"
ok "an operator's copy made after the first start is kept, even equal to a packaged file"

# --- an edit of /etc/tavelo/Parametres.ini and an upgraded table reach the next start
printf '[general]\nArticlesServerIP=10.1.2.3\n' >"$SETTINGS/Parametres.ini"
printf 'upgraded\n' >"$TABLES/Pays.db"
launch
[ "$(entry Parametres.ini)" = "$SETTINGS/Parametres.ini [general]" ] ||
  fail "system edit: Parametres.ini reads $(entry Parametres.ini)"
[ "$(entry Pays.db)" = "$TABLES/Pays.db upgraded" ] || fail "upgraded table: Pays.db reads $(entry Pays.db)"
ok "an edit of /etc/tavelo and an upgraded table are what the next start reads"

# --- the operator's own file wins, is named on stderr, and goes back to the system's once deleted
rm "$WORK/Data/Parametres.ini"
printf '[mine]\n' >"$WORK/Data/Parametres.ini"
launch
expect_own Parametres.ini "[mine]" "own file"
grep -q "$WORK/Data/Parametres.ini is the operator's own" "$ERR" || fail "own file: not named on stderr"
printf 'elsewhere\n' >"$TMP/elsewhere.db"
ln -sfn "$TMP/elsewhere.db" "$WORK/Data/Stupefiants.db"
launch
expect_link Stupefiants.db "$TMP/elsewhere.db" "own link"
rm "$WORK/Data/Parametres.ini"
launch
expect_link Parametres.ini "$SETTINGS/Parametres.ini" "own file deleted"
[ ! -s "$ERR" ] || fail "own file deleted: the launcher still says $(cat "$ERR")"
ok "an operator's own file or link wins; deleted, the system's comes back"

# --- a table the package no longer ships: its link goes, other files stay
rm "$TABLES/Psychotropes.db"
printf 'notes\n' >"$WORK/Data/notes.txt"
launch
[ -z "$(entry Psychotropes.db)" ] || fail "dropped table: Data/Psychotropes.db is still there"
expect_own notes.txt "notes" "dropped table"
ok "a link to a table no longer shipped goes; the operator's other files stay"

# --- upgrade from 1.0.0, whose launcher copied the files once
rm -rf "$HOME_DIR/.local" "$TABLES" "$SETTINGS"
mkdir -p "$TABLES" "$SETTINGS"
cp "$SRC"/Data/*.db "$TABLES/"
cp "$SRC/Data/Parametres.ini" "$SETTINGS/"
mkdir -p "$WORK/Data"
cp "$SRC"/Data/*.db "$SRC/Data/Parametres.ini" "$WORK/Data/"
# Since then: the administrator edited the settings, an upgrade changed a table, and the
# operator changed one table of their copy.
printf '[general]\nArticlesServerIP=10.9.9.9\n' >"$SETTINGS/Parametres.ini"
printf 'new pays fcfa\n' >"$TABLES/PaysFCFA.db"
printf 'operator table\n' >"$WORK/Data/Stupefiants.db"
launch
expect_link Parametres.ini "$SETTINGS/Parametres.ini" "upgrade, copy of the packaged settings"
expect_link PaysFCFA.db "$TABLES/PaysFCFA.db" "upgrade, copy of a table since upgraded"
expect_link Pays.db "$TABLES/Pays.db" "upgrade, copy equal to the system's"
expect_own Stupefiants.db "operator table" "upgrade, changed copy"
grep -q "Data/Stupefiants.db is the operator's own" "$ERR" || fail "upgrade: the changed copy is not named"
[ "$(grep -c "operator's own" "$ERR")" = 1 ] || fail "upgrade: more than the changed copy named: $(cat "$ERR")"
ok "upgrade from 1.0.0: unchanged copies become links, the changed one stays"

# --- a directory the linking launcher of 1.1.0 prepared (links, no stamp): the operator's copy
# equal to what 1.0.0 installed is theirs, and stays so once stamped
rm -rf "$HOME_DIR/.local"
mkdir -p "$WORK/Data"
for f in "$TABLES"/*; do ln -s "$f" "$WORK/Data/$(basename "$f")"; done
cp "$SRC/Data/Parametres.ini" "$WORK/Data/Parametres.ini"
launch
expect_own Parametres.ini "$(head -n 1 "$SRC/Data/Parametres.ini")" "after 1.1.0"
launch
expect_own Parametres.ini "$(head -n 1 "$SRC/Data/Parametres.ini")" "after 1.1.0, stamped"
ok "after 1.1.0's links: an operator's copy equal to a packaged file is kept"

echo "test_launcher: all checks passed"
