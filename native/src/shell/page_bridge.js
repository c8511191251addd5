// The page's side of the shell's bridge, run by the shell in every page it
// loads before any of the page's own scripts. It defines window.vismoShell:
//
//   vismoShell.invoke(cmd, args)  -> Promise of the command's JSON result,
//                                    rejected with the plain error string
//   vismoShell.startDragging()    -> Promise; moves the window with the mouse
//   vismoShell.openExternal(url)  -> Promise; the system's default handler
//
// Calls made before the channel is up wait in a queue. It also installs the
// page-wide click listener that sends outside links to the external opener.
(function () {
  'use strict';
  if (window.vismoShell) return;

  // qwebchannel.js, kept local to this function.
  /* @QWEBCHANNEL@ */

  const EXTERNAL_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
  const CONNECT_TRIES = 500; // every 10 ms: five seconds in all
  const pending = new Map();
  const queue = [];
  let nextId = 1;
  let bridge = null;
  let unavailable = null;

  function onReply(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value === undefined ? null : message.value);
    else call.reject(String(message.error));
  }

  function send(method, fields) {
    return new Promise(function (resolve, reject) {
      if (unavailable) {
        reject(unavailable);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      const text = JSON.stringify(Object.assign({ id: id }, fields));
      if (bridge) bridge[method](text);
      else queue.push([method, text]);
    });
  }

  function connect() {
    if (!(window.qt && window.qt.webChannelTransport)) return false;
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      bridge = channel.objects.vismoBridge;
      bridge.reply.connect(onReply);
      for (const [method, text] of queue.splice(0)) bridge[method](text);
    });
    return true;
  }

  if (!connect()) {
    let tries = 0;
    const timer = setInterval(function () {
      if (connect()) {
        clearInterval(timer);
      } else if (++tries >= CONNECT_TRIES) {
        clearInterval(timer);
        unavailable = 'the shell bridge is not available';
        for (const call of pending.values()) call.reject(unavailable);
        pending.clear();
        queue.length = 0;
      }
    }, 10);
  }

  const vismoShell = Object.freeze({
    invoke: function (cmd, args) {
      return send('invoke', { cmd: String(cmd), args: args === undefined ? {} : args });
    },
    startDragging: function () {
      return send('startDragging', {});
    },
    openExternal: function (url) {
      return send('openExternal', { url: String(url) });
    },
  });
  Object.defineProperty(window, 'vismoShell', { value: vismoShell, enumerable: false });

  // A click that the page left alone, with the primary button and neither
  // Command (Meta) nor Option (Alt), on a link whose target is "_blank" or
  // with Control or Shift held, to an http, https, mailto or tel address.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const target = event.target;
    const link = target && target.closest ? target.closest('a[href], area[href]') : null;
    if (!link) return;
    const newWindow = link.getAttribute('target') === '_blank';
    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.getAttribute('href'), document.baseURI);
    } catch (e) {
      return;
    }
    if (!EXTERNAL_PROTOCOLS.includes(url.protocol)) return;
    event.preventDefault();
    vismoShell.openExternal(url.href).catch(function (error) {
      console.warn('external link opener:', error);
    });
  });
})();
