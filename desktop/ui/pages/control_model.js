// The Control tab's texts and decisions as pure data: whether the feature exists, the header's
// state line and stop button, the permission rows, the device rows and the latency table.

export const CONTROL_POLL_MS = 2000;
const kEventAgeP95Us = 5000;
const kEventAgeP99Us = 10000;

export const METRIC_ROWS = [
  ["captureToSend", "capture-to-send"],
  ["receiveToInject", "receive-to-inject"],
  ["eventAge", "event age (capture-to-inject)"],
  ["rtt", "RTT"],
  ["transitionMs", "transition"],
];

const nameOf = (who) => (who && typeof who === "object" && typeof who.name === "string" && who.name) || "a device";

// Only an answer that says exactly `available: true` shows the tab.
export const controlAvailable = (status) => !!status && typeof status === "object" && status.available === true;

export function controlHeader(status) {
  const s = status || {};
  const controlling = s.controlling && typeof s.controlling === "object" ? s.controlling : null;
  const controlledBy = s.controlledBy && typeof s.controlledBy === "object" ? s.controlledBy : null;
  let line = "This computer is idle.";
  let stop = null;
  if (controlling) {
    line = "Controlling " + nameOf(controlling) + ".";
    stop = { mode: "controlling", label: "Stop", title: "End the session this computer started." };
  } else if (controlledBy) {
    line = "Controlled by " + nameOf(controlledBy) + ". You do not need to press Control here.";
    stop = { mode: "controlled", label: "Stop being controlled", title: "Hand this computer's keyboard and mouse back. Control stays on here." };
  }
  const notice = typeof s.lastNotice === "string" ? s.lastNotice : "";
  return { enabled: s.enabled === true, pill: s.enabled === true ? "ON" : "OFF", line, stop, notice };
}

const permWord = (v) => (v === true ? "granted" : v === null || v === undefined ? "unknown" : "not granted");
const kAccessibilityHelp =
  "If Kestralon already shows as enabled in System Settings > Privacy & Security > Accessibility, quit and reopen Kestralon; if it still says not granted, remove Kestralon from that list with the minus button and press Grant again.";

function missingLines(pairs) {
  const lines = [];
  for (const [label, value] of pairs) {
    if (value === true) continue;
    lines.push(label + ": " + permWord(value));
    if (label === "Accessibility" && value === false) lines.push(kAccessibilityHelp);
  }
  return lines;
}

// The permission card: each row null (hidden) or its lines, lead line first; null when nothing is missing.
export function permissionRows(permission) {
  const p = permission && typeof permission === "object" ? permission : {};
  const controllerNeeds = p.controllerReady === false;
  const receiverNeeds = p.receiverReady === false;
  if (!controllerNeeds && !receiverNeeds) return null;
  const controllerLines = missingLines([
    ["Input Monitoring", p.listen],
    ["Accessibility", p.accessibility],
  ]);
  const receiverLines = missingLines([["Accessibility", p.post]]);
  const relaunch = p.listen === false ? ["After enabling Input Monitoring in System Settings, quit and reopen Kestralon."] : [];
  if (controllerNeeds && receiverNeeds && controllerLines.join("\n") === receiverLines.join("\n")) {
    return { controller: ["Control needs permission on this computer:", ...controllerLines, ...relaunch], receiver: null };
  }
  return {
    controller: controllerNeeds ? ["Controlling another device needs permission on this computer:", ...controllerLines, ...relaunch] : null,
    receiver: receiverNeeds ? ["Letting another device control this computer needs permission:", ...receiverLines] : null,
  };
}

const kPairAgain = "Pair again to confirm this device's key";

// The device list: a row per capable device, and the names of the others for the note.
export function controlDeviceRows(devices, status) {
  const all = Array.isArray(devices) ? devices.filter((d) => d && typeof d === "object") : [];
  const s = status || {};
  const beingDriven = !!s.controlledBy && !s.controlling;
  const nameOfRow = (d) => (typeof d.name === "string" && d.name) || "Unnamed device";
  const rows = all
    .filter((d) => d.capable === true)
    .map((d) => {
      const keyBound = d.keyBound === true;
      const candidates = Number(d.candidateCount) > 0;
      const online = d.online === true;
      const ready = online && d.controllable === true && (keyBound || candidates);
      let controlTitle = "";
      if (!online) controlTitle = "Device is offline";
      else if (d.controllable !== true) controlTitle = "This device has no Control endpoint";
      else if (!ready) controlTitle = kPairAgain;
      else if (keyBound && d.peerGrantsUs !== true)
        controlTitle = "That computer has not allowed this one yet: tick Allow control for this computer over there.";
      let controlEnabled = ready;
      if (beingDriven) {
        controlEnabled = false;
        controlTitle = "This computer is being controlled right now; stop that first.";
      }
      return {
        devicePub: d.devicePub ?? null,
        meshId: d.meshId ?? null,
        name: nameOfRow(d),
        keyUnconfirmed: !keyBound,
        online,
        granted: d.granted === true,
        grantEnabled: keyBound,
        grantTitle: keyBound
          ? ""
          : candidates
            ? "Confirm this device's key first: control it from here once, or let it control this computer once."
            : kPairAgain,
        peerLine: keyBound ? (d.peerGrantsUs === true ? "It allows you to control it" : "It has not allowed you yet") : null,
        controlEnabled,
        controlTitle,
      };
    });
  const others = all.filter((d) => d.capable !== true).map(nameOfRow);
  return { rows, unavailableNote: others.length ? "Not available on: " + others.join(", ") : "" };
}

const ms = (us) => (us === null || us === undefined || !Number.isFinite(Number(us)) ? "-" : (Number(us) / 1000).toFixed(2));

// The latency table: null hides the card.
export function metricsView(metrics) {
  if (!metrics || typeof metrics !== "object") return null;
  const rows = METRIC_ROWS.map(([key, label]) => {
    const h = metrics[key] && typeof metrics[key] === "object" ? metrics[key] : {};
    const count = Number(h.count) || 0;
    return {
      label,
      count,
      p50: ms(h.p50Us),
      p95: ms(h.p95Us),
      p99: ms(h.p99Us),
      max: count === 0 ? "-" : ms(h.maxUs),
      p95Over: key === "eventAge" && Number(h.p95Us) > kEventAgeP95Us,
      p99Over: key === "eventAge" && Number(h.p99Us) > kEventAgeP99Us,
    };
  });
  const c = (k) => String(Number(metrics[k]) || 0);
  const counters =
    "Motion offered " + c("motionOffered") + ", sent " + c("motionSent") + ", coalesced " + c("motionCoalesced") +
    ", received " + c("motionReceived") + ", stale-dropped " + c("motionStaleDropped") + ". Reliable sent " +
    c("reliableSent") + ", received " + c("reliableReceived") + ", queue depth " + c("reliableQueueDepth") +
    ". Sequence gaps " + c("sequenceGaps") + ", transitions " + c("transitions") + ", lease expired " +
    c("leaseExpired") + ", reconnects " + c("reconnects") + ", session failures " + c("sessionFailures") +
    ", frames rejected " + c("framesRejected") + ".";
  return { rows, counters };
}
