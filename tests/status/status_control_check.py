#!/usr/bin/python3
"""Uses the status page's control in headless Chromium as a person would.

Usage: status_control_check.py ADDRESS CONTROL_TOKEN
Without the control token an action is refused on the page, and so is one with the token in the
address or sent from another origin; with it, a holding picked from its row is sold now, adopting shares the chain does not show as someone else's is refused, and
pausing the first account and stopping trading are done; each is said on the page.
"""
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def main():
    address, control = sys.argv[1], sys.argv[2]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,2000",
                 "--lang=zh-CN"]:
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get(address)

        def wait_result(prefix, seconds=20):
            end = time.time() + seconds
            while time.time() < end:
                text = driver.find_element(By.ID, "control-result").text
                if text.startswith(prefix):
                    return text
                time.sleep(0.2)
            fail(f"the page never said '{prefix}…'; it says: {driver.find_element(By.ID, 'control-result').text!r}")

        end = time.time() + 30
        while driver.execute_script("return document.querySelectorAll('#control-account option').length") == 0:
            if time.time() > end:
                fail("the page never listed the accounts to control")
            time.sleep(0.2)
        # No control token: refused, and said so.
        driver.find_element(By.ID, "stop-trading").click()
        said = wait_result("❌")
        if "控制令牌不正确" not in said:
            fail("the refusal without the control token says: " + said)
        driver.find_element(By.ID, "control-token").send_keys(control)
        base, page_token = address.split("/?token=")

        def trading():
            return driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "fetch('api/status', {headers: {'Authorization': 'Bearer ' + arguments[0]}, cache: 'no-store'})"
                ".then(r => r.json()).then(j => done(j.trading)).catch(e => done('error ' + e));", page_token)

        if trading() is not True:
            fail("trading is not running before the actions")
        # The browser itself with both tokens: a stop with the token in the address is refused.
        status = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('api/control/stop?token=' + arguments[0], {method: 'POST', body: '{}', headers: {"
            "'Authorization': 'Bearer ' + arguments[0], 'X-Corvantis-Control': arguments[1],"
            "'Content-Type': 'application/json'}}).then(r => done(r.status)).catch(e => done('error ' + e));",
            page_token, control)
        if status != 400:
            fail(f"a stop with the token in the address got {status!r}")
        # From another origin (a page of its own), with both tokens: the browser never lets it act.
        driver.execute_script("window.open('about:blank', 'elsewhere')")
        driver.switch_to.window(driver.window_handles[-1])
        driver.get("data:text/html,<title>elsewhere</title>")
        outcome = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0] + '/api/control/stop', {method: 'POST', body: '{}', headers: {"
            "'Authorization': 'Bearer ' + arguments[1], 'X-Corvantis-Control': arguments[2],"
            "'Content-Type': 'application/json'}}).then(r => done('answered ' + r.status)).catch(e => done('blocked'));",
            base, page_token, control)
        driver.close()
        driver.switch_to.window(driver.window_handles[0])
        if outcome != "blocked" and outcome != "answered 403":
            fail("a stop from another origin: " + outcome)
        if trading() is not True:
            fail("a refused stop stopped trading")

        def clear_result():
            driver.execute_script("document.getElementById('control-result').textContent = ''")

        # A holding's row fills the control's fields; sold now from there.
        end = time.time() + 60
        token_id = ""
        while not token_id:
            if time.time() > end:
                fail("no holding's row to pick on the page")
            try:
                rows = driver.find_elements(By.CSS_SELECTOR, "#holdings tr.pick")
                if rows:
                    rows[0].click()
                    token_id = driver.find_element(By.ID, "control-token-id").get_attribute("value")
            except StaleElementReferenceException:
                pass  # the table was filled afresh meanwhile
            time.sleep(0.2)
        def press(button, outcome, wanted, what):
            clear_result()
            driver.find_element(By.ID, button).click()
            said = wait_result(outcome)
            if any(w not in said for w in wanted):
                fail(what + " says: " + said)

        press("sell-holding", "✅", ["已开始卖出", token_id], "selling the holding")
        # Nothing of this token was traded elsewhere: there is nothing to adopt.
        press("adopt-holding", "❌", ["非本程序的成交"], "adopting what is not there")
        # Pause the first account, then stop trading.
        press("pause-account", "✅", ["已暂停账户"], "the pause")
        press("stop-trading", "✅", ["已停止交易"], "the stop")
        # The control token never shows in the address or in what the page fetched.
        resources = driver.execute_script("return performance.getEntriesByType('resource').map(r => r.name)")
        if control in driver.current_url or any(control in r for r in resources):
            fail("the control token went into an address")
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE" and "api/control" not in e["message"]]
        if errors:
            fail("browser errors: " + str(errors))
    finally:
        driver.quit()
    print("the page's control works in Chromium")


if __name__ == "__main__":
    main()
