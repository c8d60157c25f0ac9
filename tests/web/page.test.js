// The page in Debian's Chromium, headless, driven by playwright-core: its batch against the
// headless program, keys, opened and dropped ROMs, states and saves across a reload.
// Usage: node page.test.js --web DIR --headless EXE --roms DIR --input FILE
//        node page.test.js --native DIR --headless EXE --rom ROM     (a game's native page)
// Exits 77 (skipped) where Chromium or the page is missing, unless CI=true.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawnSync } = require('child_process');

const CHROMIUM = process.env.TEMBRIXO_CHROMIUM || '/usr/bin/chromium';
// without the background services Chromium keeps reaching for a network this machine lacks
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

const opt = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

function skip(why) {
  if (process.env.CI === 'true') {
    console.log('FALHOU: ' + why + ' (em CI o teste do navegador nao pode ser pulado)');
    process.exit(1);
  }
  console.log('PULADO: ' + why);
  process.exit(77);
}

let pw;
try {
  pw = require('playwright-core');
} catch (e) {
  skip('playwright-core nao instalado (npm ci em tests/web)');
}
if (!fs.existsSync(CHROMIUM)) skip('Chromium nao encontrado em ' + CHROMIUM + ' (pacote chromium)');
const page_dir = opt.web || opt.native;
if (!page_dir || !fs.existsSync(path.join(page_dir, 'index.html')))
  skip('pagina nao construida em ' + page_dir + ' (Emscripten ausente? pacote emscripten)');

// ---- the headless program: what the page must equal ---------------------------------------------

// Each run gets its own copy of each ROM it names, so that no save beside a ROM is read or left.
const copies = [];
function headless(args) {
  args = args.map((a) => {
    if (!a.endsWith('.nes') || !fs.existsSync(a)) return a;
    const d = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrixo-rom-'));
    copies.push(d);
    fs.copyFileSync(a, path.join(d, path.basename(a)));
    return path.join(d, path.basename(a));
  });
  const r = spawnSync(opt.headless, args, { encoding: 'utf8' });
  const line = (r.stderr || '').split('\n').find((l) => /^frames=\d+ fbhash=/.test(l));
  return { line, stderr: r.stderr || '', status: r.status };
}

function hash_of(args) {
  const h = headless(args).line;
  if (!h) throw new Error('o programa sem janela nao deu hash: ' + args.join(' '));
  return h.replace(/.*fbhash=/, '');
}

// ---- a static server of the page's folder on 127.0.0.1 ------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };

function serve(dir) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(dir, name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// ---- the page ---------------------------------------------------------------------------------

async function open_page(ctx, base, query) {
  const page = await ctx.newPage();
  page.problems = [];
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(m.text()); });
  page.on('pageerror', (e) => page.problems.push(e.message));
  await page.goto(base + 'index.html' + query);
  await page.waitForFunction(() => window.tembrixo && window.tembrixo.ready());
  return page;
}

const step = (page, n) => page.evaluate((k) => window.tembrixo.step(k), n);
const hash = (page) => page.evaluate(() => window.tembrixo.hash());
const note = (page) => page.evaluate(() => window.tembrixo.note());

async function reload(page) {
  await page.evaluate(() => window.tembrixo.idle());
  await page.reload();
  await page.waitForFunction(() => window.tembrixo && window.tembrixo.ready());
}

async function batch(page, base, query) {
  await page.goto(base + 'index.html' + query);
  await page.waitForFunction(() => document.getElementById('estado').textContent !== '', null, { timeout: 120000 });
  return page.textContent('#estado');
}

// A ROM handed to the page as the player would: the file button, or a drop on the page.
async function give(page, how, file) {
  const before = await page.evaluate(() => window.tembrixo.opened);
  const bytes = fs.readFileSync(file);
  const name = path.basename(file);
  if (how === 'botao') {
    await page.setInputFiles('#arquivo', { name, mimeType: 'application/octet-stream', buffer: bytes });
  } else {
    const dt = await page.evaluateHandle(([b, n]) => {
      const t = new DataTransfer();
      t.items.add(new File([new Uint8Array(b)], n));
      return t;
    }, [[...bytes], name]);
    await page.dispatchEvent('#tela', 'drop', { dataTransfer: dt });
  }
  await page.waitForFunction((k) => window.tembrixo.opened > k, before);
}

// A script's lines as frames and the keys of the desktop that hold its buttons.
const KEY_OF = { A: 'x', B: 'z', SELECT: 'Tab', START: 'Enter', UP: 'ArrowUp', DOWN: 'ArrowDown', LEFT: 'ArrowLeft',
  RIGHT: 'ArrowRight' };

function script_lines(file) {
  const lines = [];
  for (const raw of fs.readFileSync(file, 'utf8').split('\n')) {
    const words = raw.replace(/#.*/, '').trim().split(/\s+/).filter((w) => w);
    if (!words.length) continue;
    lines.push([parseInt(words[0], 10), words.slice(1).filter((w) => w !== '-').map((w) => KEY_OF[w.toUpperCase()])]);
  }
  return lines;
}

async function hold_keys(page, keys) {
  page.down = page.down || new Set();
  for (const k of [...page.down]) if (!keys.includes(k)) { await page.keyboard.up(k); page.down.delete(k); }
  for (const k of keys) if (!page.down.has(k)) { await page.keyboard.down(k); page.down.add(k); }
}

// ---- the cases --------------------------------------------------------------------------------

function page_cases(base, dir) {
  const demo = path.join(opt.roms, 'tembrixo-demo.nes');
  const cases = [];
  // the batch equals the headless program, frame for frame and with the same script
  for (const b of [{ frames: 600 }, { frames: 1200, input: 'demo.input' }]) {
    cases.push([`lote de ${b.frames} quadros${b.input ? ' com roteiro' : ''}`, async (ctx) => {
      const page = await ctx.newPage();
      const q = `?frames=${b.frames}` + (b.input ? `&input=${b.input}` : '');
      const got = await batch(page, base, q);
      const args = ['--frames', String(b.frames)];
      if (b.input) args.push('--input', path.join(dir, b.input));
      const want = headless(args.concat([demo])).line;
      if (got !== want) throw new Error(`pagina: ${got} | sem janela: ${want}`);
    }]);
  }
  cases.push(['um lote com numero de quadros invalido e recusado como o programa sem janela recusa', async (ctx) => {
    const page = await ctx.newPage();
    const got = await batch(page, base, '?frames=12x');
    const said = headless(['--frames', '12x', demo]).stderr.split('\n')[0];
    if (got !== 'erro: ' + said) throw new Error(`pagina "${got}", sem janela "${said}"`);
  }]);
  cases.push(['a pagina carrega sem erro e o demo roda', async (ctx) => {
    const page = await open_page(ctx, base, '');
    await page.waitForFunction(() => window.tembrixo.hash() !== '00000000');
    const first = await hash(page);
    await page.waitForFunction((h) => window.tembrixo.hash() !== h, first);
    if (page.problems.length) throw new Error('erros no console: ' + page.problems.join(' | '));
  }]);
  cases.push(['o som so comeca no primeiro gesto, a 44100 Hz, e segue o relogio do audio', async (ctx) => {
    const page = await open_page(ctx, base, '');
    await page.waitForFunction(() => window.tembrixo.hash() !== '00000000');
    const before = await page.evaluate(() => !!Module.snd);
    if (before) throw new Error('o som comecou antes de um gesto do jogador');
    await page.keyboard.press('x');
    await page.waitForFunction(() => Module.snd && Module.snd.ctx.state === 'running');
    const rate = await page.evaluate(() => Module.snd.ctx.sampleRate);
    if (rate !== 44100) throw new Error('taxa do som: ' + rate);
    // frames go on queuing sound a little ahead of the audio clock, never far ahead of it
    await page.waitForFunction(() => Module.snd.at > Module.snd.ctx.currentTime);
    const ahead = await page.evaluate(() => Module.snd.at - Module.snd.ctx.currentTime);
    if (ahead > 0.2) throw new Error(`som ${ahead.toFixed(3)} s adiante do relogio do audio`);
  }]);
  cases.push(['passo a passo, cada quadro e o do programa sem janela', async (ctx) => {
    const page = await open_page(ctx, base, '?passo=1');
    await step(page, 299);
    const got = await hash(page);
    const want = hash_of(['--frames', '300', demo]);
    if (got !== want) throw new Error(`pagina ${got}, sem janela ${want}`);
  }]);
  cases.push(['as teclas movem o jogador', async (ctx) => {
    const shots = [];
    for (const key of [null, 'ArrowRight']) {
      const page = await open_page(ctx, base, '?passo=1');
      await step(page, 100);
      await page.keyboard.down('Enter');
      await step(page, 5);
      await page.keyboard.up('Enter');
      await step(page, 60);
      if (key) await page.keyboard.down(key);
      await step(page, 60);
      shots.push(await page.locator('#tela').screenshot());
      await page.close();
    }
    if (shots[0].equals(shots[1])) throw new Error('a imagem com a seta segurada e a mesma de sem tecla');
  }]);
  for (const [how, rom] of [['botao', 'nrom_v.nes'], ['soltar', 'mmc1.nes']]) {
    cases.push([`uma ROM aberta por ${how === 'botao' ? 'botao' : 'arrastar e soltar'} roda`, async (ctx) => {
      const page = await open_page(ctx, base, '?passo=1');
      await step(page, 10);
      await give(page, how, path.join(opt.roms, rom));
      await step(page, 1);
      await step(page, 90);
      const got = await hash(page);
      const want = hash_of(['--frames', '90', path.join(opt.roms, rom)]);
      if (got !== want) throw new Error(`pagina ${got}, sem janela ${want}`);
    }]);
  }
  cases.push(['um arquivo que nao e ROM da a nota do carregador e o jogo segue', async (ctx) => {
    const bad = path.join(dir, 'nao-e-rom.nes');
    fs.writeFileSync(bad, 'isto nao e uma ROM\n');
    const page = await open_page(ctx, base, '?passo=1');
    await step(page, 10);
    await give(page, 'botao', bad);
    await step(page, 1);
    await step(page, 1);
    const said = headless(['--frames', '1', bad]).stderr.split('\n')[0].replace(/\.$/, '');
    const shown = await note(page);
    if (shown !== said) throw new Error(`nota "${shown}", carregador "${said}"`);
    await step(page, 30);
    const got = await hash(page);
    const want = hash_of(['--frames', '42', demo]);
    if (got !== want) throw new Error(`o demo nao seguiu: pagina ${got}, sem janela ${want}`);
  }]);
  cases.push(['F5 salva um estado que F7 carrega depois de recarregar', async (ctx) => {
    const page = await open_page(ctx, base, '?passo=1');
    await step(page, 100);
    await page.keyboard.press('F5');
    await step(page, 1); // answered between two frames; its note comes with the next one
    await step(page, 2);
    const saved = await note(page);
    if (saved !== 'estado 0 salvo') throw new Error('nota depois de F5: ' + saved);
    await step(page, 48);
    const want = await hash(page);
    await reload(page);
    await step(page, 5);
    await page.keyboard.press('F7');
    await step(page, 1);
    await step(page, 2);
    const loaded = await note(page);
    if (loaded !== 'estado 0 carregado') throw new Error('nota depois de F7: ' + loaded);
    await step(page, 48);
    const got = await hash(page);
    if (got !== want) throw new Error(`depois de F7 ${got}, depois de F5 ${want}`);
  }]);
  cases.push(['a pagina escondida grava o save da bateria antes do proximo quadro', async (ctx) => {
    const rom = path.join(opt.roms, 'battery.nes');
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrixo-web-'));
    try {
      hash_of(['--data-dir', data, '--frames', '40', rom]);
      const want = [...fs.readFileSync(path.join(data, 'tembrixo.nes.sav'))];
      const page = await open_page(ctx, base, '?passo=1');
      await step(page, 10);
      await give(page, 'botao', rom);
      await step(page, 1);
      await step(page, 40); // no multiple of the save period: only hiding the page writes the save
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { value: true, configurable: true });
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await page.waitForFunction(() => FS.analyzePath('/dados/tembrixo.nes.sav').exists);
      await reload(page);
      const got = await page.evaluate(() => {
        const p = '/dados/tembrixo.nes.sav';
        return FS.analyzePath(p).exists ? [...FS.readFile(p)] : null;
      });
      if (!got) throw new Error('sem save depois de recarregar');
      if (got.length !== want.length || got.some((b, i) => b !== want[i]))
        throw new Error('o save na pagina difere do save do programa sem janela');
    } finally {
      fs.rmSync(data, { recursive: true, force: true });
    }
  }]);
  // the demo's script played on the keys up to its first game's new record: the same picture as
  // the headless program's, and the record in the battery save that the title shows after a reload
  cases.push(['o roteiro do demo nas teclas, e o recorde na bateria sobrevive a recarga', async (ctx) => {
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrixo-web-'));
    const fresh = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrixo-web-'));
    try {
      const played = hash_of(['--data-dir', data, '--frames', '1500', '--input', opt.input, demo]);
      const want = hash_of(['--data-dir', data, '--frames', '60']);
      const unsaved = hash_of(['--data-dir', fresh, '--frames', '60', demo]);
      if (want === unsaved) throw new Error('o titulo do demo e o mesmo com e sem recorde');
      const page = await open_page(ctx, base, '?passo=1');
      let run = 1; // frame 1 runs before the first grant
      for (const [frame, keys] of script_lines(opt.input)) {
        if (frame > 1500) break;
        if (frame < 2) continue; // frame 1 ran with no buttons, as the script's first line says
        await step(page, frame - 1 - run);
        run = frame - 1;
        await hold_keys(page, keys);
      }
      await step(page, 1500 - run);
      const got_played = await hash(page);
      if (got_played !== played) throw new Error(`roteiro nas teclas: ${got_played}, sem janela ${played}`);
      await hold_keys(page, []);
      await step(page, 1);
      await reload(page);
      await step(page, 59);
      const got = await hash(page);
      if (got !== want) throw new Error(`depois de recarregar ${got}, com recorde ${want}, sem ${unsaved}`);
    } finally {
      fs.rmSync(data, { recursive: true, force: true });
      fs.rmSync(fresh, { recursive: true, force: true });
    }
  }]);
  return cases;
}

// A game's native page: its batch equals the interpreter's, and it ran the native blocks.
function native_cases(base) {
  return [[`pagina nativa de ${path.basename(opt.rom)}: o hash e o do interpretador`, async (ctx) => {
    const page = await ctx.newPage();
    const said = [];
    page.on('console', (m) => said.push(m.text()));
    const frames = opt.frames || '600';
    const got = await batch(page, base, `?frames=${frames}`);
    const want = headless(['--interp', '--frames', frames, opt.rom]).line;
    if (got !== want) throw new Error(`pagina nativa: ${got} | interpretador: ${want}`);
    if (!said.some((t) => /modo: codigo nativo recompilado/.test(t)))
      throw new Error('a pagina nao rodou o codigo nativo: ' + said.join(' | '));
  }]];
}

(async () => {
  // a copy of the page with the tests' files beside it, as any static server would hold them
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrixo-pagina-'));
  let failed = 0, passed = 0, browser, server;
  try {
    for (const f of fs.readdirSync(page_dir)) fs.copyFileSync(path.join(page_dir, f), path.join(dir, f));
    if (opt.input) fs.copyFileSync(opt.input, path.join(dir, 'demo.input'));
    server = await serve(dir);
    const base = `http://127.0.0.1:${server.address().port}/`;
    browser = await pw.chromium.launch({ executablePath: CHROMIUM, args: FLAGS });
    const cases = opt.native ? native_cases(base) : page_cases(base, dir);
    for (const [name, run] of cases) {
      const ctx = await browser.newContext();
      try {
        await run(ctx);
        passed++;
        console.log('ok     ' + name);
      } catch (e) {
        failed++;
        console.log('FALHOU ' + name + ': ' + e.message);
      }
      await ctx.close();
    }
  } finally {
    if (browser) await browser.close();
    if (server) server.close();
    fs.rmSync(dir, { recursive: true, force: true });
    for (const d of copies) fs.rmSync(d, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.log('FALHOU: ' + e.stack);
  process.exit(1);
});
