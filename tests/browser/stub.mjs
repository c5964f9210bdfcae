// A stub of the application a document describes, for "Try it out": answers every request under
// /api/v1/ on port 8086 with a JSON text of its own (numbered, so that the page's copy can be
// matched to the one sent), answers CORS preflight for any method and headers, and records every
// request it received, preflight included, with its body.
import http from 'node:http';

const port = 8086;
const base = '/api/v1/';

// startStub(): resolves to { received, replies, close } once listening on localhost's addresses
// (127.0.0.1, and ::1 where the machine has IPv6), or rejects (port taken, say). received: every
// request as { method, url (as on the request line), host, headers, body }; replies: each JSON
// text sent, by the index of its request in received.
export async function startStub() {
  const received = [];
  const replies = new Map();
  const token = Math.random().toString(36).slice(2);
  const handle = (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const index = received.length;
      const body = Buffer.concat(chunks).toString('latin1');
      const { method, url, headers } = req;
      received.push({ method, url, host: headers.host, headers, body });
      res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*');
      res.setHeader('Vary', 'Origin');
      if (req.method === 'OPTIONS' && req.headers['access-control-request-method']) {
        res.setHeader('Access-Control-Allow-Methods', req.headers['access-control-request-method']);
        const asked = req.headers['access-control-request-headers'];
        if (asked) res.setHeader('Access-Control-Allow-Headers', asked);
        res.setHeader('Access-Control-Max-Age', '0');  // every Execute is preflighted anew
        res.writeHead(204);
        res.end();
        return;
      }
      if (!req.url.startsWith(base)) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not under ' + base + '\n');
        return;
      }
      const reply = JSON.stringify({ stub: token, reply: index, method: req.method, url: req.url });
      replies.set(index, reply);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(reply);
    });
  };
  const servers = [];
  const listen = (host) => new Promise((resolve, reject) => {
    const s = http.createServer(handle);
    s.once('error', reject);
    s.listen(port, host, () => {
      servers.push(s);
      resolve();
    });
  });
  await listen('127.0.0.1');
  // "localhost" may resolve to ::1 first; a machine without IPv6 has no such address to serve.
  await listen('::1').catch((e) => {
    if (!['EADDRNOTAVAIL', 'EAFNOSUPPORT'].includes(e.code)) throw e;
  });
  const close = () => Promise.all(servers.map((s) => new Promise((r) => {
    s.closeAllConnections();
    s.close(r);
  })));
  return { received, replies, close };
}
