// Updates arrive only through the application store: the updater's
// operations exist so that start-up can call them, and do nothing.
export const UpdaterMixin = {
  initUpdater() {},
  checkForUpdates() {},
  showUpdateModal() {},
  installUpdate() {},
};
