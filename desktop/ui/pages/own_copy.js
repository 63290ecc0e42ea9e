// The copy buttons of codes and links a page shows (a web-access code, an address, a share link):
// the text goes on the clipboard through the program, noted as its own copy, so the clip history
// does not take it for something the user copied and no device receives it as a clip.
import { invoke } from "./bridge.js";
import { showStatus } from "./ui_errors.js";

export async function webCopyText(text) {
  const value = String(text ?? "");
  if (!value) return false;
  try {
    await invoke("copy_own_text", { text: value });
    showStatus("Copied.");
    return true;
  } catch {
    showStatus("Could not copy. Select and copy the text instead.");
    return false;
  }
}
