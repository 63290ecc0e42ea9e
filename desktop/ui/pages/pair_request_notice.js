// The "A device asked to join" card: a device that reached this one on the LAN and asked to join
// while the add-a-device screen was closed waits in the back end; the card offers it here instead
// of letting it time out unseen. The back end offers none while the screen is open (the request
// is a row there).
import { $, invoke, setHidden, setTextContent } from "./bridge.js";
import { acceptNearbyRequest, openAddDevice } from "./add_device.js";
import { requestNoticeView } from "./pairing_model.js";
import { onChange } from "./watch.js";

const kNoticePollMs = 3000;

const notice = { id: null, name: "" };

function hideNotice() {
  notice.id = null;
  setHidden($("pair-request-notice"), true);
}

export async function refreshPairRequestNotice() {
  // A device on its set-up pane is the one asking, not the one asked.
  if ($("running").style.display === "none") {
    hideNotice();
    return;
  }
  let answer;
  try {
    answer = await invoke("lan_pair_request_notice_cmd", {});
  } catch {
    return;
  }
  const view = requestNoticeView(answer);
  if (!view) {
    hideNotice();
    return;
  }
  notice.id = view.id;
  notice.name = view.name;
  setTextContent($("pair-request-body"), view.body);
  setHidden($("pair-request-notice"), false);
}

export function wirePairRequestNotice() {
  $("pair-request-show").addEventListener("click", async () => {
    const { id, name } = notice;
    hideNotice();
    if (!id) return;
    await openAddDevice();
    acceptNearbyRequest(id, name);
  });
  $("pair-request-dismiss").addEventListener("click", () => {
    const id = notice.id;
    hideNotice();
    if (id) invoke("lan_pair_request_dismiss_cmd", { id }).catch(() => {});
  });
  refreshPairRequestNotice();
  onChange("pair-request", refreshPairRequestNotice, kNoticePollMs, ["lan_pair_request_notice_cmd"]);
}
