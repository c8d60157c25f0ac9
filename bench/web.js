// The page's batch speed in Debian's Chromium against the native headless program, on the same
// ROMs and frames: frames per second of each, the best of ROUNDS runs, and their ratio.
// Usage: node bench/web.js BUILD     (make bench; FRAMES (10000) and ROUNDS (3) from the environment)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawnSync } = require('child_process');

const build = path.resolve(process.argv[2] || 'build');
const root = path.resolve(__dirname, '..');
const frames = parseInt(process.env.FRAMES || '10000', 10);
const rounds = parseInt(process.env.ROUNDS || '3', 10);
const page_dir = path.join(build, 'web');
const CHROMIUM = '/usr/bin/chromium';
let pw;
try {
  pw = require('playwright-core');
} catch (e) {
  pw = null;
}
if (!pw || !fs.existsSync(CHROMIUM) || !fs.existsSync(path.join(page_dir, 'tembrixo.wasm'))) {
  console.log('pagina: sem medida (falta a pagina em ' + page_dir + ', o Chromium ou o playwright-core)');
  process.exit(0);
}

const cases = [
  ['demo', path.join(build, 'roms/tembrixo-demo.nes'), path.join(root, 'roms/demo/demo.input')],
  ['own_mmc1', path.join(build, 'roms/mmc1.nes'), null],
  ['bench_poll', path.join(build, 'roms/bench_poll.nes'), null],
  ['bench_parallax', path.join(build, 'roms/bench_parallax.nes'), null],
  ['bench_sprites', path.join(build, 'roms/bench_sprites.nes'), null],
].filter((c) => fs.existsSync(c[1]));

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrixo-bench-web-'));
  for (const f of fs.readdirSync(page_dir)) fs.copyFileSync(path.join(page_dir, f), path.join(dir, f));
  for (const [name, rom, input] of cases) {
    fs.copyFileSync(rom, path.join(dir, name + '.nes'));
    if (input) fs.copyFileSync(input, path.join(dir, name + '.input'));
  }
  const server = http.createServer((req, res) => {
    const file = path.join(dir, path.basename(new URL(req.url, 'http://x').pathname) || 'index.html');
    if (!fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' }[path.extname(file)];
    res.writeHead(200, { 'Content-Type': type || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${server.address().port}/index.html`;
  const browser = await pw.chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu',
    '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
  const ratios = [];
  console.log(`pagina no Chromium contra o programa sem janela, ${frames} quadros, melhor de ${rounds}:`);
  for (const [name, , input] of cases) {
    let web = 0, native = 0;
    for (let r = 0; r < rounds; r++) {
      const page = await browser.newPage();
      await page.goto(`${base}?frames=${frames}&rom=${name}.nes` + (input ? `&input=${name}.input` : ''));
      await page.waitForFunction(() => document.getElementById('estado').textContent !== '', null, { timeout: 600000 });
      const ms = parseFloat(await page.evaluate(() => document.getElementById('estado').dataset.ms));
      web = Math.max(web, frames / (ms / 1000));
      await page.close();
      // the same run, timed whole, on a fresh copy so that no save is read or left
      fs.copyFileSync(path.join(dir, name + '.nes'), path.join(dir, 'n-' + name + '.nes'));
      const args = ['--frames', String(frames)];
      if (input) args.push('--input', path.join(dir, name + '.input'));
      const t0 = process.hrtime.bigint();
      spawnSync(path.join(build, 'tembrixo-headless'), args.concat([path.join(dir, 'n-' + name + '.nes')]));
      const s = Number(process.hrtime.bigint() - t0) / 1e9;
      native = Math.max(native, frames / s);
      fs.rmSync(path.join(dir, 'n-' + name + '.nes.sav'), { force: true });
    }
    ratios.push(web / native);
    console.log(`  ${name.padEnd(16)} pagina ${web.toFixed(0).padStart(7)} quadros/s | nativo ${native.toFixed(0).padStart(7)}` +
      ` quadros/s | ${(web / native).toFixed(2)}x | ${(web / 60.0988).toFixed(0)}x o tempo real`);
  }
  const geo = Math.exp(ratios.reduce((a, r) => a + Math.log(r), 0) / ratios.length);
  console.log(`  media geometrica da pagina sobre o nativo: ${geo.toFixed(2)}x`);
  await browser.close();
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
})();
