#!/usr/bin/env node
// o200k-reference.mjs FILE...: the reference side of o200k-count, with the
// npm package gpt-tokenizer (found through NODE_PATH) and the same output,
// "<tokens> <bytes> <seconds> <path>" per file. Each file is counted once to
// warm the JIT, then timed once with the package's merge cache emptied, so
// that the timed count merges every chunk as o200k-count does.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { countTokens, clearMergeCache } = require('gpt-tokenizer/cjs/encoding/o200k_base');
const ordinary = { allowedSpecial: new Set(), disallowedSpecial: new Set() };

for (const path of process.argv.slice(2)) {
  const bytes = readFileSync(path);
  const text = bytes.toString('utf8');
  countTokens(text, ordinary);
  clearMergeCache();
  const start = process.hrtime.bigint();
  const tokens = countTokens(text, ordinary);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  process.stdout.write(`${tokens} ${bytes.length} ${seconds.toFixed(6)} ${path}\n`);
}
