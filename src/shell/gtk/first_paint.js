// The window shell's watch on a page's first paint. It runs in the shell's
// isolated world of every page, out of the page's reach, and tells the
// native side two things: the page's background colour, once the document
// is parsed, and that the page has painted: the first animation frame after
// it has loaded, which runs only while the view is on screen, is painted in
// the same rendering update, and a task queued from it runs once that
// update is over and its picture is on its way to the view, ahead of this
// message. Until then the window shows its own first frame.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['quarvel-frame'];
  if (!channel) return;
  const post = (message) => channel.postMessage(JSON.stringify(message));

  // The colour that fills the page where nothing else is drawn: the root
  // element's background, else the body's (CSS carries it to the canvas).
  const background = () => {
    for (const element of [document.documentElement, document.body]) {
      if (!element) continue;
      const colour = getComputedStyle(element).backgroundColor;
      if (colour && colour !== 'transparent' && colour !== 'rgba(0, 0, 0, 0)') return colour;
    }
    return null;
  };

  let loaded = false;
  const report = () => {
    if (!loaded) return;
    // A second animation frame would wait for the next refresh as well.
    requestAnimationFrame(() => setTimeout(() => post({ painted: location.href }), 0));
  };

  // Told once the document is parsed, and again whenever a style sheet or
  // anything else arrives (load events, caught on their way down) until the
  // page has loaded: a linked sheet that sets the colour can come later.
  let told = null;
  const tell = () => {
    if (loaded) return;
    const colour = background();
    if (colour && colour !== told) post({ background: colour, url: location.href });
    told = colour;
  };
  document.addEventListener('DOMContentLoaded', tell);
  document.addEventListener('load', tell, true);
  window.addEventListener('load', () => {
    tell();
    loaded = true;
    report();
  });
  // The shell asks again when the view comes on screen, for a page that
  // loaded while its window was hidden.
  globalThis.quarvelReportPaint = report;
})();
