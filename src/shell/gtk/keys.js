// The window shell's ear for the keyboard. It runs in the shell's isolated
// world of every frame, out of the pages' reach, and tells the native side
// of each keydown that the page left alone: the user's own (never one a
// script made), once every handler of the page has run, and only when none
// of them prevented its default. The shell decides what the chord does; a
// page keeps a chord for itself by preventing its keydown's default. Keys
// typed as text (no Control, Alt or Meta, no function or browser key) are
// never the shell's, and are not told.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['quarvel-keys'];
  if (!channel) return;
  const told = /^(F\d+|Browser\w+)$/;
  // Capturing at the window, this world's listener runs before the page's.
  window.addEventListener('keydown', (e) => {
    if (!e.isTrusted || e.isComposing) return;
    if (!e.ctrlKey && !e.altKey && !e.metaKey && !told.test(e.key)) return;
    // The default is known once the event has been dispatched to the end.
    setTimeout(() => {
      if (e.defaultPrevented) return;
      channel.postMessage(JSON.stringify({
        key: e.key, code: e.code, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey,
      }));
    });
  }, true);
})();
