// The official MCP TypeScript SDK client drives the built executable over
// standard input and output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const executable = process.env.QX_EXECUTABLE;
assert.ok(executable, 'QX_EXECUTABLE names the built executable');

async function connect(extraEnv = {}) {
  const env = { ...process.env, ...extraEnv };
  delete env.QUORVELANTRIX_API_KEY;
  delete env.QUORVELANTRIX_JWT;
  // Nothing a test starts may reach past this machine.
  env.QUORVELANTRIX_API_URL = 'http://127.0.0.1:9';
  Object.assign(env, extraEnv);
  const transport = new StdioClientTransport({ command: executable, args: [], env, stderr: 'pipe' });
  const client = new Client({ name: 'interop-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

test('initialize, ping, tools/list and a tools/call in limited mode', async () => {
  const client = await connect();
  try {
    const info = client.getServerVersion();
    assert.equal(info.name, 'quorvelantrix-mcp');
    assert.equal(info.version, '1.0.5');

    assert.deepEqual(await client.ping(), {});

    // The SDK validates every tool's schema and annotations.
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['help']);
    assert.equal(tools[0].inputSchema.type, 'object');
    assert.equal(tools[0].annotations.readOnlyHint, true);

    const result = await client.callTool({ name: 'help', arguments: { action: 'tools', format: 'minimal' } });
    assert.equal(result.isError, false);
    assert.equal(result.content[0].type, 'text');
    assert.ok(result.content[0].text.length > 0);

    const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
    assert.equal(unknown.isError, true);
    assert.match(unknown.content[0].text, /^\[ERROR\] Tool error: Unknown tool: no_such_tool$/);
  } finally {
    await client.close();
  }
});

test('the adaptive surface lists the router meta tools with valid schemas', async () => {
  const client = await connect({ QUORVELANTRIX_API_KEY: 'interop-test-key' });
  try {
    const { tools } = await client.listTools();
    assert.ok(tools.length >= 1);
    for (const tool of tools) assert.equal(tool.inputSchema.type, 'object');
  } finally {
    await client.close();
  }
});

test('full mode: every tool family is listed with a schema the SDK accepts', async () => {
  const client = await connect({
    QUORVELANTRIX_API_KEY: 'interop-test-key',
    QUORVELANTRIX_TOOLSET: 'full',
    QUORVELANTRIX_CONSOLIDATED: '0',
  });
  try {
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    assert.equal(new Set(names).size, names.length);
    for (const name of ['init', 'context', 'search_keyword', 'memory_delete_doc', 'graph_impact', 'capsule', 'help']) {
      assert.ok(names.includes(name), name);
    }
    for (const tool of tools) assert.equal(tool.inputSchema.type, 'object', tool.name);

    const del = tools.find((t) => t.name === 'memory_delete_doc');
    assert.deepEqual(del.inputSchema.required, ['doc_id']);
    assert.equal(del.annotations.destructiveHint, true);

    // No service answers here: the turn binds nothing and says how to set up.
    const result = await client.callTool({ name: 'context', arguments: { user_message: 'hi' } });
    assert.equal(result.isError, false);
    assert.ok(result.content[0].text.includes('[SETUP_REQUIRED]'), result.content[0].text);
  } finally {
    await client.close();
  }
});
