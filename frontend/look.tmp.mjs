import { chromium } from "playwright-core";
const [address, ...routes] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, colorScheme: "dark" });
await page.goto(address);
await page.waitForSelector("[data-screen]");
const origin = new URL(address).origin;
for (const route of routes) {
  await page.goto(`${origin}/#/${route}`);
  await page.waitForTimeout(2500);
  for (const [w, h] of [[1440, 900], [960, 600]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(500);
    await page.screenshot({ path: `/work/wt/i48import/test-artifacts/look-${route.replace(/\//g, "_")}-${w}x${h}.png` });
  }
}
await browser.close();
