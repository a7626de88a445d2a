// The page bridge. The window shell injects this script, before any page
// script, into the top frame of the pages that may use it, twice:
//
// - into the page's own world, where it defines `window.__QUARVEL__`;
// - into the shell's isolated world, the only world that holds the message
//   channel to the native side. There it is a courier: it relays calls and
//   answers between the page's world and the channel, through DOM events on
//   the top document. Frames inside the page never get the channel.
//
// Every call is checked again natively; a call never stays unsettled. The
// messages' format: shell/bridge/protocol.h.
(() => {
  'use strict';
  // Filled in by the shell for each window: the shell's own scheme, the one
  // remote origin it admits, and the window's asset key. Pages of any other
  // origin get nothing (the shell refuses their calls regardless).
  const CONFIG = __QUARVEL_CONFIG__;
  if (location.protocol !== CONFIG.own && location.protocol + '//' + location.host !== CONFIG.remote) return;
  const CALL = 'quarvel:call';
  const REPLY = 'quarvel:reply';
  const BODY = 'quarvel:reply-body';
  const PARTS_IN_FLIGHT = 8;
  const READY = 'quarvel:ready';
  const SendEvent = CustomEvent;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const doc = document;

  const handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.quarvel) {
    courier(handlers.quarvel);
  } else if (!window.__QUARVEL__) {
    pageInterface();
  }

  // The courier relays calls and answers in the bridge's wire format,
  // described once in shell/bridge/protocol.h. Several parts of a large
  // answer are asked for at a time, so that the native side makes the next
  // while this side takes one in; each one's bytes go to their place in one
  // buffer, decoded in order as they come. A text that crossed as base64
  // ("b") is text again before the page's side sees it.
  function courier(channel) {
    const post = channel.postMessage.bind(channel);
    // One for each answer, as it keeps what a part left of a character. A
    // byte order mark is a character of the text; a byte that is not UTF-8
    // becomes U+FFFD, as in the shell's JSON.
    const utf8 = () => new TextDecoder('utf-8', { ignoreBOM: true });
    const ascii = new TextEncoder();
    // Whether `text` (ASCII, or base64) filled `into` exactly, through the
    // engine's own coders.
    const fills = (into, text, base64) => {
      const done = base64 ? into.setFromBase64(text) : ascii.encodeInto(text, into);
      return done.read === text.length && done.written === into.length;
    };
    const answer = (id, reply) => {
      dispatchEvent.call(doc, new SendEvent(REPLY, { detail: id + '\n' + reply.head }));
      dispatchEvent.call(doc, new SendEvent(BODY, { detail: reply.body }));
    };
    const split = (text) => ({ head: text.slice(0, 2), body: text.slice(2) });
    const malformed = () => split('0tmalformed answer');
    const failure = (error) =>
      split('0t' + String(error && error.message !== undefined ? error.message : error));
    const call = (body) => post(location.href + '\n' + body).then(
      (value) => (typeof value === 'string' ? split(value) : malformed()), failure);
    const asText = (reply) => {
      if (reply.head[1] !== 'b') return reply;
      const body = reply.body;
      if (body.length % 4) return malformed();
      const padding = body.endsWith('==') ? 2 : body.endsWith('=') ? 1 : 0;
      const bytes = new Uint8Array(Math.max(0, body.length / 4 * 3 - padding));
      if (!fills(bytes, body, true)) return malformed();
      return { head: reply.head[0] + 't', body: utf8().decode(bytes) };
    };
    const takeParts = async (ticket) => {
      const [token, ...sizes] = ticket.split(':');
      const [size, partSize] = sizes.map(Number);
      if (sizes.length !== 2 || !Number.isSafeInteger(size) || !Number.isSafeInteger(partSize) ||
          size < 1 || partSize < 1) {
        return malformed();
      }
      const bytes = new Uint8Array(size);
      const count = Math.ceil(size / partSize);
      const arrived = new Array(count).fill(false);
      const decoder = utf8();
      const texts = [];
      let next = 0;
      let failed = null;
      const taker = async () => {
        while (next < count && !failed) {
          const index = next++;
          const reply = await call(JSON.stringify({ kind: 'take', token, index }));
          const into = bytes.subarray(index * partSize, (index + 1) * partSize);
          if (reply.head !== '1t' && reply.head !== '1b') {
            failed = failed || (reply.head[0] === '0' ? reply : malformed());
            continue;
          }
          if (!fills(into, reply.body, reply.head === '1b')) {
            failed = failed || malformed();
            continue;
          }
          arrived[index] = true;
          // What has come in order so far, while the rest is on its way.
          while (texts.length < count && arrived[texts.length]) {
            const at = texts.length;
            const part = bytes.subarray(at * partSize, (at + 1) * partSize);
            texts.push(decoder.decode(part, { stream: at + 1 < count }));
          }
        }
      };
      await Promise.all(Array.from({ length: Math.min(PARTS_IN_FLIGHT, count) }, taker));
      return failed || { head: '1t', body: texts.join('') };
    };
    addListener.call(doc, CALL, (event) => {
      const detail = event.detail;
      if (typeof detail !== 'string') return;
      const cut = detail.indexOf('\n');
      if (cut < 0) return;
      // Taken: tells the page side that the call is on its way.
      event.preventDefault();
      event.stopImmediatePropagation();
      const id = detail.slice(0, cut);
      call(detail.slice(cut + 1))
        .then((reply) => (reply.head === '1p' ? takeParts(reply.body) : asText(reply)))
        .then((reply) => answer(id, reply), (error) => answer(id, failure(error)));
    }, true);
    dispatchEvent.call(doc, new SendEvent(READY));
  }

  function pageInterface() {
    const pending = new Map();
    const waiting = [];
    let nextCall = 1;

    const deliver = (detail) =>
      !dispatchEvent.call(doc, new SendEvent(CALL, { detail, cancelable: true }));

    addListener.call(doc, READY, () => {
      while (waiting.length && deliver(waiting[0])) waiting.shift();
    });

    // The head of an answer names its call; the body follows at once.
    let answering = null;
    addListener.call(doc, REPLY, (event) => {
      const detail = event.detail;
      if (typeof detail !== 'string') return;
      const cut = detail.indexOf('\n');
      const id = detail.slice(0, cut);
      const call = pending.get(id);
      answering = null;
      if (!call) return;
      pending.delete(id);
      event.stopImmediatePropagation();
      answering = { call, ok: detail[cut + 1] === '1', form: detail[cut + 2] };
    }, true);

    addListener.call(doc, BODY, (event) => {
      const body = event.detail;
      const head = answering;
      answering = null;
      if (!head) return;
      event.stopImmediatePropagation();
      if (typeof body !== 'string') {
        head.call.reject('malformed answer');
        return;
      }
      let value;
      try {
        value = head.form === 't' ? body : JSON.parse(body);
      } catch (error) {
        head.call.reject(String(error));
        return;
      }
      (head.ok ? head.call.resolve : head.call.reject)(value);
    }, true);

    function send(request) {
      return new Promise((resolve, reject) => {
        const id = String(nextCall++);
        const detail = id + '\n' + JSON.stringify(request);
        pending.set(id, { resolve, reject });
        if (!deliver(detail)) waiting.push(detail);
      });
    }

    const builtin = (group, op, args) => send({ kind: 'builtin', group, op, args: args || {} });

    // Events.
    const listeners = new Map();
    let nextListener = 1;

    function listen(event, handler, options) {
      if (typeof event !== 'string' || typeof handler !== 'function') {
        return Promise.reject('listen needs an event name and a handler');
      }
      const id = nextListener++;
      const target = options && typeof options.target === 'string' ? options.target : null;
      listeners.set(id, { event, handler, target });
      return Promise.resolve(() => { listeners.delete(id); });
    }

    function once(event, handler, options) {
      let stop = () => {};
      const ready = listen(event, (e) => { stop(); handler(e); }, options);
      return ready.then((unlisten) => { stop = unlisten; return unlisten; });
    }

    function unlisten(event, handler) {
      for (const [id, entry] of Array.from(listeners.entries())) {
        if (entry.event === event && (handler === undefined || entry.handler === handler)) {
          listeners.delete(id);
        }
      }
    }

    // Called by the native side; `source` is the label of the sending window.
    function dispatch(event, payload, source, self) {
      for (const entry of Array.from(listeners.values())) {
        if (entry.event !== event) continue;
        if (entry.target !== null && entry.target !== source && entry.target !== self) continue;
        try {
          entry.handler({ event, payload, windowLabel: source });
        } catch (error) {
          console.error(error);
        }
      }
    }

    // Bytes travel as base64.
    function fromBase64(text) {
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes;
    }

    function toBase64(data) {
      let bytes;
      if (data instanceof Uint8Array) bytes = data;
      else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
      else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      else if (Array.isArray(data)) bytes = Uint8Array.from(data);
      else throw new TypeError('expected bytes: a Uint8Array, an ArrayBuffer or an array of numbers');
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(binary);
    }

    function refusedGroup(group, names) {
      const methods = {};
      for (const name of names) methods[name] = (...args) => builtin(group, name, { args });
      return Object.freeze(methods);
    }

    const bridge = {
      invoke: (command, args) => send({ kind: 'invoke', command, args: args === undefined ? {} : args }),
      event: Object.freeze({
        listen,
        once,
        unlisten,
        emit: (event, payload) => send({ kind: 'emit', event, payload: payload === undefined ? null : payload }),
        emitTo: (target, event, payload) =>
          send({ kind: 'emit', target, event, payload: payload === undefined ? null : payload }),
      }),
      app: Object.freeze({
        getName: () => builtin('app', 'getName'),
        getVersion: () => builtin('app', 'getVersion'),
        getShellVersion: () => builtin('app', 'getShellVersion'),
        show: () => builtin('app', 'show'),
        hide: () => builtin('app', 'hide'),
      }),
      fs: Object.freeze({
        readFile: (path) => builtin('fs', 'readFile', { path }).then(fromBase64),
        readTextFile: (path) => builtin('fs', 'readTextFile', { path }),
        writeFile: (path, data) => {
          let encoded;
          try {
            encoded = toBase64(data);
          } catch (error) {
            return Promise.reject(String(error.message));
          }
          return builtin('fs', 'writeFile', { path, data: encoded });
        },
        writeTextFile: (path, text) => builtin('fs', 'writeTextFile', { path, text }),
        readDir: (path) => builtin('fs', 'readDir', { path }),
        copyFile: (from, to) => builtin('fs', 'copyFile', { from, to }),
        mkdir: (path, options) => builtin('fs', 'mkdir', { path, recursive: !!(options && options.recursive) }),
        createDir: (path, options) => builtin('fs', 'mkdir', { path, recursive: !!(options && options.recursive) }),
        remove: (path, options) => builtin('fs', 'remove', { path, recursive: !!(options && options.recursive) }),
        rename: (from, to) => builtin('fs', 'rename', { from, to }),
        exists: (path) => builtin('fs', 'exists', { path }),
      }),
      asset: Object.freeze({
        convertFileSrc: (path) =>
          'asset://localhost/' + CONFIG.assetKey + '/' + encodeURIComponent(String(path)),
      }),
      dialog: Object.freeze({
        open: (options) => builtin('dialog', 'open', options || {}),
        save: (options) => builtin('dialog', 'save', options || {}),
        message: (...args) => builtin('dialog', 'message', { args }),
        ask: (...args) => builtin('dialog', 'ask', { args }),
        confirm: (...args) => builtin('dialog', 'confirm', { args }),
      }),
      shell: Object.freeze({
        open: (text) => builtin('shell', 'open', { text }),
        execute: (...args) => builtin('shell', 'execute', { args }),
        spawn: (...args) => builtin('shell', 'spawn', { args }),
        kill: (...args) => builtin('shell', 'kill', { args }),
      }),
      window: refusedGroup('window', [
        'create', 'show', 'hide', 'close', 'setFocus', 'minimize', 'maximize', 'unmaximize',
        'setTitle', 'setSize', 'setPosition', 'setDecorations', 'setIcon', 'setFullscreen',
        'setAlwaysOnTop', 'center',
      ]),
      notification: Object.freeze({
        isPermissionGranted: () => builtin('notification', 'isPermissionGranted'),
        requestPermission: () => builtin('notification', 'requestPermission'),
        sendNotification: (...args) => builtin('notification', 'sendNotification', { args }),
      }),
    };
    Object.defineProperty(bridge, '__dispatch', { value: dispatch });
    Object.defineProperty(window, '__QUARVEL__', { value: Object.freeze(bridge), enumerable: false });
    tellDenials(CONFIG.denied);
  }

  // The features the shell grants no page: the engine answers "default" or
  // "prompt" for them until the page has asked once (and is then refused),
  // so the page is told "denied" here from the start, the same through the
  // Notification API and the Permissions API.
  function tellDenials(names) {
    if (!Array.isArray(names)) return;
    if (window.Notification && names.includes('notifications')) {
      Object.defineProperty(Notification, 'permission', { get: () => 'denied', configurable: true });
    }
    const permissions = navigator.permissions;
    if (!permissions) return;
    const query = permissions.query;
    const denied = { get: () => 'denied', configurable: true };
    permissions.query = function (descriptor) {
      return query.call(this, descriptor).then((status) =>
        descriptor && names.includes(descriptor.name) ? Object.defineProperty(status, 'state', denied) : status);
    };
  }
})();
