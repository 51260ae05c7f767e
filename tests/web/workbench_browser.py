# SPDX-License-Identifier: Apache-2.0
"""The workbench page in headless Chromium, for the page's tests and the interactivity
measurement: `soundnormalizer workbench` started on a free port of 127.0.0.1 (its printed
URL read back), Chromium driven through chromedriver, every wait bounded, the browser and
the server always stopped.

Environment: SOUNDNORMALIZER (the tool), SOUNDNORMALIZER_WEB_ROOT (the built page folder).
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
URL_LINE = re.compile(r"serving (http://127\.0\.0\.1:\d+/)")
# seconds: the server's URL line, the page's load and first tuning. Only a bound on a hang: the
# waits are for states, and a browser starting beside a busy build can take 15 s to answer.
START_TIMEOUT = 60
SCRIPT_TIMEOUT = 60  # seconds: one asynchronous script in the page


class Missing(Exception):
    """Something the page's tests need is absent (the tests skip, loudly)."""


def missing_requirements(tool, root):
    """Why the browser tests cannot run here, or None."""
    if not tool or not os.access(tool, os.X_OK):
        return "the soundnormalizer tool is not built (SOUNDNORMALIZER=%r)" % tool
    if not root or not os.path.isfile(os.path.join(root, "index.html")):
        return "the page is not built (SOUNDNORMALIZER_WEB_ROOT=%r)" % root
    if not os.path.isfile(os.path.join(root, "soundnormalizer_wasm.wasm")):
        return "the WebAssembly module is not built in %s" % root
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            return "%s is missing (Debian: chromium chromium-driver)" % path
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "selenium is missing (Debian: python3-selenium)"
    return None


class Server:
    """soundnormalizer workbench --root ROOT, on the free port it picks."""

    def __init__(self, tool, root):
        self.proc = subprocess.Popen([tool, "workbench", "--root", root],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.url = None
        deadline = time.monotonic() + START_TIMEOUT
        line = ""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.2)
            if ready:
                line = self.proc.stdout.readline()
                match = URL_LINE.search(line)
                if match:
                    self.url = match.group(1)
                    return
                if not line:
                    break
        err = ""
        self.stop()
        if self.proc.stderr:
            err = self.proc.stderr.read()
        raise RuntimeError("the workbench server did not print its URL: %r %r" % (line, err))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()


class Browser:
    """Headless Chromium on the page, with a download folder of its own."""

    def __init__(self, url, width=1400, height=1100):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="sn-chromium-")
        self.downloads = tempfile.mkdtemp(prefix="sn-downloads-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu",
                    "--disable-dev-shm-usage", "--no-proxy-server",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--no-first-run", "--disable-extensions",
                    "--autoplay-policy=no-user-gesture-required",
                    "--user-data-dir=" + self.profile,
                    "--window-size=%d,%d" % (width, height)):
            options.add_argument(arg)
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads,
            "download.prompt_for_download": False,
            "safebrowsing.enabled": False,
        })
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        try:
            self.driver.set_page_load_timeout(START_TIMEOUT)
            self.driver.set_script_timeout(SCRIPT_TIMEOUT)
            self.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {
                "behavior": "allow", "downloadPath": self.downloads, "eventsEnabled": True})
            self.url = url
            self.open()
        except BaseException:
            self.quit()
            raise

    def open(self, query=""):
        self.driver.get(self.url + query)
        self.wait_for("document.body.dataset.tuningReady === 'true'", START_TIMEOUT,
                      "the page's first tuning")

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
            shutil.rmtree(self.downloads, ignore_errors=True)

    # --- the page ------------------------------------------------------------------------

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def call(self, body, *args):
        """Runs `body` (an async function body with `args` and `window.soundnormalizer` as
        sn) in the page and returns its JSON-able result; a rejection becomes
        {"__error": message}."""
        script = """
            const done = arguments[arguments.length - 1];
            const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
            const sn = window.soundnormalizer;
            (async function () { %s })().then(
                (v) => done(JSON.stringify({value: v === undefined ? null : v})),
                (e) => done(JSON.stringify({error: String(e && e.message || e)})));
        """ % body
        out = json.loads(self.driver.execute_async_script(script, *args))
        if "error" in out:
            return {"__error": out["error"]}
        return out["value"]

    def wait_for(self, condition, timeout, what):
        """Waits until the JS expression `condition` is true."""
        from selenium.common.exceptions import TimeoutException
        from selenium.webdriver.support.ui import WebDriverWait

        try:
            WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(
                lambda d: d.execute_script("return !!(" + condition + ");"))
        except TimeoutException:
            raise AssertionError("timed out after %ss waiting for %s (%s); console: %s" %
                                 (timeout, what, condition, self.console()))

    def idle(self):
        """Every tuning update under way shown."""
        self.driver.execute_async_script(
            "const done = arguments[0]; window.snApp.idle().then(() => done(true));")

    def element(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.element(element_id).text

    def console(self):
        try:
            return [e["message"] for e in self.driver.get_log("browser")][-10:]
        except Exception:  # the log is a diagnostic only
            return []

    def screenshot(self, element_id, path):
        self.element(element_id).screenshot(path)

    def wait_download(self, name, timeout):
        """The path of a finished download named `name`."""
        path = os.path.join(self.downloads, name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.isfile(path) and not os.path.exists(path + ".crdownload"):
                return path
            time.sleep(0.05)
        raise AssertionError("no download %s in %s after %ss: %s" %
                             (name, self.downloads, timeout, os.listdir(self.downloads)))
