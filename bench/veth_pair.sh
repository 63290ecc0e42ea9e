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
