// Shared harness for the splash page tests: a real headless Chromium, a fake
// clock, and an optional stand-in for the shell's page bridge.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '..', '..');
export const SPLASH_PATH = path.join(REPO_ROOT, 'src', 'pages', 'splash.html');
export const SPLASH_URL = pathToFileURL(SPLASH_PATH).href;
export const SHOTS_DIR = path.join(REPO_ROOT, 'build', 'pages-screenshots');

// The splash window's inner size.
export const VIEWPORT = { width: 500, height: 350 };

// Fake time at which the page's script runs; the clock stays paused there
// until a test moves it, so every timer fires at an exact offset from it.
const SCRIPT_START = 1000;

export const TRANSLATIONS = {
  en: {
    subtitle: 'Isotopic Analysis System',
    messages: [
      'Starting Quarvel...',
      'Loading analysis modules...',
      'Starting local server...',
      'Connecting to databases...',
      'Preparing interface...',
      'Almost ready...',
    ],
    firstLaunchMessages: [
      'First launch detected...',
      'Creating databases and configuration files...',
      'This may take a moment on first run...',
      'Setting up analysis environment...',
      'Initializing reference data...',
      'Starting local server...',
      'Preparing interface...',
      'Almost ready...',
    ],
  },
  fr: {
    subtitle: "Système d'analyse isotopique",
    messages: [
      "Démarrage d'Quarvel...",
      "Chargement des modules d'analyse...",
      'Démarrage du serveur local...',
      'Connexion aux bases de données...',
      "Preparation de l'interface...",
      'Presque prêt...',
    ],
    firstLaunchMessages: [
      'Premier lancement détecté...',
      'Création des bases de données et fichiers de configuration...',
      'Le premier démarrage peut prendre un peu plus de temps...',
      "Mise en place de l'environnement d'analyse...",
      'Initialisation des données de reference...',
      'Démarrage du serveur local...',
      "Préparation de l'interface...",
      'Presque pret...',
    ],
  },
};

export function launchBrowser() {
  // launch() gives the browser a fresh, empty temporary profile of its own
  // and removes it on close; nothing is downloaded.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-quic',
      '--disable-sync',
    ],
  });
}

// Stand-in for the bridge the window shell injects: it records listeners and
// lets the test deliver events the way the shell does.
function installFakeBridge() {
  const record = { listenCalls: [], handlers: {} };
  Object.defineProperty(window, '__fakeBridge', { value: record });
  window.__QUARVEL__ = {
    event: {
      listen(name, handler) {
        record.listenCalls.push(name);
        (record.handlers[name] ||= []).push(handler);
        return Promise.resolve(() => {
          record.handlers[name] = record.handlers[name].filter((h) => h !== handler);
        });
      },
    },
  };
}

/**
 * Opens the splash page in a fresh context with the clock paused at the
 * moment its script runs.
 *   bridge:     install the fake bridge before the page runs;
 *   initScript: other script text to run before the page's own;
 *   route:      { pattern, handler } to serve the page from memory.
 */
export async function openSplash(browser, { bridge = false, initScript, url = SPLASH_URL, route } = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('request', (req) => requests.push(req.url()));
  if (bridge) await page.addInitScript(installFakeBridge);
  if (initScript) await page.addInitScript({ content: initScript });
  if (route) await page.route(route.pattern, route.handler);
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(SCRIPT_START);
  await page.goto(url);
  return { context, page, problems, requests };
}

// Moves the fake clock to `ms` after the page's script ran, firing timers due.
export async function advanceTo(page, ms) {
  const now = await page.evaluate(() => Date.now());
  const delta = SCRIPT_START + ms - now;
  if (delta < 0) throw new Error(`clock already past ${ms} ms`);
  if (delta > 0) await page.clock.runFor(delta);
}

// Delivers a startup event through the fake bridge, as the shell does.
export async function send(page, name, payload) {
  const delivered = await page.evaluate(
    ([eventName, text]) => {
      const handlers = window.__fakeBridge.handlers[eventName] || [];
      for (const handler of handlers) {
        handler({ event: eventName, payload: text, windowLabel: 'splashscreen' });
      }
      return handlers.length;
    },
    [name, payload],
  );
  if (delivered === 0) throw new Error(`no listener for ${name}`);
}

// What a user sees, and the text behind it.
export function view(page) {
  return page.evaluate(() => {
    const q = (sel) => document.querySelector(sel);
    const shown = (el) => el.checkVisibility() && el.getBoundingClientRect().height > 0;
    const bar = q('#progressBar');
    const barStyle = getComputedStyle(bar);
    return {
      subtitle: q('.subtitle').textContent,
      subtitleShown: q('.subtitle').innerText,
      status: q('#status').textContent,
      statusVisible: shown(q('#status')),
      statusShown: q('#status').innerText,
      error: q('#error').textContent,
      errorVisible: shown(q('#error')),
      errorClasses: [...q('#error').classList],
      barWidth: bar.getBoundingClientRect().width,
      barComputedWidth: barStyle.width,
      barAnimationName: barStyle.animationName,
      logo: q('.logo').textContent,
      lang: document.documentElement.lang,
    };
  });
}

// Pauses every CSS animation at `ms` into its timeline, for still pictures.
export function freezeAnimations(page, ms) {
  return page.evaluate((t) => {
    for (const a of document.getAnimations()) {
      a.pause();
      a.currentTime = t;
    }
  }, ms);
}

export async function screenshot(page, name) {
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  const file = path.join(SHOTS_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
