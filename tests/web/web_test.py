"""The page in a real browser: Debian's chromium, headless, driven through
chromium-driver by python3-selenium, against build/web/ served on 127.0.0.1.

    web_test.py PAGE_FOLDER KESTRO CHIP_RENDER SOURCE_DIR [unittest arguments]

PAGE_FOLDER is build/web/, KESTRO the native kestro binary and CHIP_RENDER the
native chip render (tests/web/chip_render_native.cpp) that the page's bytes
and samples are held against; the corpus is SOURCE_DIR/../shared/corpus/real.
The screenshot after converting the demo module goes to SOURCE_DIR/docs/.
"""
import base64
import hashlib
import io
import random
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

from page_browser import Browser
from selenium.webdriver.common.by import By

PAGE, KESTRO, CHIP_RENDER, SOURCE = (Path(argument) for argument in sys.argv[1:5])
del sys.argv[1:5]
CORPUS = SOURCE.parent / "shared" / "corpus" / "real"
DEMO = SOURCE / "demo" / "demo.pt3"
VOLUMES = "/v0,1,2,3,5,7,9,12,16,20,25,31,39,50,64"


browser = None


def setUpModule():
    global browser
    browser = Browser(PAGE)


def tearDownModule():
    browser.close()


# In the page: the conversion of each module, its outputs as SHA-256 digests.
CONVERT_ALL = """
const [modules, options] = args;
const digest = async (bytes) => bytes == null ? null :
  [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
const results = [];
for (const {name, data} of modules) {
  const bytes = data == null ? null : Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  const r = await window.kestroPage.convert(name, bytes, options);
  results.push({exitCode: r.exitCode, console: r.console, it: await digest(r.it), report: await digest(r.report)});
}
return results;
"""


def output_name(name, extension):
    return (name[:-4] if name.lower().endswith(".pt3") else name) + extension


def native_run(name, data, options):
    """kestro itself on the same command line, in a scratch folder: what the page must give."""
    with tempfile.TemporaryDirectory(prefix="kestro-native-") as folder:
        if data is not None:
            (Path(folder) / name).write_bytes(data)
        words = []
        if options.get("volumes"):
            words.append(options["volumes"])
        if options.get("chip"):
            words.append("/s")
        it, text = output_name(name, ".it"), output_name(name, ".txt")
        words += [name, it] + ([text] if options.get("report") else [])
        run = subprocess.run([str(KESTRO)] + words, cwd=folder, capture_output=True)

        def digest(file):
            path = Path(folder) / file
            return hashlib.sha256(path.read_bytes()).hexdigest() if path.exists() else None

        return {"exitCode": run.returncode, "console": run.stdout.decode("utf-8"),
                "it": digest(it), "report": digest(text) if options.get("report") else None}


def outcome_of(console, name):
    """What the page's list shows: kestro's words after its banner and "Converting: NAME  "."""
    said = console[console.rindex("\u255d\n\n") + 3:]
    return said.removeprefix(f"Converting: {name}  ").strip()


def page_runs(modules, options):
    sent = [{"name": name, "data": None if data is None else base64.b64encode(data).decode()}
            for name, data in modules]
    return browser.call(CONVERT_ALL, sent, options)


class Conversions(unittest.TestCase):
    maxDiff = None
    """Every module of the corpus and the demo, byte for byte as the command line converts them."""

    def test_corpus_as_the_command_line(self):
        modules = [("demo.pt3", DEMO.read_bytes())]
        modules += [(path.name, path.read_bytes()) for path in sorted(CORPUS.glob("*.pt3"))]
        self.assertGreater(len(modules), 50, "the corpus is missing")
        for options in ({"report": True}, {"report": True, "chip": True}, {"chip": True, "volumes": VOLUMES}):
            with self.subTest(options=options):
                page = page_runs(modules, options)
                refused = 0
                for (name, data), got in zip(modules, page):
                    expected = native_run(name, data, options)
                    self.assertEqual(got, expected, f"{name} with {options}")
                    refused += expected["exitCode"] != 0
                print(f"{len(modules)} modules with {options}: {len(modules) - refused} converted, "
                      f"{refused} refused, as the command line", file=sys.stderr)

    def test_names_in_any_script_are_kept(self):
        data = DEMO.read_bytes()
        for name in ("Мелодия №1.pt3", "音楽.PT3", "song with spaces", "sub/dir/song.pt3"):
            with self.subTest(name=name):
                got = browser.call("""
                  const r = await window.kestroPage.convert(args[0], Uint8Array.from(args[1]), {report: true});
                  return {exitCode: r.exitCode, console: r.console, it: r.it != null, report: r.report != null};
                """, name, list(data))
                self.assertEqual(got["exitCode"], 0)
                self.assertIn(f"Converting: {name}  OK", got["console"])
                self.assertTrue(got["it"] and got["report"])
                native = native_run(name.replace("/", "_"), data, {"report": True})
                self.assertEqual(got["console"].replace(name, "N"), native["console"].replace(name.replace("/", "_"), "N"))


def bad_inputs():
    random_bytes = random.Random(18).randbytes(3000)
    return [
        ("empty.pt3", b""),
        ("too-long.pt3", DEMO.read_bytes()[:200] + bytes(16 * 1024)),
        ("random.pt3", random_bytes),
        ("notes.pt3", "Not a module: a text file named .pt3\nМелодия\n".encode()),
        ("unreadable.pt3", None),
    ]


class BadInputs(unittest.TestCase):
    """Broken files get kestro's own message, and the others still convert."""

    def test_each_bad_input_gets_kestros_message(self):
        cases = bad_inputs()
        for options in ({"report": True}, {"report": True, "chip": True}):
            for (name, data), got in zip(cases, page_runs(cases, options)):
                with self.subTest(name=name, options=options):
                    expected = native_run(name, data, options)
                    self.assertNotEqual(expected["exitCode"], 0)
                    self.assertEqual(got, expected)

    def test_forty_files_at_once_some_broken(self):
        good = [(path.name, path.read_bytes()) for path in sorted(CORPUS.glob("*.pt3"))[:34]]
        bad = bad_inputs()[:4]
        files = good[:10] + bad[:2] + good[10:30] + bad[2:] + good[30:]
        files += [("demo.pt3", DEMO.read_bytes()), ("Песня.pt3", DEMO.read_bytes())]
        self.assertEqual(len(files), 40)
        sent = [{"name": name, "data": base64.b64encode(data).decode()} for name, data in files]
        entries = browser.call("""
          const files = args[0].map(({name, data}) =>
            new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
          const before = window.kestroPage.page.entries().length;
          await window.kestroPage.page.addFiles(files);
          await window.kestroPage.page.settled();
          return window.kestroPage.page.entries().slice(before);
        """, sent)
        expected = []
        for name, data in files:
            run = native_run(name, data, {"report": True, "chip": True})
            expected.append({"name": name, "outcome": outcome_of(run["console"], name), "exitCode": run["exitCode"]})
        self.assertEqual(entries, expected)

    def test_a_dropped_folder_gives_its_pt3_files(self):
        # A drop as the browser hands it: a folder entry holding modules, a
        # text file and a folder inside; a second, empty folder is named.
        entries = browser.call("""
          const file = (name, bytes) => ({isFile: true, isDirectory: false, name,
                                          file: (ok) => ok(new File([bytes], name))});
          const folder = (name, children) => ({isFile: false, isDirectory: true, name, createReader() {
            let given = false;
            return {readEntries: (ok) => { ok(given ? [] : children); given = true; }};
          }});
          const demo = new Uint8Array(await (await fetch('demo.pt3')).arrayBuffer());
          const dropped = [folder('songs', [file('a.pt3', demo), file('readme.txt', new Uint8Array(3)),
                                             folder('more', [file('B.PT3', demo)])]),
                           folder('empty', [])];
          const items = dropped.map((entry) => ({webkitGetAsEntry: () => entry, getAsFile: () => null}));
          const before = window.kestroPage.page.entries().length;
          await window.kestroPage.page.drop({items, files: []});
          await window.kestroPage.page.settled();
          return {entries: window.kestroPage.page.entries().slice(before),
                  message: document.getElementById('folder-message').textContent};
        """)
        self.assertEqual([(e["name"], e["outcome"]) for e in entries["entries"]], [("a.pt3", "OK"), ("B.PT3", "OK")])
        self.assertEqual(entries["message"], "No .pt3 files in the folder empty.")

    def test_a_malformed_volume_table_gets_kestros_message(self):
        expected = native_run("x.pt3", None, {"volumes": "/v1,2,3"})["console"]
        message = expected[expected.rindex("\u255d\n\n") + 3:].strip()
        self.assertEqual(message, "Error: incorrect volume table!")
        for table, shown in (("1,2,3", message), ("1,2,3,4,5,6,7,8,9,10,11,12,13,14,99", message),
                             ("loud", message), (VOLUMES, ""), ("", "")):
            with self.subTest(table=table):
                got = browser.call("""
                  document.getElementById('option-volumes').value = args[0];
                  await window.kestroPage.page.checkVolumes();
                  return document.getElementById('volumes-message').textContent;
                """, table)
                self.assertEqual(got, shown)
        browser.call("document.getElementById('option-volumes').value = ''; await window.kestroPage.page.checkVolumes();")


def convert_the_demo():
    """A click on the page's demo button, and its conversion done."""
    browser.driver.find_element(By.ID, "demo").click()
    browser.call("await new Promise((r) => setTimeout(r, 200)); await window.kestroPage.page.settled();")


def convert_the_demo_and_listen():
    convert_the_demo()
    browser.driver.find_element(By.XPATH, "//button[text()='Listen']").click()
    browser.call("await window.kestroPage.page.listening.loaded;")


class Listening(unittest.TestCase):
    """The IT module and the chip played in the page."""

    def test_the_it_player_starts_advances_and_shows_the_title(self):
        browser.open()
        convert_the_demo_and_listen()
        title = DEMO.read_bytes()[30:62].rstrip(b" \0").decode()
        self.assertEqual(browser.driver.find_element(By.ID, "song-title").text, title)
        browser.driver.find_element(By.TAG_NAME, "body").send_keys(" ")  # space plays
        state = browser.call("""
          const listening = window.kestroPage.page.listening;
          const seen = [];
          for (let i = 0; i < 15; i++) {
            await new Promise((r) => setTimeout(r, 100));
            seen.push({...listening.state});
          }
          return seen;
        """)
        self.assertTrue(state[-1]["playing"])
        self.assertEqual(state[-1]["title"], title)
        self.assertGreater(state[-1]["seconds"], state[2]["seconds"])
        self.assertGreater((state[-1]["order"], state[-1]["row"]), (state[2]["order"], state[2]["row"]))
        browser.driver.find_element(By.TAG_NAME, "body").send_keys(" ")  # and pauses
        paused = browser.call("await new Promise((r) => setTimeout(r, 300)); return window.kestroPage.page.listening.state;")
        self.assertFalse(paused["playing"])


    def test_a_b_moves_between_it_and_chip_at_the_same_position(self):
        browser.open()
        convert_the_demo_and_listen()
        body = browser.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(" ")
        seen = browser.call("""
          const listening = window.kestroPage.page.listening;
          const body = document.body;
          const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true}));
          const wait = (ms) => new Promise((r) => setTimeout(r, ms));
          const seen = [];
          for (const k of ['', 'b', 'a', 'b']) {
            if (k) key(k);
            await wait(400);
            seen.push({...listening.state});
          }
          return seen;
        """)
        self.assertEqual([state["heard"] for state in seen], ["it", "chip", "it", "chip"])
        seconds = [state["seconds"] for state in seen]
        self.assertEqual(seconds, sorted(seconds), "a switch sent the song back")
        self.assertGreater(seconds[-1] - seconds[0], 0.8)
        self.assertTrue(any(level > 0 for state in seen for level in state["chipLevels"]))
        self.assertTrue(any(level > 0 for state in seen for level in state["itLevels"]))

    def test_the_chip_render_is_the_native_render(self):
        cases = [(DEMO, 48000), (DEMO, 44100)] + [(path, 48000) for path in sorted(CORPUS.glob("*.pt3"))[:4]]
        for path, rate in cases:
            with self.subTest(module=path.name, rate=rate):
                native = subprocess.run([str(CHIP_RENDER), str(path), str(rate)], capture_output=True, text=True)
                got = browser.call("""
                  const digest = async (samples) => [...new Uint8Array(await crypto.subtle.digest('SHA-256',
                    samples.buffer))].map((b) => b.toString(16).padStart(2, '0')).join('');
                  try {
                    const r = await window.kestroPage.renderChip(args[0], Uint8Array.from(args[1]),
                                                                {sampleRate: args[2]});
                    return `frames ${r.frames} loop ${r.loopFrame} samples ${r.left.length} ` +
                           `left ${await digest(r.left)} right ${await digest(r.right)}`;
                  } catch (error) {
                    return `refused: ${error.message}`;
                  }
                """, path.name, list(path.read_bytes()), rate)
                if native.returncode != 0:
                    self.assertEqual(native.returncode, 1, native.stderr)
                    self.assertEqual(got, f"refused: {native.stdout.strip()}")
                    continue
                self.assertEqual(got, native.stdout.strip())
                frames, samples = int(got.split()[1]), int(got.split()[5])
                self.assertGreater(frames, 0)
                self.assertEqual(samples, frames * rate // 50)

    def test_the_chip_render_refuses_what_kestro_refuses(self):
        for name, data in bad_inputs()[:4]:
            with self.subTest(name=name):
                expected = outcome_of(native_run(name, data, {})["console"], name)
                got = browser.call("""
                  try {
                    await window.kestroPage.renderChip(args[0], Uint8Array.from(args[1]), {sampleRate: 48000});
                    return 'rendered';
                  } catch (error) {
                    return error.message;
                  }
                """, name, list(data))
                self.assertEqual(got, expected)


class Page(unittest.TestCase):
    """The page as a person first sees it, and its screenshot."""

    def test_loads_clean_from_its_own_origin(self):
        browser.driver.get("about:blank")
        browser.requested_urls(), browser.console_problems()  # what the browser itself loaded at its start
        browser.open()
        self.assertEqual(browser.driver.title, "KESTRO — PT3 to IT in the browser")
        self.assertTrue(browser.driver.find_element(By.ID, "empty").is_displayed())
        convert_the_demo()
        self.assertEqual(browser.call("return window.kestroPage.page.entries()"),
                         [{"name": "demo.pt3", "outcome": "OK", "exitCode": 0}])
        self.assertEqual(browser.console_problems(), [])
        outside = [url for url in browser.requested_urls()
                   if not (url.startswith(browser.origin + "/") or url.startswith(("blob:", "data:")))]
        self.assertEqual(outside, [])

    def test_the_zip_of_everything_keeps_every_name(self):
        browser.open()
        names = ["demo.pt3", "Песня.pt3", "曲.PT3", "broken.pt3"]
        data = [DEMO.read_bytes()] * 3 + [b"broken"]
        zipped = browser.call("""
          const files = args[0].map((name, i) => new File([Uint8Array.from(args[1][i])], name));
          await window.kestroPage.page.addFiles(files);
          await window.kestroPage.page.settled();
          let text = '';
          for (const byte of window.kestroPage.page.zipOfAll()) text += String.fromCharCode(byte);
          return btoa(text);
        """, names, [list(d) for d in data])
        with zipfile.ZipFile(io.BytesIO(base64.b64decode(zipped))) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             sorted(["demo.it", "demo.txt", "Песня.it", "Песня.txt", "曲.it", "曲.txt"]))
            expected = native_run("demo.pt3", DEMO.read_bytes(), {"report": True, "chip": True})
            self.assertEqual(hashlib.sha256(archive.read("Песня.it")).hexdigest(), expected["it"])
            self.assertEqual(hashlib.sha256(archive.read("曲.txt")).hexdigest(), expected["report"])

    def test_screenshot_after_converting_the_demo(self):
        browser.open()
        convert_the_demo_and_listen()
        browser.driver.find_element(By.XPATH, "//button[text()='Report']").click()
        browser.driver.find_element(By.ID, "play").click()  # the meters moving
        browser.call("await new Promise((r) => setTimeout(r, 1500));")
        docs = SOURCE / "docs"
        browser.driver.save_screenshot(str(docs / "web-page.png"))
        self.assertGreater((docs / "web-page.png").stat().st_size, 10000)


if __name__ == "__main__":
    unittest.main()
