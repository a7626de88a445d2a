// The splash page over time: its own rotation and first-launch switch, the
// startup events from the shell, the error state and the progress bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openSplash, advanceTo, send, view, TRANSLATIONS } from './helpers.mjs';

const EN = TRANSLATIONS.en;
const FR = TRANSLATIONS.fr;
let browser;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function open(t, options) {
  const opened = await openSplash(browser, options);
  t.after(() => opened.context.close());
  return opened;
}

// Rotation ticks fall at 2.5 s, 5 s, 7.5 s ...; checks are made between them.
const WITHOUT_BRIDGE = [
  ['no bridge at all', undefined],
  ['a bridge object without events', 'window.__QUARVEL__ = {};'],
];
for (const [name, initScript] of WITHOUT_BRIDGE) {
  test(`without the page bridge (${name}): English, own rotation, first-launch switch, no error`, async (t) => {
    const { page, problems } = await open(t, { initScript });
    const timeline = [
      [1250, EN.messages[0]],
      [3750, EN.messages[1]],
      [6250, EN.messages[2]],
      [7750, EN.messages[3]],
      // The switch at 8 s resets the index but leaves the line alone ...
      [9000, EN.messages[3]],
      // ... so the next tick shows the second first-launch entry,
      [11250, EN.firstLaunchMessages[1]],
      [13750, EN.firstLaunchMessages[2]],
      [26250, EN.firstLaunchMessages[7]],
      // and the first entry only once the rotation comes round to it.
      [28750, EN.firstLaunchMessages[0]],
      [31250, EN.firstLaunchMessages[1]],
    ];
    for (const [ms, expected] of timeline) {
      await advanceTo(page, ms);
      const v = await view(page);
      assert.equal(v.status, expected, `status at ${ms} ms`);
      assert.ok(v.statusVisible);
      assert.equal(v.subtitle, EN.subtitle);
      assert.equal(v.error, '');
      assert.equal(v.errorVisible, false);
      assert.equal(v.barAnimationName, 'shimmer, progress');
    }
    assert.deepEqual(problems, []);
  });
}

test('with the page bridge: listens once to each of the three startup events', async (t) => {
  const { page, problems } = await open(t, { bridge: true });
  const calls = await page.evaluate(() => window.__fakeBridge.listenCalls);
  assert.deepEqual([...calls].sort(), ['loading-error', 'loading-status', 'set-language']);
  assert.deepEqual(problems, []);
});

test('set-language: French only for exactly "fr", English for anything else', async (t) => {
  const { page } = await open(t, { bridge: true });
  const fr = { subtitle: FR.subtitle, status: FR.messages[0] };
  const en = { subtitle: EN.subtitle, status: EN.messages[0] };
  // One page, in turn, so that a language that sticks is caught too.
  const cases = [['fr', fr], ['en', en], ['fr', fr], ['de', en], ['fr', fr], ['', en],
    ['fr', fr], ['FR', en], ['fr', fr], [' fr', en]];
  for (const [payload, expected] of cases) {
    await send(page, 'set-language', payload);
    const v = await view(page);
    assert.deepEqual({ subtitle: v.subtitle, status: v.status }, expected, JSON.stringify(payload));
    assert.equal(v.lang, 'en', 'the document language stays');
    assert.equal(v.logo, 'Quarvel');
  }
});

test('set-language keeps the rotation position; loading-status shows until the next tick', async (t) => {
  const { page } = await open(t, { bridge: true });
  await advanceTo(page, 3000); // index 1
  await send(page, 'set-language', 'fr');
  assert.equal((await view(page)).status, FR.messages[0]);
  await advanceTo(page, 5000);
  assert.equal((await view(page)).status, FR.messages[2], 'continues at the current index');

  // The shell's own progress texts, as it sends them.
  await send(page, 'loading-status', "Initialisation d'Quarvel...");
  assert.equal((await view(page)).status, "Initialisation d'Quarvel...");
  await send(page, 'loading-status', 'Démarrage du serveur... (1/40)');
  const v = await view(page);
  assert.equal(v.status, 'Démarrage du serveur... (1/40)');
  assert.equal(v.statusShown, 'Démarrage du serveur... (1/40)');
  await advanceTo(page, 7499);
  assert.equal((await view(page)).status, 'Démarrage du serveur... (1/40)');
  await advanceTo(page, 7500);
  assert.equal((await view(page)).status, FR.messages[3], 'the next tick replaces it');
});

test('a language change during first-launch rotation', async (t) => {
  const { page } = await open(t, { bridge: true });
  await advanceTo(page, 11000);
  assert.equal((await view(page)).status, EN.firstLaunchMessages[1]);
  await send(page, 'set-language', 'fr');
  let v = await view(page);
  assert.equal(v.status, FR.messages[0], 'the normal list\'s first entry, even in first-launch rotation');
  assert.equal(v.subtitle, FR.subtitle);
  await advanceTo(page, 12500);
  assert.equal((await view(page)).status, FR.firstLaunchMessages[2], 'the French first-launch list at the current index');
  await send(page, 'set-language', 'en');
  assert.equal((await view(page)).status, EN.messages[0]);
  await advanceTo(page, 15000);
  v = await view(page);
  assert.equal(v.status, EN.firstLaunchMessages[3]);
  assert.equal(v.subtitle, EN.subtitle);
});

test('an error before 8 s prevents the first-launch switch; one after it does not undo it', async (t) => {
  for (const [errorAt, switched] of [[5000, false], [7999, false], [8001, true]]) {
    const { page, context } = await openSplash(browser, { bridge: true });
    await advanceTo(page, errorAt);
    await send(page, 'loading-error', 'Impossible de démarrer le serveur: boom');
    await advanceTo(page, 40000);
    const lists = await page.evaluate(() => getMessages());
    await context.close();
    assert.deepEqual(lists, switched ? EN.firstLaunchMessages : EN.messages, `error at ${errorAt} ms`);
  }
});

test('the error state is final', async (t) => {
  const { page, problems } = await open(t, { bridge: true });
  await advanceTo(page, 3750);
  // Put the bar visibly along its cycle so the drop to 0 is real.
  await page.evaluate(() => {
    const grow = document.getElementById('progressBar').getAnimations().find((a) => a.animationName === 'progress');
    grow.currentTime = 10000;
  });
  let v = await view(page);
  assert.ok(v.barWidth > 100, `bar under way before the error (${v.barWidth}px)`);
  assert.equal(v.status, EN.messages[1]);

  const firstError = 'Impossible de démarrer le serveur: No such file or directory (os error 2)';
  await send(page, 'loading-error', firstError);
  v = await view(page);
  assert.equal(v.error, firstError);
  assert.ok(v.errorVisible);
  assert.deepEqual(v.errorClasses, ['error', 'visible']);
  assert.equal(v.statusVisible, false, 'status line hidden');
  assert.equal(v.barComputedWidth, '0px');
  assert.equal(v.barWidth, 0);
  assert.equal(v.barAnimationName, 'none');

  // Nothing rotates any more, the first-launch switch included.
  await advanceTo(page, 40000);
  v = await view(page);
  assert.equal(v.status, EN.messages[1]);
  assert.equal(v.statusVisible, false);
  assert.equal(v.barComputedWidth, '0px');

  // Later events still change the hidden status text and the subtitle.
  await send(page, 'loading-status', 'Démarrage du serveur... (2/40)');
  v = await view(page);
  assert.equal(v.status, 'Démarrage du serveur... (2/40)');
  assert.equal(v.statusVisible, false);
  await send(page, 'set-language', 'fr');
  v = await view(page);
  assert.equal(v.subtitle, FR.subtitle);
  assert.equal(v.status, FR.messages[0]);
  assert.equal(v.statusVisible, false);
  await advanceTo(page, 45000);
  assert.equal((await view(page)).status, FR.messages[0]);

  // A second error replaces the first.
  const secondError = "Le serveur n'a pas pu démarrer dans le temps imparti";
  await send(page, 'loading-error', secondError);
  v = await view(page);
  assert.equal(v.error, secondError);
  assert.ok(v.errorVisible);
  assert.equal(v.statusVisible, false);
  assert.equal(v.barAnimationName, 'none');
  assert.deepEqual(problems, []);
});

// CSS animations run on the document timeline, which the fake clock does not
// drive, so the bar's own animations are sought to each moment instead.
test('the bar grows over 20 s and starts again from 0%, shimmering every 2 s', async (t) => {
  const { page } = await open(t, { bridge: true });
  const timing = await page.evaluate(() => {
    const bar = document.getElementById('progressBar');
    return {
      animations: bar.getAnimations().map((a) => {
        const { duration, iterations } = a.effect.getComputedTiming();
        return { name: a.animationName, duration, iterations };
      }),
      easing: getComputedStyle(bar).animationTimingFunction,
    };
  });
  assert.deepEqual(timing, {
    animations: [
      { name: 'shimmer', duration: 2000, iterations: Infinity },
      { name: 'progress', duration: 20000, iterations: Infinity },
    ],
    easing: 'ease-in-out, linear',
  });

  const at = (name, ms) => page.evaluate(([n, time]) => {
    const bar = document.getElementById('progressBar');
    for (const a of bar.getAnimations()) a.pause();
    bar.getAnimations().find((a) => a.animationName === n).currentTime = time;
    const track = bar.parentElement.getBoundingClientRect().width;
    const style = getComputedStyle(bar);
    return { share: bar.getBoundingClientRect().width / track, position: style.backgroundPosition };
  }, [name, ms]);

  const growth = [[0, 0], [2500, 0.15], [5000, 0.30], [10000, 0.60], [15000, 0.85], [19900, 0.946],
    [20000, 0], [25000, 0.30], [40000, 0], [50000, 0.60], [79900, 0.946], [80000, 0]];
  for (const [ms, share] of growth) {
    const got = (await at('progress', ms)).share;
    assert.ok(Math.abs(got - share) < 0.005, `at ${ms} ms the bar fills ${got}, expected ${share}`);
  }
  const shimmer = [[0, '200% 0px'], [1000, '0% 0px'], [2000, '200% 0px'], [3000, '0% 0px']];
  for (const [ms, position] of shimmer) {
    assert.equal((await at('shimmer', ms)).position, position, `shimmer at ${ms} ms`);
  }
});
