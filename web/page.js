// The page around the machine: what the address asks for (play, batch or step mode), the
// data folder in IndexedDB, the file button and drops, the canvas's whole-pixel scale.
'use strict';
(function () {
  var q = new URLSearchParams(location.search);
  var estado = document.getElementById('estado');
  var canvas = document.getElementById('tela');
  var DEMO = '/demo/jogo.nes';
  var frames = q.get('frames');
  var batch = frames !== null;
  var stepped = q.get('passo') === '1';
  var line = null; // the Runner's hash line, in batch mode
  var said = [];   // the Runner's last messages, for a batch that fails

  // Only a file in the page's own folder (or below it) is read: the page loads nothing else.
  function beside(url) {
    var base = new URL('.', location.href).href;
    var u = new URL(url, location.href);
    return u.href.indexOf(base) === 0 ? u.href : null;
  }

  var args = [];
  if (batch && !(/^[0-9]{1,10}$/.test(frames) && Number(frames) <= 2147483647)) {
    // what the headless program takes for --frames, and its refusal
    estado.textContent = 'erro: Numero invalido para --frames: ' + frames;
    window.Module = { noInitialRun: true };
    return;
  }
  if (batch) {
    args = ['--lote', '--frames', frames];
    if (q.get('input') !== null) args.push('--input', '/lote/roteiro.txt');
    args.push(q.get('rom') !== null ? '/lote/jogo.nes' : DEMO);
  } else {
    if (stepped) args.push('--passo');
    args.push('--demo', DEMO);
  }

  var syncing = false, again = false, idle = [];
  function persist() {
    if (syncing) { again = true; return; }
    syncing = true;
    FS.syncfs(false, function (err) {
      syncing = false;
      if (err) console.warn('tembrixo: dados nao gravados no navegador', err);
      if (again) { again = false; persist(); return; }
      idle.splice(0).forEach(function (f) { f(); });
    });
  }

  // A file the batch names, fetched into the machine's file system before main starts.
  function fetch_to(what, file) {
    var name = q.get(what);
    if (name === null) return;
    var url = beside(name);
    addRunDependency(what);
    if (!url) {
      estado.textContent = 'erro: ' + what + ' fora da pasta da pagina: ' + name;
      return;
    }
    fetch(url).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.arrayBuffer();
    }).then(function (b) {
      FS.writeFile(file, new Uint8Array(b));
      removeRunDependency(what);
    }, function (e) {
      estado.textContent = 'erro: ' + name + ' nao lido (' + e.message + ')';
    });
  }

  var started = 0; // when main began, for the batch's speed
  function prepare() {
    if (batch) {
      FS.mkdir('/lote');
      fetch_to('input', '/lote/roteiro.txt');
      fetch_to('rom', '/lote/jogo.nes');
      return;
    }
    FS.mkdir('/dados');
    FS.mount(IDBFS, {}, '/dados');
    addRunDependency('dados');
    FS.syncfs(true, function (err) {
      if (err) console.warn('tembrixo: dados guardados nao lidos', err);
      removeRunDependency('dados');
    });
  }

  // the largest whole multiple of the picture that fits the window below the bar
  function fit() {
    var k = parseInt(q.get('scale'), 10);
    if (!(k >= 1 && k <= 16)) {
      var bar = document.getElementById('barra').offsetHeight + 16;
      k = Math.max(1, Math.floor(Math.min(innerWidth / 256, (innerHeight - bar) / 240)));
    }
    canvas.style.width = 256 * k + 'px';
    canvas.style.height = 240 * k + 'px';
  }
  addEventListener('resize', fit);
  fit();

  function open(file) {
    if (!Module.calledRun) return; // the machine is not up yet
    file.arrayBuffer().then(function (b) {
      var name = file.name.replace(/[^A-Za-z0-9._-]/g, '_') || 'rom.nes';
      try { FS.mkdir('/abertos'); } catch (e) { /* already there */ }
      var path = '/abertos/' + name;
      FS.writeFile(path, new Uint8Array(b));
      Module.ccall('web_open', null, ['string'], [path]);
      window.tembrixo.opened++;
    });
  }
  var chooser = document.getElementById('arquivo');
  chooser.addEventListener('change', function () {
    if (chooser.files.length) open(chooser.files[0]);
    chooser.value = '';
  });
  addEventListener('dragover', function (e) { e.preventDefault(); document.body.classList.add('soltando'); });
  addEventListener('dragleave', function () { document.body.classList.remove('soltando'); });
  addEventListener('drop', function (e) {
    e.preventDefault();
    document.body.classList.remove('soltando');
    if (e.dataTransfer && e.dataTransfer.files.length) open(e.dataTransfer.files[0]);
  });

  window.Module = {
    arguments: args,
    canvas: canvas,
    preRun: [prepare],
    print: function (t) { console.log(t); },
    printErr: function (t) {
      if (/^frames=\d+ fbhash=[0-9a-f]{8}$/.test(t)) line = t;
      said.push(t);
      if (said.length > 8) said.shift();
      console.log(t);
    },
    persist: persist,
    pick: function () { chooser.click(); },
    download: function (path, name) {
      var a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([FS.readFile(path)], { type: 'image/png' }));
      a.download = name;
      a.click();
      setTimeout(function () { URL.revokeObjectURL(a.href); }, 1000);
    },
    onRuntimeInitialized: function () { started = performance.now(); },
    done: function (status) {
      if (!batch) return;
      estado.dataset.ms = String(performance.now() - started);
      estado.textContent = line && status === 0 ? line : 'erro: ' + said.join(' | ');
    },
  };

  // what tests and automation ask of a page in step mode
  window.tembrixo = {
    step: function (n) {
      Module._web_step(n);
      return new Promise(function (ok) {
        (function wait() { if (Module._web_pending() === 0) ok(); else setTimeout(wait, 2); })();
      });
    },
    hash: function () { return (Module._web_hash() >>> 0).toString(16).padStart(8, '0'); },
    note: function () { return UTF8ToString(Module._web_note()); },
    // resolves once nothing is left to write to IndexedDB
    idle: function () {
      return new Promise(function (ok) { if (syncing) idle.push(ok); else ok(); });
    },
    ready: function () { return !!Module.calledRun; },
    opened: 0, // files handed to the machine
  };
})();
