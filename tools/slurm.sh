#!/usr/bin/env bash
# A single-node Slurm cluster in a folder of its own, for the tests and
# benchmarks of classify_map() under future.batchtools' Slurm back end.
#
#   tools/slurm.sh start [FOLDER]   install what is missing, write the configuration, start
#                                   munged, slurmctld and slurmd, wait for the node, and
#                                   print the environment a caller needs (eval "$(...)")
#   tools/slurm.sh stop [FOLDER]    cancel the cluster's jobs and stop the daemons that
#                                   start recorded, nothing else
#   tools/slurm.sh env [FOLDER]     print that environment again
#
# FOLDER is ZEMBRIK_SLURM_DIR, or build/slurm of the repository. It holds the
# configuration (etc/), the munge key, the daemons' state, spool, logs and
# pid files; nothing outside it is written, except Debian's packages when
# they are missing (apt-get, which needs root). The daemons run in the
# background without systemd, as root, on ports of their own that were free
# when the cluster started, so that clusters of several folders can run side
# by side. ZEMBRIK_SLURM_CPUS (3) sets the node's CPUs, ZEMBRIK_SLURM_WAIT
# (60) the seconds to wait for the node to come up.
#
# start first stops what an earlier start of the same folder left running
# (a killed run leaves daemons and stale pid files), then starts afresh; a
# process counts as the folder's only while its command line names the
# folder's configuration, so a pid reused by another process is left alone.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
command=${1:-}
folder=${2:-${ZEMBRIK_SLURM_DIR:-$here/build/slurm}}
cpus=${ZEMBRIK_SLURM_CPUS:-3}
wait_seconds=${ZEMBRIK_SLURM_WAIT:-60}
node=localhost
partition=zembrik

say() { echo "slurm.sh: $*" >&2; }
die() { say "$*"; exit 1; }

usage() {
  echo "usage: tools/slurm.sh start|stop|env [FOLDER]" >&2
  exit 2
}

case "$command" in
  start|stop|env) ;;
  *) usage ;;
esac

[[ "$cpus" =~ ^[1-9][0-9]*$ ]] || die "ZEMBRIK_SLURM_CPUS must be a positive whole number, not '$cpus'"
[[ "$wait_seconds" =~ ^[1-9][0-9]*$ ]] || die "ZEMBRIK_SLURM_WAIT must be a positive whole number, not '$wait_seconds'"
if [ "$command" = start ]; then mkdir -p "$folder"; fi
[ -d "$folder" ] || { [ "$command" = stop ] && exit 0; die "no cluster was started in $folder"; }
folder=$(cd "$folder" && pwd)
conf=$folder/etc/slurm.conf
run=$folder/run
log=$folder/log
socket=$run/munge.socket

print_env() {
  echo "export SLURM_CONF=$conf"
  echo "export ZEMBRIK_SLURM=1"
  echo "export ZEMBRIK_SLURM_DIR=$folder"
  echo "export ZEMBRIK_SLURM_PARTITION=$partition"
}

# Whether pid $1 is a live process whose command line names this folder's
# configuration or munge socket: a daemon that a start of this folder ran.
ours() {
  local pid=$1 cmdline
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  cmdline=$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ "$cmdline" == *"$conf"* || "$cmdline" == *"$socket"* ]]
}

# The daemons of this folder: those recorded, and any other process whose
# command line names its files (one left by a start that was killed before
# it recorded it).
our_pids() {
  local file pid
  for file in "$run"/*.started; do
    [ -e "$file" ] || continue
    pid=$(cat "$file" 2>/dev/null || true)
    if ours "$pid"; then echo "$pid"; fi
  done
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = "$$" ] && continue
    if ours "$pid"; then echo "$pid"; fi
  done | sort -un
}

# Stops the daemons of this folder, the jobs of its cluster first (their
# processes belong to slurmd's job steps, which outlive slurmd).
stop_cluster() {
  local pids pid i
  if [ -f "$conf" ] && command -v scancel >/dev/null 2>&1 && ours "$(cat "$run/slurmctld.started" 2>/dev/null || true)"; then
    SLURM_CONF=$conf timeout 10 scancel --partition="$partition" >/dev/null 2>&1 || true
    for i in $(seq 1 20); do
      [ -z "$(SLURM_CONF=$conf timeout 5 squeue -h -o %i 2>/dev/null || true)" ] && break
      sleep 0.5
    done
  fi
  # slurmd before slurmctld before munged, the order that lets each end cleanly.
  for name in slurmd slurmctld munged; do
    pid=$(cat "$run/$name.started" 2>/dev/null || true)
    if ours "$pid"; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for pid in $(our_pids); do kill -TERM "$pid" 2>/dev/null || true; done
  for i in $(seq 1 40); do
    pids=$(our_pids)
    [ -z "$pids" ] && break
    sleep 0.25
  done
  for pid in $(our_pids); do
    say "process $pid did not end on SIGTERM, killing it"
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -f "$run"/*.started "$run"/*.pid "$socket" "$socket.lock"
}

# A TCP port that nothing listens on, from /proc/net/tcp{,6} (hex ports of
# sockets in state 0A, LISTEN), starting at a random place of the range so
# that two clusters starting at once rarely pick the same one.
listening_ports() {
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk 'NR > 1 && $4 == "0A" { split($2, a, ":"); print a[2] }' |
    while read -r hex; do echo $((16#$hex)); done | sort -un
}

free_port() {
  local taken=" $(listening_ports | tr '\n' ' ') $* " start port i
  start=$((20000 + RANDOM % 9000))
  for i in $(seq 0 8999); do
    port=$((20000 + (start - 20000 + i) % 9000))
    [[ "$taken" == *" $port "* ]] || { echo "$port"; return; }
  done
  die "no free TCP port in 20000-28999"
}

install_packages() {
  local missing=()
  command -v munged >/dev/null 2>&1 || missing+=(munge)
  command -v slurmctld >/dev/null 2>&1 || missing+=(slurmctld)
  command -v slurmd >/dev/null 2>&1 || missing+=(slurmd)
  command -v sbatch >/dev/null 2>&1 || missing+=(slurm-client)
  [ ${#missing[@]} -eq 0 ] && return
  command -v apt-get >/dev/null 2>&1 ||
    die "needs ${missing[*]}, and installs them only with Debian's apt-get, which is not here"
  say "installing ${missing[*]}"
  # The packages' scripts would start system daemons with the system's
  # configuration; a policy that denies it keeps them from starting.
  local policy=/usr/sbin/policy-rc.d made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    made_policy=1
  fi
  local status=0
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
    > "$log/apt.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    say "apt-get install failed; updating the package lists and trying again"
    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; } \
      >> "$log/apt.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { [ "$made_policy" = 1 ] && rm -f "$policy"; cat "$log/apt.log" >&2; die "could not install ${missing[*]}"; }
  fi
  [ "$made_policy" = 1 ] && rm -f "$policy"
  return 0
}

show_logs() {
  local file
  for file in "$log"/munged.log "$log"/slurmctld.log "$log"/slurmd.log "$log"/*.out; do
    [ -s "$file" ] || continue
    echo "---- $file (last 30 lines)" >&2
    tail -n 30 "$file" >&2
  done
}

fail_start() {
  say "$*"
  show_logs
  stop_cluster
  exit 1
}

# Runs a daemon in the foreground of a session of its own, in the
# background of this shell, and records its pid; the shell runs no job
# control, so setsid execs the daemon itself and $! is the daemon's pid.
launch() {
  local name=$1
  shift
  setsid "$@" > "$log/$name.out" 2>&1 < /dev/null &
  echo $! > "$run/$name.started"
}

node_state() {
  SLURM_CONF=$conf timeout 5 sinfo -h -N -n "$node" -o %t 2>/dev/null | head -n 1 || true
}

start_cluster() {
  [ "$(uname -s)" = Linux ] || die "runs on Linux only"
  [ "$(id -u)" = 0 ] || die "must run as root: slurmd starts jobs as their users, and the packages install with apt-get"
  # A unix socket's path has at most 107 bytes.
  [ ${#socket} -le 100 ] || die "the folder $folder is too deep: the munge socket's path would exceed 100 bytes"
  [[ "$folder" != *" "* ]] || die "the folder $folder has a space in its path, which slurm.conf cannot hold"
  mkdir -p "$folder/etc" "$folder/state" "$folder/spool" "$run" "$log"
  stop_cluster
  install_packages
  # munged refuses a key or folder that others may write to, and its
  # clients need to reach the socket's folder.
  chmod 700 "$folder/etc" "$folder/state"
  chmod 755 "$folder" "$run"
  rm -rf "$folder/state"/* "$folder/spool"/* "$log"/*.log "$log"/*.out "$log"/jobcomp.txt
  local key=$folder/etc/munge.key
  if [ ! -s "$key" ]; then
    if command -v mungekey >/dev/null 2>&1; then
      mungekey --create --keyfile="$key" --force
    else
      dd if=/dev/urandom of="$key" bs=1024 count=1 status=none
    fi
  fi
  chmod 600 "$key"
  local memory ctld_port slurmd_port
  memory=$(slurmd -C 2>/dev/null | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' | head -n 1)
  [ -n "$memory" ] || memory=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
  ctld_port=$(free_port)
  slurmd_port=$(free_port "$ctld_port")
  cat > "$conf" <<EOF
# Written by tools/slurm.sh: a single-node cluster of $cpus CPUs.
ClusterName=zembrik
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$folder/state
SlurmdSpoolDir=$folder/spool/%n
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=$log/slurmctld.log
SlurmdLogFile=$log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobCompType=jobcomp/filetxt
JobCompLoc=$log/jobcomp.txt
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
ReturnToService=2
# The node as configured, whatever slurmd finds on the host.
SlurmdParameters=config_overrides
MinJobAge=300
NodeName=$node CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=$partition Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  launch munged munged --foreground --force --key-file="$key" --socket="$socket" \
    --pid-file="$run/munged.pid" --log-file="$log/munged.log" --seed-file="$folder/state/munge.seed"
  local i
  for i in $(seq 1 50); do
    [ -S "$socket" ] && break
    ours "$(cat "$run/munged.started")" || fail_start "munged did not start"
    sleep 0.1
  done
  [ -S "$socket" ] || fail_start "munged made no socket at $socket"
  launch slurmctld slurmctld -D -f "$conf"
  launch slurmd slurmd -D -N "$node" -f "$conf"
  local state="" waited=0
  while [ "$waited" -lt $((wait_seconds * 4)) ]; do
    for name in munged slurmctld slurmd; do
      ours "$(cat "$run/$name.started")" || fail_start "$name ended while the cluster started"
    done
    state=$(node_state)
    case "$state" in
      idle|mix|alloc) break ;;
    esac
    sleep 0.25
    waited=$((waited + 1))
  done
  case "$state" in
    idle|mix|alloc) ;;
    *) fail_start "the node did not come up within ${wait_seconds} s (sinfo: ${state:-no answer})" ;;
  esac
  say "Slurm is up in $folder: node $node with $cpus CPUs, slurmctld on port $ctld_port"
  print_env
}

case "$command" in
  start) start_cluster ;;
  stop)
    [ -d "$run" ] || exit 0
    stop_cluster
    say "stopped the cluster of $folder"
    ;;
  env)
    [ -f "$conf" ] || die "no cluster was started in $folder"
    print_env
    ;;
esac
