# Prints one table of benchmark figures against their targets.
#   awk -f bench/report.awk [-v clock=cpu|real] [-v partial=1] bench/targets.tsv out/*.json
# targets.tsv comes first (figure, target, description, tab-separated); the JSON files are
# Google Benchmark outputs run with repetitions and aggregates. Each figure shows the median
# CPU time and the median real time; the target is judged on `clock` (cpu by default: on a
# shared machine real time also measures the other processes).
# partial=1 (a filtered run) leaves out the figures that were not measured, unless their name
# matches `filter` (the run's benchmark filter): those were asked for and must be measured.
# A figure NAME[counter] is the median of a user counter of benchmark NAME (memory, a ratio
# measured inside one run); its target is <=N or >=N, or <=NMB for megabytes.
# Exit status: 0 when every target is met, 1 when one is missed, not measured or in error (a
# benchmark that skipped itself measured nothing).

BEGIN {
  FS = "\t"
  if (clock == "") clock = "cpu"
  ntargets = 0
  nseen = 0
  failures = 0
}

# True when the run's filter names this figure (a plain pattern, not a negative one).
function asked(figure) {
  return filter != "" && filter != "." && substr(filter, 1, 1) != "-" && figure ~ filter
}

function to_ns(value, unit) {
  if (unit == "ns") return value
  if (unit == "us") return value * 1e3
  if (unit == "ms") return value * 1e6
  if (unit == "s") return value * 1e9
  return -1
}

function show_time(ns) {
  if (ns == "") return "-"
  if (ns < 1e3) return sprintf("%.0f ns", ns)
  if (ns < 1e6) return sprintf("%.2f us", ns / 1e3)
  if (ns < 1e9) return sprintf("%.2f ms", ns / 1e6)
  return sprintf("%.2f s", ns / 1e9)
}

function json_value(line) {
  sub(/^[^:]*:[ \t]*/, "", line)
  sub(/,[ \t]*$/, "", line)
  gsub(/^"|"$/, "", line)
  return line
}

# ---- targets.tsv ----
FILENAME !~ /\.json$/ {
  if ($0 ~ /^[ \t]*(#|$)/) next
  ntargets++
  tfigure[ntargets] = $1
  ttarget[ntargets] = ($2 == "" ? "-" : $2)
  tdesc[ntargets] = $3
  listed[$1] = 1
  next
}

# ---- Google Benchmark JSON, one key per line ----
/"num_cpus":/ { cpus = json_value($0) }
/"date":/ { date = json_value($0) }
/"repetitions":/ { reps = json_value($0) }
/"name":/ { run = ""; kind = ""; agg = ""; real = ""; cpu = ""; err = ""; counting = 0 }
/"run_name":/ { run = json_value($0) }
/"run_type":/ { kind = json_value($0) }
/"aggregate_name":/ { agg = json_value($0) }
/"real_time":/ { real = json_value($0) + 0 }
/"cpu_time":/ { cpu = json_value($0) + 0 }
/"error_message":/ {
  if (run != "" && !(run in error)) error[run] = json_value($0)
  if (run != "" && !(run in order)) { order[run] = ++nseen; seen[nseen] = run }
}
# User counters follow time_unit in each entry.
counting && /"[A-Za-z0-9_]+":[ \t]*[-0-9.eE+]+,?[ \t]*$/ {
  key = $0
  sub(/^[ \t]*"/, "", key)
  sub(/".*/, "", key)
  median_counter[run "[" key "]"] = json_value($0) + 0
  if (!((run "[" key "]") in order)) { order[run "[" key "]"] = ++nseen; seen[nseen] = run "[" key "]"; counter_seen[run "[" key "]"] = 1 }
}
/"time_unit":/ {
  unit = json_value($0)
  if (kind == "aggregate" && agg == "median" && run != "") counting = 1
  if (kind == "aggregate" && agg == "median" && run != "") {
    median_cpu[run] = to_ns(cpu, unit)
    median_real[run] = to_ns(real, unit)
    if (!(run in order)) { order[run] = ++nseen; seen[nseen] = run }
  }
}

function figure_row(figure, target, desc,    m, num, den, c, r, shown_c, shown_r, judged, status, limit, lunit, value, by, target_mb) {
  status = ""
  # A target ending with " real" is judged on real time whatever the clock (a wait on
  # another process or the network, which CPU time does not see).
  by = clock
  if (sub(/[ ]+real$/, "", target)) by = "real"
  if (match(figure, /^ratio\(.*\/.*\)$/)) {
    m = substr(figure, 7, length(figure) - 7)
    num = m; sub(/\/.*/, "", num)
    den = m; sub(/^[^\/]*\//, "", den)
    if ((num in median_cpu) && (den in median_cpu) && median_cpu[den] > 0 && median_real[den] > 0) {
      c = median_cpu[num] / median_cpu[den]
      r = median_real[num] / median_real[den]
      shown_c = sprintf("%.1fx", c)
      shown_r = sprintf("%.1fx", r)
      judged = (by == "real" ? r : c)
    } else {
      shown_c = "-"; shown_r = "-"; judged = ""
    }
  } else if (figure in median_counter) {
    shown_c = sprintf("%.2f", median_counter[figure])
    shown_r = "-"
    judged = median_counter[figure]
    if (target ~ /MB$/) { shown_c = shown_c " MB"; sub(/MB$/, "", target); target_mb = 1 } else target_mb = 0
  } else if (figure in median_cpu) {
    shown_c = show_time(median_cpu[figure])
    shown_r = show_time(median_real[figure])
    judged = (by == "real" ? median_real[figure] : median_cpu[figure])
  } else {
    shown_c = "-"; shown_r = "-"; judged = ""
  }
  if (partial && judged == "" && !(figure in error) && !asked(figure)) return
  if (figure in error) {
    status = "ERROR: " error[figure]
    if (target != "-") failures++
  }
  if (target != "-" && status == "") {
    if (judged == "") {
      status = "not measured"
    } else if (match(target, /^>=[0-9.]+x$/)) {
      limit = substr(target, 3, length(target) - 3) + 0
      status = (judged >= limit ? "ok" : sprintf("MISSED (%.2f of the target)", judged / limit))
    } else if (match(target, /^<=[0-9.]+x$/)) {
      limit = substr(target, 3, length(target) - 3) + 0
      status = (judged <= limit ? "ok" : sprintf("MISSED (%.1fx the target)", judged / limit))
    } else if (figure in median_counter && match(target, /^(<=|>=)[0-9.]+$/)) {
      limit = substr(target, 3) + 0
      if (substr(target, 1, 2) == "<=")
        status = (judged <= limit ? "ok" : sprintf("MISSED (%.2fx the target)", judged / limit))
      else
        status = (judged >= limit ? "ok" : sprintf("MISSED (%.2f of the target)", judged / limit))
      if (target_mb) target = target "MB"
    } else if (match(target, /^<=[0-9.]+(ns|us|ms|s)$/)) {
      value = substr(target, 3)
      lunit = value; sub(/^[0-9.]+/, "", lunit)
      sub(/[a-z]+$/, "", value)
      limit = to_ns(value + 0, lunit)
      status = (judged <= limit ? "ok" : sprintf("MISSED (%.1fx the target)", judged / limit))
    } else {
      status = "bad target"
    }
    if (status != "ok") failures++
  }
  printf "%-48s %12s %12s %8s  %s\n", figure, shown_c, shown_r, target (by == clock ? "" : " " by), status
}

END {
  printf "Median of %s runs per figure, %s CPU(s), %s; targets judged on %s time.\n", \
    (reps == "" ? "?" : reps), (cpus == "" ? "?" : cpus), date, clock
  printf "%-48s %12s %12s %8s  %s\n", "figure", "cpu", "real", "target", "result"
  for (i = 1; i <= ntargets; i++) figure_row(tfigure[i], ttarget[i], tdesc[i])
  # Counters are shown only when listed.
  for (i = 1; i <= nseen; i++) if (!(seen[i] in listed) && !(seen[i] in counter_seen)) figure_row(seen[i], "-", "")
  exit (failures > 0 ? 1 : 0)
}
