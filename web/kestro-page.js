// The page's scripting face, window.kestroPage: what the page itself uses and
// what a test or another page can call.
//
//   convert(name, bytes, {report, chip, volumes})
//     → Promise of {exitCode, console, it, report}: the exit code and console
//       text of `kestro [volumes] [/s] NAME NAME.it [NAME.txt]`, and the bytes
//       kestro wrote to NAME.it and NAME.txt (Uint8Array, or null where it
//       wrote none). `volumes` is the table as the command line takes it,
//       "/v0,0,1,..." or the numbers alone; bytes null runs kestro on a file
//       that cannot be read.
//   renderChip(name, bytes, {sampleRate, mono})
//     → Promise of {frames, sampleRate, left, right}: the module played by
//       kestro's PT3 player on the AY model, 50 frames a second up to where
//       the song loops (ten minutes at most), as two Float32Arrays of
//       frames × sampleRate / 50 samples (A left, B centre, C right; mono:
//       all three in the middle). Also loopFrame, where the loop starts, and
//       levels, each frame's level of A, B and C. sampleRate (default 48000)
//       is a multiple of 50; a module kestro refuses rejects with its message.
//
// Requests go to one Web Worker and are answered in order.
const worker = new Worker(new URL('./worker.js', import.meta.url), {type: 'module'});
const waiting = new Map();
let nextId = 1;

const ready = new Promise((resolve, reject) => {
  worker.addEventListener('message', function first({data}) {
    if (!('ready' in data)) return;
    worker.removeEventListener('message', first);
    data.ready ? resolve() : reject(new Error(data.error));
  });
});

worker.addEventListener('message', ({data}) => {
  const request = waiting.get(data.id);
  if (!request) return;
  waiting.delete(data.id);
  'error' in data ? request.reject(new Error(data.error)) : request.resolve(data.result);
});

function ask(message) {
  return ready.then(() => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, {resolve, reject});
    worker.postMessage({id, ...message});
  }));
}

function toBytes(bytes) {
  if (bytes == null) return null;
  if (bytes instanceof Uint8Array) return bytes.slice();
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes.slice(0));
  return Uint8Array.from(bytes);
}

export function convert(name, bytes, {report = false, chip = false, volumes = ''} = {}) {
  return ask({kind: 'convert', name: String(name), bytes: toBytes(bytes), options: {report, chip, volumes}});
}

// kestro run with these command-line words in an empty folder: {exitCode, console}.
export function convertWords(words) {
  return ask({kind: 'words', words: words.map(String)});
}

export function renderChip(name, bytes, {sampleRate = 48000, mono = false} = {}) {
  return ask({kind: 'render', name: String(name), bytes: toBytes(bytes), sampleRate, mono});
}

export const kestroPage = {convert, renderChip, convertWords, ready};
window.kestroPage = kestroPage;
