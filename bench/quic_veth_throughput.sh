#!/usr/bin/env bash
# QUIC on a veth pair between two network namespaces, beside iperf3 on the same link in the same
# run: the throughput of one connection with the program's settings (`quic_over_iperf3`, target
# >= 0.5 on a clean link), and the time to first byte of a 10 GB file beside scp's.
#
#   bench/quic_veth_throughput.sh <kst_quic_node> [bytes] [ttfb_bytes]
#
# The link runs clean, then with 1 % loss and then with 50 ms delay each way when the kernel has
# `tc netem` (sch_netem); without it those two rows say so and are skipped. The time to first
# byte of a send is the engine's hashing of the whole file before it can offer it (the manifest
# carries the file's SHA-256 and one hash per chunk) plus the QUIC connect and the first byte;
# scp's is from its start to the first byte written on the other side. Build the node optimised
# (`cmake --preset release && cmake --build --preset release --target kst_quic_node`). Needs root
# (namespaces), iperf3, and for scp an sshd (openssh-server) and ssh-keygen.
set -euo pipefail

node=${1:?usage: $0 <kst_quic_node> [bytes] [ttfb_bytes]}
bytes=${2:-268435456}
ttfb_bytes=${3:-10737418240}
for tool in ip iperf3 tc; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }; done

. "$(dirname "${BASH_SOURCE[0]}")/veth_pair.sh"
veth_pair kq$$ 79 qa qb

now() { date +%s.%N; }
mbs() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f", b / s / 1e6; else print "n/a" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# netem on both ends of the link; false when this kernel has none.
shape() {
  local spec=$1
  for end in "$A qa" "$B qb"; do
    local ns=${end% *} dev=${end#* }
    tc -n "$ns" qdisc del dev "$dev" root 2>/dev/null || true
    # shellcheck disable=SC2086 # the netem words stay separate
    [ -z "$spec" ] || tc -n "$ns" qdisc add dev "$dev" root netem $spec 2>/dev/null || return 1
  done
}
netem_available() {
  tc -n "$A" qdisc add dev qa root netem delay 1ms 2>/dev/null || return 1
  tc -n "$A" qdisc del dev qa root
}

# One QUIC transfer of `bytes`; its MB/s.
quic_mbs() {
  ip netns exec "$B" "$node" recv 7400 "$bytes" >"$work/recv.log" &
  sleep 0.5
  ip netns exec "$A" "$node" send 10.79.0.2 7400 "$bytes" >"$work/send.log"
  wait
  local start done
  start=$(sed -n 's/^start //p' "$work/send.log")
  done=$(sed -n 's/^done //p' "$work/recv.log")
  mbs "$bytes" "$(awk -v a="$start" -v b="$done" 'BEGIN { print b - a }')"
}

run_row() {
  local name=$1 spec=$2
  if [ -n "$spec" ] && ! shape "$spec"; then
    printf "%-22s skipped: tc netem is not in this kernel (sch_netem)\n" "$name"
    return
  fi
  local i q
  i=$(veth_iperf_mbs 79 "$bytes" 5201)
  q=$(quic_mbs)
  printf "%-22s iperf3 %8s MB/s   QUIC %8s MB/s   quic_over_iperf3 %s\n" "$name" "$i" "$q" "$(ratio "$q" "$i")"
  shape "" || true
}

echo "bytes per throughput run: $bytes"
run_row "clean" ""
if netem_available; then
  run_row "1 % loss" "loss 1%"
  run_row "50 ms delay each way" "delay 50ms"
else
  printf "%-22s skipped: tc netem is not in this kernel (sch_netem)\n" "1 % loss" "50 ms delay each way"
fi

# Time to first byte of a large file: sparse, so that reading it costs no disk.
truncate -s "$ttfb_bytes" "$work/big.bin"
hash_s=$("$node" manifest "$work/big.bin" | sed -n 's/^seconds //p')
ip netns exec "$B" "$node" recv 7401 "$ttfb_bytes" >"$work/ttfb-recv.log" &
recv_pid=$!
sleep 0.5
ip netns exec "$A" "$node" send 10.79.0.2 7401 "$ttfb_bytes" >"$work/ttfb-send.log" &
send_pid=$!
for _ in $(seq 1 2000); do grep -q '^first ' "$work/ttfb-recv.log" && break; sleep 0.01; done
kill "$send_pid" "$recv_pid" 2>/dev/null || true
wait 2>/dev/null || true
start=$(sed -n 's/^start //p' "$work/ttfb-send.log")
first=$(sed -n 's/^first //p' "$work/ttfb-recv.log")
quic_ttfb=$(awk -v a="$start" -v b="$first" 'BEGIN { printf "%.3f", b - a }')
send_ttfb=$(awk -v h="$hash_s" -v q="$quic_ttfb" 'BEGIN { printf "%.3f", h + q }')
echo "file for the first byte: $ttfb_bytes bytes"
echo "  manifest (hash of the whole file): ${hash_s} s"
echo "  QUIC connect and first byte:       ${quic_ttfb} s"
echo "  internet send, first byte:         ${send_ttfb} s"

if veth_sshd 79; then
  mkdir -p "$work/scp-in"
  t0=$(now)
  veth_scp 79 "$work/big.bin" "$work/scp-in/big.bin" &
  scp_pid=$!
  t1=""
  for _ in $(seq 1 3000); do
    if [ -s "$work/scp-in/big.bin" ]; then t1=$(now); break; fi
    sleep 0.01
  done
  kill "$scp_pid" 2>/dev/null || true
  if [ -n "$t1" ]; then
    scp_ttfb=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    echo "  scp, first byte:                   ${scp_ttfb} s   send_over_scp $(ratio "$send_ttfb" "$scp_ttfb")"
  else
    echo "  scp, first byte:                   none within 30 s"
    sed 's/^/    sshd: /' "$work/sshd.log" >&2
  fi
else
  echo "  scp:                               skipped (no sshd; install openssh-server)"
fi
