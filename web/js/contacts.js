// Filled in by its own Part; until then the module adds nothing to VismoApp.
export const ContactsMixin = {};
