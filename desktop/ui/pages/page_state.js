// The main page's own state, kept once for the modules that share it: the last status record,
// this device's id and the last peer list (for the device rows), and the frame's flags.
export const page = {
  lastStatus: null,
  myDeviceId: null,
  activeTabRestored: false,
  focusTabBarAfterSwap: false,
  setupWasShown: false,
  updStateSig: null,
  peers: [],
};
