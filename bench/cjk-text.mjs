#!/usr/bin/env node
// cjk-text.mjs [BYTES] [SEED]: writes a deterministic mix of Chinese,
// Japanese and Korean prose (default 2.5 MB) to stdout, for timing encoders
// on text whose chunks run sentence-long. Paragraphs are built from common
// words; Chinese and Japanese clauses run unbroken up to their punctuation,
// with the occasional very long one (enumerations, headings without stops),
// and Korean words stand between blanks. Always the same text for the same
// arguments.
const target = Number(process.argv[2] ?? 2_500_000);
let seed = Number(process.argv[3] ?? 20261219);
const rnd = () => {
  seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
};
const pick = (a) => a[Math.floor(rnd() * a.length)];
// Words by a Zipf law over their list order, as in running text: the first
// few recur all the time, the tail now and then.
const zipf = (a) => {
  if (!a.cdf) {
    let sum = 0;
    a.cdf = a.map((_, i) => (sum += 1 / (i + 1)));
    a.cdf = a.cdf.map((c) => c / sum);
  }
  const r = rnd();
  let lo = 0, hi = a.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (a.cdf[mid] < r) lo = mid + 1;
    else hi = mid;
  }
  return a[lo];
};
const words = (s) => s.trim().split(/\s+/);

const zh = words(`
  我们 你们 他们 这个 那个 一个 没有 可以 因为 所以 但是 如果 已经 现在 时候 问题
  发展 经济 社会 国家 政府 工作 生活 学习 研究 技术 系统 数据 网络 服务 用户 软件
  程序 代码 函数 变量 文件 目录 版本 更新 安装 配置 测试 错误 日志 性能 内存 线程
  世界 中国 北京 上海 城市 人民 企业 市场 公司 产品 管理 文化 教育 历史 科学 医院
  问题 方法 结果 过程 情况 需要 能够 进行 通过 根据 关于 对于 以及 同时 其中 之后
  非常 特别 一直 总是 也许 可能 必须 应该 希望 认为 知道 觉得 发现 开始 继续 完成
  重要 主要 基本 简单 复杂 快速 安全 稳定 清楚 明确 具体 全部 部分 每天 今年 明天
  的 了 是 在 和 有 不 这 也 就 都 要 会 把 被 让 从 向 对 与 很 更 最 又 还 才
`);
const ja = words(`
  これは それは あれは 私は 彼は 彼女は 日本語 東京 大阪 会社 学校 先生 学生 仕事
  今日は 明日は 昨日は 時間 問題 方法 結果 情報 技術 開発 設定 機能 画面 変更 確認
  コンピュータ データ システム ファイル サーバー ネットワーク プログラム ユーザー テスト
  エラー メモリ スレッド バージョン インストール ソフトウェア ドキュメント ライブラリ
  です ます でした ました します しました できる できます ある あります いる います
  こと もの ため よう ところ について によって として ながら けれども から まで より
  を に が で と も は へ の や か ね よ
  新しい 古い 大きい 小さい 早く 遅く 簡単に 正しく 必要な 重要な 便利な 十分に
  読む 書く 見る 聞く 使う 作る 考える 始める 終わる 続ける 動かす 調べる 直す
`);
const ko = words(`
  한국어 한국 서울 부산 회사 학교 선생님 학생 사람 시간 문제 방법 결과 정보 기술
  개발 설정 기능 화면 변경 확인 데이터 시스템 파일 서버 네트워크 프로그램 사용자
  테스트 오류 메모리 스레드 버전 설치 소프트웨어 문서 라이브러리 오늘은 내일은
  우리는 저는 그는 그녀는 이것은 그것은 있습니다 없습니다 합니다 했습니다 됩니다
  되었습니다 입니다 아닙니다 하고 그리고 그러나 그래서 하지만 때문에 위해 대한 통해
  새로운 오래된 중요한 필요한 간단한 빠르게 천천히 정확하게 다시 모두 함께 항상
  읽고 쓰고 보고 듣고 사용하여 만들어 생각하고 시작하면 끝나면 계속해서 확인하세요
`);
const latin = words('API HTTP JSON Linux GPU CPU UTF-8 v2 OK ID URL SQL');

function clauseLength() {
  // Mostly short clauses, a long tail: a few run past a hundred words.
  const r = rnd();
  if (r < 0.7) return 2 + Math.floor(rnd() * 8);
  if (r < 0.93) return 8 + Math.floor(rnd() * 16);
  if (r < 0.99) return 24 + Math.floor(rnd() * 40);
  return 64 + Math.floor(rnd() * 120);
}

function garnish() {
  // Numbers and Latin words inside East Asian prose.
  const r = rnd();
  if (r < 0.03) return String(1 + Math.floor(rnd() * 2030));
  if (r < 0.05) return pick(latin);
  return '';
}

function unspacedParagraph(vocab, comma, stops, quotes) {
  let out = '';
  for (let sentences = 1 + Math.floor(rnd() * 5); sentences > 0; sentences--) {
    for (let clauses = 1 + Math.floor(rnd() * 3); clauses > 0; clauses--) {
      let clause = '';
      for (let n = clauseLength(); n > 0; n--) clause += garnish() + zipf(vocab);
      if (rnd() < 0.08) clause = quotes[0] + clause + quotes[1];
      out += clause + (clauses > 1 ? comma : '');
    }
    out += pick(stops);
  }
  return out;
}

function koreanParagraph() {
  let out = '';
  for (let sentences = 1 + Math.floor(rnd() * 5); sentences > 0; sentences--) {
    const parts = [];
    for (let n = 3 + Math.floor(rnd() * 12); n > 0; n--) parts.push(garnish() + zipf(ko));
    out += (out ? ' ' : '') + parts.join(' ') + pick(['.', '.', '?', '!']);
  }
  return out;
}

const chunks = [];
let bytes = 0;
while (bytes < target) {
  const r = rnd();
  let p;
  if (r < 0.4) {
    p = unspacedParagraph(zh, '，', ['。', '。', '。', '？', '！'], ['“', '”']);
  } else if (r < 0.75) {
    p = unspacedParagraph(ja, '、', ['。', '。', '。', '？'], ['「', '」']);
  } else {
    p = koreanParagraph();
  }
  p += rnd() < 0.3 ? '\n\n' : '\n';
  chunks.push(p);
  bytes += Buffer.byteLength(p);
}
// Cut to the size at a character boundary.
let text = Buffer.from(chunks.join(''));
let end = Math.min(target, text.length);
while (end > 0 && (text[end] & 0xc0) === 0x80) end--;
process.stdout.write(text.subarray(0, end));
