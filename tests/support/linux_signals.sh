#!/usr/bin/env bash
# Runs a test program in a Wine prefix and sends Linux signals to that
# prefix's processes when the program asks: SIGKILL (a server killed from
# outside), SIGSTOP (a server that stops answering) and SIGCONT (and it
# answers again). The program asks through tests/support/linux_signals.h.
#
# A process is the prefix's when its /proc/PID/environ holds
# WINEPREFIX=PREFIX, and runs a program when the file name of its first
# command-line word is that program's (Wine gives a Windows process its
# Windows path there): other prefixes on the machine run the same programs.
# Every process the script stopped and that still lives is continued when
# the program ends or the script is interrupted, and by a guard that
# outlives the script when it is killed: nothing stays frozen.
#
# The request: the program writes "SIGNAL PROGRAM_NAME" (SIGNAL is KILL, STOP
# or CONT) into REQUEST.tmp and renames it to REQUEST, where REQUEST is the
# file TW_LINUX_SIGNAL_REQUEST names (a Linux path; Z: plus it on the Windows
# side). The script removes REQUEST, signals every such process, waits until
# the signal took effect (ended; every thread stopped; none stopped) and
# writes REQUEST.answer: "done SIGNAL PID..." or "failed REASON".
# Usage: linux_signals.sh WINE_RUN PREFIX PROGRAM [ARGS...]
set -uo pipefail

# start_time PID: the process's start time (its identity with the PID), empty when gone.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  read -r -a fields <<<"$stat"
  echo "${fields[19]}"
}
# continue_stopped LIST: SIGCONT to each "PID START" of LIST that still lives.
continue_stopped() {
  local pid start
  [ -f "$1" ] || return 0
  while read -r pid start; do
    [ -n "$pid" ] && [ "$(start_time "$pid")" = "$start" ] && kill -CONT "$pid" 2>/dev/null
  done <"$1"
  : >"$1"
}

if [ "${1:-}" = "--guard" ]; then
  # Detached from the script: waits for its end, then continues what it left stopped.
  script_pid=$2 script_start=$3 state=$4
  while [ "$(start_time "$script_pid")" = "$script_start" ]; do sleep 0.2; done
  continue_stopped "$state/stopped"
  rm -rf "$state"
  exit 0
fi

wine_run=$1 prefix=$2 program=$3
shift 3
state=$(mktemp -d "${TMPDIR:-/tmp}/tw-linux-signals.XXXXXX")
request="$state/request"
stopped="$state/stopped"
: >"$stopped"
# (Started from a subshell that ends at once, so that it is no child of this
# script, which a test runner's timeout kills with all its children.)
(setsid bash "$0" --guard "$$" "$(start_time $$)" "$state" </dev/null >/dev/null 2>&1 &)
cleanup() {
  continue_stopped "$stopped"
  rm -f "$request" "$request.tmp" "$request.answer" "$request.answer.tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# prefix_pids NAME: the prefix's processes that run NAME.
prefix_pids() {
  local file pid first name want=${1,,}
  while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    first=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n1)
    name=${first##*[/\\]}
    name=${name,,}
    if [ "$name" = "$want" ] || [ "$name.exe" = "$want" ]; then echo "$pid"; fi
  done < <(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null)
}
# thread_states PID: the states of the process's threads (R, S, T, Z ...).
thread_states() { cat /proc/"$1"/task/*/stat 2>/dev/null | sed 's/.*) \(.\).*/\1/'; }
took_effect() {  # SIGNAL PID
  case $1 in
    KILL) local s; s=$(sed 's/.*) \(.\).*/\1/' "/proc/$2/stat" 2>/dev/null) || return 0
          [ -z "$s" ] || [ "$s" = Z ] || [ "$s" = X ] ;;
    STOP) ! thread_states "$2" | grep -qv '^[tT]$' ;;
    CONT) ! thread_states "$2" | grep -q '^[tT]$' ;;
  esac
}

answer() {
  echo "$*" >"$request.answer.tmp"
  mv -f "$request.answer.tmp" "$request.answer"
}

serve() {
  local line signal name pids pid i
  line=$(head -n1 "$request")
  rm -f "$request"
  read -r signal name <<<"$line"
  case $signal in
    KILL|STOP|CONT) ;;
    *) answer "failed the request \"$line\" names no signal of KILL, STOP and CONT"; return ;;
  esac
  [ -n "$name" ] || { answer "failed the request \"$line\" names no program"; return; }
  pids=$(prefix_pids "$name")
  [ -n "$pids" ] || { answer "failed no process of the prefix $prefix runs $name"; return; }
  for pid in $pids; do
    case $signal in
      STOP) echo "$pid $(start_time "$pid")" >>"$stopped" ;;
      *) grep -v "^$pid " "$stopped" >"$stopped.new"; mv -f "$stopped.new" "$stopped" ;;
    esac
    kill "-$signal" "$pid" 2>/dev/null
  done
  for pid in $pids; do
    for ((i = 0; i < 200; i++)); do
      took_effect "$signal" "$pid" && break
      sleep 0.05
    done
    took_effect "$signal" "$pid" || { answer "failed $signal of $name (process $pid) took no effect within 10 s"; return; }
  done
  answer "done $signal" $pids
}

TW_LINUX_SIGNAL_REQUEST="$request" "$wine_run" --prefix "$prefix" "$program" "$@" &
runner=$!
while kill -0 "$runner" 2>/dev/null; do
  if [ -f "$request" ]; then serve; fi
  sleep 0.05
done
wait "$runner"
