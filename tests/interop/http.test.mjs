// The official MCP TypeScript SDK client drives the built executable's HTTP
// gateway over streamable HTTP, on a loopback port of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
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
