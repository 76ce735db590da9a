"""Measures the page in headless chromium (not a test: nothing is asserted).

    /usr/bin/python3 tests/web/measure_web.py [PAGE_FOLDER] [MODULE] [LONG_MODULE]

Prints the sizes of the wasm and of everything the page loads, the page's
first load from 127.0.0.1 (navigation start to the worker's module ready), and,
timed with performance.now in the page, the median of 15 conversions (after 15 to warm up) of MODULE
(default: corpus module 009c069ac689, 12 KB) with and without /s, and the chip
render at 48 kHz of LONG_MODULE (default: the corpus module playing closest to
three minutes, and the longest).
"""
import statistics
import sys
from pathlib import Path

from page_browser import Browser

SOURCE = Path(__file__).resolve().parents[2]
CORPUS = SOURCE.parent / "shared" / "corpus" / "real"
page = Path(sys.argv[1]) if len(sys.argv) > 1 else SOURCE / "build" / "web"
module = Path(sys.argv[2]) if len(sys.argv) > 2 else CORPUS / "009c069ac689.pt3"

browser = Browser(page)
try:
    load = browser.call("""
      const [navigation] = performance.getEntriesByType('navigation');
      const resources = performance.getEntriesByType('resource');
      return {ready: performance.now(), domContentLoaded: navigation.domContentLoadedEventEnd,
              bytes: navigation.transferSize + resources.reduce((sum, r) => sum + (r.transferSize || 0), 0),
              files: resources.map((r) => r.name.split('/').pop())};
    """)
    wasm = (page / "kestro.wasm").stat().st_size
    total = sum(path.stat().st_size for path in page.rglob("*") if path.is_file())
    print(f"kestro.wasm: {wasm} bytes; build/web/: {total} bytes in all")
    print(f"first load: {load['bytes']} bytes over the wire, and the worker's kestro.wasm ({len(load['files'])} files besides the page: "
          f"{', '.join(sorted(set(load['files'])))})")
    print(f"first load: DOMContentLoaded at {load['domContentLoaded']:.0f} ms, worker ready at {load['ready']:.0f} ms")
    times = browser.call("""
      const [bytes, runs] = [Uint8Array.from(args[0]), 15];
      const timed = async (options) => {
        const spans = [];
        for (let i = 0; i < runs; i++) {
          const start = performance.now();
          await window.kestroPage.convert('module.pt3', bytes, options);
          spans.push(performance.now() - start);
        }
        return spans;
      };
      await timed({report: true}), await timed({report: true, chip: true});  // the engine's tiers warmed up
      return {plain: await timed({report: true}), chip: await timed({report: true, chip: true})};
    """, list(module.read_bytes()))
    for kind, spans in times.items():
        print(f"convert {module.name} ({module.stat().st_size} bytes) {'with /s' if kind == 'chip' else 'without /s'}: "
              f"median {statistics.median(spans):.1f} ms, fastest {min(spans):.1f} ms")
    candidates = [Path(sys.argv[3])] if len(sys.argv) > 3 else sorted(CORPUS.glob("*.pt3"))
    renders = browser.call("""
      const results = [];
      for (const [name, data] of args[0]) {
        const start = performance.now();
        try {
          const r = await window.kestroPage.renderChip(name, Uint8Array.from(data), {sampleRate: 48000});
          results.push({name, frames: r.frames, ms: performance.now() - start});
        } catch (error) {
          results.push({name, frames: 0, ms: 0, error: error.message});
        }
      }
      return results;
    """, [[path.name, list(path.read_bytes())] for path in candidates])
    rendered = [r for r in renders if r["frames"]]
    if rendered:
        longest = max(rendered, key=lambda r: r["frames"])
        three_minutes = min(rendered, key=lambda r: abs(r["frames"] - 180 * 50))
        for r in dict.fromkeys([three_minutes["name"], longest["name"]]):
            r = next(x for x in rendered if x["name"] == r)
            print(f"chip render of {r['name']} ({r['frames'] / 50:.0f} s of song) at 48 kHz: "
                  f"{r['ms']:.0f} ms, {r['ms'] / (r['frames'] / 50):.2f} ms a second of song")
    else:
        print(f"chip render: not available ({renders[0].get('error')})")
finally:
    browser.close()
