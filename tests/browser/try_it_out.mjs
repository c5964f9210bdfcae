// "Try it out" in headless Chromium against the stub of the described application (stub.mjs, on
// port 8086: the document's host and base path): opens /dist/, and for one GET and one POST
// operation expands it, presses "Try it out" and "Execute", then checks what the stub received
// (exactly the operation's URL under /api/v1/, its method, no query, no body) and what the page
// shows (that URL, the stub's status and its reply, byte for byte). The document's parameters
// carry no location, so the page must leave their inputs empty and send none of them.
// Leaves received.json (every request the stub got), a screenshot and a summary in OUT_DIR.
//
// usage: node try_it_out.mjs URL OUT_DIR
// Exit status 1 when a check fails.
import fs from 'node:fs';
import path from 'node:path';
import { launch, watch, problems } from './browsers.mjs';
import { startStub } from './stub.mjs';

const [url, out] = process.argv.slice(2);
const operations = [
  { block: '#operations-user-list', method: 'GET', path: 'user/list', params: ['page', 'name'] },
  { block: '#operations-login-check', method: 'POST', path: 'login/check', params: ['user'] },
];

const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};
const started = Date.now();
const stub = await startStub();
const browser = await launch('chromium');
const summary = [];
let seen;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1400 });
  seen = await watch(page);
  await page.goto(url, { waitUntil: 'load', timeout: 30000 });
  for (const op of operations) {
    const name = `${op.method} ${op.path}`;
    const expected = `http://localhost:8086/api/v1/${op.path}`;
    const at = (sel) => `${op.block} ${sel}`;
    await page.waitForSelector(at('.opblock-summary-control'), { timeout: 30000 });
    await page.click(at('.opblock-summary-control'));
    await page.waitForSelector(at('.try-out__btn'), { timeout: 10000 });
    await page.click(at('.try-out__btn'));
    await page.waitForSelector(at('.execute'), { timeout: 10000 });

    const params = await page.$$eval(at('tr[data-param-name]'), (rows) => rows.map((r) => ({
      name: r.dataset.paramName,
      values: [...r.querySelectorAll('input:not([type=checkbox]), textarea, select')]
        .map((i) => i.value),
    })));
    const names = JSON.stringify(params.map((p) => p.name));
    check(names === JSON.stringify(op.params),
      `${name}: parameters shown ${names}, expected ${JSON.stringify(op.params)}`);
    for (const p of params) {
      check(p.values.length > 0 && p.values.every((v) => v === ''),
        `${name}: the input of parameter ${p.name} holds ${JSON.stringify(p.values)}`);
    }

    const before = stub.received.length;
    await page.click(at('.execute'));
    const result = '.live-responses-table tbody .response';
    await page.waitForSelector(at(`${result} .response-col_status`), { timeout: 15000 });
    const shown = await page.$eval(op.block, (b, result) => ({
      url: b.querySelector('.request-url pre')?.innerText ?? null,
      status: b.querySelector(`${result} .response-col_status`)?.innerText ?? null,
      body: b.querySelector(`${result} .response-col_description pre code`)?.innerText ?? null,
    }), result);

    const got = stub.received.slice(before);
    const calls = got.filter((r) => r.method !== 'OPTIONS');
    const preflights = got.filter((r) => r.method === 'OPTIONS');
    check(calls.length === 1, `${name}: the stub received ${calls.length} requests, expected 1`);
    const call = calls[0];
    if (call) {
      const full = `http://${call.host}${call.url}`;
      check(full === expected, `${name}: the stub received ${full}, expected ${expected}`);
      check(call.method === op.method, `${name}: the stub received method ${call.method}`);
      check(call.body === '' && !call.headers['transfer-encoding'],
        `${name}: the request carried a body: ${JSON.stringify(call.body)}`);
    }
    for (const p of preflights) {
      const asked = p.headers['access-control-request-method'];
      check(`http://${p.host}${p.url}` === expected && asked === op.method,
        `${name}: a preflight for ${asked} http://${p.host}${p.url}`);
    }

    const reply = call ? stub.replies.get(stub.received.indexOf(call)) : undefined;
    check(shown.url === expected, `${name}: the page shows the request URL ${shown.url}`);
    check(shown.status === '200', `${name}: the page shows status ${shown.status}`);
    let same = false;
    try {
      same = reply !== undefined && JSON.stringify(JSON.parse(shown.body)) === reply;
    } catch {
      // Not JSON: not the stub's reply.
    }
    check(same,
      `${name}: the page shows the body ${JSON.stringify(shown.body)}, the stub sent ${reply}`);
    const requests =
      got.map((r) => `${r.method} http://${r.host}${r.url} (body ${r.body.length} bytes)`);
    summary.push(`${name}: the stub received ${requests.join(', ') || 'nothing'}; the page shows ` +
      `${shown.url}, status ${shown.status}, body ${JSON.stringify(shown.body)}`);
  }
  await page.screenshot({ path: path.join(out, 'screenshot.png'), fullPage: true });
} catch (e) {
  failures.push(`the page could not be driven: ${e.message}`);
} finally {
  await browser.close();
  await stub.close();
}
fs.writeFileSync(path.join(out, 'received.json'), JSON.stringify(stub.received, null, 1) + '\n');
fs.writeFileSync(path.join(out, 'summary.txt'), summary.map((s) => s + '\n').join(''));
if (seen) failures.push(...problems(seen));
for (const s of summary) console.log(s);
console.log(`chromium: ${operations.length} operations tried in ${Date.now() - started} ms ` +
  '(start included)');
for (const f of failures) console.log(f);
process.exit(failures.length ? 1 : 0);
