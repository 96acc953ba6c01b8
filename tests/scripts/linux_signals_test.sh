#!/usr/bin/env bash
# tests/support/linux_signals.sh on Linux processes that look like a Wine
# prefix's (WINEPREFIX in their environment, a Windows path as their first
# command-line word): a request signals only the asking prefix's processes of
# that name, is answered once it took effect, and a refused one says why; the
# program's exit code comes through; and a process left stopped is continued
# when the program ends, when the script is ended, and when it is killed.
# Usage: linux_signals_test.sh SOURCE_DIR
set -euo pipefail
root=$1
script="$root/tests/support/linux_signals.sh"
scratch=$(mktemp -d)
victims=()
cleanup() {
  local pid
  for pid in "${victims[@]}"; do end_victim "$pid"; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "linux signals test failed: $*" >&2
  exit 1
}
wait_for() {  # COMMAND...: true once it holds, within 10 s
  local i
  for ((i = 0; i < 200; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}
state_of() { sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null || echo gone; }
stopped() { [ "$(state_of "$1")" = T ]; }
running() { local s; s=$(state_of "$1"); [ "$s" = S ] || [ "$s" = R ]; }
gone() { local s; s=$(state_of "$1"); [ "$s" = gone ] || [ "$s" = Z ]; }

prefix="$scratch/wineprefix"
other="$scratch/wineprefix-other"
# victim VAR PREFIX NAME: a process of that prefix running C:\test\NAME; its PID into VAR.
victim() {
  WINEPREFIX=$2 bash -c "exec -a 'C:\\test\\$3' sleep 1000" </dev/null >/dev/null 2>&1 &
  victims+=($!)
  printf -v "$1" %s $!
  disown $!
}
end_victim() { kill -KILL "$1" 2>/dev/null || true; }

# Stands in for wine-run.sh: runs the "program" (a bash script) as it is.
cat >"$scratch/run.sh" <<'EOF'
#!/usr/bin/env bash
shift 2
exec bash "$@"
EOF
chmod +x "$scratch/run.sh"
# What a test program does through linux_signals.h, in bash: ask REQUEST
# prints the answer.
cat >"$scratch/ask.sh" <<'EOF'
ask() {
  local r=$TW_LINUX_SIGNAL_REQUEST i
  echo "$1" >"$r.tmp"
  mv "$r.tmp" "$r"
  for ((i = 0; i < 200; i++)); do [ -f "$r.answer" ] && break; sleep 0.05; done
  cat "$r.answer" 2>/dev/null || echo "no answer"
  rm -f "$r.answer"
}
EOF

# Requests answered, and only the prefix's own processes of that name touched.
victim mine "$prefix" victim.exe
victim theirs "$other" victim.exe
victim unnamed "$prefix" bystander.exe
wait_for running "$mine" && wait_for running "$theirs" && wait_for running "$unnamed" || fail "the victims did not start"
cat >"$scratch/requests.sh" <<EOF
. "$scratch/ask.sh"
check() { [ "\$1" = "\$2" ] || { echo "asked \$3, answered \"\$1\", wanted \"\$2\"" >&2; exit 1; }; }
check "\$(ask 'STOP victim.exe')" "done STOP $mine" STOP
[ "\$(sed 's/.*) \(.\).*/\1/' /proc/$mine/stat)" = T ] || { echo "the victim is not stopped when STOP is answered" >&2; exit 1; }
check "\$(ask 'CONT victim.exe')" "done CONT $mine" CONT
[ "\$(sed 's/.*) \(.\).*/\1/' /proc/$mine/stat)" != T ] || { echo "the victim is still stopped when CONT is answered" >&2; exit 1; }
check "\$(ask 'STOP nosuch.exe')" "failed no process of the prefix $prefix runs nosuch.exe" "for a program that does not run"
check "\$(ask 'HALT victim.exe')" "failed the request \"HALT victim.exe\" names no signal of KILL, STOP and CONT" HALT
check "\$(ask 'STOP')" "failed the request \"STOP\" names no program" "STOP without a name"
# Left stopped at the program's end.
check "\$(ask 'STOP VICTIM.EXE')" "done STOP $mine" "STOP in capitals"
exit 7
EOF
status=0
bash "$script" "$scratch/run.sh" "$prefix" "$scratch/requests.sh" || status=$?
[ "$status" -eq 7 ] || fail "the program's exit code 7 came back as $status"
running "$mine" || fail "the victim left stopped at the program's end was not continued ($(state_of "$mine"))"
running "$theirs" || fail "another prefix's process of that name was signalled ($(state_of "$theirs"))"
running "$unnamed" || fail "a process of another name was signalled ($(state_of "$unnamed"))"
echo "requests answered; only $prefix's victim.exe signalled; continued at the program's end"

# KILL ends the process, also a stopped one.
cat >"$scratch/kill.sh" <<EOF
. "$scratch/ask.sh"
[ "\$(ask 'STOP victim.exe')" = "done STOP $mine" ] || exit 1
[ "\$(ask 'KILL victim.exe')" = "done KILL $mine" ] || exit 2
EOF
bash "$script" "$scratch/run.sh" "$prefix" "$scratch/kill.sh" || fail "the kill request failed ($?)"
gone "$mine" || fail "the killed victim is still there ($(state_of "$mine"))"
end_victim "$mine"
running "$theirs" || fail "another prefix's process was killed"
echo "a stopped victim killed"

# The script ended (by a signal, or killed) while the victim is stopped: it
# is continued all the same.
for ending in TERM KILL; do
  victim mine "$prefix" victim.exe
  wait_for running "$mine" || fail "the victim did not start"
  cat >"$scratch/frozen.sh" <<EOF
. "$scratch/ask.sh"
[ "\$(ask 'STOP victim.exe')" = "done STOP $mine" ] || exit 1
echo \$\$ >"$scratch/frozen.pid"
exec sleep 1000
EOF
  rm -f "$scratch/frozen.pid"
  bash "$script" "$scratch/run.sh" "$prefix" "$scratch/frozen.sh" </dev/null >/dev/null 2>&1 &
  runner=$!
  wait_for test -s "$scratch/frozen.pid" || fail "the program did not get its victim stopped"
  stopped "$mine" || fail "the victim is not stopped"
  kill "-$ending" "$runner"
  wait "$runner" 2>/dev/null || true
  kill -KILL "$(cat "$scratch/frozen.pid")" 2>/dev/null || true
  wait_for running "$mine" || fail "the victim stays stopped after SIG$ending to the script ($(state_of "$mine"))"
  end_victim "$mine"
  echo "continued after SIG$ending to the script"
done

echo "linux signals test passed"
