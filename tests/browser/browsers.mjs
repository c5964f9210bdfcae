// Debian's browsers driven through npm's puppeteer-core for the browser tests: Firefox ESR over
// WebDriver BiDi, Chromium over the DevTools protocol. Both run headless on the machine's own
// binaries (found on PATH; nothing is ever downloaded), with a fresh profile, and reach only this
// machine: a page's request to anywhere else is aborted and reported.
//
// The packages are installed by npm-install.sh into the directory named by BROWSER_TEST_MODULES.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import path from 'node:path';

const modules = process.env.BROWSER_TEST_MODULES;
if (!modules) throw new Error('BROWSER_TEST_MODULES names no directory');
const require = createRequire(path.resolve(modules, 'node_modules') + path.sep);
const puppeteer = require('puppeteer-core');

// The origins a page may load from: the program and the stub of the described application.
// Images Swagger UI inlines as data: URLs never leave the page.
const allowed = [/^http:\/\/127\.0\.0\.1:8087\//, /^http:\/\/localhost:8086\//, /^data:/];

// The browser's path on PATH; throws when there is none (the shell wrapper checks first).
function which(name) {
  return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
}

// Firefox's own calls home, on top of those puppeteer's profile already turns off.
const firefoxPrefs = {
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'browser.region.network.url': '',
  'browser.region.update.enabled': false,
  'extensions.blocklist.enabled': false,
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.server': '',
  'app.update.auto': false,
};

// The same switches as the shell-driven Chromium test (tests/browser/front_end_test.sh).
function chromiumArgs() {
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic'];
  // Chromium's sandbox cannot start as root.
  if (process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// launch('firefox' | 'chromium'): the started browser; rejects when it cannot start.
export async function launch(engine) {
  const common = { headless: true, timeout: 60000, protocolTimeout: 60000 };
  if (engine === 'firefox') {
    return puppeteer.launch({ ...common, browser: 'firefox', executablePath: which('firefox-esr'),
      extraPrefsFirefox: firefoxPrefs });
  }
  return puppeteer.launch({ ...common, browser: 'chrome', executablePath: which('chromium'),
    args: chromiumArgs() });
}

// watch(page): records what the page logs, the scripts' uncaught errors, and the requests it made
// to anywhere but this machine (which it aborts). Returns { console, errors, foreign, requests },
// arrays filled as the page runs: console entries as "type: text", requests as "METHOD url".
export async function watch(page) {
  const seen = { console: [], errors: [], foreign: [], requests: [] };
  page.on('console', (m) => seen.console.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => seen.errors.push(String(e && e.message ? e.message : e)));
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith('data:')) seen.requests.push(`${r.method()} ${url}`);
    if (allowed.some((a) => a.test(url))) {
      r.continue();
    } else {
      seen.foreign.push(`${r.method()} ${url}`);
      r.abort();
    }
  });
  return seen;
}

// problems(seen): one line for each console entry, uncaught error and foreign request.
export function problems(seen) {
  return [
    ...seen.console.map((c) => `console entry: ${c}`),
    ...seen.errors.map((e) => `uncaught error: ${e}`),
    ...seen.foreign.map((f) => `request off this machine (aborted): ${f}`),
  ];
}
