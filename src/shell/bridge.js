// The page bridge: injected by the window shell, before any page script, into
// the pages that may use it. Every call goes to the native side, which checks
// the page again; a call never stays unsettled.
(() => {
  'use strict';
  if (window.__QUARVEL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarvel;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  function call(kind, body) {
    const message = JSON.stringify(Object.assign({ kind, url: location.href }, body));
    return post(message).then((answer) => {
      const reply = JSON.parse(answer);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  }

  const listeners = new Map();
  let nextListener = 1;

  function listen(event, handler, options) {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      return Promise.reject('listen needs an event name and a handler');
    }
    const id = nextListener++;
    const target = options && typeof options.target === 'string' ? options.target : null;
    listeners.set(id, { event, handler, target });
    return Promise.resolve(() => listeners.delete(id));
  }

  function once(event, handler, options) {
    let stop = () => {};
    const ready = listen(event, (e) => { stop(); handler(e); }, options);
    return ready.then((unlisten) => { stop = unlisten; return unlisten; });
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

  const bridge = {
    invoke: (command, args) => call('invoke', { command, args: args === undefined ? {} : args }),
    event: {
      listen,
      once,
      emit: (event, payload) => call('emit', { event, payload: payload === undefined ? null : payload }),
      emitTo: (target, event, payload) =>
        call('emit', { target, event, payload: payload === undefined ? null : payload }),
    },
  };
  Object.defineProperty(bridge, '__dispatch', { value: dispatch });
  Object.defineProperty(window, '__QUARVEL__', { value: Object.freeze(bridge), enumerable: false });
})();
