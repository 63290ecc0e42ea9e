import test from "node:test";
import assert from "node:assert/strict";
import { manualPeerFound, typedHost } from "../../../../desktop/ui/pages/manual_peer_model.js";

test("a typed address is matched to an online peer by its host", () => {
  const cases = [
    ["192.168.1.20", "192.168.1.20"],
    ["192.168.1.20:5000", "192.168.1.20"],
    ["[fd00::2]:5000", "fd00::2"],
    ["fd00::2", "fd00::2"],
    ["Desk.Local", "desk.local"],
  ];
  for (const [typed, host] of cases) assert.equal(typedHost(typed), host, typed);
  const peers = [
    { name: "laptop", online: false, addresses: ["192.168.1.20:41952"] },
    { name: "desk\u202e", online: true, addresses: ["[fd00::2]:41952", "192.168.1.30:41952"] },
  ];
  assert.equal(manualPeerFound(peers, "192.168.1.30"), "desk");
  assert.equal(manualPeerFound(peers, "[fd00::2]:41952"), "desk");
  // Offline, unknown or nothing typed: nothing answered yet.
  assert.equal(manualPeerFound(peers, "192.168.1.20"), null);
  assert.equal(manualPeerFound(peers, "10.0.0.9"), null);
  assert.equal(manualPeerFound(null, "10.0.0.9"), null);
  assert.equal(manualPeerFound([{ online: true, addresses: ["10.0.0.9:1"] }], "10.0.0.9"), "a Kestralon device");
});
