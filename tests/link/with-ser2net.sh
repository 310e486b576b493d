#!/bin/bash
# with-ser2net.sh SIM_SERIAL SCENARIO WORKDIR -- COMMAND...
# Stands ser2net in front of the simulated line: nc-sim-serial answers on a
# pseudo-terminal as the scenario's controllers, ser2net serves it in raw TCP mode on a
# free loopback port (no character delay, the newest client wins). COMMAND runs with
# NC_TCP_SERVER=127.0.0.1:PORT, NC_SER2NET_CONFIG (to start ser2net again) and
# NC_SIM_FRAMES (the line's frame log) and NC_SER2NET_PID (to stop it as a power cut
# would); its exit status is this script's.
set -u
sim_serial=$1 scenario=$2 work=$3
shift 3
[ "${1:-}" = "--" ] && shift
command -v ser2net >/dev/null || { echo "with-ser2net: ser2net is not installed" >&2; exit 2; }
[ -x "$sim_serial" ] || { echo "with-ser2net: no line simulator at $sim_serial (build it first)" >&2; exit 77; }
rm -rf "$work" && mkdir -p "$work" || exit 2
port=$("$sim_serial" --free-port) || exit 2
frames="$work/frames.log"
: >"$frames"
NC5000_SIM="$scenario" NC5000_SIM_LOG="$frames" "$sim_serial" "$work/port" >"$work/sim.out" 2>&1 &
sim_pid=$!
ser2net_pid=
stop() {
  [ -n "$ser2net_pid" ] && kill "$ser2net_pid" 2>/dev/null && wait "$ser2net_pid" 2>/dev/null
  kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
}
trap stop EXIT
trap 'exit 2' INT TERM
for _ in $(seq 100); do grep -q '^ready' "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^ready' "$work/sim.out" || { echo "with-ser2net: the simulated port did not come up" >&2; cat "$work/sim.out" >&2; exit 2; }
config="$work/ser2net.yaml"
cat >"$config" <<YAML
%YAML 1.1
---
connection: &nc5000
  accepter: tcp(nodelay),127.0.0.1,$port
  connector: serialdev,$work/port,9600n81,local
  options:
    kickolduser: true
    chardelay: false
YAML
# -n: in the foreground, so that the pid is ser2net's own.
ser2net -n -c "$config" >"$work/ser2net.out" 2>&1 &
ser2net_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.05
done 2>/dev/null
export NC_TCP_SERVER="127.0.0.1:$port" NC_SER2NET_CONFIG="$config" NC_SIM_FRAMES="$frames" NC_SER2NET_PID="$ser2net_pid"
"$@"
