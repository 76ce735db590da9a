"""One headless chromium with the page open, for the browser tests and the
page's measurement: Debian's chromium (or KESTRO_CHROMIUM, or the chromium on
the PATH) driven through chromium-driver by python3-selenium, the page served
on 127.0.0.1 by scripts/web_server.py; its console and network logged.
"""
import json
import os
import shutil
import sys
import tempfile
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import web_server  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--autoplay-policy=no-user-gesture-required", "--window-size=1200,1400"]


def find_program(setting, name, default):
    return os.environ.get(setting) or shutil.which(name) or default


class Browser:
    """One headless chromium with the page open, its console and network logged."""

    def __init__(self, page):
        self.server = web_server.serve(str(page))
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.profile = tempfile.mkdtemp(prefix="kestro-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("KESTRO_CHROMIUM", "chromium", "/usr/bin/chromium")
        for flag in CHROMIUM_FLAGS + [f"--user-data-dir={self.profile}"]:
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # chromium will not start as root without it
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        driver = find_program("KESTRO_CHROMEDRIVER", "chromedriver", "/usr/bin/chromedriver")
        self.driver = webdriver.Chrome(service=Service(driver), options=options)
        self.driver.set_script_timeout(300)
        self.open()

    def open(self):
        self.driver.get(self.origin + "/")
        self.call("await window.kestroPage.ready")

    def call(self, body, *arguments):
        """Runs `body` as the body of an async function of `args`; its return value comes back."""
        script = ("const done = arguments[arguments.length - 1];"
                  f"(async (args) => {{ {body} }})(Array.from(arguments).slice(0, -1))"
                  ".then((value) => done({value}), (error) => done({error: String(error && error.stack || error)}));")
        answer = self.driver.execute_async_script(script, *arguments)
        if "error" in answer:
            raise AssertionError(f"in the page: {answer['error']}")
        return answer.get("value")

    def console_problems(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]

    def requested_urls(self):
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls

    def close(self):
        self.driver.quit()
        self.server.shutdown()
        shutil.rmtree(self.profile, ignore_errors=True)
