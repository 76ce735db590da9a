// The page's audio: the IT module played by libopenmpt (chiptune3's build)
// and the chip's sound as kestro rendered it, side by side. Both run on
// together, sample for sample, from the same song position, and the output
// is the one chosen: switching between them is only a choice of which to
// hear, so they stay at the same place in the song. Both tick at 50 Hz (the
// IT modules kestro writes run at tempo 125), so their seconds are the same.
//
// Messages in:  {cmd: 'load', it, chip}  it: ArrayBuffer of the IT module;
//               chip: {left, right, levels, frames, loopFrame} or null
//               {cmd: 'play' | 'pause' | 'stop'}, {cmd: 'seek', seconds},
//               {cmd: 'source', value: 'it' | 'chip'}, {cmd: 'loop', value},
//               {cmd: 'mono', value}
// Messages out: {cmd: 'meta', title, seconds, channels}, {cmd: 'ended'},
//               {cmd: 'position', seconds, order, row, playing, itLevels, chipLevels}
//               {cmd: 'error', message}
import createLibopenmpt from './vendor/chiptune3/libopenmpt.worklet.js';

const block = 128;          // samples in an AudioWorklet render quantum
const reportEvery = 8;      // blocks between position reports (about 20 ms)
const framesPerSecond = 50; // the chip's frames, and the IT module's ticks

let openmpt = null;
const openmptReady = createLibopenmpt().then((library) => { openmpt = library; });

// An ASCII key as a C string (a worklet has no TextEncoder).
function cString(text) {
  const pointer = openmpt._malloc(text.length + 1);
  for (let i = 0; i < text.length; i++) openmpt.HEAPU8[pointer + i] = text.charCodeAt(i);
  openmpt.HEAPU8[pointer + text.length] = 0;
  return pointer;
}

function metadata(module, key) {
  const name = cString(key);
  const value = openmpt._openmpt_module_get_metadata(module, name);
  openmpt._free(name);
  const text = openmpt.UTF8ToString(value);
  openmpt._openmpt_free_string(value);
  return text;
}

class Listening extends AudioWorkletProcessor {
  constructor() {
    super();
    this.module = 0;
    this.left = 0;
    this.right = 0;
    this.chip = null;
    this.chipAt = 0;        // the chip's next sample
    this.source = 'it';
    this.loop = true;
    this.mono = false;
    this.playing = false;
    this.itEnded = false;
    this.blocks = 0;
    this.port.onmessage = ({data}) => openmptReady.then(() => this.receive(data));
  }

  receive(data) {
    switch (data.cmd) {
      case 'load': this.load(data.it, data.chip); break;
      case 'play': this.playing = this.module !== 0; break;
      case 'pause': this.playing = false; break;
      case 'stop': this.playing = false; this.seek(0); break;
      case 'seek': this.seek(data.seconds); break;
      case 'source': this.source = data.value; break;
      case 'loop':
        this.loop = data.value;
        if (this.module) openmpt._openmpt_module_set_repeat_count(this.module, this.loop ? -1 : 0);
        break;
      case 'mono': this.mono = data.value; break;
    }
    this.report();
  }

  unload() {
    if (this.module) openmpt._openmpt_module_destroy(this.module);
    if (this.left) openmpt._free(this.left);
    if (this.right) openmpt._free(this.right);
    this.module = this.left = this.right = 0;
  }

  load(it, chip) {
    this.unload();
    this.playing = false;
    const bytes = new Uint8Array(it);
    const file = openmpt._malloc(bytes.length);
    openmpt.HEAPU8.set(bytes, file);
    this.module = openmpt._openmpt_module_create_from_memory(file, bytes.length, 0, 0, 0);
    openmpt._free(file);
    if (!this.module) {
      this.port.postMessage({cmd: 'error', message: 'libopenmpt cannot read this IT module'});
      return;
    }
    openmpt._openmpt_module_set_repeat_count(this.module, this.loop ? -1 : 0);
    this.left = openmpt._malloc(4 * block);
    this.right = openmpt._malloc(4 * block);
    this.chip = chip;
    this.chipAt = 0;
    this.itEnded = false;
    this.channels = openmpt._openmpt_module_get_num_channels(this.module);
    this.port.postMessage({
      cmd: 'meta',
      title: metadata(this.module, 'title'),
      seconds: openmpt._openmpt_module_get_duration_seconds(this.module),
      channels: this.channels,
    });
  }

  seek(seconds) {
    if (!this.module) return;
    // libopenmpt lands on a row; the chip follows to where it landed.
    const landed = openmpt._openmpt_module_set_position_seconds(this.module, Math.max(0, seconds));
    this.chipAt = Math.round(landed * sampleRate);
    this.itEnded = false;
  }

  position() {
    return this.module ? openmpt._openmpt_module_get_position_seconds(this.module) : 0;
  }

  report() {
    if (!this.module) return;
    const itLevels = [];
    for (let c = 0; c < Math.min(this.channels, 16); c++) {
      itLevels.push(this.playing ? openmpt._openmpt_module_get_current_channel_vu_mono(this.module, c) : 0);
    }
    let chipLevels = [0, 0, 0];
    if (this.chip && this.playing) {
      const frame = Math.min(this.chip.frames - 1, Math.floor(this.chipAt * framesPerSecond / sampleRate));
      chipLevels = Array.from(this.chip.levels.subarray(3 * frame, 3 * frame + 3));
    }
    this.port.postMessage({
      cmd: 'position', seconds: this.position(), playing: this.playing, source: this.source,
      order: openmpt._openmpt_module_get_current_order(this.module),
      row: openmpt._openmpt_module_get_current_row(this.module),
      itLevels, chipLevels,
    });
  }

  // The chip's next `count` samples into `left`, `right` (null: skip them).
  chipSamples(left, right, count) {
    const chip = this.chip;
    for (let i = 0; i < count; i++) {
      if (this.chipAt >= chip.left.length) {
        if (!this.loop) {
          if (left) { left.fill(0, i); right.fill(0, i); }
          return false;
        }
        this.chipAt = Math.round(chip.loopFrame * sampleRate / framesPerSecond);
      }
      if (left) {
        const l = chip.left[this.chipAt], r = chip.right[this.chipAt];
        left[i] = this.mono ? (l + r) / 2 : l;
        right[i] = this.mono ? (l + r) / 2 : r;
      }
      this.chipAt++;
    }
    return true;
  }

  process(inputs, outputs) {
    if (!this.playing || !this.module) return true;
    const [left, right] = outputs[0];
    const count = left.length;
    const read = this.itEnded ? 0 : openmpt._openmpt_module_read_float_stereo(this.module, sampleRate, count, this.left, this.right);
    if (read === 0) this.itEnded = true;
    let chipGoes = this.chip != null;
    if (this.source === 'chip' && this.chip) {
      chipGoes = this.chipSamples(left, right, count);
    } else {
      left.set(openmpt.HEAPF32.subarray(this.left / 4, this.left / 4 + read));
      right.set(openmpt.HEAPF32.subarray(this.right / 4, this.right / 4 + read));
      if (this.chip) chipGoes = this.chipSamples(null, null, count);
    }
    const ended = this.source === 'chip' && this.chip ? !chipGoes : this.itEnded;
    if (ended) {
      this.playing = false;
      this.seek(0);
      this.port.postMessage({cmd: 'ended'});
    }
    if (++this.blocks % reportEvery === 0 || ended) this.report();
    return true;
  }
}

registerProcessor('kestro-listening', Listening);
