#!/usr/bin/env node
// o200k-paired.mjs O200K_COUNT [ROUNDS]: times o200k-count and the
// reference (o200k-reference.mjs, gpt-tokenizer through NODE_PATH) side by
// side, alternating them ROUNDS times (default 7) over the same texts: the
// 2.5 MB CJK prose of cjk-text.mjs, as much again made of its first 100 kB
// repeated, and about 1 MiB of prose and code like tokenizer_bench's
// corpus. Fails when the counts differ. Prints, per text, the median seconds
// of each side and the reference over ours. Usage, from a release build:
//   npm install --prefix /tmp/enc gpt-tokenizer
//   NODE_PATH=/tmp/enc/node_modules node bench/o200k-paired.mjs \
//     build/release/bench/o200k-count
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [ours, roundsArg] = process.argv.slice(2);
if (!ours) {
  process.stderr.write('usage: o200k-paired.mjs O200K_COUNT [ROUNDS]\n');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 7);
const dir = mkdtempSync(join(tmpdir(), 'o200k-paired-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));

function tree(root, exts) {
  const out = [];
  const walk = (d) => {
    let names;
    try {
      names = readdirSync(d);
    } catch {
      return;
    }
    for (const name of names) {
      const p = join(d, name);
      const st = statSync(p, { throwIfNoEntry: false });
      if (st?.isDirectory()) walk(p);
      else if (st?.isFile() && (exts.length === 0 || exts.includes(extname(p)))) out.push(p);
    }
  };
  walk(root);
  return out.sort().map((p) => readFileSync(p));
}

// The same interleaving of licence texts and sources as the bench's corpus.
function proseAndCode() {
  const prose = tree('/usr/share/common-licenses', []);
  const code = [...tree(join(here, '..', 'src'), ['.cpp', '.hpp']),
    ...tree('/usr/include/c++/12/bits', ['.h'])];
  const parts = [];
  let size = 0;
  for (let i = 0; size < 1 << 20 && (prose.length || code.length); i++) {
    for (const list of [prose, code]) {
      if (!list.length) continue;
      parts.push(list[i % list.length]);
      size += list[i % list.length].length;
    }
  }
  return Buffer.concat(parts);
}

// The first 100 kB of lines again and again: text that repeats itself, where
// the reference's merge cache answers most chunks.
function repeated(text, size) {
  const head = text.subarray(0, text.lastIndexOf(10, 100_000) + 1);
  const out = Buffer.alloc(size);
  for (let at = 0; at < size; at += head.length) head.copy(out, at);
  let end = size;
  while (end > 0 && (out[end] & 0xc0) === 0x80) end--;
  return out.subarray(0, end);
}

const texts = {
  cjk: join(dir, 'cjk.txt'),
  'cjk-repeat': join(dir, 'cjk-repeat.txt'),
  'prose+code': join(dir, 'prose-code.txt'),
};
const cjk = execFileSync(process.execPath, [join(here, 'cjk-text.mjs')], { maxBuffer: 1 << 26 });
writeFileSync(texts.cjk, cjk);
writeFileSync(texts['cjk-repeat'], repeated(cjk, cjk.length));
writeFileSync(texts['prose+code'], proseAndCode());

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 24 })
  .trim().split('\n').map((line) => line.split(' '));
const files = Object.values(texts);
const seconds = { ours: files.map(() => []), reference: files.map(() => []) };
for (let r = 0; r < rounds; r++) {
  const a = run(ours, files);
  const b = run(process.execPath, [join(here, 'o200k-reference.mjs'), ...files]);
  files.forEach((f, i) => {
    if (a[i][0] !== b[i][0]) {
      process.stderr.write(`count differs on ${f}: ours ${a[i][0]}, reference ${b[i][0]}\n`);
      process.exit(1);
    }
    seconds.ours[i].push(Number(a[i][2]));
    seconds.reference[i].push(Number(b[i][2]));
  });
}
const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
Object.keys(texts).forEach((name, i) => {
  const o = median(seconds.ours[i]), ref = median(seconds.reference[i]);
  const bytes = statSync(files[i]).size;
  process.stdout.write(`${name.padEnd(11)} ${bytes} bytes  ours ${(o * 1e3).toFixed(1)} ms` +
    `  reference ${(ref * 1e3).toFixed(1)} ms  reference/ours ${(ref / o).toFixed(2)}x\n`);
});
