// The splash page as a document: markup, self-containment, the content
// policy it must live under, its texts and its look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import {
  launchBrowser, openSplash, advanceTo, send, view, freezeAnimations, screenshot,
  SPLASH_PATH, TRANSLATIONS, VIEWPORT,
} from './helpers.mjs';

const source = fs.readFileSync(SPLASH_PATH, 'utf8');
let browser;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('markup: head, body structure and the texts before the script runs', async (t) => {
  const { page, context } = await openSplash(browser);
  t.after(() => context.close());
  const doc = await page.evaluate((html) => {
    const parsed = new DOMParser().parseFromString(html, 'text/html');
    const describe = (el) => ({
      tag: el.tagName.toLowerCase(),
      cls: el.className,
      id: el.id,
      children: [...el.children].filter((c) => c.tagName !== 'SCRIPT').map(describe),
    });
    return {
      lang: parsed.documentElement.lang,
      charset: document.characterSet,
      viewport: parsed.querySelector('meta[name=viewport]')?.content,
      title: parsed.title,
      body: [...parsed.body.children].filter((c) => c.tagName !== 'SCRIPT').map(describe),
      logo: parsed.querySelector('.logo').textContent,
      subtitle: parsed.querySelector('.subtitle').textContent,
      status: parsed.querySelector('#status').textContent,
      error: parsed.querySelector('#error').textContent,
      version: parsed.querySelector('.version').textContent,
      lastBodyChild: parsed.body.lastElementChild.tagName,
    };
  }, source);

  assert.equal(doc.lang, 'en');
  assert.equal(doc.charset, 'UTF-8');
  assert.equal(doc.viewport, 'width=device-width, initial-scale=1.0');
  assert.equal(doc.title, 'Quarvel');
  const el = (cls, id, children = []) => ({ tag: 'div', cls, id, children });
  assert.deepEqual(doc.body, [
    el('container', '', [
      el('logo-container', '', [el('logo', ''), el('subtitle', '')]),
      el('progress-container', '', [el('progress-bar-bg', '', [el('progress-bar', 'progressBar')])]),
      el('status', 'status'),
      el('error', 'error'),
    ]),
    el('version', ''),
  ]);
  assert.equal(doc.logo, 'Quarvel');
  assert.equal(doc.subtitle, 'Isotopic Analysis System');
  assert.equal(doc.status, 'Loading...');
  assert.equal(doc.error, '');
  assert.equal(doc.version, 'Version 1.0.5');
  assert.equal(doc.lastBodyChild, 'SCRIPT', 'the script runs after the body is parsed');
});

test('self-contained: one nonce style block, one bare script, no handlers, no requests', async (t) => {
  assert.equal(source.match(/<style\b/g).length, 1);
  assert.match(source, /<style nonce="__QUARVEL_STYLE_NONCE__">/);
  assert.equal(source.match(/<script\b/g).length, 1);
  assert.match(source, /<script>/);
  assert.doesNotMatch(source, /@import|@font-face|url\(|https?:|\bsrc=|\bhref=/i);

  const { page, context, problems, requests } = await openSplash(browser);
  t.after(() => context.close());
  await advanceTo(page, 30000);
  const attrs = await page.evaluate(() => {
    const found = [];
    for (const el of document.querySelectorAll('*')) {
      for (const a of el.attributes) {
        if (/^on/i.test(a.name) || a.name === 'style') found.push(`${el.tagName} ${a.name}`);
      }
    }
    const script = document.querySelector('script');
    return { found, scriptAttrs: script.getAttributeNames(), links: document.querySelectorAll('link').length };
  });
  assert.deepEqual(attrs.found, [], 'inline handlers and style attributes are refused by the policy');
  assert.deepEqual(attrs.scriptAttrs, []);
  assert.equal(attrs.links, 0);
  assert.deepEqual(requests, [page.url()], 'the page fetches nothing');
  assert.deepEqual(problems, []);
});

// The policy the shell sends with its own pages, with the digest of the
// inline script and a fresh style nonce added the way the shell adds them.
function policyFor({ scriptText, nonce }) {
  const digest = crypto.createHash('sha256').update(scriptText, 'utf8').digest('base64');
  return "default-src 'self'; "
    + `script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-${digest}'; `
    + `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'; `
    + "img-src 'self' data: blob: http://localhost:8001; "
    + "connect-src 'self' http://localhost:8001 ws://localhost:8001; font-src 'self' data:";
}

const scriptText = source.match(/<script>([\s\S]*?)<\/script>/)[1];

test('runs under the content policy; a changed script or an unfilled nonce is blocked', async (t) => {
  const nonce = crypto.randomBytes(16).toString('base64');
  const cases = [
    { name: 'as served', body: source.replace('__QUARVEL_STYLE_NONCE__', nonce), scriptRuns: true, styled: true },
    {
      name: 'script changed after the build',
      body: source.replace('__QUARVEL_STYLE_NONCE__', nonce).replace('let hasError = false;', 'let hasError = false; '),
      scriptRuns: false,
      styled: true,
    },
    { name: 'nonce left as placeholder', body: source, scriptRuns: true, styled: false },
  ];
  for (const c of cases) {
    const url = 'http://quarvel.localhost/splash.html';
    const route = {
      pattern: url,
      handler: (r) => r.fulfill({
        status: 200,
        contentType: 'text/html; charset=utf-8',
        headers: { 'Content-Security-Policy': policyFor({ scriptText, nonce }) },
        body: c.body,
      }),
    };
    const violations = `window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.effectiveDirective));`;
    const { page, context } = await openSplash(browser, { url, route, initScript: violations });
    const got = await page.evaluate(() => ({
      status: document.getElementById('status').textContent,
      radius: getComputedStyle(document.querySelector('.container')).borderTopLeftRadius,
      violations: window.__violations,
    }));
    await context.close();
    assert.equal(got.status, c.scriptRuns ? 'Starting Quarvel...' : 'Loading...', c.name);
    assert.equal(got.radius, c.styled ? '20px' : '0px', c.name);
    const expected = [...(c.scriptRuns ? [] : ['script-src-elem']), ...(c.styled ? [] : ['style-src-elem'])];
    assert.deepEqual(got.violations, expected, c.name);
  }
});

test('translations: the page carries the exact texts and shows them', async (t) => {
  const { page, context } = await openSplash(browser, { bridge: true });
  t.after(() => context.close());
  assert.deepEqual(await page.evaluate(() => translations), TRANSLATIONS);

  // Each language walks through what a start shows: the normal list up to the
  // 8 s switch, then the whole first-launch list, ending on its first entry.
  for (const lang of ['fr', 'en']) {
    const { page: p, context: c } = await openSplash(browser, { bridge: true });
    await send(p, 'set-language', lang);
    const texts = TRANSLATIONS[lang];
    const seen = [];
    for (let ms = 0; ms <= 27500; ms += 2500) {
      await advanceTo(p, ms);
      const v = await view(p);
      assert.equal(v.subtitle, texts.subtitle);
      assert.equal(v.subtitleShown, texts.subtitle.toUpperCase());
      assert.equal(v.statusShown, v.status, 'the status line shows its text as is');
      seen.push(v.status);
    }
    await c.close();
    const fl = texts.firstLaunchMessages;
    assert.deepEqual(seen, [...texts.messages.slice(0, 4), ...fl.slice(1), fl[0]], lang);
  }
});

test('look: key styles, layout in the splash window, and pictures of each state', async (t) => {
  const { page, context, problems } = await openSplash(browser, { bridge: true });
  t.after(() => context.close());
  const style = await page.evaluate(() => {
    const cs = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
    const pick = (s, props) => Object.fromEntries(props.map((p) => [p, s[p]]));
    return {
      body: pick(cs('body'), ['backgroundImage', 'overflow', 'color', 'justifyContent', 'alignItems', 'flexDirection']),
      layer: pick(cs('body', '::before'), ['position', 'animationName', 'animationDuration', 'animationTimingFunction', 'animationIterationCount']),
      panel: pick(cs('.container'), ['paddingTop', 'borderTopLeftRadius', 'backdropFilter', 'minWidth', 'boxShadow', 'zIndex']),
      logo: pick(cs('.logo'), ['fontSize', 'fontWeight', 'letterSpacing', 'animationName', 'animationDuration', 'webkitTextFillColor']),
      subtitle: pick(cs('.subtitle'), ['textTransform', 'letterSpacing', 'color']),
      track: pick(cs('.progress-bar-bg'), ['height', 'overflow', 'backgroundColor']),
      bar: pick(cs('#progressBar'), ['animationName', 'animationDuration', 'backgroundSize', 'boxShadow']),
      dot: pick(cs('#status', '::before'), ['width', 'height', 'borderTopLeftRadius', 'backgroundColor', 'animationName', 'animationDuration']),
      error: pick(cs('#error'), ['display', 'color', 'backgroundColor']),
      version: pick(cs('.version'), ['position', 'bottom', 'fontSize', 'color', 'letterSpacing']),
    };
  });
  assert.equal(style.body.backgroundImage,
    'linear-gradient(135deg, rgb(30, 60, 114) 0%, rgb(42, 82, 152) 50%, rgb(126, 34, 206) 100%)');
  assert.deepEqual([style.body.overflow, style.body.color, style.body.flexDirection, style.body.justifyContent, style.body.alignItems],
    ['hidden', 'rgb(255, 255, 255)', 'column', 'center', 'center']);
  assert.deepEqual(style.layer, {
    position: 'absolute', animationName: 'rotate', animationDuration: '20s',
    animationTimingFunction: 'linear', animationIterationCount: 'infinite',
  });
  assert.deepEqual(style.panel, {
    paddingTop: '40px', borderTopLeftRadius: '20px', backdropFilter: 'blur(10px)', minWidth: '400px',
    boxShadow: 'rgba(0, 0, 0, 0.3) 0px 8px 32px 0px', zIndex: '1',
  });
  assert.deepEqual(style.logo, {
    fontSize: '56px', fontWeight: '700', letterSpacing: '-2px', animationName: 'pulse',
    animationDuration: '2s', webkitTextFillColor: 'rgba(0, 0, 0, 0)',
  });
  assert.deepEqual(style.subtitle, { textTransform: 'uppercase', letterSpacing: '2px', color: 'rgba(255, 255, 255, 0.7)' });
  assert.deepEqual(style.track, { height: '6px', overflow: 'hidden', backgroundColor: 'rgba(255, 255, 255, 0.2)' });
  assert.deepEqual(style.bar, {
    animationName: 'shimmer, progress', animationDuration: '2s, 20s', backgroundSize: '200% 100%',
    boxShadow: 'rgba(96, 165, 250, 0.5) 0px 0px 20px 0px',
  });
  assert.deepEqual(style.dot, {
    width: '8px', height: '8px', borderTopLeftRadius: '50%', backgroundColor: 'rgb(96, 165, 250)',
    animationName: 'blink', animationDuration: '1.5s',
  });
  assert.deepEqual(style.error, { display: 'none', color: 'rgb(252, 165, 165)', backgroundColor: 'rgba(220, 38, 38, 0.2)' });
  assert.deepEqual(style.version, {
    position: 'absolute', bottom: '20px', fontSize: '11px', color: 'rgba(255, 255, 255, 0.4)', letterSpacing: '1px',
  });

  const layout = () => page.evaluate(() => {
    const box = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
    return { panel: box('.container'), version: box('.version'), track: box('.progress-bar-bg') };
  });
  const within = (b) => b.left >= 0 && b.top >= 0 && b.right <= VIEWPORT.width && b.bottom <= VIEWPORT.height;
  const centre = (b) => b.left + b.width / 2;

  // Normal start, in English, with the bar part way through its cycle.
  await advanceTo(page, 3000);
  await freezeAnimations(page, 10000);
  let l = await layout();
  assert.ok(Math.abs(centre(l.panel) - VIEWPORT.width / 2) <= 1, 'panel centred');
  assert.ok(Math.abs(l.panel.top + l.panel.height / 2 - VIEWPORT.height / 2) <= 1, 'panel centred vertically');
  assert.ok(Math.abs(centre(l.version) - VIEWPORT.width / 2) <= 1, 'version label centred');
  assert.equal(Math.round(VIEWPORT.height - l.version.bottom), 20);
  assert.ok(l.panel.width >= 400 && l.panel.right <= VIEWPORT.width);
  await screenshot(page, 'normal');

  // First launch, in French, with the longest message.
  await page.evaluate(() => { for (const a of document.getAnimations()) a.play(); });
  await send(page, 'set-language', 'fr');
  await advanceTo(page, 10000);
  assert.equal((await view(page)).status, 'Création des bases de données et fichiers de configuration...');
  await freezeAnimations(page, 15000);
  l = await layout();
  assert.ok(l.panel.right <= VIEWPORT.width && l.panel.left >= 0, 'a long message wraps inside the window');
  await screenshot(page, 'first-launch');

  // Time-out error.
  await page.evaluate(() => { for (const a of document.getAnimations()) a.play(); });
  await send(page, 'loading-error', "Le serveur n'a pas pu démarrer dans le temps imparti");
  await freezeAnimations(page, 5000);
  l = await layout();
  assert.ok(within(l.panel), 'the panel with its error fits the window');
  await screenshot(page, 'error');
  assert.deepEqual(problems, []);
});
