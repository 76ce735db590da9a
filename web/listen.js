// The listening panel: one converted module, its IT module and its chip
// sound in one audio worklet (listen.worklet.js), the transport, the A/B
// switch and the level meters. The chip's sound comes from kestro's own PT3
// player and AY model in the page's worker (kestroPage.renderChip), at the
// audio context's sample rate.
const formatTime = (seconds) => {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};

export class Listening {
  constructor({kestroPage, elements}) {
    this.kestroPage = kestroPage;
    this.$ = elements;
    this.entry = null;
    this.context = null;
    this.node = null;
    this.state = {playing: false, seconds: 0, order: 0, row: 0, title: '', duration: 0, source: 'it'};
    this.loaded = null;       // a Promise while a module loads
    this.seeking = false;
    this.wire();
  }

  // The audio context and the worklet, made once; a context made before the
  // first click starts suspended and resumes on Play.
  async audio() {
    if (!this.context) {
      this.context = new AudioContext();
      await this.context.audioWorklet.addModule(new URL('./listen.worklet.js', import.meta.url));
      this.node = new AudioWorkletNode(this.context, 'kestro-listening', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      });
      this.node.connect(this.context.destination);
      this.node.port.onmessage = ({data}) => this.heard(data);
      this.send('loop', this.$('loop').checked);
      this.send('mono', this.$('mono').checked);
    }
    return this.context;
  }

  send(cmd, value) {
    this.node?.port.postMessage({cmd, value});
  }

  load(entry) {
    this.entry = entry;
    this.loaded = this.loadNow(entry);
    return this.loaded;
  }

  async loadNow(entry) {
    const $ = this.$;
    $('listen').hidden = false;
    $('song-file').textContent = entry.name;
    $('song-title').textContent = '';
    $('listen-message').textContent = '';
    const context = await this.audio();
    let chip = null;
    try {
      const render = await this.kestroPage.renderChip(entry.name, entry.bytes, {sampleRate: context.sampleRate});
      chip = {left: render.left, right: render.right, levels: render.levels, frames: render.frames,
              loopFrame: render.loopFrame};
    } catch (error) {
      $('listen-message').textContent = `The chip's sound cannot be played: ${error.message}`;
    }
    for (const input of document.querySelectorAll('input[name="source"]')) {
      if (input.value === 'chip') input.disabled = chip == null;
    }
    if (chip == null) this.choose('it');
    const it = entry.result.it.slice().buffer;
    const transfer = [it];
    if (chip) transfer.push(chip.left.buffer, chip.right.buffer);
    const meta = new Promise((resolve) => { this.metaArrived = resolve; });
    this.node.port.postMessage({cmd: 'load', it, chip}, transfer);
    await meta;
    this.meters('it-meters', this.state.channels, (c) => String(c + 1));
    this.meters('chip-meters', 3, (c) => 'ABC'[c]);
  }

  heard(data) {
    const $ = this.$;
    if (data.cmd === 'meta') {
      Object.assign(this.state, {title: data.title, duration: data.seconds, channels: data.channels});
      $('song-title').textContent = data.title || '(no title)';
      $('seek').max = String(data.seconds);
      this.metaArrived?.();
    } else if (data.cmd === 'position') {
      Object.assign(this.state, {playing: data.playing, seconds: data.seconds, order: data.order, row: data.row,
                                 heard: data.source, itLevels: data.itLevels, chipLevels: data.chipLevels});
      $('play').textContent = data.playing ? '❚❚ Pause' : '▶ Play';
      if (!this.seeking) $('seek').value = String(data.seconds);
      $('time').textContent = `${formatTime(data.seconds)} / ${formatTime(this.state.duration)}`;
      $('position').textContent = `order ${data.order} · row ${data.row}`;
      this.showLevels('it-meters', data.itLevels);
      this.showLevels('chip-meters', data.chipLevels);
    } else if (data.cmd === 'ended') {
      this.state.playing = false;
      $('play').textContent = '▶ Play';
    } else if (data.cmd === 'error') {
      $('listen-message').textContent = data.message;
    }
  }

  meters(id, count, label) {
    const row = this.$(id);
    row.replaceChildren();
    for (let c = 0; c < count; c++) {
      const meter = document.createElement('div');
      meter.className = 'meter';
      meter.append(document.createElement('i'), Object.assign(document.createElement('b'), {textContent: label(c)}));
      row.append(meter);
    }
  }

  showLevels(id, levels) {
    const bars = this.$(id).querySelectorAll('.meter i');
    bars.forEach((bar, c) => { bar.style.height = `${Math.min(100, 100 * Math.sqrt(levels[c] ?? 0))}%`; });
  }

  async toggle() {
    if (!this.entry || !this.node) return;
    await this.loaded;
    await this.context.resume();
    this.send(this.state.playing ? 'pause' : 'play');
    this.state.playing = !this.state.playing;
  }

  choose(source) {
    const input = document.querySelector(`input[name="source"][value="${source}"]`);
    if (input.disabled) return;
    input.checked = true;
    this.state.source = source;
    this.send('source', source);
    this.$('it-meters').parentElement.classList.toggle('playing-source', source === 'it');
    this.$('chip-meters').parentElement.classList.toggle('playing-source', source === 'chip');
  }

  wire() {
    const $ = this.$;
    $('play').addEventListener('click', () => this.toggle());
    $('stop').addEventListener('click', () => { this.send('stop'); this.state.playing = false; });
    $('seek').addEventListener('input', () => { this.seeking = true; });
    $('seek').addEventListener('change', () => {
      this.seeking = false;
      this.node?.port.postMessage({cmd: 'seek', seconds: Number($('seek').value)});
    });
    $('loop').addEventListener('change', () => this.send('loop', $('loop').checked));
    $('mono').addEventListener('change', () => this.send('mono', $('mono').checked));
    for (const input of document.querySelectorAll('input[name="source"]')) {
      input.addEventListener('change', () => this.choose(input.value));
    }
    document.addEventListener('keydown', (event) => {
      const typing = event.target instanceof Element && event.target.matches('input[type="text"], textarea');
      if (typing || event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.key === ' ' && this.entry) {
        event.preventDefault();
        this.toggle();
      } else if (event.key === 'a' || event.key === 'A') {
        this.choose('it');
      } else if (event.key === 'b' || event.key === 'B') {
        this.choose('chip');
      }
    });
  }
}
