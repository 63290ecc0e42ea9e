#!/usr/bin/env bash
# Throughput of a chunked LAN file offer over a veth pair between two network namespaces, beside
# an iperf3 TCP baseline and rsync (daemon mode) over the same link, with the CPU seconds per GB
# of both offer ends. The figure that matters is the offer's ratio to iperf3 (target >= 0.8).
# The offer's time is also split where the receiver has stored the last chunk: the link phase
# (beside iperf3 writing what it receives into a file) and the save (beside a flushed `dd` copy
# of the same bytes on the same disk), since the offer writes the file twice and iperf3 never.
#
#   bench/lan_offer_throughput.sh <kst_lan_offer_node> [bytes]
#
# Build the node optimised (`cmake --preset release && cmake --build --preset release --target
# kst_lan_offer_node`); an ASan build measures the sanitizer. scp is run only when an sshd is
# installed. Needs root (namespaces) and iperf3, rsync, b3sum.
set -euo pipefail

node=${1:?usage: $0 <kst_lan_offer_node> [bytes]}
bytes=${2:-1073741824}
for tool in ip iperf3 rsync b3sum; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }; done

. "$(dirname "${BASH_SOURCE[0]}")/veth_pair.sh"
veth_pair kb$$ 78 va vb

head -c "$bytes" /dev/urandom >"$work/source.bin"
gb=$(awk -v b="$bytes" 'BEGIN { printf "%.6f", b / 1e9 }')
now() { date +%s.%N; }
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }

# iperf3: the TCP baseline of this link.
ip netns exec "$B" iperf3 -s -1 -p 5201 >/dev/null &
sleep 0.5
iperf_bps=$(ip netns exec "$A" iperf3 -c 10.78.0.2 -p 5201 -n "$bytes" -J | awk -F: '/"bits_per_second"/ { v = $2 } END { gsub(/[ ,]/, "", v); print v }')
iperf_mbs=$(awk -v b="$iperf_bps" 'BEGIN { printf "%.1f", b / 8 / 1e6 }')
wait

# iperf3 again, the receiver writing the bytes into a file (no flush), as the offer's spool does.
ip netns exec "$B" iperf3 -s -1 -p 5202 -F "$work/iperf-in.bin" >/dev/null &
sleep 0.5
iperf_file_bps=$(ip netns exec "$A" iperf3 -c 10.78.0.2 -p 5202 -n "$bytes" -J | awk -F: '/"bits_per_second"/ { v = $2 } END { gsub(/[ ,]/, "", v); print v }')
iperf_file_mbs=$(awk -v b="$iperf_file_bps" 'BEGIN { printf "%.1f", b / 8 / 1e6 }')
wait
rm -f "$work/iperf-in.bin"

# The offer: receiver spools and saves, sender sends; both timed with their CPU seconds.
key=$(printf '%064d' 0 | tr 0 3)
mkdir -p "$work/spool" "$work/save"
/usr/bin/time -f "%U %S" -o "$work/recv.cpu" ip netns exec "$B" "$node" recv 5300 "$work/spool" "$work/save" "$key" >"$work/recv.log" &
sleep 0.5
t0=$(now)
/usr/bin/time -f "%U %S" -o "$work/send.cpu" ip netns exec "$A" "$node" send 10.78.0.2 5300 "$work/source.bin" "$key" >"$work/send.log"
wait
t1=$(now)
offer_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
saved=$(sed -n 's/^saved //p' "$work/recv.log")
received=$(sed -n 's/^received //p' "$work/recv.log")
link_s=$(awk -v a="$t0" -v b="$received" 'BEGIN { print b - a }')
save_s=$(awk -v a="$received" -v b="$t1" 'BEGIN { print b - a }')
t0=$(now)
dd if="$work/source.bin" of="$work/dd-copy.bin" bs=1M conv=fsync status=none
t1=$(now)
dd_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
rm -f "$work/dd-copy.bin"
[ "$(b3sum --no-names "$saved")" = "$(b3sum --no-names "$work/source.bin")" ] || { echo "saved file differs" >&2; exit 3; }
cpu=$(cat "$work/recv.cpu" "$work/send.cpu" | awk '{ s += $1 + $2 } END { print s }')

# rsync over its daemon protocol (no ssh needed).
cat >"$work/rsyncd.conf" <<CONF
use chroot = no
uid = root
gid = root
[in]
path = $work/rsync-in
read only = no
CONF
mkdir -p "$work/rsync-in"
ip netns exec "$B" rsync --daemon --no-detach --port 8730 --config "$work/rsyncd.conf" &
sleep 0.5
t0=$(now)
ip netns exec "$A" rsync --whole-file "$work/source.bin" rsync://10.78.0.2:8730/in/
t1=$(now)
rsync_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

echo "bytes:            $bytes"
echo "iperf3 TCP:       $iperf_mbs MB/s"
echo "LAN offer:        $(rate "$offer_s") MB/s  ratio to iperf3 $(awk -v r="$(rate "$offer_s")" -v i="$iperf_mbs" 'BEGIN { printf "%.2f", r / i }') (target >= 0.80)"
echo "  link phase:     $(rate "$link_s") MB/s  ratio to iperf3 into a file ($iperf_file_mbs MB/s) $(awk -v r="$(rate "$link_s")" -v i="$iperf_file_mbs" 'BEGIN { printf "%.2f", r / i }')"
echo "  save phase:     $(rate "$save_s") MB/s  ratio to a flushed dd copy ($(rate "$dd_s") MB/s) $(awk -v r="$(rate "$save_s")" -v i="$(rate "$dd_s")" 'BEGIN { printf "%.2f", r / i }')"
echo "LAN offer CPU:    $(awk -v c="$cpu" -v g="$gb" 'BEGIN { printf "%.2f", c / g }') s per GB (both ends)"
echo "rsync (daemon):   $(rate "$rsync_s") MB/s  ratio to iperf3 $(awk -v r="$(rate "$rsync_s")" -v i="$iperf_mbs" 'BEGIN { printf "%.2f", r / i }')"
if command -v sshd >/dev/null; then
  echo "scp:              not run by this script yet"
else
  echo "scp:              skipped (no sshd installed)"
fi
