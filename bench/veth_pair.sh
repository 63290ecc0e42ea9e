# Sourced by the veth benchmarks. `veth_pair PREFIX NET IF_A IF_B` makes the namespaces A=PREFIX-a
# and B=PREFIX-b joined by one veth pair (IF_A at 10.NET.0.1 in A, IF_B at 10.NET.0.2 in B), with
# loopback up, and a work folder $work; at exit the children stop and both namespaces go.
veth_pair_cleanup() {
  jobs -p | xargs -r kill 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns del "$A" 2>/dev/null || true
  ip netns del "$B" 2>/dev/null || true
  rm -rf "$work"
}

veth_pair() {
  A=$1-a B=$1-b
  work=$(mktemp -d)
  trap veth_pair_cleanup EXIT
  ip netns add "$A"
  ip netns add "$B"
  ip link add "$3" netns "$A" type veth peer name "$4" netns "$B"
  ip -n "$A" addr add "10.$2.0.1/24" dev "$3"
  ip -n "$B" addr add "10.$2.0.2/24" dev "$4"
  for ns in "$A" "$B"; do ip -n "$ns" link set lo up; done
  ip -n "$A" link set "$3" up
  ip -n "$B" link set "$4" up
}

# Waits (up to 10 s) until something in namespace NS listens on TCP PORT.
veth_wait_listen() {
  local ns=$1 port=$2
  for _ in $(seq 1 1000); do
    ip netns exec "$ns" ss -Hltn "sport = :$port" | grep -q . && return 0
    sleep 0.01
  done
  echo "nothing listens on $port in $ns" >&2
  return 1
}

# iperf3 from A to B (10.NET.0.2) over BYTES: its MB/s. With FILE the receiver writes what it
# gets into that file (no flush).
veth_iperf_mbs() {
  local net=$1 bytes=$2 port=$3 file=${4:-}
  local args=()
  [ -z "$file" ] || args=(-F "$file")
  ip netns exec "$B" iperf3 -s -1 -p "$port" "${args[@]}" >/dev/null &
  veth_wait_listen "$B" "$port"
  local bps
  bps=$(ip netns exec "$A" iperf3 -c "10.$net.0.2" -p "$port" -n "$bytes" -J |
    awk -F: '/"bits_per_second"/ { v = $2 } END { gsub(/[ ,]/, "", v); print v }')
  wait "$!" 2>/dev/null || true
  awk -v b="$bps" 'BEGIN { printf "%.1f", b / 8 / 1e6 }'
}

# An sshd in B on 10.NET.0.2:2222 that takes $work/client_key; false without openssh-server.
veth_sshd() {
  local net=$1 sshd
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  [ -x "$sshd" ] && command -v ssh-keygen >/dev/null && command -v scp >/dev/null || return 1
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
  cat >"$work/sshd_config" <<CONF
Port 2222
ListenAddress 10.$net.0.2
HostKey $work/host_key
AuthorizedKeysFile $work/client_key.pub
PasswordAuthentication no
StrictModes no
UsePAM no
PidFile $work/sshd.pid
Subsystem sftp internal-sftp
CONF
  mkdir -p /run/sshd
  ip netns exec "$B" "$sshd" -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  veth_wait_listen "$B" 2222
}

# scp from A to B with the key veth_sshd made.
veth_scp() {
  local net=$1 from=$2 to=$3
  ip netns exec "$A" scp -q -i "$work/client_key" -P 2222 -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null "$from" "root@10.$net.0.2:$to"
}
