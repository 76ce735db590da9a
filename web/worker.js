// The page's worker: holds the WebAssembly module and runs kestro in it, one
// request at a time, so the page never waits on a conversion.
//
// Request:  {id, kind: 'convert', name, bytes, options: {report, chip, volumes}}
//           (bytes null: the file could not be read, and kestro says so)
//           {id, kind: 'words', words}: kestro run with these words in an
//           empty folder; the result is {exitCode, console}
//           {id, kind: 'render', name, bytes, sampleRate, mono}
// Reply:    {id, result} or {id, error}
import createKestro from './kestro.mjs';
import {outputName} from './names.js';

const runFolder = '/run';

// Each request gets a fresh instance of the module, as each kestro command
// gets a fresh process: nothing a run leaves in its memory reaches the next.
// The code is compiled once; an instance costs a millisecond or two.
const compiled = WebAssembly.compileStreaming(fetch(new URL('./kestro.wasm', import.meta.url)));

async function freshKestro() {
  const wasm = await compiled;
  const module = await createKestro({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
      return {};
    },
  });
  module.FS.mkdir(runFolder);
  return module;
}

function readIfWritten(FS, path) {
  try {
    return FS.readFile(path);
  } catch {
    return null;
  }
}

// kestro's command line: `kestro [volumes] [/s] NAME NAME.it [NAME.txt]`.
function commandLine(name, options) {
  const words = [];
  const volumes = options.volumes == null ? '' : String(options.volumes);
  if (volumes !== '') words.push(/^\/v/i.test(volumes) ? volumes : `/v${volumes}`);
  if (options.chip) words.push('/s');
  words.push(name, outputName(name, '.it'));
  if (options.report) words.push(outputName(name, '.txt'));
  return words;
}

function run(module, words) {
  const pointers = words.map((word) => {
    const size = module.lengthBytesUTF8(word) + 1;
    const pointer = module._malloc(size);
    module.stringToUTF8(word, pointer, size);
    return pointer;
  });
  const list = module._malloc(4 * Math.max(1, pointers.length));
  pointers.forEach((pointer, i) => module.setValue(list + 4 * i, pointer, 'i32'));
  const exitCode = module._kestro_web_run(words.length, list);
  const at = module._kestro_web_console();
  const console = new TextDecoder().decode(module.HEAPU8.slice(at, at + module._kestro_web_console_length()));
  pointers.forEach((pointer) => module._free(pointer));
  module._free(list);
  return {exitCode, console};
}

function convert(module, name, bytes, options) {
  const FS = module.FS;
  FS.chdir(runFolder);
  if (bytes != null) {
    try {
      const slash = name.lastIndexOf('/');
      if (slash > 0) FS.mkdirTree(name.startsWith('/') ? name.slice(0, slash) : `${runFolder}/${name.slice(0, slash)}`);
      FS.writeFile(name, bytes);
    } catch {
      // A name the file set cannot hold: kestro says it cannot open it.
    }
  }
  const words = commandLine(name, options);
  const {exitCode, console} = run(module, words);
  const it = readIfWritten(FS, words.at(options.report ? -2 : -1));
  const report = options.report ? readIfWritten(FS, words.at(-1)) : null;
  return {exitCode, console, it, report};
}

// The chip's sound of a module: {frames, sampleRate, left, right, levels,
// loopFrame}; a module kestro refuses gets its message as the error.
function renderChip(module, bytes, sampleRate, mono) {
  if (!Number.isInteger(sampleRate) || sampleRate <= 0 || sampleRate % 50 !== 0 || sampleRate > 192000) {
    throw new Error(`the chip renders at a sample rate that is a multiple of 50 up to 192000, not ${sampleRate}`);
  }
  const data = bytes ?? new Uint8Array(0);
  const at = module._malloc(Math.max(1, data.length));
  module.HEAPU8.set(data, at);
  const frames = module._kestro_web_chip_open(at, data.length, sampleRate, mono ? 1 : 0);
  module._free(at);
  if (frames < 0) {
    const text = module.HEAPU8.slice(module._kestro_web_console(), module._kestro_web_console() + module._kestro_web_console_length());
    throw new Error(new TextDecoder().decode(text).trim());
  }
  const perFrame = sampleRate / 50;
  const left = new Float32Array(frames * perFrame);
  const right = new Float32Array(frames * perFrame);
  const levels = new Float32Array(frames * 3);
  for (let frame = 0; frame < frames;) {
    const count = module._kestro_web_chip_render();
    if (count === 0) break;
    const heap = module.HEAPF32;
    left.set(heap.subarray(module._kestro_web_chip_left() / 4, module._kestro_web_chip_left() / 4 + count * perFrame), frame * perFrame);
    right.set(heap.subarray(module._kestro_web_chip_right() / 4, module._kestro_web_chip_right() / 4 + count * perFrame), frame * perFrame);
    levels.set(heap.subarray(module._kestro_web_chip_levels() / 4, module._kestro_web_chip_levels() / 4 + count * 3), frame * 3);
    frame += count;
  }
  return {frames, sampleRate, left, right, levels, loopFrame: module._kestro_web_chip_loop_frame()};
}

freshKestro().then(() => postMessage({ready: true}), (error) => postMessage({ready: false, error: String(error)}));

// One request at a time, in the order they came.
let queue = Promise.resolve();
onmessage = ({data}) => {
  queue = queue.then(() => answer(data));
};

async function answer(data) {
  try {
    const module = await freshKestro();
    if (data.kind === 'words') {
      module.FS.chdir(runFolder);
      postMessage({id: data.id, result: run(module, data.words)});
    } else if (data.kind === 'convert') {
      const result = convert(module, data.name, data.bytes, data.options ?? {});
      postMessage({id: data.id, result}, [result.it, result.report].filter(Boolean).map((b) => b.buffer));
    } else if (data.kind === 'render') {
      const result = renderChip(module, data.bytes, data.sampleRate, data.mono);
      postMessage({id: data.id, result}, [result.left.buffer, result.right.buffer, result.levels.buffer]);
    } else {
      postMessage({id: data.id, error: `unknown request ${data.kind}`});
    }
  } catch (error) {
    postMessage({id: data.id, error: String(error?.message ?? error)});
  }
}
