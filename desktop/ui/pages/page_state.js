// The main page's own state, kept once for the modules that share it: the last status record,
// this device's id and the last peer list (for the device rows), the frame's flags, and the Send
// files tab's hand-over of files to send (set once the tab is wired; the Clipboard tab's card of a
// too-large copy hands its files there without importing the tab).
export const page = {
  lastStatus: null,
  myDeviceId: null,
  activeTabRestored: false,
  focusTabBarAfterSwap: false,
  setupWasShown: false,
  updStateSig: null,
  peers: [],
  sendFilesTake: null,
};
