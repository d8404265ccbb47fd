#!/usr/bin/env node
// Writes tests/mcp-tools/data/o200k_extra_vectors.jsonl: texts that the
// published vectors do not cover (chunks longer than the encoder's plain
// merge loop takes, mixed random text from every plane), with their ids from
// an independent o200k_base encoder. Dev-time only. Usage:
//   npm install --prefix /tmp/enc gpt-tokenizer
//   NODE_PATH=/tmp/enc/node_modules node scripts/gen-o200k-test-fixture.mjs \
//     > tests/mcp-tools/data/o200k_extra_vectors.jsonl
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { encode } = require('gpt-tokenizer/cjs/encoding/o200k_base');
const ordinary = (text) => encode(text, { allowedSpecial: new Set(), disallowedSpecial: new Set() });

let seed = 20261216;
const rnd = () => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
};
const pick = (a) => a[Math.floor(rnd() * a.length)];

function randomText(size) {
  const specials = [' ', ' ', '\n', '\r\n', '\t', '\u0085', '\u00a0', '\ufeff', '\u2028', '\u3000',
    "'", "'s", "'S", "'ll", "'\u017f", "'RE", '/', '<|endoftext|>', '\u0301', '1', '22', '12345',
    '\u0663', '\u2167', '!!', '====', '\u{1F600}', '\u{1F469}\u200d\u{1F469}\u200d\u{1F467}'];
  const ranges = [[0x20, 0x7e], [0xa0, 0x2ff], [0x300, 0x36f], [0x370, 0x52f], [0x590, 0x6ff],
    [0x900, 0xdff], [0x1000, 0x1fff], [0x2000, 0x2bff], [0x3000, 0x9fff], [0xa000, 0xd7ff],
    [0xe000, 0xffff], [0x10000, 0x1ffff], [0x20000, 0x3134f], [0xe0000, 0xe01ef]];
  let out = '';
  while (out.length < size) {
    const r = rnd();
    if (r < 0.25) {
      out += pick(specials);
    } else if (r < 0.6) {
      for (let n = 1 + Math.floor(rnd() * 8); n > 0; n--) out += String.fromCharCode(97 + Math.floor(rnd() * 26));
    } else if (r < 0.7) {
      for (let n = 1 + Math.floor(rnd() * 5); n > 0; n--) out += String.fromCharCode(65 + Math.floor(rnd() * 26));
    } else {
      const [a, b] = pick(ranges);
      let cp = a + Math.floor(rnd() * (b - a + 1));
      if (cp >= 0xd800 && cp <= 0xdfff) cp = 0x41;
      out += String.fromCodePoint(cp);
    }
  }
  return out;
}

const cases = [
  ['long punctuation run', '='.repeat(300)],
  ['long dash rule and newline', '-'.repeat(1000) + '\n' + '*'.repeat(129) + '/\n'],
  ['long white space', ' '.repeat(500) + 'x' + '\t'.repeat(200) + '\n\n \n' + ' '.repeat(130)],
  ['long lower-case word', 'ab'.repeat(150) + 'c'],
  ['long upper-case word', 'QWERTY'.repeat(40) + "'LL"],
  ['long CJK run', '\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341'.repeat(20)],
  ['long Thai run', '\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a'.repeat(30)],
  ['long emoji run', '\u{1F600}\u{1F680}\u{1F30D}\u{1F44D}'.repeat(40)],
  ['long base64 blob', Buffer.from(Array.from({ length: 600 }, (_, i) => (i * 37) & 255)).toString('base64')],
  ['random text, every plane', randomText(6000)],
];
for (const [name, text] of cases) {
  process.stdout.write(JSON.stringify({ src: name, text, tokens: ordinary(text) }) + '\n');
}
