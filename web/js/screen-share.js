// Not built yet: the module adds nothing to VismoApp until its feature is written.
export const ScreenShareMixin = {};
