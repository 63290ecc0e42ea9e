// The sync methods as the pages name them: the words config.json's `sync_mode` stores and the
// commands take, with their labels as core/format/sync_method.cpp gives them, and what the pages
// say of each. A word no row names (a newer version's, a damaged file) is none of them: it keeps
// its own word, so no page takes it for a folder.
export const SYNC_FOLDER = "folder";
export const SYNC_WEBDAV = "webdav";
export const SYNC_LAN_ONLY = "lan_only";

const ROWS = Object.freeze({
  [SYNC_FOLDER]: Object.freeze({
    word: SYNC_FOLDER,
    known: true,
    name: "Shared cloud or NAS folder",
    description: "Devices use the same cloud or NAS folder, including while they are apart.",
    connecting: "Connecting to sync folder...",
    showsStorage: true,
  }),
  [SYNC_WEBDAV]: Object.freeze({
    word: SYNC_WEBDAV,
    known: true,
    name: "WebDAV server",
    description: "Devices use your WebDAV server, including while they are on different networks.",
    connecting: "Connecting to your WebDAV server...",
    showsStorage: true,
  }),
  // Its own folder is no place the user looks after: the pages leave it out.
  [SYNC_LAN_ONLY]: Object.freeze({
    word: SYNC_LAN_ONLY,
    known: true,
    name: "Local network",
    description: "Devices sync directly while they are on the same Wi-Fi or wired network.",
    connecting: null,
    showsStorage: false,
  }),
});

// The row of `word`. No word is the folder's, as settings from before the method was stored read.
export function syncMethod(word) {
  if (word === undefined || word === null || word === "") return ROWS[SYNC_FOLDER];
  const w = String(word);
  if (Object.prototype.hasOwnProperty.call(ROWS, w)) return ROWS[w];
  return {
    word: w,
    known: false,
    name: 'Unknown sync method "' + w + '"',
    description: "This version of Kestralon does not know this sync method. Update Kestralon on this device to use it.",
    connecting: "Connecting to your sync location...",
    showsStorage: true,
  };
}
