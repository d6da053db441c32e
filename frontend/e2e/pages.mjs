// Page helpers shared by the practice tests (exercises, routines, the chord picker): the host
// started and its page opened on Today, the output at its longest buffer, and screenshots at both
// test sizes.
import { join } from "node:path";
import { ipc } from "./tests.mjs";

// Starts the host on `home` and opens its page; `problems` collects the page's uncaught errors.
export async function open(t, home, env) {
  const host = await t.start(home, [], env);
  const browser = await t.browser();
  const page = browser.pages()[0] ?? (await browser.newPage());
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(host.address);
  await page.locator('[data-screen="today"]').waitFor({ state: "attached" });
  return { host, browser, page, problems };
}

// The longest buffer the output offers, so that a loaded machine does not drop periods.
export async function longestLatency(page) {
  const output = (await ipc(page, "audio_output")).answer;
  const longest = Math.max(...(output.bufferChoices ?? []), output.bufferFrames ?? 0);
  if (longest > 0) await ipc(page, "audio_choose_latency", { bufferFrames: longest });
}

// `dir/name-960x600.png` and `dir/name-1440x900.png`, leaving the page at 1440x900.
export async function screenshots(page, dir, name) {
  for (const [width, height] of [
    [960, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(dir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}
