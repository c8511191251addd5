// Module entry: assembles VismoApp from its feature modules, creates the one
// instance and starts it. A later module's method replaces an earlier one of
// the same name, so the order below is part of the design.
import { VismoApp, applyMixin } from './core.js';
import { AuthMixin } from './auth.js';
import { CommunicationMixin } from './communication.js';
import { ContactsMixin } from './contacts.js';
import { MediaMixin } from './media.js';
import { FeaturesMixin } from './features.js';
import { SphereMixin } from './sphere.js';
import { SphereUIMixin } from './sphere-ui.js';
import { SphereCallMixin } from './sphere-call.js';
import { ScreenShareMixin } from './screen-share.js';
import { UpdaterMixin } from './updater.js';

const MIXINS = [
  AuthMixin,
  CommunicationMixin,
  ContactsMixin,
  MediaMixin,
  FeaturesMixin,
  SphereMixin,
  SphereUIMixin,
  SphereCallMixin,
  ScreenShareMixin,
  UpdaterMixin,
];

for (const mixin of MIXINS) applyMixin(VismoApp, mixin);

const app = new VismoApp();
window.vismoApp = app;
window.app = app;

function start() {
  app.init().catch((e) => console.error('[init] start-up failed:', e));
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start, { once: true });
} else {
  start();
}
