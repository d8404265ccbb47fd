// package.json promises no older Node than the locked packages ask for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const read = (name) => JSON.parse(readFileSync(new URL(name, import.meta.url), 'utf8'));

// ">=18", ">= 0.10", ">=16.20.0" as [major, minor, patch].
function floor(range) {
  const m = /^\s*>=\s*v?(\d+)(?:\.(\d+))?(?:\.(\d+))?\s*$/.exec(range);
  assert.ok(m, `an engine range this check does not know: "${range}"`);
  return [1, 2, 3].map((i) => Number(m[i] ?? 0));
}
const later = (a, b) => (a[0] - b[0] || a[1] - b[1] || a[2] - b[2]) > 0;

test('package.json engines match the strictest locked package', () => {
  const lock = read('./package-lock.json');
  let strictest = [0, 0, 0];
  let by = '';
  for (const [path, entry] of Object.entries(lock.packages)) {
    const range = entry.engines?.node;
    if (path === '' || range === undefined) continue;
    const f = floor(range);
    if (later(f, strictest)) [strictest, by] = [f, path];
  }
  assert.deepEqual(floor(read('./package.json').engines.node), strictest, `asked by ${by}`);
});
