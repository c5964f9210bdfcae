// Renders a page in a headless browser and leaves what it showed for the shell checks: the DOM
// (dom.html), a screenshot (screenshot.png) and what the page logged (console.txt). Waits until
// Swagger UI has shown the document's title or a load error, then until the network has been idle
// for half a second, so that the DOM is the finished page and not the "LOADING" one.
//
// usage: node render.mjs ENGINE URL OUT_DIR   (ENGINE: firefox or chromium)
// Exit status 1 when the page did not finish, logged anything, threw, or reached off this machine.
import fs from 'node:fs';
import path from 'node:path';
import { launch, watch, problems } from './browsers.mjs';

const [engine, url, out] = process.argv.slice(2);
const started = Date.now();
const browser = await launch(engine);
let failures = [];
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1400 });
  const seen = await watch(page);
  await page.goto(url, { waitUntil: 'load', timeout: 30000 });
  const finished = await page
    .waitForFunction(
      () => document.querySelector('.information-container .title') ||
        /Failed to load API definition|Fetch error/.test(document.body.innerText),
      { timeout: 30000 })
    .then(() => page.waitForNetworkIdle({ idleTime: 500, timeout: 15000 }))
    .then(() => true, (e) => {
      failures.push(`the page did not finish: ${e.message}`);
      return false;
    });
  // Written even when unfinished: the checks then say what is missing.
  fs.writeFileSync(path.join(out, 'dom.html'), await page.content());
  await page.screenshot({ path: path.join(out, 'screenshot.png'), fullPage: true });
  fs.writeFileSync(path.join(out, 'console.txt'), seen.console.map((c) => c + '\n').join(''));
  fs.writeFileSync(path.join(out, 'requests.txt'), seen.requests.map((r) => r + '\n').join(''));
  failures = failures.concat(problems(seen));
  console.log(`${engine} ${await browser.version()}: ${finished ? 'rendered' : 'gave up on'} ` +
    `${url} in ${Date.now() - started} ms (start included), ${seen.requests.length} requests`);
} finally {
  await browser.close();
}
for (const f of failures) console.log(f);
process.exit(failures.length ? 1 : 0);
