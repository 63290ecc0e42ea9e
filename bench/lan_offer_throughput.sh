#!/usr/bin/env bash
# Throughput of a chunked LAN file offer over a veth pair between two network namespaces, beside
# iperf3, scp and rsync over the same link in the same run, with the CPU seconds per GB of both
# offer ends. Each round runs iperf3 and the offer back to back (dirty pages flushed before each
# timed run) so both see the same machine; the medians of the rounds are printed.
#
#   bench/lan_offer_throughput.sh <kst_lan_offer_node> [bytes] [rounds]
#
# The offer's figure is its transfer: from the send's start until the receiver holds the whole
# file in its spool, beside iperf3 with its receiver writing into a file (no flush), as the spool
# does; the target is >= 0.8. Then, apart, the save the user's accept starts (the spool opened
# into the download folder and flushed), beside a flushed `dd` copy of the same bytes, and the
# two together. Three framings: "plain" (no session keys, as below protocol 20), "sealed" (the
# program's sessions today, protocol 22: the session's frames sealed, the already sealed chunk
# frames bare, the file's digest read beside the send and checked by the save) and "sealed-20"
# (protocol 20, which sealed every chunk a second time).
#
# Build the node optimised (`cmake -B build/reltest -DCMAKE_BUILD_TYPE=Release -DKST_TESTS=ON &&
# cmake --build build/reltest --target kst_lan_offer_node`). Needs root (namespaces), iperf3,
# rsync, b3sum, and for scp an sshd (openssh-server).
set -euo pipefail

node=${1:?usage: $0 <kst_lan_offer_node> [bytes] [rounds]}
bytes=${2:-1073741824}
rounds=${3:-3}
for tool in ip iperf3 rsync b3sum; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }; done

. "$(dirname "${BASH_SOURCE[0]}")/veth_pair.sh"
veth_pair kb$$ 78 va vb

head -c "$bytes" /dev/urandom >"$work/source.bin"
source_sum=$(b3sum --no-names "$work/source.bin")
gb=$(awk -v b="$bytes" 'BEGIN { printf "%.6f", b / 1e9 }')
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
key=$(printf '%064d' 0 | tr 0 3)

# One offer from A to B; appends "<link MB/s> <save MB/s> <whole MB/s> <cpu s per GB>" to $1.
offer() {
  local out=$1 mode=$2
  rm -rf "$work/spool" "$work/save"
  mkdir -p "$work/spool" "$work/save"
  sync
  /usr/bin/time -f "%U %S" -o "$work/recv.cpu" ip netns exec "$B" "$node" recv 5300 "$work/spool" "$work/save" \
    "$key" "$mode" >"$work/recv.log" &
  local recv_pid=$!
  veth_wait_listen "$B" 5300
  local t0 t1
  t0=$(now)
  /usr/bin/time -f "%U %S" -o "$work/send.cpu" ip netns exec "$A" "$node" send 10.78.0.2 5300 "$work/source.bin" \
    "$key" "$mode" >"$work/send.log"
  wait "$recv_pid"
  t1=$(now)
  local received saved
  received=$(sed -n 's/^received //p' "$work/recv.log")
  saved=$(sed -n 's/^saved //p' "$work/recv.log")
  [ "$(b3sum --no-names "$saved")" = "$source_sum" ] || { echo "saved file differs" >&2; exit 3; }
  local cpu
  cpu=$(cat "$work/recv.cpu" "$work/send.cpu" | awk -v g="$gb" '{ s += $1 + $2 } END { printf "%.2f", s / g }')
  echo "$(rate "$(secs "$t0" "$received")") $(rate "$(secs "$received" "$t1")") $(rate "$(secs "$t0" "$t1")") $cpu" >>"$out"
}

flushed_copy() {
  sync
  local t0 t1
  t0=$(now)
  dd if="$work/source.bin" of="$work/dd-copy.bin" bs=1M conv=fsync status=none
  t1=$(now)
  rm -f "$work/dd-copy.bin"
  rate "$(secs "$t0" "$t1")"
}

: >"$work/iperf" && : >"$work/iperf-file" && : >"$work/plain" && : >"$work/sealed" && : >"$work/sealed-20" && : >"$work/dd"
for _ in $(seq 1 "$rounds"); do
  sync
  veth_iperf_mbs 78 "$bytes" 5201 >>"$work/iperf"
  echo >>"$work/iperf"
  sync
  veth_iperf_mbs 78 "$bytes" 5202 "$work/iperf-in.bin" >>"$work/iperf-file"
  echo >>"$work/iperf-file"
  rm -f "$work/iperf-in.bin"
  offer "$work/plain" plain
  offer "$work/sealed" sealed
  offer "$work/sealed-20" sealed-20
  flushed_copy >>"$work/dd"
  echo >>"$work/dd"
done
col() { awk -v c="$2" 'NF { print $c }' "$1" | median; }

# rsync over its daemon protocol, and scp, once each.
cat >"$work/rsyncd.conf" <<CONF
use chroot = no
uid = root
gid = root
[in]
path = $work/rsync-in
read only = no
CONF
mkdir -p "$work/rsync-in" "$work/scp-in"
ip netns exec "$B" rsync --daemon --no-detach --port 8730 --config "$work/rsyncd.conf" &
veth_wait_listen "$B" 8730
sync
t0=$(now)
ip netns exec "$A" rsync --whole-file "$work/source.bin" rsync://10.78.0.2:8730/in/
rsync_mbs=$(rate "$(secs "$t0" "$(now)")")
scp_mbs=""
if veth_sshd 78; then
  sync
  t0=$(now)
  veth_scp 78 "$work/source.bin" "$work/scp-in/source.bin"
  scp_mbs=$(rate "$(secs "$t0" "$(now)")")
fi

iperf=$(col "$work/iperf" 1)
iperf_file=$(col "$work/iperf-file" 1)
dd=$(col "$work/dd" 1)
echo "bytes: $bytes, rounds: $rounds (medians)"
echo "iperf3 TCP:                 $iperf MB/s"
echo "iperf3 into a file:         $iperf_file MB/s"
for mode in sealed plain sealed-20; do
  link=$(col "$work/$mode" 1)
  echo "LAN offer, $mode frames:"
  echo "  transfer (into the spool): $link MB/s  ratio to iperf3 into a file $(ratio "$link" "$iperf_file") (target >= 0.80), to iperf3 $(ratio "$link" "$iperf")"
  echo "  save (spool to the folder, flushed): $(col "$work/$mode" 2) MB/s  ratio to a flushed dd copy ($dd MB/s) $(ratio "$(col "$work/$mode" 2)" "$dd")"
  echo "  transfer and save:         $(col "$work/$mode" 3) MB/s"
  echo "  CPU, both ends:            $(col "$work/$mode" 4) s per GB"
done
echo "rsync (daemon):             $rsync_mbs MB/s  ratio to iperf3 into a file $(ratio "$rsync_mbs" "$iperf_file")"
if [ -n "$scp_mbs" ]; then
  echo "scp:                        $scp_mbs MB/s  ratio to iperf3 into a file $(ratio "$scp_mbs" "$iperf_file")"
else
  echo "scp:                        skipped (no sshd; install openssh-server)"
fi
