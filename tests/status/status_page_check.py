#!/usr/bin/python3
"""Opens the status page of a running program in headless Chromium and checks what a person sees.

Usage: status_page_check.py ADDRESS SECRET... [--shot FILE] [--markup-note]
ADDRESS is the page's address with its token; every SECRET must be absent from every answer.
--markup-note: an account's note is markup, which must show as text.
"""
import json
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def fetch(url, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode("utf-8"), dict(answer.headers)
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8", "replace"), dict(error.headers)


def main():
    args = sys.argv[1:]
    shot = None
    markup_note = "--markup-note" in args
    if markup_note:
        args.remove("--markup-note")
    if "--shot" in args:
        i = args.index("--shot")
        shot = args[i + 1]
        del args[i:i + 2]
    address, secrets = args[0], args[1:]
    parts = urllib.parse.urlsplit(address)
    base = f"{parts.scheme}://{parts.netloc}"
    token = urllib.parse.parse_qs(parts.query)["token"][0]

    # Without the token, or with a wrong one: 401 and nothing else.
    for url, headers in [(base + "/", {}), (base + "/api/status", {}), (base + "/metrics", {}),
                         (base + "/api/accounts?token=" + "0" * 32, {}),
                         (base + "/api/accounts", {"Authorization": "Bearer " + "0" * 32})]:
        status, body, _ = fetch(url, headers)
        if status != 401 or body:
            fail(f"{url} without the right token answered {status} {body[:80]!r}")

    # Every answer, by query token and by bearer header: no secret anywhere.
    answers = {}
    for path in ["/", "/api/status", "/api/accounts", "/api/holdings", "/api/markets", "/api/chart", "/api/log?after=0",
                 "/metrics"]:
        joiner = "&" if "?" in path else "?"
        status, body, headers = fetch(base + path + joiner + "token=" + token)
        if status != 200:
            fail(f"{path} answered {status}")
        bearer_status, _, _ = fetch(base + path, {"Authorization": "Bearer " + token})
        if bearer_status != 200:
            fail(f"{path} with the bearer header answered {bearer_status}")
        if "default-src 'none'" not in headers.get("Content-Security-Policy", ""):
            fail(f"{path} without its Content-Security-Policy")
        answers[path] = body
    for path, body in answers.items():
        for secret in secrets:
            if secret.lower() in body.lower():
                fail(f"a secret part ({secret[:4]}…) in {path}")
    accounts = json.loads(answers["/api/accounts"])["accounts"]
    if len(accounts) < 2:
        fail("fewer accounts than configured: " + answers["/api/accounts"][:200])
    if "corvantis_http_requests_total" not in answers["/metrics"]:
        fail("metrics without the request counts")

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,2000",
                 "--lang=zh-CN"]:
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get(address)

        def wait(what, check, seconds=30):
            end = time.time() + seconds
            while time.time() < end:
                value = driver.execute_script(check)
                if value:
                    return value
                time.sleep(0.2)
            fail(what + " did not happen; state line: " + driver.execute_script("return document.getElementById('state').textContent"))

        wait("the accounts table filled", "return document.querySelectorAll('#accounts tbody tr').length >= 2")
        wait("the state line", "return document.getElementById('state').textContent.length > 0 && "
             "!document.getElementById('state').textContent.startsWith('正在连接')")
        wait("the ranking filled", "return document.querySelectorAll('#markets tbody tr').length > 0")
        # The chart: Chart.js loaded from the program, and lines drawn on the canvas.
        wait("the chart drawn", """
            if (typeof Chart === 'undefined') return false;
            const c = document.getElementById('chart'), g = c.getContext('2d');
            const d = g.getImageData(0, 0, c.width, c.height).data;
            let inked = 0;
            for (let i = 3; i < d.length; i += 4) if (d[i] > 0) inked++;
            return inked > 2000;""")
        # A log line arriving while the page is open.
        wait("log lines", "return document.querySelectorAll('#log div').length")
        last = driver.execute_script("return document.querySelector('#log div:last-child').textContent")
        wait("a new log line", "return document.querySelector('#log div:last-child').textContent !== "
             + json.dumps(last), 60)
        # The filter keeps only the chosen level.
        driver.execute_script("const s = document.getElementById('log-level'); s.value = 'SUCCESS';"
                              "s.dispatchEvent(new Event('change'));")
        levels = driver.execute_script("return [...document.querySelectorAll('#log div')].map(d => d.className)")
        if not levels or set(levels) != {"SUCCESS"}:
            fail(f"the level filter showed {set(levels)}")
        driver.execute_script("const s = document.getElementById('log-level'); s.value = '';"
                              "s.dispatchEvent(new Event('change'));")
        # A note that is markup is shown as text, and made no element.
        notes = driver.execute_script("return [...document.querySelectorAll('#accounts tbody tr td:first-child')].map(t => t.textContent)")
        if markup_note and not any("<img" in n for n in notes):
            fail(f"the note with markup is not shown as text: {notes}")
        if driver.execute_script("return document.querySelectorAll('img').length") != 0 or \
                driver.execute_script("return window.__injected === true"):
            fail("markup from a note became an element")
        # Nothing loaded from outside the program.
        resources = driver.execute_script("return performance.getEntriesByType('resource').map(r => r.name)")
        outside = [r for r in resources if not r.startswith(base + "/")]
        if outside:
            fail(f"loaded from outside: {outside}")
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        if errors:
            fail(f"errors in the page: {errors}")
        # On a phone (390 px) the holdings and the ranking are whole, and the ranking's sort key
        # (预计损耗) is in view; a long market and state wrap.
        driver.set_window_size(390, 844)
        time.sleep(0.5)
        phone = driver.execute_script("""
            showHoldings({held: [{account: "演示账户-12 主力", market: "比特币在 2027 年 3 月 31 日收盘价高于 150000 美元吗？",
                                  direction: "Yes", shares: 1000.1234}],
                          set_aside: [{account: "二号", market: "会下雨吗?", reason: "卖出多次未成功，暂停卖出"}],
                          unconfirmed: [{account: "一号", market: "会下雨吗?", direction: "No", amount: 10, unit: "U", side: "BUY"}]});
            const out = [];
            for (const id of ["holdings", "markets"]) {
              const t = document.getElementById(id);
              if (t.scrollWidth > t.parentElement.clientWidth + 1) out.push(id + " is " + t.scrollWidth + " px in " + t.parentElement.clientWidth);
            }
            const key = [...document.querySelectorAll("#markets th")].find(th => th.textContent.startsWith("预计损耗"));
            if (!key || key.getBoundingClientRect().right > window.innerWidth) out.push("the ranking's 预计损耗 is out of view");
            if (document.querySelectorAll("#holdings tbody tr").length !== 3) out.push("the holdings were not shown");
            return out;""")
        if phone:
            fail("on a phone: " + "; ".join(phone))
        driver.set_window_size(1280, 900)
        if shot:
            driver.execute_script("document.getElementById('log-level').scrollIntoView(false)")
            driver.execute_script("window.scrollTo(0, 0)")
            height = driver.execute_script("return document.body.scrollHeight")
            driver.set_window_size(1280, min(max(height + 40, 900), 2400))
            time.sleep(0.5)
            driver.save_screenshot(shot)
    finally:
        driver.quit()
    print("status page: accounts, chart, log, filter, escaping and no outside fetch checked")


main()
