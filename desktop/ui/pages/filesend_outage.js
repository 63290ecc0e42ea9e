// The Send files tab's outage line: shown while the back end reports the file-send server
// unreachable, with the countdown to its next poll and "Retry now".
import { $, invoke, setHidden } from "./bridge.js";
import { handleError, makeCountdown } from "./ui_errors.js";

const countdown = makeCountdown("filesend-unreachable-countdown");

// Called by the status refresh: the line is a fact of its own, never inferred from the sync error.
export function paintFilesendUnreachable(s) {
  const down = typeof s.filesend_unreachable_since_ms === "number";
  setHidden($("filesend-unreachable"), !down);
  if (down) {
    if (typeof s.filesend_next_poll_in_ms === "number") countdown.start(s.filesend_next_poll_in_ms);
    return;
  }
  countdown.stop();
  const cd = $("filesend-unreachable-countdown");
  setHidden(cd, true);
  if (cd.textContent) cd.textContent = "";
}

export function wireFilesendOutage() {
  $("filesend-retry-now").addEventListener("click", () => {
    countdown.start(0);
    invoke("filesend_poll_now", {}).catch((e) => handleError(e));
  });
}
