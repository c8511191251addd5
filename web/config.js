// Deployment settings of the client: the only place that names a host.
// The defaults point at the local stand-in service on loopback; a release
// build replaces this file with the deployment's own values.
'use strict';
globalThis.VismoConfig = Object.freeze({
  // The service's public host name; the page also accepts "www." + this.
  servicePublicHost: '127.0.0.1',
  // Scheme, host and port of the service's HTTP API.
  serviceHttpsOrigin: 'http://127.0.0.1:8000',
  // Scheme, host and port of the service's WebSocket endpoint.
  serviceWsOrigin: 'ws://127.0.0.1:8000',
  // A page served from loopback on this port is a development page, whose
  // WebSocket goes to the local service port.
  devPagePort: 5173,
  devServicePort: 8000,
  // The service's onion address, shown in the Tor window.
  onionAddress: '',
  // Where to download Tor Browser.
  torBrowserUrl: 'https://www.torproject.org/download/',
  // TURN relay of the service: calls use port 3478 with the call credential,
  // screen sharing port 5349 with a credential of its own.
  turnHost: '127.0.0.1',
  turnUsername: '',
  turnCredential: '',
  turnScreenShareCredential: '',
  // Public STUN servers (port 19302) for sphere calls and screen sharing;
  // empty on loopback, where no outside server is needed.
  stunHosts: Object.freeze([]),
  // Public IP-echo service (answers /cdn-cgi/trace with key=value lines).
  ipEchoHost: '',
  // Style sheet of the interface fonts; the bundled copy by default.
  webFontUrl: 'fonts/fonts.css',
  // Map services: tile server, embeddable map page and the page opened by
  // "open in maps".
  mapTileHost: 'tile.openstreetmap.org',
  mapEmbedHost: 'www.openstreetmap.org',
  mapPageHost: 'www.openstreetmap.org',
  // About box: the maker's credit links and the service's web site.
  makerCredits: Object.freeze([]),
  serviceWebsite: '',
});
