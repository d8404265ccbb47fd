// The official MCP TypeScript SDK client drives the built executable's HTTP
// gateway over streamable HTTP, on a loopback port of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http2 from 'node:http2';
import { createServer } from 'node:net';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const executable = process.env.QX_EXECUTABLE;
assert.ok(executable, 'QX_EXECUTABLE names the built executable');

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts `http` and waits for /health. Another process may take the port
// between the look-up and the bind, so a start that fails on it is retried.
async function startGateway(extraEnv = {}) {
  const env = { ...process.env };
  for (const name of ['QUORVELANTRIX_API_KEY', 'QUORVELANTRIX_JWT', 'QUORVELANTRIX_JWT_SECRET',
    'MCP_HTTP_REQUIRE_AUTH', 'MCP_MAX_CONCURRENT_REQUESTS', 'HOST', 'PORT']) {
    delete env[name];
  }
  // The gateway starts only with a credential of its own; nothing it does
  // may reach past this machine.
  env.QUORVELANTRIX_API_KEY = 'interop-gateway-key';
  env.QUORVELANTRIX_API_URL = 'http://127.0.0.1:9';
  env.QUORVELANTRIX_WATCH = '0';
  Object.assign(env, extraEnv);

  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const child = spawn(executable, ['http', '--host', '127.0.0.1', '--port', String(port)],
      { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    let exited = false;
    child.once('exit', () => { exited = true; });
    const origin = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 20_000;
    while (!exited && Date.now() < deadline) {
      try {
        const health = await fetch(`${origin}/health`, { signal: AbortSignal.timeout(1000) });
        if (health.ok) {
          return {
            origin,
            url: new URL(`${origin}/mcp`),
            stderr: () => stderr,
            stop: () => new Promise((resolve) => {
              if (exited) return resolve();
              child.once('exit', resolve);
              child.kill();
            }),
          };
        }
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    child.kill();
    if (!/in use/i.test(stderr)) assert.fail(`the gateway did not answer /health:\n${stderr}`);
  }
  assert.fail('no free port could be bound');
}

async function connect(url, headers = {}) {
  const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers } });
  const client = new Client({ name: 'interop-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

async function exerciseHelp(client) {
  assert.deepEqual(await client.ping(), {});

  // The SDK validates every tool's schema and annotations.
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  assert.equal(new Set(names).size, names.length);
  assert.ok(names.includes('help'), names.join(', '));
  for (const tool of tools) assert.equal(tool.inputSchema.type, 'object', tool.name);

  const result = await client.callTool({ name: 'help', arguments: { action: 'tools', format: 'minimal' } });
  assert.equal(result.isError, false);
  assert.equal(result.content[0].type, 'text');
  assert.ok(result.content[0].text.length > 0);
}

test('initialize with a session id, ping, tools/list and help over streamable HTTP', async () => {
  const gateway = await startGateway();
  try {
    const first = await connect(gateway.url);
    const second = await connect(gateway.url);
    try {
      const info = first.client.getServerVersion();
      assert.equal(info.name, 'quorvelantrix-mcp');
      assert.equal(info.version, '1.0.5');
      // The classic road: the session header is minted per initialize.
      assert.match(first.transport.sessionId ?? '', uuid);
      assert.match(second.transport.sessionId ?? '', uuid);
      assert.notEqual(first.transport.sessionId, second.transport.sessionId);

      await exerciseHelp(first.client);

      // An unknown tool on the classic road is a JSON-RPC error, not a result.
      await assert.rejects(first.client.callTool({ name: 'no_such_tool', arguments: {} }),
        (error) => error.code === -32603 && /no_such_tool/.test(error.message));
    } finally {
      await first.client.close();
      await second.client.close();
    }
  } finally {
    await gateway.stop();
  }
});

test('with authentication required: 401 with the resource hint first, then x-api-key passes', async () => {
  const gateway = await startGateway({ MCP_HTTP_REQUIRE_AUTH: '1' });
  try {
    const refused = await fetch(gateway.url, {
      method: 'POST',
      headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
      body: JSON.stringify({
        jsonrpc: '2.0', id: 1, method: 'initialize',
        params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
      }),
    });
    assert.equal(refused.status, 401);
    assert.equal(refused.headers.get('www-authenticate'),
      `Bearer resource_metadata="${gateway.origin}/.well-known/oauth-protected-resource"`);
    assert.deepEqual(await refused.json(), {
      _meta: { 'mcp/www_authenticate': { error: 'invalid_token', error_description: 'No access token provided' } },
      error: 'unauthorized',
      error_description: 'Bearer token required',
    });

    // The SDK without a credential is refused at initialize.
    const anonymous = new Client({ name: 'interop-test', version: '1.0.0' });
    await assert.rejects(anonymous.connect(new StreamableHTTPClientTransport(gateway.url)));

    // The health document stays public.
    assert.equal((await fetch(`${gateway.origin}/health`)).status, 200);

    const { client, transport } = await connect(gateway.url, { 'x-api-key': 'interop-test-key' });
    try {
      assert.match(transport.sessionId ?? '', uuid);
      await exerciseHelp(client);
    } finally {
      await client.close();
    }
  } finally {
    await gateway.stop();
  }
});

// One JSON-RPC request over an HTTP/2 session, as Node's own HTTP/2 client
// sends it: its streams start with HTTP/2's first window of 65,535 bytes.
function h2Call(session, message, headers = {}) {
  return new Promise((resolve, reject) => {
    const stream = session.request({
      ':method': 'POST', ':path': '/mcp', 'content-type': 'application/json',
      accept: 'application/json, text/event-stream', ...headers,
    });
    let head = {};
    let text = '';
    stream.setEncoding('utf8');
    stream.on('response', (h) => { head = h; });
    stream.on('data', (chunk) => { text += chunk; });
    stream.on('end', () => {
      const events = text.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5));
      const json = /event-stream/.test(head['content-type'] ?? '') ? events.at(-1) : text;
      resolve({ status: head[':status'], head, body: json ? JSON.parse(json) : null });
    });
    stream.on('error', reject);
    stream.end(JSON.stringify(message));
  });
}

async function exerciseHelpOverHttp2(origin) {
  const session = http2.connect(origin);
  session.on('error', () => {});
  try {
    const init = await h2Call(session, {
      jsonrpc: '2.0', id: 0, method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'h2', version: '1' } },
    });
    assert.equal(init.status, 200);
    assert.equal(init.body.result.serverInfo.name, 'quorvelantrix-mcp');
    const headers = { 'mcp-protocol-version': '2025-06-18' };
    if (init.head['mcp-session-id']) headers['mcp-session-id'] = init.head['mcp-session-id'];
    const listed = await h2Call(session, { jsonrpc: '2.0', id: 1, method: 'tools/list' }, headers);
    assert.equal(listed.status, 200);
    assert.ok(listed.body.result.tools.some((t) => t.name === 'help'));
    const called = await h2Call(session, {
      jsonrpc: '2.0', id: 2, method: 'tools/call',
      params: { name: 'help', arguments: { action: 'tools', format: 'minimal' } },
    }, headers);
    assert.equal(called.status, 200);
    assert.equal(called.body.result.isError, false);
  } finally {
    session.close();
  }
}

// A head bound of 1 answered every request 431 and a body bound of 1 every
// initialize 413, and a held-reply bound smaller than a listing's buffer
// reset tools/list over HTTP/2, each with no word at start. At its floor
// each bound serves the SDK's initialize, tools/list and tools/call over
// HTTP/1.1 and the same over HTTP/2; below it, the default is kept and a
// line at start says so.
test('each byte bound at its floor and below it against a client', async () => {
  const bounds = [
    { name: 'QUORVELANTRIX_HTTP_MAX_HEAD_BYTES', floor: 8192, most: 16777216, kept: 16384 },
    { name: 'QUORVELANTRIX_HTTP_MAX_BODY_BYTES', floor: 65536, most: 1073741824, kept: 2097152 },
    { name: 'QUORVELANTRIX_HTTP_MAX_HELD_REPLY_BYTES', floor: 1048576, most: 68719476736, kept: 67108864 },
  ];
  for (const bound of bounds) {
    const refusal = `${bound.name} is not a whole number from ${bound.floor} to ${bound.most}; ` +
      `keeping the default ${bound.kept}`;
    for (const value of [bound.floor, bound.floor - 1, 1]) {
      const label = `${bound.name}=${value}`;
      const gateway = await startGateway({ [bound.name]: String(value) });
      try {
        // A client behind a proxy, with its own key, as a remote one comes.
        const { client } = await connect(gateway.url, {
          'x-api-key': 'interop-remote-key', 'x-forwarded-for': '192.0.2.20',
          'x-forwarded-proto': 'https', via: '1.1 proxy',
        });
        try {
          await exerciseHelp(client);
        } catch (error) {
          assert.fail(`${label} over HTTP/1.1: ${error.message}`);
        } finally {
          await client.close();
        }
        try {
          await exerciseHelpOverHttp2(gateway.origin);
        } catch (error) {
          assert.fail(`${label} over HTTP/2: ${error.message}`);
        }
      } finally {
        await gateway.stop();
      }
      assert.equal(gateway.stderr().includes(refusal), value < bound.floor,
        `${label}:\n${gateway.stderr()}`);
    }
  }
});
