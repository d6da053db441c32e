"""The desktop window's Help menu under an X server: "What's New…" and "Check for Updates…",
chosen from the keyboard, open their dialogs (each asks the back end, which the log shows), with
screenshots kept in test-artifacts/updates/.

    help_menu_window.py <quavelin> <artifacts dir>
"""
import json, os, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_hosts_client import X11, Home, Running, check, results, wait_for, write_png  # noqa: E402

F10, LEFT, UP, DOWN, RETURN, ESCAPE = 0xFFC7, 0xFF51, 0xFF52, 0xFF54, 0xFF0D, 0xFF1B


def main(binary, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    home = Home()
    os.makedirs(home.config, exist_ok=True)
    with open(os.path.join(home.config, "sharing.json"), "w") as f:
        json.dump({"asked": True, "errorReports": False, "usageStatistics": False, "id": None}, f)
    run = Running(binary, [], home)
    try:
        x = X11()
        centre = (x.width // 2, x.height // 2)
        booted = wait_for(lambda: run.proc.poll() is not None or "webview::" in home.log_text(), 120, 0.25)
        if not check("the window's page boots", booted and run.proc.poll() is None, run.stderr_tail()):
            return
        # The page is ready once its first screen has drawn its content.
        wait_for(lambda: "quavelin_lib::features" in home.log_text(), 30, 0.25)
        time.sleep(6)

        def centre_of(rgb):
            w, h = x.width, x.height
            return [rgb[(r * w + c) * 3:(r * w + c) * 3 + 3] for r in range(h // 2 - 60, h // 2 + 60, 6)
                    for c in range(w // 2 - 150, w // 2 + 150, 6)]

        def choose(*keys):
            x.press([F10], centre)
            time.sleep(0.5)
            for key in keys:
                x.press([key], centre)
                time.sleep(0.3)

        def shot(name):
            time.sleep(2.0)
            write_png(os.path.join(artifacts, name), x.width, x.height, x.screenshot())

        # Help is the last menu: Left from the first wraps to it; its first item is What's New….
        plain = centre_of(x.screenshot())
        choose(LEFT, DOWN, RETURN)
        read = wait_for(lambda: "What's New: the notes of" in home.log_text() or "What's New: shows" in home.log_text(), 30, 0.25)
        check("Help › What's New… opens the What's New dialog, which asks for the running version's notes", bool(read))
        shot("gtk-whats-new.png")
        check("the What's New dialog stays open over the page", centre_of(x.screenshot()) != plain)
        x.press([ESCAPE], centre)
        time.sleep(1)

        # Check for Updates… is the item above About, the last one.
        choose(LEFT, UP, UP, RETURN)
        asked = wait_for(lambda: "ERROR quavelin_lib::updates::run: Update check failed" in home.log_text(), 30, 0.25)
        check("Help › Check for Updates… opens its dialog and starts a check the user asked for", bool(asked))
        shot("gtk-check-for-updates.png")
        check("the Check for Updates dialog stays open over the page", centre_of(x.screenshot()) != plain)
        x.press([RETURN], centre)
    finally:
        run.stop()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
    print("%d passed, %d failed" % (results.count(True), results.count(False)))
    sys.exit(0 if all(results) else 1)
