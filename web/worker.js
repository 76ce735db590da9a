// The page's worker: holds the WebAssembly module and runs kestro in it, one
// request at a time, so the page never waits on a conversion.
//
// Request:  {id, kind: 'convert', name, bytes, options: {report, chip, volumes}}
//           (bytes null: the file could not be read, and kestro says so)
//           {id, kind: 'words', words}: kestro run with these words in an
//           empty folder; the result is {exitCode, console}
//           {id, kind: 'render', name, bytes, sampleRate}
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
    } else {
      postMessage({id: data.id, error: `unknown request ${data.kind}`});
    }
  } catch (error) {
    postMessage({id: data.id, error: String(error?.message ?? error)});
  }
}
