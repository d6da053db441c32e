import { chromium } from "playwright-core";
const [address] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, colorScheme: "dark" });
await page.goto(address);
await page.waitForSelector("[data-screen]");
const origin = new URL(address).origin;
await page.goto(`${origin}/#/tabs`);
await page.waitForTimeout(1500);
const drag = (kind) => page.evaluate((k) => {
  const data = { types: ["Files"], files: [], items: [], getData: () => "" };
  const e = new DragEvent(k, { bubbles: true, cancelable: true });
  Object.defineProperty(e, "dataTransfer", { value: data });
  window.dispatchEvent(e);
}, kind);
for (const [w, h] of [[1440, 900], [960, 600]]) {
  await page.setViewportSize({ width: w, height: h });
  await page.waitForTimeout(500);
  await drag("dragenter");
  await page.waitForTimeout(500);
  console.log(w, await page.evaluate(() => JSON.stringify(document.documentElement.dataset)), await page.evaluate(() => getComputedStyle(document.getElementById("root")).filter));
  await page.screenshot({ path: `/work/wt/i48import/test-artifacts/look-overlay-${w}.png` });
  await drag("dragleave");
}
await browser.close();
